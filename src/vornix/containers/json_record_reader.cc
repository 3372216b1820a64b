// JsonRecordReader: record objects read in one pass where they are flat (straight into the
// record for nextRecord, into a list of members for next()), otherwise decoded from the parser's
// events; and parseJson over the same event handler. Building a tree of each element (an object
// with a string for every text) costs several times the parse itself; here the members of a
// record object go into a list that the next element reuses, texts without escapes stay views
// into the input, and only nested arrays and objects (the values of any-value attributes) become
// trees. The decoding rules are the JSON object decoder's own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/parsed_json.h"
#include "vornix/containers/json_container.h"

namespace vornix {

boost::json::value internal::treeOf(const ParsedValue& value) {
  switch (value.kind) {
    case boost::json::kind::null: return nullptr;
    case boost::json::kind::bool_: return value.boolean;
    case boost::json::kind::int64: return value.integer;
    case boost::json::kind::uint64: return value.unsignedInteger;
    case boost::json::kind::double_: return value.real;
    case boost::json::kind::string: return boost::json::string(value.text);
    case boost::json::kind::array:
    case boost::json::kind::object: return *value.tree;
  }
  return nullptr;
}

namespace {

using internal::ParsedMember;
using internal::ParsedValue;

// Collects the members of one record object from the parser's events. Depth counts the open
// arrays and objects: the element's own object is depth 1, where members are collected; an array
// or object opened there is built as a tree from the events below it. An element that is no
// object is only noted by its kind, for the decoder's type mismatch. In tree mode (parseJson)
// the whole value is built as a tree instead, with the same reading of numbers.
class JsonEventHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // Before each record: `input` is the text the parser reads (views into it may be kept),
  // `memory` takes whatever must be copied.
  void startRecord(std::string_view input, boost::json::monotonic_resource& memory) {
    input_ = input;
    memory_ = &memory;
    depth_ = 0;
    ignoring_ = false;
    wholeTree_ = false;
    elementKind_ = boost::json::kind::null;
    pending_.clear();  // left over from a parse that the end of the text cut off
    number_.clear();
  }
  // Before a value that is built as one tree in `storage`, taken by releaseTree().
  void startTree(boost::json::storage_ptr storage) {
    depth_ = 0;
    ignoring_ = false;
    wholeTree_ = true;
    pending_.clear();
    number_.clear();
    tree_.reset(std::move(storage));
  }
  boost::json::value releaseTree() { return tree_.release(); }

  // Drops the last record's members and trees, before their memory is released.
  void clear() noexcept {
    members_.clear();
    codingKeys_.clear();
    flatKeys_ = nullptr;
    trees_.clear();
  }

  // Reads a flat record object at the start of `input` without the parser (see
  // flat_object_reader.h); false when that path declines it.
  bool readFlat(std::string_view input, const RecordKeys& keys, std::size_t& used) {
    internal::FlatObjectReader reader(input, keys);
    const std::optional<std::size_t> read =
        reader.readObject([&](std::uint32_t codingKey, std::string_view key) {
          // Written in place: a member is larger than a few registers.
          ParsedMember& member = members_.emplace_back();
          member.key = key;
          codingKeys_.push_back(codingKey);
          return reader.read(member.value);
        });
    if (!read) {
      members_.clear();
      codingKeys_.clear();
      return false;
    }
    elementKind_ = boost::json::kind::object;
    flatKeys_ = &keys;
    used = *read;
    return true;
  }

