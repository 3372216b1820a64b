// Records as JSON, the form in which backend payloads arrive: read from JSON text by one reader
// (single objects, arrays, JSON lines), written as text straight from encode(), and, for callers
// that already hold one, decoded from and encoded into a Boost.JSON object.
//
//   auto file = vornix::decodeJsonText<VornUserCore::File>(text);  // throws vornix::DecodingError
//   std::string back = vornix::encodeJsonText(file);               // keys in coding-key order
//   auto same = vornix::decodeJson<VornUserCore::File>(object);    // a parsed boost::json::object
//
// Dates are RFC 3339 texts within the years 0000-9999 in UTC (an instant outside them could not
// be written back, so it is data corrupted); booleans are JSON booleans; integers must be JSON
// integers within int64 (a fraction or a number beyond int64 is a type mismatch); a real accepts
// any JSON number that a double holds exactly, and a number beyond the range of a double (1e400)
// is a type mismatch.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/records/core/keyed_container.h"

namespace vornix {

// The encoder refuses (EncodingError) a text that is not UTF-8 and a real that is not finite,
// which JSON cannot carry.

// What the JSON decoders do with a member whose key is no coding key of the record type: ignore
// it (stored data and peers may carry newer attributes), or refuse the record with a
// DecodingError (dataCorrupted) naming the key.
enum class UnknownKeys { ignore, reject };

// The longest record text a JsonRecordReader takes from a source by default.
inline constexpr std::size_t kDefaultMaxRecordBytes = std::size_t{256} << 20;

struct JsonDecodingOptions {
  UnknownKeys unknownKeys = UnknownKeys::ignore;
  // JsonRecordReader over a source: a record whose text (a line of JSON lines, an element of an
  // array, a single value) is longer than this is refused with JsonRecordTooLongError as soon as
  // the reader has read past it, so memory stays about this size whatever the input. A whole
  // text given to the reader is in memory already and is not limited.
  std::size_t maxRecordBytes = kDefaultMaxRecordBytes;
};

// A record text longer than the reader's limit. It ends the input: every later next() throws
// it again.
class JsonRecordTooLongError : public std::runtime_error {
 public:
  JsonRecordTooLongError(std::size_t line, std::size_t limit);
  // The line on which the record starts, and the limit in bytes.
  std::size_t line() const noexcept { return line_; }
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t line_;
  std::size_t limit_;
};

// Reads one JSON object. Holds a reference: the object must outlive the decoder.
class JsonObjectDecoder final : public KeyedDecodingContainer {
 public:
  explicit JsonObjectDecoder(const boost::json::object& object,
                             JsonDecodingOptions options = {}) noexcept
      : object_(object), options_(options) {}

  std::string decodeText(CodingKeyRef key) const override;
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override;
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override;
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override;
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override;
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override;
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override;

 private:
  // Records with up to this many coding keys (all of ours) are decoded through an index.
  static constexpr std::size_t kIndexedKeys = 64;

  // The value under the key, or nullptr when the key is missing. The first lookup refuses an
  // unknown key when the options say so.
  const boost::json::value* find(CodingKeyRef key) const;
  const boost::json::object& object_;
  JsonDecodingOptions options_;
  // Every member mapped to its coding key, once, on the first lookup: every later lookup, also of
  // a key the object leaves out, is then one array read instead of a search of the object.
  mutable const RecordKeys* indexed_ = nullptr;
  mutable std::array<const boost::json::value*, kIndexedKeys> members_;  // by coding-key index
};

// Writes into one JSON object, in the order of the calls (coding-key order for records).
class JsonObjectEncoder final : public KeyedEncodingContainer {
 public:
  explicit JsonObjectEncoder(boost::json::object& target) noexcept : target_(target) {}

  void encodeValue(CodingKeyRef key, ValueTag<std::string>, std::string_view value) override;
  void encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) override;
  void encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) override;
  void encodeValue(CodingKeyRef key, ValueTag<double>, double value) override;
  void encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) override;
  void encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                   const VornModels::AnyValue& value) override;

 private:
  boost::json::object& target_;
};

