/*
 * Turns dates and any-values into their checked forms for the containers and words the errors, so
 * that failures surface as DecodingError or EncodingError carrying the coding key. Parsing a date
 * checks its syntax first and its range second, and formatting goes through the buffer-writing
 * function, so both ways of writing fail alike.
 */
#include "vornix/containers/internal/value_description.h"

#include <chrono>
#include <utility>

namespace vornix::internal {
namespace {

// The instants that RFC 3339 text with a four-digit year can hold. A date outside them would
// decode but could not be encoded again, so decoding rejects it.
constexpr Date kEarliestWritable(std::chrono::sys_days{std::chrono::year{0} / 1 / 1});
// Midnight at the start of 31 December plus a day less a microsecond is 23:59:59.999999, the last
// microsecond of 9999.
constexpr Date kLatestWritable(std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} +
                               std::chrono::days{1} - std::chrono::microseconds{1});

// Long values are cut in messages so an error line stays readable.
constexpr std::size_t kQuotedLimit = 64;

// A text of 70 bytes gives its first 64, then the dots inside the closing quote; one of exactly 64
// stays whole.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, kQuotedLimit));
  if (text.size() > kQuotedLimit) {
    out.append("...");
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string expectedFound(std::string_view expected, std::string_view found) {
  std::string message = "expected ";
  message.append(expected).append(", found ").append(found);
  return message;
}

bool isWritableDate(Date date) noexcept {
  return date >= kEarliestWritable && date <= kLatestWritable;
}

Date parseDateOrThrow(CodingKeyRef key, std::string_view text) {
  const std::optional<Date> date = Date::parse(text);
  if (!date) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, key,
                        "expected an RFC 3339 date, found " + quoted(text));
  }
  // A four-digit year in the text is not enough, since the offset counts:
  // 9999-12-31T23:30:00-01:00 is already 00:30 in the year 10000 in UTC.
  if (!isWritableDate(*date)) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, key,
                        "the date " + quoted(text) + " lies outside the years 0000 to 9999 in UTC");
  }
  return *date;
}

std::string_view writeDateOrThrow(CodingKeyRef key, Date date,
                                  char (&buffer)[Date::kRfc3339Size]) {
  if (!date.writeRfc3339(buffer)) {
    throw EncodingError(key, "the date lies outside the years 0000 to 9999");
  }
  // The text fills the whole array with no terminator, and the view is valid only as long as the
  // caller's buffer.
  return std::string_view(buffer, sizeof buffer);
}

std::string formatDateOrThrow(CodingKeyRef key, Date date) {
  char buffer[Date::kRfc3339Size];
  // Copies the text out before the local buffer goes.
  return std::string(writeDateOrThrow(key, date, buffer));
}

VornModels::AnyValue makeAnyValueOrThrow(CodingKeyRef key, boost::json::value value) {
  try {
    return VornModels::AnyValue(std::move(value));
  } catch (const VornModels::AnyValueError& error) {
    // Other exceptions, such as a failed allocation, pass through unchanged.
    throw DecodingError(DecodingErrorKind::dataCorrupted, key, error.what());
  }
}

}  // namespace vornix::internal