  boost::json::kind elementKind() const noexcept { return elementKind_; }
  const std::vector<ParsedMember>& members() const noexcept { return members_; }
  // The coding key of each member, when readFlat read the object for the record type `keys`.
  const std::vector<std::uint32_t>* codingKeysFor(const RecordKeys& keys) const noexcept {
    return flatKeys_ == &keys ? &codingKeys_ : nullptr;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    if (!wholeTree_ && !ignoring_) {
      if (depth_ == 0) {
        elementKind_ = boost::json::kind::object;
      } else if (depth_ == 1) {
        tree_.reset(boost::json::storage_ptr(memory_));
      }
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t size, boost::json::error_code&) {
    --depth_;
    if (wholeTree_ || (!ignoring_ && depth_ > 0)) {
      tree_.push_object(size);
      finishTree(boost::json::kind::object);
    }
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    if (!wholeTree_ && !ignoring_) {
      if (depth_ == 0) {
        elementKind_ = boost::json::kind::array;
        ignoring_ = true;
      } else if (depth_ == 1) {
        tree_.reset(boost::json::storage_ptr(memory_));
      }
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t size, boost::json::error_code&) {
    --depth_;
    if (wholeTree_ || (!ignoring_ && depth_ > 0)) {
      tree_.push_array(size);
      finishTree(boost::json::kind::array);
    }
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_chars(s);
    } else if (depth_ == 1) {
      pending_.append(s.data(), s.size());
    }
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_key(s);
    } else if (depth_ == 1) {
      key_ = keep(s);
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_chars(s);
    } else if (depth_ == 1) {
      pending_.append(s.data(), s.size());
    }
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_string(s);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::string);
      if (depth_ == 1) {
        value.text = keep(s);
      }
      scalar(value);
    }
    return true;
  }

  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    if (inTree()) {
      tree_.push_int64(i);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::int64);
      value.integer = i;
      scalar(value);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    if (inTree()) {
      tree_.push_uint64(u);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::uint64);
      value.unsignedInteger = u;
      scalar(value);
    }
    return true;
  }
  // Boost.JSON 1.81 reads some numbers with a fraction or an exponent one unit in the last place
  // off, so a real written in shortest form would not read back as itself: the text is read
  // again with correct rounding.
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    const double real = internal::preciseReal(d, std::string_view(s.data(), s.size()), number_);
    if (inTree()) {
      tree_.push_double(real);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::double_);
      value.real = real;
      scalar(value);
    }
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_bool(b);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::bool_);
      value.boolean = b;
      scalar(value);
    }
    return true;
  }
  bool on_null(boost::json::error_code&) {
    if (inTree()) {
      tree_.push_null();
    } else {
      scalar(ParsedValue{});
    }
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool inTree() const noexcept { return wholeTree_ || (depth_ > 1 && !ignoring_); }

  // A scalar that is the element itself or a member of the record object.
  void scalar(const ParsedValue& value) {
    if (ignoring_) {
      return;
    }
    if (depth_ == 0) {
      elementKind_ = value.kind;
    } else {
      members_.push_back(ParsedMember{key_, value});
    }
  }

  // A member's tree, complete once the parser is back in the record object.
  void finishTree(boost::json::kind kind) {
    if (wholeTree_ || depth_ != 1) {
      return;
    }
    trees_.push_back(tree_.release());
    ParsedValue value = ParsedValue::of(kind);
    value.tree = &trees_.back();
    members_.push_back(ParsedMember{key_, value});
  }

  // The text of a key or string whose last part is `last`: a view into the input when it came in
  // one piece from there (no escapes), otherwise a copy in the element's memory.
  std::string_view keep(boost::json::string_view last) {
    const std::string_view piece(last.data(), last.size());
    const std::less_equal<const char*> notAfter;
    if (pending_.empty() && notAfter(input_.data(), piece.data()) &&
        notAfter(piece.data() + piece.size(), input_.data() + input_.size())) {
      return piece;
    }
    pending_.append(piece);
    char* copy = static_cast<char*>(memory_->allocate(pending_.size(), 1));
    std::copy(pending_.begin(), pending_.end(), copy);
    const std::string_view kept(copy, pending_.size());
    pending_.clear();
    return kept;
  }

  std::string_view input_;
  boost::json::monotonic_resource* memory_ = nullptr;
  std::size_t depth_ = 0;
  bool ignoring_ = false;   // inside an element that is no object
  bool wholeTree_ = false;  // tree mode
  boost::json::kind elementKind_ = boost::json::kind::null;
  std::string_view key_;
  std::string pending_;  // earlier parts of a key or string that arrived in pieces
  std::string number_;   // earlier parts of a number
  std::vector<ParsedMember> members_;
  std::vector<std::uint32_t> codingKeys_;  // of members_, when readFlat read them
  const RecordKeys* flatKeys_ = nullptr;
  boost::json::value_stack tree_;
  std::deque<boost::json::value> trees_;  // a deque keeps the members' pointers valid
};

using JsonEventParser = boost::json::basic_parser<JsonEventHandler>;

// Reads one collected record object, by the JSON object decoder's rules.
class ParsedObjectDecoder final : public KeyedDecodingContainer {
 public:
  ParsedObjectDecoder(const JsonEventHandler& handler, JsonDecodingOptions options)
      : handler_(handler), members_(handler.members()), options_(options) {}

  // A new element: the index is built again on the first lookup.
  void reset() noexcept {
    indexed_ = nullptr;
    unknown_.clear();
    known_ = 0;
  }
  std::span<const std::string_view> unknownKeys() const noexcept { return unknown_; }
  std::size_t knownKeyCount() const noexcept { return known_; }

