#include "vornix/containers/json_container.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/internal/json_string_scan.h"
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

std::optional<std::string> JsonObjectDecoder::decodeValue(CodingKeyRef key,
                                                          ValueTag<std::string>) const {
  return internal::optionalText(key, find(key));
}

std::optional<bool> JsonObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<bool>) const {
  return internal::optionalBool(key, find(key));
}

std::optional<std::int64_t> JsonObjectDecoder::decodeValue(CodingKeyRef key,
                                                           ValueTag<std::int64_t>) const {
  return internal::optionalInt64(key, find(key));
}

std::optional<double> JsonObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<double>) const {
  return internal::optionalReal(key, find(key));
}

std::optional<Date> JsonObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<Date>) const {
  return internal::optionalDate(key, find(key));
}

std::optional<VornModels::AnyValue> JsonObjectDecoder::decodeValue(
    CodingKeyRef key, ValueTag<VornModels::AnyValue>) const {
  return internal::optionalAny(key, find(key));
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<std::string>,
                                    std::string_view value) {
  if (!text::isValidUtf8(value)) {
    // Boost.JSON would write the bytes as they are, and no JSON reader would take the text back.
    throw EncodingError(key, "JSON text must be UTF-8, and the value is not");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<double>, double value) {
  if (!std::isfinite(value)) {
    throw EncodingError(key, "JSON cannot hold a real number that is not finite");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) {
  putMember(target_, key.text(), std::string_view(internal::formatDateOrThrow(key, value)));
}

void JsonObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                                    const VornModels::AnyValue& value) {
  putMember(target_, key.text(), value.json());
}

namespace {

// Copies a short piece with a few fixed-size moves: sixteen bytes at a time and the last
// sixteen (or eight, four) overlapping, as a library call would, without the call. `to` must
// have room for the piece rounded up to sixteen.
void copyPiece(char* to, const char* from, std::size_t size) noexcept {
  if (size >= 16) {
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      std::memcpy(to + i, from + i, 16);
    }
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      to[i] = from[i];
    }
  }
}

// Room asked for beyond a piece: the copy's rounding, and enough that most members of a record
// fit in room made once.
constexpr std::size_t kSlack = 16;
constexpr std::size_t kRoomAhead = 1024;

}  // namespace

JsonTextEncoder::JsonTextEncoder(std::string& out, JsonTextUse use)
    : out_(out), end_(out.size()), roomAhead_(kRoomAhead), use_(use) {
  put("{");
}

JsonTextEncoder::JsonTextEncoder(std::string& out, std::size_t end, std::string_view lead,
                                 std::size_t roomAhead)
    : out_(out), end_(end), roomAhead_(roomAhead), use_(JsonTextUse::exchange),
      keepsRoom_(true) {
  put(lead);
}

JsonTextEncoder::~JsonTextEncoder() {
  if (!keepsRoom_) {
    out_.resize(end_);
  }
}

void JsonTextEncoder::finish() {
  put("}");
  out_.resize(end_);
}

std::size_t JsonTextEncoder::finishInRoom() {
  put("}");
  return end_;
}

char* JsonTextEncoder::room(std::size_t size) {
  if (out_.size() - end_ < size + kSlack) {
    out_.resize(end_ + size + kSlack + roomAhead_);
  }
  return out_.data() + end_;
}

void JsonTextEncoder::put(std::string_view piece) {
  copyPiece(room(piece.size()), piece.data(), piece.size());
  end_ += piece.size();
}

std::string& JsonTextEncoder::text() {
  out_.resize(end_);
  return out_;
}

void JsonTextEncoder::startMember(CodingKeyRef key, std::size_t valueSize) {
  // Coding keys are letters, digits and "_" (the generator checks them): nothing to escape.
  const std::string_view name = key.text();
  char* at = room(name.size() + 4 + valueSize);
  if (!first_) {
    *at++ = ',';
  }
  *at++ = '"';
  copyPiece(at, name.data(), name.size());
  at += name.size();
  *at++ = '"';
  *at++ = ':';
  end_ = static_cast<std::size_t>(at - out_.data());
  first_ = false;
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<std::string>, std::string_view value) {
  // One scan finds what must be escaped and whether every byte is ASCII; only a text with other
  // bytes, or with something to escape, goes through the UTF-8 validator and the escaping writer.
  // The scan copies the text right where it goes, after the key, to be kept only if the text
  // is plain and valid.
  const std::size_t start = end_;
  startMember(key, value.size() + 2);
  char* at = out_.data() + end_;
  *at = '"';
  std::uint64_t highBits = 0;
  const bool plain =
      internal::jsonPlainPrefix(value.data(), value.size(), highBits, at + 1) == value.size();
  if (use_ == JsonTextUse::exchange && (!plain || highBits != 0) && !text::isValidUtf8(value)) {
    end_ = start;
    throw EncodingError(key, "JSON text must be UTF-8, and the value is not");
  }
  if (plain) {
    at[value.size() + 1] = '"';
    end_ += value.size() + 2;
  } else {
    VornModels::appendJsonString(text(), value);
    written();
  }
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) {
  startMember(key);
  put(value ? "true" : "false");
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) {
  startMember(key);
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  put(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<double>, double value) {
  if (!std::isfinite(value)) {
    if (use_ == JsonTextUse::exchange) {
      throw EncodingError(key, "JSON cannot hold a real number that is not finite");
    }
    startMember(key);
    put(std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
    return;
  }
  startMember(key);
  VornModels::appendJsonReal(text(), value);
  written();
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) {
  if (use_ == JsonTextUse::printing && !value.toRfc3339()) {
    startMember(key);
    put(std::to_string(value.microsecondsSinceEpoch()));
    return;
  }
  char buffer[Date::kRfc3339Size];
  const std::string_view date = internal::writeDateOrThrow(key, value, buffer);
  startMember(key, date.size() + 2);
  put("\"");
  put(date);  // digits and punctuation only
  put("\"");
}

void JsonTextEncoder::encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                                  const VornModels::AnyValue& value) {
  startMember(key);
  std::string& out = text();
  const std::size_t start = out.size();
  try {
    VornModels::appendCompactJson(out, value.json());
  } catch (const VornModels::AnyValueError& error) {
    if (use_ == JsonTextUse::exchange) {
      throw EncodingError(key, error.what());
    }
    out.resize(start);
    out.append(boost::json::serialize(value.json()));  // as Boost.JSON writes what JSON cannot hold
  }
  written();
}

namespace internal {

JsonArrayTextWriter::JsonArrayTextWriter(std::string& out)
    : out_(out), start_(out.size()), end_(out.size()) {
  out_.push_back('[');
  ++end_;
}

JsonArrayTextWriter::~JsonArrayTextWriter() {
  if (!finished_) {
    out_.resize(start_);
  }
}

void JsonArrayTextWriter::finish() {
  out_.resize(end_);
  out_.push_back(']');
  finished_ = true;
}

}  // namespace internal

const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType) {
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(recordType), std::string(),
                        internal::expectedFound("an object", internal::jsonKindName(value.kind())));
  }
  return value.get_object();
}

}  // namespace vornix