// Writes one JSON object as compact text, appended to a string: the text that compactJson makes
// of what JsonObjectEncoder builds, byte for byte, without building the object first. Members
// come in the order of the calls (coding-key order for records); each key is written once, as
// records do. Texts must be UTF-8 and reals finite (EncodingError), unless the encoder only
// prints (JsonTextUse::printing, behind every record's operator<<): then nothing fails, a real
// that is not finite is written as NaN, Infinity or -Infinity, a text that is not UTF-8 as its
// bytes, and a date outside the years 0000-9999 as its microseconds since the epoch.
//
//   std::string line;
//   vornix::appendJsonText(line, file);   // {"id":"f1","file_size":12}
enum class JsonTextUse { exchange, printing };

namespace internal {
class JsonArrayTextWriter;
}

class JsonTextEncoder final : public KeyedEncodingContainer {
 public:
  // Writes the opening brace; finish() writes the closing one. While the encoder writes, `out`
  // may hold room beyond the text, which finish() and the destructor cut off.
  explicit JsonTextEncoder(std::string& out, JsonTextUse use = JsonTextUse::exchange);
  ~JsonTextEncoder() override;
  JsonTextEncoder(const JsonTextEncoder&) = delete;
  JsonTextEncoder& operator=(const JsonTextEncoder&) = delete;
  void finish();

  void encodeValue(CodingKeyRef key, ValueTag<std::string>, std::string_view value) override;
  void encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) override;
  void encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) override;
  void encodeValue(CodingKeyRef key, ValueTag<double>, double value) override;
  void encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) override;
  void encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                   const VornModels::AnyValue& value) override;

 private:
  friend class internal::JsonArrayTextWriter;
  // For the array writer: writes `lead` and the opening brace at `end`, which may lie inside
  // room that `out` holds beyond its text, and keeps that room when done, for the next element;
  // finishInRoom() says where the text ends. Room is made `roomAhead` characters at a time.
  JsonTextEncoder(std::string& out, std::size_t end, std::string_view lead,
                  std::size_t roomAhead);
  std::size_t finishInRoom();

  // Text goes through a cursor into room kept ahead in out_, so that each piece costs a copy
  // rather than a check of the string's capacity and a library call; end_ is where the text
  // ends.
  char* room(std::size_t size);  // at least `size` characters to write at end_
  void put(std::string_view text);
  // The separator and "key": of the next member, with room for `valueSize` characters after.
  void startMember(CodingKeyRef key, std::size_t valueSize = 0);
  // The text written so far as out_, for the writers that append to a string; written(),
  // after they have, takes what they appended.
  std::string& text();
  void written() noexcept { end_ = out_.size(); }

  std::string& out_;
  std::size_t end_;
  std::size_t roomAhead_;
  JsonTextUse use_;
  bool first_ = true;
  bool keepsRoom_ = false;  // the array writer cuts the room off once, at its end
};

// Parses JSON text with a nesting limit that fits records: an object holding any values nested up
// to VornModels::AnyValue::kMaxDepth levels. Deeper text is a parse error
// (boost::system::system_error), never a stack overflow. Numbers with a fraction or an exponent are
// read with correct rounding, so a real written in shortest form reads back as itself
// (Boost.JSON 1.81 on its own may read one unit in the last place off).
boost::json::value parseJson(std::string_view text);

// Parses the JSON value at the start of `text` as parseJson does, for values that sit inside a
// larger text: sets `used` to the characters the value took (on failure, those read before it)
// and leaves what follows to the caller. On failure `error` is set and the value is null.
boost::json::value parseJsonPrefix(std::string_view text, std::size_t& used,
                                   boost::json::error_code& error);

// Throws DecodingError(typeMismatch) naming `recordType` when the value is not an object.
const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType);

template <class Record>
Record decodeJson(const boost::json::object& object, JsonDecodingOptions options = {}) {
  return Record::decode(JsonObjectDecoder(object, options));
}

template <class Record>
Record decodeJson(const boost::json::value& value, JsonDecodingOptions options = {}) {
  return decodeJson<Record>(requireJsonObject(value, Record::kTypeName), options);
}

// The forms of JSON text that a JsonRecordReader reads.
enum class JsonTextForm {
  value,  // one JSON value, the whole text (blanks around it aside)
  array,  // one JSON array; each element is one record
  lines,  // JSON values one per line ("JSON lines"); blank lines are skipped
  detect  // array when the first character other than a blank is '[', lines otherwise
};

// All records of a JSON array text, into a new vector or over the records of one (below).
template <class Record>
std::vector<Record> decodeJsonArray(std::string_view text, JsonDecodingOptions options = {});
template <class Record>
void decodeJsonArray(std::string_view text, std::vector<Record>& records,
                     JsonDecodingOptions options = {});

