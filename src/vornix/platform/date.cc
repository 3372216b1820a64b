/*
 * Converts dates between RFC 3339 text and an instant counted in microseconds. Parsing moves one
 * cursor from left to right, so the order of the calls is the grammar, and the first step that
 * fails ends the parse without a date. Calendar and clock ranges are checked once the text has
 * been read, and the zone offset is then subtracted to reach UTC. Writing splits the instant into
 * a day and a time of day and fills a fixed-size buffer, in UTC with six fraction digits.
 */
#include "vornix/platform/date.h"

#include <cstddef>

#include "vornix/platform/hasher.h"

namespace vornix {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The year is written with four digits, which limits output to years 0 to 9999. Parsing can step
// outside: 0000-01-01T00:00:00+01:00 is an hour before this bound, so it parses but cannot be
// written.
constexpr Date::TimePoint kEarliestWritable{
    sys_days{std::chrono::year{0} / std::chrono::January / 1}};
constexpr Date::TimePoint kLatestWritable{
    sys_days{std::chrono::year{9999} / std::chrono::December / 31} + days{1} - microseconds{1}};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// A forward reader over the text being parsed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) noexcept : text_(text) {}

  bool atEnd() const noexcept { return position_ == text_.size(); }
  char peek() const noexcept { return atEnd() ? '\0' : text_[position_]; }

  bool accept(char c) noexcept {
    // `peek` gives '\0' at the end, so without the `atEnd` test `accept('\0')` would match there
    // and move past the text.
    if (peek() != c || atEnd()) {
      return false;
    }
    ++position_;
    return true;
  }

  // Exactly `count` ASCII digits.
  bool digits(int count, int& value) noexcept {
    int result = 0;
    for (int i = 0; i < count; ++i) {
      if (atEnd() || !isDigit(text_[position_])) {
        // On failure `value` is untouched but the cursor stays where it stopped, so callers must
        // give up instead of trying another form.
        return false;
      }
      result = result * 10 + (text_[position_] - '0');
      ++position_;
    }
    value = result;
    return true;
  }

