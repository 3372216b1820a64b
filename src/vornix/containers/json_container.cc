#include "vornix/containers/json_container.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/text.h"

namespace vornix {
namespace {

// Writes a member in place, in the object's storage; a key written twice keeps the last value.
template <class T>
void putMember(boost::json::object& target, std::string_view key, const T& value) {
  const auto [member, inserted] = target.emplace(key, value);
  if (!inserted) {
    member->value() = boost::json::value(value, target.storage());
  }
}

}  // namespace

const boost::json::value* JsonObjectDecoder::find(CodingKeyRef key) const {
  if (key.record->keys.size() > kIndexedKeys) {
    // Not indexed, so unknown keys go unnoticed; no record type has this many keys.
    const auto found = object_.find(key.text());
    return found == object_.end() ? nullptr : &found->value();
  }
  if (indexed_ != key.record) {
    internal::indexMembers(
        *key.record, object_,
        [](const boost::json::key_value_pair& member) { return std::string_view(member.key()); },
        [](const boost::json::key_value_pair& member) { return &member.value(); }, members_.data(),
        [&](std::string_view unknown) {
          if (options_.unknownKeys == UnknownKeys::reject) {
            internal::throwUnknownKey(*key.record, unknown);
          }
        });
    indexed_ = key.record;
  }
  return members_[key.index];
}

std::string JsonObjectDecoder::decodeText(CodingKeyRef key) const {
  return internal::requiredText(key, find(key));
}

std::optional<std::string> JsonObjectDecoder::decodeTextIfPresent(CodingKeyRef key) const {
  return internal::optionalText(key, find(key));
}

std::optional<bool> JsonObjectDecoder::decodeBoolIfPresent(CodingKeyRef key) const {
  return internal::optionalBool(key, find(key));
}

std::optional<std::int64_t> JsonObjectDecoder::decodeInt64IfPresent(CodingKeyRef key) const {
  return internal::optionalInt64(key, find(key));
}

std::optional<double> JsonObjectDecoder::decodeDoubleIfPresent(CodingKeyRef key) const {
  return internal::optionalReal(key, find(key));
}

std::optional<Date> JsonObjectDecoder::decodeDateIfPresent(CodingKeyRef key) const {
  return internal::optionalDate(key, find(key));
}

std::optional<VornModels::AnyValue> JsonObjectDecoder::decodeAnyIfPresent(CodingKeyRef key) const {
  return internal::optionalAny(key, find(key));
}

void JsonObjectEncoder::encodeText(CodingKeyRef key, std::string_view value) {
  if (!text::isValidUtf8(value)) {
    // Boost.JSON would write the bytes as they are, and no JSON reader would take the text back.
    throw EncodingError(key, "JSON text must be UTF-8, and the value is not");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeBool(CodingKeyRef key, bool value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeInt64(CodingKeyRef key, std::int64_t value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeDouble(CodingKeyRef key, double value) {
  if (!std::isfinite(value)) {
    throw EncodingError(key, "JSON cannot hold a real number that is not finite");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeDate(CodingKeyRef key, Date value) {
  putMember(target_, key.text(), std::string_view(internal::formatDateOrThrow(key, value)));
}

void JsonObjectEncoder::encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
  putMember(target_, key.text(), value.json());
}

JsonTextEncoder::JsonTextEncoder(std::string& out, JsonTextUse use) : out_(out), use_(use) {
  out_.push_back('{');
}

void JsonTextEncoder::finish() { out_.push_back('}'); }

void JsonTextEncoder::startMember(CodingKeyRef key) {
  // Coding keys are letters, digits and "_" (the generator checks them): nothing to escape.
  out_.append(first_ ? "\"" : ",\"", first_ ? 1 : 2);
  out_.append(key.text());
  out_.append("\":", 2);
  first_ = false;
}

void JsonTextEncoder::encodeText(CodingKeyRef key, std::string_view value) {
  if (use_ == JsonTextUse::exchange && !text::isValidUtf8(value)) {
    throw EncodingError(key, "JSON text must be UTF-8, and the value is not");
  }
  startMember(key);
  VornModels::appendJsonString(out_, value);
}

void JsonTextEncoder::encodeBool(CodingKeyRef key, bool value) {
  startMember(key);
  out_.append(value ? "true" : "false");
}

void JsonTextEncoder::encodeInt64(CodingKeyRef key, std::int64_t value) {
  startMember(key);
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
}

void JsonTextEncoder::encodeDouble(CodingKeyRef key, double value) {
  if (!std::isfinite(value)) {
    if (use_ == JsonTextUse::exchange) {
      throw EncodingError(key, "JSON cannot hold a real number that is not finite");
    }
    startMember(key);
    out_.append(std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
    return;
  }
  startMember(key);
  VornModels::appendJsonReal(out_, value);
}

void JsonTextEncoder::encodeDate(CodingKeyRef key, Date value) {
  if (use_ == JsonTextUse::printing && !value.toRfc3339()) {
    startMember(key);
    out_.append(std::to_string(value.microsecondsSinceEpoch()));
    return;
  }
  char buffer[Date::kRfc3339Size];
  const std::string_view text = internal::writeDateOrThrow(key, value, buffer);
  startMember(key);
  out_.push_back('"');
  out_.append(text);  // digits and punctuation only
  out_.push_back('"');
}

void JsonTextEncoder::encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
  startMember(key);
  const std::size_t start = out_.size();
  try {
    VornModels::appendCompactJson(out_, value.json());
  } catch (const VornModels::AnyValueError& error) {
    if (use_ == JsonTextUse::exchange) {
      throw EncodingError(key, error.what());
    }
    out_.resize(start);
    out_.append(boost::json::serialize(value.json()));  // as Boost.JSON writes what JSON cannot hold
  }
}

const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType) {
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(recordType), std::string(),
                        internal::expectedFound("an object", internal::jsonKindName(value.kind())));
  }
  return value.get_object();
}

}  // namespace vornix