  std::string decodeText(CodingKeyRef key) const override {
    return internal::requiredText(key, find(key));
  }
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override {
    return internal::optionalText(key, find(key));
  }
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override {
    return internal::optionalBool(key, find(key));
  }
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override {
    return internal::optionalInt64(key, find(key));
  }
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override {
    return internal::optionalReal(key, find(key));
  }
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override {
    return internal::optionalDate(key, find(key));
  }
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override {
    return internal::optionalAny(key, find(key));
  }

 private:
  static constexpr std::size_t kIndexedKeys = 64;

  const ParsedValue* find(CodingKeyRef key) const {
    if (key.record->keys.size() > kIndexedKeys) {
      // Not indexed, so unknown keys go unnoticed; no record type has this many keys. Of
      // repeated keys the last one counts, as in a parsed object.
      for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        if (member->key == key.text()) {
          return &member->value;
        }
      }
      return nullptr;
    }
    if (indexed_ != key.record) {
      index(*key.record);
    }
    return slots_[key.index];
  }

  void index(const RecordKeys& keys) const {
    unknown_.clear();
    const auto noteUnknown = [&](std::string_view unknown) {
      if (options_.unknownKeys == UnknownKeys::reject) {
        internal::throwUnknownKey(keys, unknown);
      }
      unknown_.push_back(unknown);
    };
    if (const std::vector<std::uint32_t>* codingKeys = handler_.codingKeysFor(keys)) {
      // Matched while the object was read.
      std::fill_n(slots_.data(), keys.keys.size(), nullptr);
      known_ = 0;
      for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::uint32_t codingKey = (*codingKeys)[i];
        if (codingKey == internal::kUnknownKey) {
          noteUnknown(members_[i].key);
        } else {
          slots_[codingKey] = &members_[i].value;
          ++known_;
        }
      }
    } else {
      known_ = internal::indexMembers(
          keys, members_, [](const ParsedMember& member) { return member.key; },
          [](const ParsedMember& member) { return &member.value; }, slots_.data(), noteUnknown);
    }
    indexed_ = &keys;
  }

  const JsonEventHandler& handler_;
  const std::vector<ParsedMember>& members_;
  JsonDecodingOptions options_;
  mutable const RecordKeys* indexed_ = nullptr;
  mutable std::array<const ParsedValue*, kIndexedKeys> slots_;  // by coding-key index
  mutable std::vector<std::string_view> unknown_;
  mutable std::size_t known_ = 0;
};

using internal::isJsonBlank;

}  // namespace

JsonRecordTooLongError::JsonRecordTooLongError(std::size_t line, std::size_t limit)
    : std::runtime_error("line " + std::to_string(line) + ": the record is longer than the limit of " +
                         std::to_string(limit) + " bytes"),
      line_(line),
      limit_(limit) {}

boost::json::value parseJsonPrefix(std::string_view text, std::size_t& used,
                                   boost::json::error_code& error) {
  JsonEventParser parser(internal::recordParseOptions());
  parser.handler().startTree({});
  used = parser.write_some(false, text.data(), text.size(), error);
  return error ? boost::json::value() : parser.handler().releaseTree();
}

boost::json::value parseJson(std::string_view text) {
  std::size_t used = 0;
  boost::json::error_code error;
  boost::json::value value = parseJsonPrefix(text, used, error);
  if (!error && used < text.size()) {
    error = boost::json::error::extra_data;
  }
  if (error) {
    throw boost::system::system_error(error);
  }
  return value;
}

// The text in view is `text`: the whole input, or for a source the part of `buffer` not yet
// read, with more to come until `sourceDone`. `position` is where reading goes on; values are
// parsed from there, and a value that reaches the end of the view while more may come is parsed
// again once more text is in.
struct JsonRecordReader::State {
  State(ReadSome source, std::string_view whole, const RecordKeys& recordKeys, JsonTextForm f,
        JsonDecodingOptions decodingOptions)
      : read(std::move(source)),
        text(whole),
        sourceDone(!read),
        keys(recordKeys),
        form(f),
        options(decodingOptions),
        requiredKeys(requiredKeyBits(recordKeys)),
        decoder(parser.handler(), decodingOptions) {}

  // Reading straight into a record notes the keys it has seen as bits of one word, so it
  // serves record types of up to this many coding keys.
  static constexpr std::size_t kKeyBits = 64;

