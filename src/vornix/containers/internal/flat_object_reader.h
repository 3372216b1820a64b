// The JSON record reader's fast path: a record object whose members are all texts, numbers,
// booleans or null, read in one pass without the general parser's events. Each member's key is
// matched to its coding key as it is read, starting with the key after the last one matched, so
// an object written in coding-key order costs one comparison per member. A member's value is read
// either as the general parser would report it (ParsedValue) or straight into the attribute of
// its coding key (the generated `readJsonMember` of each record type calls `read`).
//
// It reads only what it reads exactly as the general parser and the decoding rules do, and
// declines everything else: escapes, nested values, numbers the general parser reads as other
// kinds, values of another type than the attribute's, any syntax error, and text that ends before
// the object does. The caller then reads the same object the general way, so results and errors
// never depend on which path read an object.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/containers/internal/parsed_json.h"
#include "vornix/platform/date.h"
#include "vornix/platform/internal/json_string_scan.h"
#include "vornix/records/core/column_type.h"

namespace vornix::internal {

// The coding key of a member whose key the record type does not have.
inline constexpr std::uint32_t kUnknownKey = UINT32_MAX;

// JSON's blanks between tokens.
inline bool isJsonBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class FlatObjectReader {
 public:
  FlatObjectReader(std::string_view text, const RecordKeys& keys) noexcept
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), keys_(keys) {}

  // Reads the object at the start of the text. For each member, `readValue(codingKey, key)`
  // reads its value with one of the functions below and says whether it could. Gives how many
  // characters the object took, or nullopt when this path declines it.
  template <class ReadValue>
  std::optional<std::size_t> readObject(ReadValue&& readValue) {
    if (!skipBlanksTo('{')) {
      return std::nullopt;
    }
    ++at_;
    if (!skipBlanks()) {
      return std::nullopt;
    }
    if (*at_ == '}') {
      return used();
    }
    while (true) {
      std::string_view key;
      std::uint32_t codingKey = kUnknownKey;
      if (*at_ != '"' || !readKey(key, codingKey) || !skipBlanksTo(':')) {
        return std::nullopt;
      }
      ++at_;
      if (!skipBlanks() || !readValue(codingKey, key) || !skipBlanks()) {
        return std::nullopt;
      }
      if (*at_ == '}') {
        return used();
      }
      if (*at_ != ',') {
        return std::nullopt;
      }
      ++at_;
      if (!skipBlanks()) {
        return std::nullopt;
      }
    }
  }

  // The value as the general parser reports it.
  bool read(ParsedValue& value);

  // The value read into an attribute of the type given, by the decoding rules of
  // json_decoding.h; null makes an optional attribute absent.
  bool read(std::string& text) {
    std::string_view found;
    if (!scanText(found)) {
      return false;
    }
    text.assign(found);
    return true;
  }
  bool read(std::optional<std::string>& text) {
    if (passNull()) {
      text.reset();
      return true;
    }
    std::string_view found;
    if (!scanText(found)) {
      return false;
    }
    if (text) {
      text->assign(found);  // keeps the capacity of a record read into again
    } else {
      text.emplace(found);
    }
    return true;
  }
  bool read(std::optional<bool>& flag);
  bool read(std::optional<std::int64_t>& number);
  bool read(std::optional<double>& number);
  bool read(std::optional<Date>& date);
  // The text-or-JSON rule, for a text or null; any other value is declined.
  bool readTextOrJson(std::optional<std::string>& text) { return read(text); }