// Records as JSON text: the one path from text to records, for single objects, arrays and JSON
// lines, read from a whole text or piece by piece from a source (a file, a pipe) in memory that
// stays the size of the largest record, whatever the length of the input.
//
//   vornix::JsonRecordReader reader(text, VornUserCore::File::kRecordKeys,
//                                   vornix::JsonTextForm::detect);
//   VornUserCore::File file({.id = ""});
//   while (reader.nextRecord(file)) {   // or next() and File::decode
//     files.push_back(file);            // reader.line() names the line
//   }
//
// A record object whose members are all texts, numbers, booleans or null is read in one pass
// (internal/flat_object_reader.h), by nextRecord straight into the record; any other object, and
// any that pass declines, goes through the parser's events into a list of members that the next
// record reuses (texts without escapes stay views into the text), where only nested arrays and
// objects, the values of any-value attributes, become trees. Both give the same records and
// errors; the rules are JsonObjectDecoder's. Each record object may nest as deeply as parseJson
// allows.
//
// Errors: text that is not valid JSON throws boost::system::system_error from next(); in an array
// (and a single value) it ends the input, and every later call throws it again; in JSON lines the
// next call goes on with the next line. A value that is not an object is a DecodingError
// (typeMismatch) naming the record type; reading may go on after it.
class JsonRecordReader {
 public:
  // Fills up to `size` characters of `buffer` and says how many; 0 at the end of the input.
  // Whatever it throws reaches the caller of next().
  using ReadSome = std::function<std::size_t(char* buffer, std::size_t size)>;

  // Reads a whole text, which must outlive the reader.
  JsonRecordReader(std::string_view text, const RecordKeys& keys, JsonTextForm form,
                   JsonDecodingOptions options = {});
  // Reads pieces from `read` as it needs them.
  JsonRecordReader(ReadSome read, const RecordKeys& keys, JsonTextForm form,
                   JsonDecodingOptions options = {});
  ~JsonRecordReader();
  JsonRecordReader(const JsonRecordReader&) = delete;
  JsonRecordReader& operator=(const JsonRecordReader&) = delete;

  // A decoder over the next record object, or nullptr after the last; valid until the next call.
  const KeyedDecodingContainer* next();
  // Reads the next record into `record`, which it overwrites; false after the last. An object
  // whose members are all texts, numbers, booleans or null (the usual record) is read straight
  // into the record's attributes, any other through next() and Record::decode, with the same
  // results and errors either way. Texts are copied into the record's own, so reading into the
  // same record again allocates only for a text longer than the one it replaces. When it
  // throws, `record` holds some record, not a meaningful one.
  template <class Record>
  bool nextRecord(Record& record);

  // The form being read: `detect` has become array or lines once next() has looked.
  JsonTextForm form() const noexcept;
  // How many values next() has reached (the one that failed included).
  std::size_t count() const noexcept;
  // The line (from 1) on which the current value starts; after a syntax error, where it is.
  std::size_t line() const noexcept;
  // Keys of the current object that are not coding keys of the record type, in object order,
  // and how many of its members are coding keys; known once the record has been decoded.
  std::span<const std::string_view> unknownKeys() const noexcept;
  std::size_t knownKeyCount() const noexcept;

  // How many characters of the input have been read.
  std::size_t offset() const noexcept;

 private:
  using ReadMember = bool (*)(void* record, internal::FlatObjectReader& from,
                              std::size_t codingKey);
  // The next record object: read into `record` by `readMember` (then `read` is true), or for
  // the general decoder; nullptr after the last. `recordKeys` are the record type's: a type
  // other than the reader's is always read by the general decoder.
  const KeyedDecodingContainer* nextInto(const RecordKeys& recordKeys, void* record,
                                         ReadMember readMember, bool& read);
  // nextRecord into a record that holds nothing yet, as decodeJsonArray's new elements do.
  template <class Record>
  bool readInto(Record& blank);
  // nextRecord into a record that holds an earlier one, whose texts keep their storage.
  template <class Record>
  bool readOver(Record& record);
  // The coding keys (bits by index) of the record that nextInto read into the record.
  std::uint64_t keysReadIntoRecord() const noexcept;
  template <class Record>
  friend void decodeJsonArray(std::string_view text, std::vector<Record>& records,
                              JsonDecodingOptions options);

