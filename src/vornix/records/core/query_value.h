// The one value a query compares a key with, always bound as a statement parameter and never
// written into the SQL: NULL, a text, an integer, a real, a boolean or a date.
//
//   vornix::QueryValue name = "Garden";
//   vornix::QueryValue size = std::int64_t{4096};
//   vornix::QueryValue none = std::nullopt;            // NULL: "is absent"
//   vornix::QueryValue when = vornix::Date::parse("2024-05-01T00:00:00Z").value();
//
// A boolean is bound as the integer 0 or 1. A date is bound as the text this library stores dates
// in (RFC 3339 in UTC with six fraction digits, Date::toRfc3339), so it compares with the dates
// this library wrote; see vornix/records/core/query.h for rows that hold other date forms.
//
// Thread safety: a value type; distinct objects may be used from any threads at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vornix/platform/date.h"

namespace vornix {

// The null case of QueryValue.
struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};

class QueryValue {
 public:
  using Value = std::variant<NullValue, std::string, std::int64_t, double, bool, Date>;

  QueryValue() = default;                                           // NULL
  QueryValue(NullValue) {}                                          // NOLINT: implicit
  QueryValue(std::nullopt_t) {}                                     // NOLINT: implicit
  QueryValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT: implicit
  QueryValue(const char* text) : value_(std::string(text)) {}       // NOLINT: implicit
  QueryValue(const std::string& text) : value_(text) {}             // NOLINT: implicit
  QueryValue(std::string&& text) : value_(std::move(text)) {}       // NOLINT: implicit
  template <std::same_as<bool> B>
  QueryValue(B value) : value_(static_cast<bool>(value)) {}  // NOLINT: implicit
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, wchar_t>)
      QueryValue(I value)
      : value_(static_cast<std::int64_t>(value)) {}  // NOLINT: implicit
  QueryValue(double value) : value_(value) {}        // NOLINT: implicit
  QueryValue(Date value) : value_(value) {}          // NOLINT: implicit

  const Value& value() const noexcept { return value_; }
  bool isNull() const noexcept { return std::holds_alternative<NullValue>(value_); }

  friend bool operator==(const QueryValue&, const QueryValue&) = default;

 private:
  Value value_;
};

// "NULL", "text", "an integer", "a real", "a boolean" or "a date", for error messages.
std::string_view kindName(const QueryValue& value) noexcept;

}  // namespace vornix
