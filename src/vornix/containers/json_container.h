// Keyed containers over Boost.JSON objects: the form in which backend payloads arrive.
//
//   boost::json::value payload = boost::json::parse(text);
//   auto file = vornix::decodeJson<VornUserCore::File>(payload);   // throws vornix::DecodingError
//   boost::json::object back = vornix::encodeJson(file);            // keys in coding-key order
//
// Dates are RFC 3339 texts within the years 0000-9999 in UTC (an instant outside them could not
// be written back, so it is data corrupted); booleans are JSON booleans; integers must be JSON
// integers within int64 (a fraction or a number beyond int64 is a type mismatch); a real accepts
// any JSON number that a double holds exactly, and a number beyond the range of a double (1e400)
// is a type mismatch.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vornix/records/core/keyed_container.h"

namespace vornix {

// The encoder refuses (EncodingError) a text that is not UTF-8 and a real that is not finite,
// which JSON cannot carry.

// Reads one JSON object. Holds a reference: the object must outlive the decoder.
class JsonObjectDecoder final : public KeyedDecodingContainer {
 public:
  explicit JsonObjectDecoder(const boost::json::object& object) noexcept : object_(object) {}

  std::string decodeText(CodingKeyRef key) const override;
  std::optional<std::string> decodeTextIfPresent(CodingKeyRef key) const override;
  std::optional<bool> decodeBoolIfPresent(CodingKeyRef key) const override;
  std::optional<std::int64_t> decodeInt64IfPresent(CodingKeyRef key) const override;
  std::optional<double> decodeDoubleIfPresent(CodingKeyRef key) const override;
  std::optional<Date> decodeDateIfPresent(CodingKeyRef key) const override;
  std::optional<VornModels::AnyValue> decodeAnyIfPresent(CodingKeyRef key) const override;

 private:
  // Records with up to this many coding keys (all of ours) are decoded through an index.
  static constexpr std::size_t kIndexedKeys = 64;

  // The value under the key, or nullptr when the key is missing.
  const boost::json::value* find(CodingKeyRef key) const noexcept;
  const boost::json::object& object_;
  // Every member mapped to its coding key, once, on the first lookup: every later lookup, also of
  // a key the object leaves out, is then one array read instead of a search of the object.
  mutable const RecordKeys* indexed_ = nullptr;
  mutable std::array<const boost::json::value*, kIndexedKeys> members_;  // by coding-key index
};

// Writes into one JSON object, in the order of the calls (coding-key order for records).
class JsonObjectEncoder final : public KeyedEncodingContainer {
 public:
  explicit JsonObjectEncoder(boost::json::object& target) noexcept : target_(target) {}

  void encodeText(CodingKeyRef key, std::string_view value) override;
  void encodeBool(CodingKeyRef key, bool value) override;
  void encodeInt64(CodingKeyRef key, std::int64_t value) override;
  void encodeDouble(CodingKeyRef key, double value) override;
  void encodeDate(CodingKeyRef key, Date value) override;
  void encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) override;

 private:
  boost::json::object& target_;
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
Record decodeJson(const boost::json::object& object) {
  return Record::decode(JsonObjectDecoder(object));
}

template <class Record>
Record decodeJson(const boost::json::value& value) {
  return decodeJson<Record>(requireJsonObject(value, Record::kTypeName));
}

// Reads the elements of one JSON array text in turn, each parsed as parseJson parses a text, into
// memory that the next element reuses. A page of records then costs one small tree at a time,
// built without an allocation per string and still in the cache when it is decoded, instead of
// one tree of the whole page that is built, decoded and freed node by node.
//
//   vornix::JsonArrayReader reader(text);
//   while (const boost::json::value* element = reader.next()) { ... }
//
// Text that is not one array (blanks aside), or an element that is not valid JSON, throws
// boost::system::system_error from the call that reaches it, and from every call after it. The
// text must outlive the reader.
class JsonArrayReader {
 public:
  explicit JsonArrayReader(std::string_view text);
  ~JsonArrayReader();
  JsonArrayReader(const JsonArrayReader&) = delete;
  JsonArrayReader& operator=(const JsonArrayReader&) = delete;

  // The next element, or nullptr after the last one. Valid until the next call.
  const boost::json::value* next();

  // How many elements next() has reached (the one that failed included).
  std::size_t count() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decoders over the record objects of one JSON array text, in turn. The parser's events go
// straight into a list of members that the next element reuses (texts without escapes stay views
// into the text); only nested arrays and objects become trees. That skips building a tree of
// every element, which costs several times the parse itself. The rules are JsonObjectDecoder's.
// The text must outlive the reader.
class JsonRecordArrayReader {
 public:
  JsonRecordArrayReader(std::string_view text, std::string_view recordType);
  ~JsonRecordArrayReader();
  JsonRecordArrayReader(const JsonRecordArrayReader&) = delete;
  JsonRecordArrayReader& operator=(const JsonRecordArrayReader&) = delete;

  // A decoder over the next element, or nullptr after the last; valid until the next call. An
  // element that is not an object is a DecodingError (typeMismatch) naming the record type;
  // syntax errors are boost::system::system_error, from this call and every later one.
  const KeyedDecodingContainer* next();

  // How many elements next() has reached (the one that failed included).
  std::size_t count() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// All records of a JSON array text. A record that fails to decode throws its DecodingError with
// the element's position (from 0) in the message; syntax errors are boost::system::system_error.
template <class Record>
std::vector<Record> decodeJsonArray(std::string_view text) {
  JsonRecordArrayReader reader(text, Record::kTypeName);
  std::vector<Record> records;
  try {
    while (const KeyedDecodingContainer* object = reader.next()) {
      records.push_back(Record::decode(*object));
    }
  } catch (const DecodingError& error) {
    throw DecodingError(
        error.kind(), error.recordType(), error.key(),
        "element " + std::to_string(reader.count() - 1) + " of the array: " + error.message());
  }
  return records;
}

template <class Record>
boost::json::object encodeJson(const Record& record) {
  boost::json::object object;
  object.reserve(codingKeyTable(typename Record::CodingKeys{}).keys.size());
  JsonObjectEncoder encoder(object);
  record.encode(encoder);
  return object;
}

}  // namespace vornix