  struct State;
  std::unique_ptr<State> state_;
};

template <class Record>
bool JsonRecordReader::nextRecord(Record& record) {
  return readOver(record);
}

template <class Record>
bool JsonRecordReader::readOver(Record& record) {
  if (!internal::JsonRecordAccess::reusable<Record>()) {
    record = internal::JsonRecordAccess::blank<Record>();
    return readInto(record);
  }
  bool read = false;
  const KeyedDecodingContainer* object =
      nextInto(Record::kRecordKeys, &record, &internal::JsonRecordAccess::readMember<Record>,
               read);
  if (read) {
    internal::JsonRecordAccess::clearUnread(record, keysReadIntoRecord());
    return true;
  }
  if (object == nullptr) {
    return false;
  }
  record = Record::decode(*object);
  return true;
}

template <class Record>
bool JsonRecordReader::readInto(Record& record) {
  bool read = false;
  const KeyedDecodingContainer* object =
      nextInto(Record::kRecordKeys, &record, &internal::JsonRecordAccess::readMember<Record>,
               read);
  if (read) {
    return true;
  }
  if (object == nullptr) {
    return false;
  }
  record = Record::decode(*object);
  return true;
}

// The record of a JSON text holding one object.
template <class Record>
Record decodeJsonText(std::string_view text, JsonDecodingOptions options = {}) {
  JsonRecordReader reader(text, Record::kRecordKeys, JsonTextForm::value, options);
  Record record = internal::JsonRecordAccess::blank<Record>();
  reader.nextRecord(record);  // a single value is there, or the reader throws
  return record;
}

// All records of a JSON array text. A record that fails to decode throws its DecodingError with
// the element's position (from 0) in the message; syntax errors are boost::system::system_error.
template <class Record>
std::vector<Record> decodeJsonArray(std::string_view text, JsonDecodingOptions options) {
  std::vector<Record> records;
  decodeJsonArray(text, records, options);
  return records;
}

// The records of a JSON array text in `records`, replacing what it held. The records it holds
// are read into again, so a caller that keeps the vector across texts keeps its storage and
// that of every text in it: in the steady state of a loop like this one, decoding allocates
// nothing but texts longer than the ones they replace.
//
//   std::vector<VornErpCore::Message> messages;   // kept across batches
//   for (const std::string& batch : batches) {
//     vornix::decodeJsonArray(batch, messages);   // messages.size() is the batch's count
//   }
//
// Errors as in the form above; when one is thrown, `records` holds the elements before the
// failing one.
template <class Record>
void decodeJsonArray(std::string_view text, std::vector<Record>& records,
                     JsonDecodingOptions options) {
  JsonRecordReader reader(text, Record::kRecordKeys, JsonTextForm::array, options);
  std::size_t count = 0;
  try {
    while (true) {
      if (count < records.size()) {
        if (!reader.readOver(records[count])) {
          break;
        }
      } else if (!reader.readInto(
                     records.emplace_back(internal::JsonRecordAccess::blank<Record>()))) {
        records.pop_back();
        break;
      }
      if (++count == 1) {
        // Reserving for the records the text holds saves moving each one as the vector grows.
        // The count is estimated from the first record's share of the text, at most what
        // takes twice the text's size.
        const std::size_t estimate = text.size() / std::max<std::size_t>(reader.offset(), 1);
        records.reserve(std::min(estimate + estimate / 8, 2 * text.size() / sizeof(Record)) + 1);
      }
    }
  } catch (const DecodingError& error) {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(count), records.end());
    throw DecodingError(
        error.kind(), error.recordType(), error.key(),
        "element " + std::to_string(reader.count() - 1) + " of the array: " + error.message());
  } catch (...) {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(count), records.end());
    throw;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(count), records.end());
}

template <class Record>
boost::json::object encodeJson(const Record& record) {
  boost::json::object object;
  object.reserve(codingKeyTable(typename Record::CodingKeys{}).keys.size());
  JsonObjectEncoder encoder(object);
  record.encode(encoder);
  return object;
}