  static std::uint64_t requiredKeyBits(const RecordKeys& keys) noexcept {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < keys.keys.size() && i < kKeyBits; ++i) {
      if (keys.keys[i].required) {
        bits |= std::uint64_t{1} << i;
      }
    }
    return bits;
  }

  // Reads more of the source behind what is in view; false when there is no more.
  bool refill();
  // True when a character is in view at `position`, reading more if need be.
  bool available();
  void skipBlanks();
  void advance(std::size_t characters) noexcept { position += characters; }
  // The line at `offset` of the view, counted only when asked for and up to where it was
  // asked before.
  std::size_t lineAt(std::size_t offset) noexcept;
  // Marks `position` as the start of the next value.
  void startValue() noexcept;
  // Reads the flat object at the start of `view` (see flat_object_reader.h): into the target
  // record when there is one, otherwise into the handler's members; false when declined.
  bool readFlat(std::string_view view, std::size_t& used);
  bool readIntoTarget(std::string_view view, std::size_t& used);
  // Parses the record value at `position`; sets `used` and `error`.
  void parseRecord(std::size_t& used, boost::json::error_code& error);
  const KeyedDecodingContainer* record(std::size_t used, const boost::json::error_code& error);
  const KeyedDecodingContainer* nextInArray();
  const KeyedDecodingContainer* nextLine();
  const KeyedDecodingContainer* nextValue();
  [[noreturn]] void fail(const boost::system::error_code& error);

  static constexpr std::size_t kPiece = 64 * 1024;

  ReadSome read;
  std::string buffer;
  std::string_view text;
  std::size_t position = 0;
  bool sourceDone;
  const RecordKeys& keys;
  JsonTextForm form;
  JsonDecodingOptions options;
  std::uint64_t requiredKeys;  // by coding-key index
  // The record that nextInto reads into, and whether the current one was read into it, with
  // the unknown keys and the count of known ones found on the way.
  void* target = nullptr;
  ReadMember readMember = nullptr;
  bool readTarget = false;
  std::uint64_t targetSeen = 0;  // the coding keys read into it, by index
  std::vector<std::string_view> targetUnknown;
  std::size_t targetKnown = 0;
  bool started = false;
  bool finished = false;
  boost::system::error_code failure;
  std::size_t count = 0;
  std::size_t line = 1;     // the line at `counted`
  std::size_t counted = 0;  // where in the view the newlines are counted up to
  std::size_t valueStart = 0;  // where the current value starts, while in view
  std::optional<std::size_t> valueLine;  // its line, once counted
  std::size_t failureLine = 1;
  std::optional<std::size_t> tooLongLine;  // of a record longer than the limit, which ends the input
  // Copied texts and trees of the current record; declared before the parser, whose handler
  // holds values in it, so that it outlives them.
  alignas(std::max_align_t) unsigned char memoryBuffer[32 * 1024];
  boost::json::monotonic_resource memory{memoryBuffer, sizeof memoryBuffer};
  JsonEventParser parser{internal::recordParseOptions()};
  ParsedObjectDecoder decoder;
};

bool JsonRecordReader::State::refill() {
  if (sourceDone) {
    return false;
  }
  // What is read already goes; what is in view moves to the front, and a value longer than the
  // buffer makes it grow. Lines are counted before the text they are in goes.
  if (!valueLine) {
    valueLine = lineAt(valueStart);
  }
  const std::size_t lineOfPosition = lineAt(position);
  // More is read only while the record at `position` (the line, element or value being read)
  // has not ended, so what is kept is that record's text so far.
  const std::size_t limit = options.maxRecordBytes;
  if (buffer.size() - position > limit) {
    tooLongLine = lineOfPosition;
    throw JsonRecordTooLongError(lineOfPosition, limit);
  }
  buffer.erase(0, position);
  position = 0;
  counted = 0;
  const std::size_t kept = buffer.size();
  // Reading one character past the limit is enough to know.
  buffer.resize(kept + std::min(std::max(kPiece, kept), limit - kept + 1));
  std::size_t got = 0;
  try {
    got = read(buffer.data() + kept, buffer.size() - kept);
  } catch (...) {
    buffer.resize(kept);
    text = buffer;
    throw;
  }
  buffer.resize(kept + got);
  text = buffer;
  if (got == 0) {
    sourceDone = true;
  }
  return got > 0;
}

bool JsonRecordReader::State::available() {
  while (position == text.size()) {
    if (!refill() && sourceDone) {
      return position < text.size();
    }
  }
  return true;
}

