#include "vornix/containers/json_container.h"

#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>

#include "vornix/containers/internal/value_description.h"

namespace vornix {
namespace {

// Largest magnitude up to which every integer is exactly a double.
constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;

std::string_view jsonKindName(const boost::json::value& value) noexcept {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64: return "an integer";
    case boost::json::kind::uint64: return "an integer beyond the 64-bit signed range";
    case boost::json::kind::double_: return "a real number";
    case boost::json::kind::string: return "text";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "an unknown value";
}

[[noreturn]] void throwMismatch(CodingKeyRef key, std::string_view expected,
                                const boost::json::value& found) {
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      internal::expectedFound(expected, jsonKindName(found)));
}

}  // namespace

const boost::json::value* JsonObjectDecoder::present(CodingKeyRef key) const noexcept {
  const boost::json::value* value = object_.if_contains(key.text());
  if (value == nullptr || value->is_null()) {
    return nullptr;
  }
  return value;
}

std::string JsonObjectDecoder::decodeText(CodingKeyRef key) const {
  const boost::json::value* value = object_.if_contains(key.text());
  if (value == nullptr) {
    throw DecodingError(DecodingErrorKind::keyNotFound, key, "the key is missing");
  }
  if (value->is_null()) {
    throw DecodingError(DecodingErrorKind::valueNotFound, key, "expected text, found null");
  }
  if (!value->is_string()) {
    throwMismatch(key, "text", *value);
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<std::string> JsonObjectDecoder::decodeTextIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throwMismatch(key, "text", *value);
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<bool> JsonObjectDecoder::decodeBoolIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_bool()) {
    throwMismatch(key, "a boolean", *value);
  }
  return value->get_bool();
}

std::optional<std::int64_t> JsonObjectDecoder::decodeInt64IfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_int64()) {
    throwMismatch(key, "an integer", *value);
  }
  return value->get_int64();
}

std::optional<double> JsonObjectDecoder::decodeDoubleIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  switch (value->kind()) {
    case boost::json::kind::double_:
      return value->get_double();
    case boost::json::kind::int64: {
      const std::int64_t number = value->get_int64();
      if (number >= -kMaxExactInteger && number <= kMaxExactInteger) {
        return static_cast<double>(number);
      }
      break;
    }
    case boost::json::kind::uint64:
      break;
    default:
      throwMismatch(key, "a real number", *value);
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      "the integer cannot be held exactly by a real number");
}

std::optional<Date> JsonObjectDecoder::decodeDateIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throwMismatch(key, "a date text", *value);
  }
  const boost::json::string& text = value->get_string();
  return internal::parseDateOrThrow(key, std::string_view(text.data(), text.size()));
}

std::optional<VornModels::AnyValue> JsonObjectDecoder::decodeAnyIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return internal::makeAnyValueOrThrow(key, *value);
}

void JsonObjectEncoder::encodeText(CodingKeyRef key, std::string_view value) {
  target_.insert_or_assign(key.text(), boost::json::string(value));
}

void JsonObjectEncoder::encodeBool(CodingKeyRef key, bool value) {
  target_.insert_or_assign(key.text(), value);
}

void JsonObjectEncoder::encodeInt64(CodingKeyRef key, std::int64_t value) {
  target_.insert_or_assign(key.text(), value);
}

void JsonObjectEncoder::encodeDouble(CodingKeyRef key, double value) {
  if (!std::isfinite(value)) {
    throw EncodingError(key, "JSON cannot hold a real number that is not finite");
  }
  target_.insert_or_assign(key.text(), value);
}

void JsonObjectEncoder::encodeDate(CodingKeyRef key, Date value) {
  target_.insert_or_assign(key.text(), internal::formatDateOrThrow(key, value));
}

void JsonObjectEncoder::encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
  target_.insert_or_assign(key.text(), value.json());
}

boost::json::value parseJson(std::string_view text) {
  boost::json::parse_options options;
  // The record object, plus one level more than an any value may hold, so that too deep a value
  // reaches the any-value check and is reported under its key.
  options.max_depth = VornModels::AnyValue::kMaxDepth + 2;
  return boost::json::parse(text, {}, options);
}

const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType) {
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(recordType), std::string(),
                        internal::expectedFound("an object", jsonKindName(value)));
  }
  return value.get_object();
}

}  // namespace vornix