namespace internal {
// Asks for the characters of every text of `record`, which live apart from it, so that their
// loads overlap one another and the work before they are written, instead of each being waited
// for in turn.
inline void prefetch(const char* address) noexcept {
#if defined(__x86_64__)
  // g++ 12 drops __builtin_prefetch from the visitor below once it is inlined; the instruction
  // itself stays.
  asm volatile("prefetcht0 %0" : : "m"(*address));
#else
  __builtin_prefetch(address);
#endif
}

template <class Record>
void prefetchTexts(const Record& record) noexcept {
  forEachField(record, [](std::string_view, const auto&, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, std::string>) {
      prefetch(value.data());
    } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
      if (value) {
        prefetch(value->data());
      }
    }
  });
}
}  // namespace internal

// Appends one compact JSON object whose members `encode(encoder)` writes through a
// JsonTextEncoder; when it throws, `out` is left as it was.
template <class Encode>
void appendJsonObjectText(std::string& out, Encode&& encode) {
  const std::size_t start = out.size();
  try {
    JsonTextEncoder encoder(out);
    encode(encoder);
    encoder.finish();
  } catch (...) {
    out.resize(start);
    throw;
  }
}

// Appends the record as compact JSON text, keys in coding-key order; on an EncodingError `out`
// is left as it was.
template <class Record>
void appendJsonText(std::string& out, const Record& record) {
  internal::prefetchTexts(record);
  appendJsonObjectText(out, [&](JsonTextEncoder& encoder) { record.encode(encoder); });
}

namespace internal {
// Writes one JSON array of records at the end of a string. The room that JsonTextEncoder writes
// into stays from one element to the next and is cut off once, at the end, so a long array
// costs no resize per element; unless finish() is reached, the destructor leaves the string as
// it was.
class JsonArrayTextWriter {
 public:
  explicit JsonArrayTextWriter(std::string& out);
  ~JsonArrayTextWriter();
  JsonArrayTextWriter(const JsonArrayTextWriter&) = delete;
  JsonArrayTextWriter& operator=(const JsonArrayTextWriter&) = delete;

  template <class Record>
  void add(const Record& record) {
    JsonTextEncoder encoder(out_, end_, count_ == 0 ? "{" : ",{", kRoomAhead);
    record.encode(encoder);
    end_ = encoder.finishInRoom();
    ++count_;
  }
  void finish();

 private:
  // Room made ahead at a time: large beside an element, small beside the array.
  static constexpr std::size_t kRoomAhead = 16 * 1024;
  std::string& out_;
  std::size_t start_;
  std::size_t end_;
  std::size_t count_ = 0;
  bool finished_ = false;
};
}  // namespace internal

// Appends all records to `out` as one JSON array text, each element as appendJsonText writes
// it, with every check (UTF-8, escapes, finite reals). An EncodingError names the element
// (from 0) that could not be written, and leaves `out` as it was. `out` keeps its capacity, so
// a caller that keeps the string and clears it before each call writes into memory it has
// already, instead of growing a new string by doubling every time:
//
//   std::string text;                          // kept across calls
//   for (const auto& batch : batches) {
//     text.clear();
//     vornix::appendJsonArrayText(text, batch);
//     send(text);
//   }
template <std::ranges::forward_range Records>
void appendJsonArrayText(std::string& out, const Records& records) {
  internal::JsonArrayTextWriter writer(out);
  std::size_t index = 0;
  for (auto record = std::ranges::begin(records); record != std::ranges::end(records);
       ++index) {
    const auto next = std::ranges::next(record);
    if constexpr (std::ranges::random_access_range<Records>) {
      if (std::ranges::end(records) - record > 4) {
        internal::prefetchTexts(record[4]);  // loaded while these records are written
      }
    } else if (next != std::ranges::end(records)) {
      internal::prefetchTexts(*next);
    }
    try {
      writer.add(*record);
    } catch (const EncodingError& error) {
      throw EncodingError("element " + std::to_string(index) + " of the array", error);
    }
    record = next;
  }
  writer.finish();
}

// All records as one JSON array text in a new string (appendJsonArrayText).
template <std::ranges::forward_range Records>
std::string encodeJsonArrayText(const Records& records) {
  std::string out;
  appendJsonArrayText(out, records);
  return out;
}

template <class Record>
std::string encodeJsonText(const Record& record) {
  std::string text;
  appendJsonText(text, record);
  return text;
}

// Prints the record's compact JSON text (JsonTextUse::printing: never fails on a value).
template <class Record>
std::ostream& printJson(std::ostream& out, const Record& record) {
  std::string text;
  JsonTextEncoder printer(text, JsonTextUse::printing);
  record.encode(printer);
  printer.finish();
  return out << text;
}

}  // namespace vornix
