#include "vornix/sync/internal/synced_row.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/system_error.hpp>

#include "vornix/records/core/coding_error.h"

namespace vornix::internal {
namespace {

boost::json::object parseData(std::string_view recordType, std::string_view data) {
  boost::json::value value;
  try {
    value = parseJson(data);
  } catch (const boost::system::system_error& e) {
    throw DecodingError(
        DecodingErrorKind::dataCorrupted, std::string(recordType), "",
        "the engine's data of the row is not valid JSON (" + e.code().message() + ")");
  }
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, std::string(recordType), "",
                        "the engine's data of the row is not a JSON object");
  }
  return std::move(value.get_object());
}

// The integer a JSON number names exactly: an integer, or a real without a fraction up to 2^53.
std::optional<std::int64_t> wholeNumber(const boost::json::value& value) {
  if (const auto* integer = value.if_int64()) {
    return *integer;
  }
  if (const auto* real = value.if_double()) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (*real >= -kExact && *real <= kExact && std::trunc(*real) == *real) {
      return static_cast<std::int64_t>(*real);
    }
  }
  return std::nullopt;
}

}  // namespace

SyncedRowDecoder::SyncedRowDecoder(std::string_view recordType, std::string_view id,
                                   std::string_view data)
    : object_(parseData(recordType, data)) {
  object_["id"] = id;
}

std::optional<std::int64_t> SyncedRowDecoder::decodeInt64IfPresent(CodingKeyRef key) const {
  const auto* value = object_.if_contains(key.text());
  if (value != nullptr && value->is_double()) {
    if (const std::optional<std::int64_t> number = wholeNumber(*value)) {
      return number;
    }
  }
  return json_.decodeInt64IfPresent(key);
}

std::optional<bool> SyncedRowDecoder::decodeBoolIfPresent(CodingKeyRef key) const {
  const auto* value = object_.if_contains(key.text());
  if (value == nullptr || value->is_null() || value->is_bool()) {
    return json_.decodeBoolIfPresent(key);
  }
  if (const std::optional<std::int64_t> number = wholeNumber(*value); number == 0 || number == 1) {
    return number == 1;
  }
  if (const auto* text = value->if_string()) {
    if (*text == "1" || *text == "true") {
      return true;
    }
    if (*text == "0" || *text == "false") {
      return false;
    }
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        "expected a boolean (true, false, 0, 1, \"1\", \"0\", \"true\" or "
                        "\"false\"), found other text");
  }
  return json_.decodeBoolIfPresent(key);  // the JSON decoder's type mismatch
}

}  // namespace vornix::internal