void JsonRecordReader::State::skipBlanks() {
  while (available() && isJsonBlank(text[position])) {
    advance(1);
  }
}

std::size_t JsonRecordReader::State::lineAt(std::size_t offset) noexcept {
  if (offset > counted) {
    line += static_cast<std::size_t>(
        std::count(text.data() + counted, text.data() + offset, '\n'));
    counted = offset;
  }
  return line;
}

void JsonRecordReader::State::startValue() noexcept {
  readTarget = false;
  ++count;
  valueStart = position;
  valueLine.reset();
}

bool JsonRecordReader::State::readFlat(std::string_view view, std::size_t& used) {
  if (target != nullptr && keys.keys.size() <= kKeyBits && readIntoTarget(view, used)) {
    readTarget = true;
    return true;
  }
  return parser.handler().readFlat(view, keys, used);
}

bool JsonRecordReader::State::readIntoTarget(std::string_view view, std::size_t& used) {
  internal::FlatObjectReader reader(view, keys);
  std::uint64_t seen = 0;
  targetUnknown.clear();
  targetKnown = 0;
  const std::optional<std::size_t> objectSize =
      reader.readObject([&](std::uint32_t codingKey, std::string_view key) {
        if (codingKey == internal::kUnknownKey) {
          if (options.unknownKeys == UnknownKeys::reject) {
            return false;  // the general path names the key
          }
          targetUnknown.push_back(key);
          internal::ParsedValue ignored;
          return reader.read(ignored);
        }
        seen |= std::uint64_t{1} << codingKey;
        ++targetKnown;
        return readMember(target, reader, codingKey);
      });
  // A missing required key is the general path's error to report.
  if (!objectSize || (seen & requiredKeys) != requiredKeys) {
    return false;
  }
  used = *objectSize;
  targetSeen = seen;
  return true;
}

void JsonRecordReader::State::parseRecord(std::size_t& used, boost::json::error_code& error) {
  JsonEventHandler& handler = parser.handler();
  while (true) {
    handler.clear();
    memory.release();
    const std::string_view rest = text.substr(position);
    handler.startRecord(rest, memory);
    error = {};
    if (readFlat(rest, used)) {
      return;
    }
    parser.reset();
    used = parser.write_some(false, rest.data(), rest.size(), error);
    // A value cut off by the end of the view, or one that ends there (a number might go on), is
    // read again with more text.
    if ((error == boost::json::error::incomplete || used == rest.size()) && !sourceDone) {
      refill();
      continue;
    }
    return;
  }
}

void JsonRecordReader::State::fail(const boost::system::error_code& error) {
  failure = error;
  failureLine = lineAt(position);
  throw boost::system::system_error(error);
}

const KeyedDecodingContainer* JsonRecordReader::State::record(
    std::size_t used, const boost::json::error_code& error) {
  if (error) {
    // Where the parser stopped.
    advance(used);
    fail(error);
  }
  advance(used);
  decoder.reset();
  if (readTarget) {
    return &decoder;  // the record is read; the decoder stays unused
  }
  const boost::json::kind kind = parser.handler().elementKind();
  if (kind != boost::json::kind::object) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(keys.recordType),
                        std::string(),
                        internal::expectedFound("an object", internal::jsonKindName(kind)));
  }
  return &decoder;
}

const KeyedDecodingContainer* JsonRecordReader::State::nextInArray() {
  if (!started) {
    started = true;
    skipBlanks();
    if (!available() || text[position] != '[') {
      fail(boost::json::make_error_code(boost::json::error::syntax));
    }
    advance(1);
  }
  skipBlanks();
  if (!available()) {
    fail(boost::json::make_error_code(boost::json::error::incomplete));
  }
  if (text[position] == ']') {
    advance(1);
    skipBlanks();
    finished = true;
    if (available()) {
      fail(boost::json::make_error_code(boost::json::error::extra_data));
    }
    return nullptr;
  }
  if (count > 0) {
    if (text[position] != ',') {
      fail(boost::json::make_error_code(boost::json::error::syntax));
    }
    advance(1);
    skipBlanks();
  }
  startValue();
  std::size_t used = 0;
  boost::json::error_code error;
  parseRecord(used, error);
  return record(used, error);
}

