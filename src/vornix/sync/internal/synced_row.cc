#include "vornix/sync/internal/synced_row.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/system_error.hpp>

#include "vornix/records/core/coding_error.h"

namespace vornix::internal {
namespace {

// The sync service passes float8 values that JSON cannot hold as bare tokens: NaN, Infinity and
// -Infinity. In a row's data (a flat object) they become null (NaN, as the engine's views make it)
// and the infinite doubles, so that one such value loses neither its row nor its table. Gives
// std::nullopt when the text holds no such token (or is no flat object the scan understands).
std::optional<boost::json::value> parseWithServiceNumbers(std::string_view data) {
  std::string text;
  text.reserve(data.size());
  std::vector<std::pair<std::string, double>> infinities;
  std::string lastKey;
  bool inString = false;
  bool afterColon = false;
  std::size_t stringStart = 0;
  bool replaced = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (inString) {
      text += c;
      if (c == '\\' && i + 1 < data.size()) {
        text += data[++i];
      } else if (c == '"') {
        inString = false;
        if (!afterColon) {
          lastKey = std::string(data.substr(stringStart, i - stringStart));
        }
      }
      continue;
    }
    const auto token = [&](std::string_view word) { return data.substr(i, word.size()) == word; };
    if (c == '"') {
      inString = true;
      stringStart = i + 1;
    } else if (c == ':') {
      afterColon = true;
    } else if (c == ',' || c == '{') {
      afterColon = false;
    } else if (afterColon && (token("NaN") || token("Infinity") || token("-Infinity"))) {
      const bool negative = c == '-';
      const bool nan = c == 'N';
      if (!nan) {
        infinities.emplace_back(lastKey, negative ? -HUGE_VAL : HUGE_VAL);
      }
      i += nan ? 2 : negative ? 8 : 7;
      text += "null";
      replaced = true;
      continue;
    }
    text += c;
  }
  if (!replaced) {
    return std::nullopt;
  }
  boost::json::value value;
  try {
    value = parseJson(text);
  } catch (const boost::system::system_error&) {
    return std::nullopt;
  }
  if (boost::json::object* object = value.if_object()) {
    for (const auto& [key, infinity] : infinities) {
      // A key with escapes would need unescaping: such a key is no column of ours anyway.
      if (object->contains(key)) {
        (*object)[key] = infinity;
      }
    }
  }
  return value;
}

boost::json::object parseData(std::string_view recordType, std::string_view data) {
  boost::json::value value;
  try {
    value = parseJson(data);
  } catch (const boost::system::system_error& e) {
    std::optional<boost::json::value> withServiceNumbers = parseWithServiceNumbers(data);
    if (!withServiceNumbers) {
      throw DecodingError(
          DecodingErrorKind::dataCorrupted, std::string(recordType), "",
          "the engine's data of the row is not valid JSON (" + e.code().message() + ")");
    }
    value = std::move(*withServiceNumbers);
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

std::optional<std::int64_t> SyncedRowDecoder::decodeValue(CodingKeyRef key,
                                                          ValueTag<std::int64_t>) const {
  const auto* value = object_.if_contains(key.text());
  if (value != nullptr && value->is_double()) {
    if (const std::optional<std::int64_t> number = wholeNumber(*value)) {
      return number;
    }
  }
  return json_.decodeInt64IfPresent(key);
}

std::optional<double> SyncedRowDecoder::decodeValue(CodingKeyRef key, ValueTag<double>) const {
  const auto* value = object_.if_contains(key.text());
  if (value != nullptr && value->is_double() && std::isinf(value->get_double())) {
    return value->get_double();  // only the service's Infinity tokens make one
  }
  return json_.decodeDoubleIfPresent(key);
}

std::optional<bool> SyncedRowDecoder::decodeValue(CodingKeyRef key, ValueTag<bool>) const {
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
