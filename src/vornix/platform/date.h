// Date is the instant that date attributes hold: microseconds since 1970-01-01T00:00:00Z on the
// system clock, compared and hashed by that instant. Containers store dates as text; `parse`
// reads RFC 3339 and the forms a Postgres backend and the sync engine write, and `toRfc3339`
// writes the one form this library produces. Parsing is allocation-free and locale-free, since
// every decoded record carries dates.
//
//   std::optional<Date> date = Date::parse("2024-05-01 12:34:56.5+02:00");
//   date->toRfc3339();  // "2024-05-01T10:34:56.500000Z"
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornix {

class Hasher;

class Date {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

  // The epoch.
  constexpr Date() noexcept = default;
  constexpr explicit Date(TimePoint t) noexcept : time_(t) {}
  static constexpr Date fromMicrosecondsSinceEpoch(std::int64_t us) noexcept {
    return Date(TimePoint(std::chrono::microseconds(us)));
  }

  constexpr TimePoint timePoint() const noexcept { return time_; }
  constexpr std::int64_t microsecondsSinceEpoch() const noexcept {
    return time_.time_since_epoch().count();
  }

  // Reads "YYYY-MM-DD" + separator + "hh:mm:ss" + optional fraction + optional zone:
  //   separator 'T', 't' or ' '; fraction '.' and 1 to 9 digits (digits past microseconds are
  //   dropped, which moves the instant toward the past); zone 'Z', 'z', or '+'/'-' with hh:mm,
  //   hhmm or hh (hours 0-23, minutes 0-59). Without a zone the time is UTC.
  // Fields are range-checked: months 1-12, days within the month (leap years included), hours
  // 0-23, minutes and seconds 0-59 (a leap second :60 is rejected), years 0000-9999. Anything
  // else, including trailing text, blanks or a date without a time, gives std::nullopt.
  static std::optional<Date> parse(std::string_view text) noexcept;

  // RFC 3339 in UTC with six fraction digits: "2024-05-01T12:34:56.123456Z". std::nullopt when
  // the UTC year is outside 0000-9999, which that form cannot write (an instant parsed from
  // "0000-01-01T00:00:00+01:00" is one of them).
  std::optional<std::string> toRfc3339() const;

  // The same text written into `buffer` without allocating; false (buffer untouched) where
  // toRfc3339 gives std::nullopt.
  static constexpr std::size_t kRfc3339Size = 27;
  bool writeRfc3339(char (&buffer)[kRfc3339Size]) const noexcept;

  // Feeds the microseconds since the epoch as one 64-bit word.
  void hashInto(Hasher& hasher) const noexcept;

  friend constexpr auto operator<=>(const Date&, const Date&) = default;
  friend constexpr bool operator==(const Date&, const Date&) = default;

 private:
  TimePoint time_{};
};

}  // namespace vornix
