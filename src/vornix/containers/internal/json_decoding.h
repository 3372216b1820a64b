// The rules by which the JSON decoders read values, written once for both forms a member's value
// takes: a boost::json::value in a parsed tree (JsonObjectDecoder), or a ParsedMember collected
// straight from the parser's events (JsonRecordReader). Each form provides the same small set
// of accessors (kindOf, textOf, ...); the rules below use nothing else.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/kind.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include "vornix/records/core/coding_error.h"
#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/date.h"

namespace vornix::internal {

// Largest magnitude up to which every integer is exactly a double.
inline constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;

std::string_view jsonKindName(boost::json::kind kind) noexcept;

// Parse options for one record object: the object, plus one level more than an any value may
// hold, so that too deep a value reaches the any-value check and is reported under its key.
boost::json::parse_options recordParseOptions();

// The number Boost.JSON read as `boostValue` from `text`, read again with correct rounding
// (Boost.JSON 1.81 may be one unit in the last place off). `parts` holds the earlier parts of a
// number that arrived in pieces, and is cleared.
double preciseReal(double boostValue, std::string_view text, std::string& parts);

// The accessors of a value in a parsed tree.
inline boost::json::kind kindOf(const boost::json::value& value) noexcept { return value.kind(); }
inline std::string_view textOf(const boost::json::value& value) noexcept {
  const boost::json::string& text = value.get_string();
  return {text.data(), text.size()};
}
inline bool boolOf(const boost::json::value& value) noexcept { return value.get_bool(); }
inline std::int64_t int64Of(const boost::json::value& value) noexcept { return value.get_int64(); }
inline double realOf(const boost::json::value& value) noexcept { return value.get_double(); }
inline boost::json::value treeOf(const boost::json::value& value) { return value; }

[[noreturn]] void throwMismatch(CodingKeyRef key, std::string_view expected,
                                boost::json::kind found);

// A present value: the member exists and does not hold null.
template <class Value>
bool isPresent(const Value* value) noexcept {
  return value != nullptr && kindOf(*value) != boost::json::kind::null;
}

template <class Value>
std::string requiredText(CodingKeyRef key, const Value* value) {
  if (value == nullptr) {
    throw DecodingError(DecodingErrorKind::keyNotFound, key, "the key is missing");
  }
  if (kindOf(*value) == boost::json::kind::null) {
    throw DecodingError(DecodingErrorKind::valueNotFound, key, "expected text, found null");
  }
  if (kindOf(*value) != boost::json::kind::string) {
    throwMismatch(key, "text", kindOf(*value));
  }
  return std::string(textOf(*value));
}

template <class Value>
std::optional<std::string> optionalText(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  if (kindOf(*value) != boost::json::kind::string) {
    throwMismatch(key, "text", kindOf(*value));
  }
  return std::string(textOf(*value));
}

template <class Value>
std::optional<bool> optionalBool(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  if (kindOf(*value) != boost::json::kind::bool_) {
    throwMismatch(key, "a boolean", kindOf(*value));
  }
  return boolOf(*value);
}

template <class Value>
std::optional<std::int64_t> optionalInt64(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  if (kindOf(*value) != boost::json::kind::int64) {
    throwMismatch(key, "an integer", kindOf(*value));
  }
  return int64Of(*value);
}

template <class Value>
std::optional<double> optionalReal(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  switch (kindOf(*value)) {
    case boost::json::kind::double_:
      if (!std::isfinite(realOf(*value))) {
        // Only a number beyond the range of a double parses to an infinity.
        throw DecodingError(DecodingErrorKind::typeMismatch, key,
                            "the number is beyond the range of a real number");
      }
      return realOf(*value);
    case boost::json::kind::int64: {
      const std::int64_t number = int64Of(*value);
      if (number >= -kMaxExactInteger && number <= kMaxExactInteger) {
        return static_cast<double>(number);
      }
      break;
    }
    case boost::json::kind::uint64: break;
    default: throwMismatch(key, "a real number", kindOf(*value));
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      "the integer cannot be held exactly by a real number");
}

template <class Value>
std::optional<Date> optionalDate(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  if (kindOf(*value) != boost::json::kind::string) {
    throwMismatch(key, "a date text", kindOf(*value));
  }
  return parseDateOrThrow(key, textOf(*value));
}

template <class Value>
std::optional<VornModels::AnyValue> optionalAny(CodingKeyRef key, const Value* value) {
  if (!isPresent(value)) {
    return std::nullopt;
  }
  return makeAnyValueOrThrow(key, treeOf(*value));
}

// Fills `slots` (one per coding key of `keys`) with the value of each member whose key is a coding
// key; the others stay nullptr, and `unknown` is called with their keys. Members mostly come in
// coding-key order with some keys left out (the backend writes its columns in order, encodeJson
// writes key order), so the search for a member's key starts after the key of the member before.
// Of repeated keys the last one counts. Gives how many members have a coding key.
template <class Members, class KeyOf, class ValueOf, class Slot, class Unknown>
std::size_t indexMembers(const RecordKeys& keys, const Members& members, KeyOf keyOf,
                         ValueOf valueOf, Slot* slots, Unknown unknown) {
  const std::size_t count = keys.keys.size();
  std::fill_n(slots, count, nullptr);
  std::size_t hint = 0;
  std::size_t known = 0;
  for (const auto& member : members) {
    const std::string_view text = keyOf(member);
    bool found = false;
    for (std::size_t step = 0; step < count; ++step) {
      const std::size_t candidate = (hint + step) % count;
      if (keys.keys[candidate].text == text) {
        slots[candidate] = valueOf(member);
        hint = candidate + 1;
        found = true;
        break;
      }
    }
    if (found) {
      ++known;
    } else {
      unknown(text);
    }
  }
  return known;
}

// The error of a member whose key the record type does not have, for UnknownKeys::reject.
[[noreturn]] void throwUnknownKey(const RecordKeys& keys, std::string_view key);

}  // namespace vornix::internal