const KeyedDecodingContainer* JsonRecordReader::State::nextLine() {
  while (available()) {
    // The whole line in view, or the rest of the input.
    std::size_t end = text.find('\n', position);
    while (end == std::string_view::npos && refill()) {
      end = text.find('\n', position);
    }
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view content = text.substr(position, end - position);
    // The next call starts on the next line, also after an error.
    const auto toNextLine = [&] { position = std::min(end + 1, text.size()); };
    if (std::all_of(content.begin(), content.end(), isJsonBlank)) {
      toNextLine();
      continue;
    }
    startValue();
    JsonEventHandler& handler = parser.handler();
    handler.clear();
    memory.release();
    handler.startRecord(content, memory);
    boost::json::error_code error;
    std::size_t used = 0;
    if (!readFlat(content, used)) {
      parser.reset();
      used = parser.write_some(false, content.data(), content.size(), error);
    }
    if (!error && !std::all_of(content.begin() + static_cast<std::ptrdiff_t>(used), content.end(),
                               isJsonBlank)) {
      error = boost::json::error::extra_data;
    }
    toNextLine();
    if (error) {
      throw boost::system::system_error(error);
    }
    return record(0, error);
  }
  finished = true;
  return nullptr;
}

const KeyedDecodingContainer* JsonRecordReader::State::nextValue() {
  // One value is the whole input: all of it in view first, so that nothing moves once parsed.
  while (refill()) {
  }
  finished = true;
  skipBlanks();
  startValue();
  std::size_t used = 0;
  boost::json::error_code error;
  parseRecord(used, error);
  const std::string_view after = text.substr(position + used);
  if (!error && !std::all_of(after.begin(), after.end(), isJsonBlank)) {
    error = boost::json::error::extra_data;
  }
  return record(used, error);
}

JsonRecordReader::JsonRecordReader(std::string_view text, const RecordKeys& keys,
                                   JsonTextForm form, JsonDecodingOptions options)
    : state_(std::make_unique<State>(ReadSome(), text, keys, form, options)) {}

JsonRecordReader::JsonRecordReader(ReadSome read, const RecordKeys& keys, JsonTextForm form,
                                   JsonDecodingOptions options)
    : state_(std::make_unique<State>(std::move(read), std::string_view(), keys, form, options)) {}

JsonRecordReader::~JsonRecordReader() = default;

const KeyedDecodingContainer* JsonRecordReader::nextInto(const RecordKeys& recordKeys,
                                                         void* record, ReadMember readMember,
                                                         bool& read) {
  State& s = *state_;
  s.target = &recordKeys == &s.keys ? record : nullptr;
  s.readMember = readMember;
  struct Untarget {
    State& state;
    ~Untarget() { state.target = nullptr; }
  } untarget{s};
  const KeyedDecodingContainer* object = next();
  read = object != nullptr && s.readTarget;
  return object;
}

const KeyedDecodingContainer* JsonRecordReader::next() {
  State& s = *state_;
  if (s.failure) {
    throw boost::system::system_error(s.failure);
  }
  if (s.tooLongLine) {
    throw JsonRecordTooLongError(*s.tooLongLine, s.options.maxRecordBytes);
  }
  if (s.finished) {
    return nullptr;
  }
  if (s.form == JsonTextForm::detect) {
    s.skipBlanks();
    s.form = s.available() && s.text[s.position] == '[' ? JsonTextForm::array : JsonTextForm::lines;
  }
  switch (s.form) {
    case JsonTextForm::array: return s.nextInArray();
    case JsonTextForm::lines: return s.nextLine();
    case JsonTextForm::value:
    case JsonTextForm::detect: break;
  }
  return s.nextValue();
}

JsonTextForm JsonRecordReader::form() const noexcept { return state_->form; }
std::size_t JsonRecordReader::count() const noexcept { return state_->count; }
std::size_t JsonRecordReader::line() const noexcept {
  State& s = *state_;
  if (s.failure) {
    return s.failureLine;
  }
  if (s.tooLongLine) {
    return *s.tooLongLine;
  }
  if (!s.valueLine) {
    s.valueLine = s.lineAt(s.valueStart);
  }
  return *s.valueLine;
}
std::span<const std::string_view> JsonRecordReader::unknownKeys() const noexcept {
  return state_->readTarget ? std::span<const std::string_view>(state_->targetUnknown)
                                : state_->decoder.unknownKeys();
}
std::size_t JsonRecordReader::knownKeyCount() const noexcept {
  return state_->readTarget ? state_->targetKnown : state_->decoder.knownKeyCount();
}
std::size_t JsonRecordReader::offset() const noexcept { return state_->position; }
std::uint64_t JsonRecordReader::keysReadIntoRecord() const noexcept {
  return state_->targetSeen;
}

}  // namespace vornix