  // 1 to 9 fraction digits, as microseconds; digits past the sixth are dropped.
  bool fraction(std::int64_t& micros) noexcept {
    int count = 0;
    std::int64_t result = 0;
    while (!atEnd() && isDigit(text_[position_])) {
      // ".1234567" keeps 123456. Later digits are still consumed and counted, so that a tenth one
      // is rejected below.
      if (count < 6) {
        result = result * 10 + (text_[position_] - '0');
      }
      ++count;
      ++position_;
    }
    if (count < 1 || count > 9) {
      return false;
    }
    // Scales short fractions up: ".5" reads as 5 and is multiplied by ten five times, giving
    // 500000.
    for (int i = count; i < 6; ++i) {
      result *= 10;
    }
    micros = result;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// The zone after the time: nothing (UTC), 'Z'/'z', or a signed offset hh:mm, hhmm or hh.
// Gives the offset east of UTC.
bool parseZone(Cursor& cursor, minutes& offset) noexcept {
  offset = minutes{0};
  if (cursor.atEnd() || cursor.accept('Z') || cursor.accept('z')) {
    return true;
  }
  int sign = 0;
  if (cursor.accept('+')) {
    sign = 1;
  } else if (cursor.accept('-')) {
    sign = -1;
  } else {
    return false;
  }
  int offsetHours = 0;
  int offsetMinutes = 0;
  if (!cursor.digits(2, offsetHours)) {
    return false;
  }
  if (!cursor.atEnd()) {
    // The colon is optional, so the result is ignored: "+05:30" and "+0530" both give 330 minutes.
    // "+05:" fails, because two digits must follow.
    cursor.accept(':');
    if (!cursor.digits(2, offsetMinutes)) {
      return false;
    }
  }
  if (offsetHours > 23 || offsetMinutes > 59) {
    return false;
  }
  // The sign covers hours and minutes together: "-05:30" is -330, not -270.
  offset = minutes{sign * (offsetHours * 60 + offsetMinutes)};
  return true;
}

// Writes `value` as exactly `width` decimal digits.
char* putDigits(char* out, std::int64_t value, int width) noexcept {
  // Fills from the right, which gives leading zeros: 7 at width 2 becomes "07". `value` must not
  // be negative, and digits beyond `width` are lost.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

std::optional<Date> Date::parse(std::string_view text) noexcept {
  Cursor cursor(text);
  int yearValue = 0;
  int monthValue = 0;
  int dayValue = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!cursor.digits(4, yearValue) || !cursor.accept('-') || !cursor.digits(2, monthValue) ||
      !cursor.accept('-') || !cursor.digits(2, dayValue)) {
    return std::nullopt;
  }
  if (!cursor.accept('T') && !cursor.accept('t') && !cursor.accept(' ')) {
    return std::nullopt;
  }
  if (!cursor.digits(2, hour) || !cursor.accept(':') || !cursor.digits(2, minute) ||
      !cursor.accept(':') || !cursor.digits(2, second)) {
    return std::nullopt;
  }
  std::int64_t micros = 0;
  // A missing fraction is fine, but a '.' must be followed by 1 to 9 digits.
  if (cursor.accept('.') && !cursor.fraction(micros)) {
    return std::nullopt;
  }
  minutes offset{0};
  if (!parseZone(cursor, offset) || !cursor.atEnd()) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{yearValue},
                            std::chrono::month{static_cast<unsigned>(monthValue)},
                            std::chrono::day{static_cast<unsigned>(dayValue)}};
  // The chrono types accept any month or day number, so `ok()` is what rejects 30 February. A leap
  // second written as 60 is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // A local time at offset +hh:mm is that much ahead of UTC, so the offset is subtracted.
  const TimePoint instant = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} +
                            microseconds{micros} - offset;
  return Date(instant);
}

std::optional<std::string> Date::toRfc3339() const {
  char buffer[kRfc3339Size];
  if (!writeRfc3339(buffer)) {
    return std::nullopt;
  }
  // The buffer has no terminating zero, so the length has to be passed.
  return std::string(buffer, kRfc3339Size);
}

bool Date::writeRfc3339(char (&buffer)[kRfc3339Size]) const noexcept {
  if (time_ < kEarliestWritable || time_ > kLatestWritable) {
    // Refuses before the first write, so the buffer is unchanged on false.
    return false;
  }
  // floor, not a cast: before the epoch the day starts earlier and the time of day stays >= 0.
  const sys_days day = std::chrono::floor<days>(time_);
  const year_month_day date{day};
  // One microsecond before the epoch gives the day 1969-12-31 and 86'399'999'999 here, written as
  // 23:59:59.999999.
  const std::int64_t timeOfDay = (time_ - day).count();
  char* out = buffer;
  out = putDigits(out, static_cast<int>(date.year()), 4);
  *out++ = '-';
  out = putDigits(out, static_cast<unsigned>(date.month()), 2);
  *out++ = '-';
  out = putDigits(out, static_cast<unsigned>(date.day()), 2);
  *out++ = 'T';
  out = putDigits(out, timeOfDay / 3'600'000'000, 2);
  *out++ = ':';
  out = putDigits(out, timeOfDay / 60'000'000 % 60, 2);
  *out++ = ':';
  out = putDigits(out, timeOfDay / 1'000'000 % 60, 2);
  *out++ = '.';
  out = putDigits(out, timeOfDay % 1'000'000, 6);
  *out = 'Z';
  return true;
}

void Date::hashInto(Hasher& hasher) const noexcept {
  // Only the instant counts: texts with different offsets that name the same moment feed the same
  // number to the hasher.
  hasher.combineInt64(microsecondsSinceEpoch());
}

}  // namespace vornix
