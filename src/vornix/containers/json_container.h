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

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vornix/containers/keyed_container.h"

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
  // The value under the key, or nullptr when the key is missing.
  const boost::json::value* find(CodingKeyRef key) const noexcept;
  // The value under the key, or nullptr when the key is missing or holds null.
  const boost::json::value* present(CodingKeyRef key) const noexcept;

  const boost::json::object& object_;
  // The member after the last one found. Objects usually hold their keys in coding-key order
  // (the backend writes its columns in order, encodeJson writes key order), so the key asked for
  // next is most often this member, found with one comparison instead of a hash lookup.
  mutable std::size_t next_ = 0;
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
// to VornModels::AnyValue::kMaxDepth levels. Deeper text is a parse error (boost::system::system_error),
// never a stack overflow. Numbers with a fraction or an exponent are read with correct rounding,
// so a real written in shortest form reads back as itself (Boost.JSON 1.81 on its own may read
// one unit in the last place off).
boost::json::value parseJson(std::string_view text);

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

template <class Record>
boost::json::object encodeJson(const Record& record) {
  boost::json::object object;
  object.reserve(codingKeyTable(typename Record::CodingKeys{}).keys.size());
  JsonObjectEncoder encoder(object);
  record.encode(encoder);
  return object;
}

}  // namespace vornix