 private:
  std::size_t used() const noexcept { return static_cast<std::size_t>(at_ + 1 - begin_); }
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - at_); }

  // Passes blanks; false at the end of the text.
  bool skipBlanks() noexcept {
    while (at_ != end_ && isJsonBlank(*at_)) {
      ++at_;
    }
    return at_ != end_;
  }
  bool skipBlanksTo(char expected) noexcept { return skipBlanks() && *at_ == expected; }

  // Equal bytes, eight at a time, the last eight overlapping the ones before: keys are short,
  // and a library call per key would cost more than the comparison.
  static bool sameBytes(const char* a, const char* b, std::size_t size) noexcept {
    const auto word = [](const char* bytes) {
      std::uint64_t value;
      std::memcpy(&value, bytes, 8);
      return value;
    };
    if (size < 8) {
      for (; size > 0; ++a, ++b, --size) {
        if (*a != *b) {
          return false;
        }
      }
      return true;
    }
    for (; size > 8; a += 8, b += 8, size -= 8) {
      if (word(a) != word(b)) {
        return false;
      }
    }
    return word(a + size - 8) == word(b + size - 8);
  }

  // At the opening quote of a key. Coding keys hold no character that JSON escapes (the
  // generator refuses them), so a key whose characters and closing quote follow is that key.
  // Objects usually leave out absent attributes, so the search goes on through the keys after
  // the expected one; most candidates fail on the closing quote alone.
  bool readKey(std::string_view& key, std::uint32_t& codingKey) noexcept {
    ++at_;
    const std::size_t count = keys_.keys.size();
    std::size_t candidate = hint_ < count ? hint_ : 0;
    for (std::size_t step = 0; step < count; ++step) {
      const std::string_view text = keys_.keys[candidate].text;
      if (left() > text.size() && at_[text.size()] == '"' &&
          sameBytes(at_, text.data(), text.size())) {
        key = std::string_view(at_, text.size());
        codingKey = static_cast<std::uint32_t>(candidate);
        at_ += text.size() + 1;
        hint_ = candidate + 1;
        return true;
      }
      candidate = candidate + 1 == count ? 0 : candidate + 1;
    }
    return readUnknownKey(key);
  }
  bool readUnknownKey(std::string_view& key) noexcept;

  // At the opening quote of a text without escapes or control characters; the text in view.
  bool scanText(std::string_view& text) {
    if (*at_ != '"') {
      return false;
    }
    const char* const start = at_ + 1;
    std::uint64_t highBits = 0;
    const std::size_t plain =
        jsonPlainPrefix(start, static_cast<std::size_t>(end_ - start), highBits);
    const char* const close = start + plain;
    if (close == end_ || *close != '"') {
      return false;  // an escape, a control character, or the end of the text
    }
    text = std::string_view(start, plain);
    if (highBits != 0 && !validUtf8(text)) {
      return false;
    }
    at_ = close + 1;
    return true;
  }
  static bool validUtf8(std::string_view text) noexcept;

  bool passNull() noexcept {
    if (left() >= 4 && sameBytes(at_, "null", 4)) {
      at_ += 4;
      return true;
    }
    return false;
  }
  bool passLiteral(std::string_view literal) noexcept {
    if (left() >= literal.size() && sameBytes(at_, literal.data(), literal.size())) {
      at_ += literal.size();
      return true;
    }
    return false;
  }
  bool scanBool(bool& flag) noexcept;
  // A number by JSON's grammar, as an int64 or a double kind (see the .cc for which).
  bool scanNumber(ParsedValue& number);

  const char* const begin_;
  const char* at_;
  const char* const end_;
  const RecordKeys& keys_;
  std::size_t hint_ = 0;  // the coding key expected next
};

// Gives the generic code of the JSON containers access to a record type's private reading
// members, which the generator writes into every record type.
struct JsonRecordAccess {
  // A record with every attribute absent (and a required text empty), to be read into.
  template <class Record>
  static Record blank() {
    return Record();
  }
  // Reads one member's value into `record`, a Record.
  template <class Record>
  static bool readMember(void* record, FlatObjectReader& from, std::size_t codingKey) {
    return static_cast<Record*>(record)->readJsonMember(from, codingKey);
  }
  // Whether a record read into again may keep what it holds until its members overwrite it:
  // only when every attribute has a coding key, since the text never sets the others, which
  // must end absent.
  template <class Record>
  static bool reusable() {
    static const bool everyAttributeCoded = [] {
      bool coded = true;
      forEachField(Record(), [&](std::string_view, const auto& key, const auto&) {
        coded = coded && key.has_value();
      });
      return coded;
    }();
    return everyAttributeCoded;
  }
  // Makes absent every attribute whose coding key (by index) is not in `read`, as a member
  // holding null would: what an object leaves out must not keep the value of the record the
  // storage held before. Required keys are always read, so only optionals are cleared.
  template <class Record>
  static void clearUnread(Record& record, std::uint64_t read) {
    const std::size_t count = Record::kRecordKeys.keys.size();
    const std::uint64_t all = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    std::uint64_t unread = ~read & all;
    for (; unread != 0; unread &= unread - 1) {
      FlatObjectReader null("null", Record::kRecordKeys);
      record.readJsonMember(null, static_cast<std::size_t>(std::countr_zero(unread)));
    }
  }
};

}  // namespace vornix::internal
