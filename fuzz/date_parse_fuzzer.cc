// The date text reader against a reference reading of the grammar that date.h documents: both
// must accept the same texts and find the same instant. A parsed date writes as RFC 3339 text
// that reads back to the same instant and writes the same text again, unless its UTC year lies
// outside 0000-9999.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vornix/platform/date.h"

namespace {

using vornix::fuzz::require;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), for any year.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads "YYYY-MM-DD", a separator, "hh:mm:ss", an optional fraction of 1 to 9 digits and an
// optional zone, by position, and gives microseconds since the epoch.
class Reference {
 public:
  explicit Reference(std::string_view text) : text_(text) {}

  std::optional<std::int64_t> parse() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(4, year) || !literal("-") || !number(2, month) || !literal("-") ||
        !number(2, day) || !oneOf("Tt ") || !number(2, hour) || !literal(":") ||
        !number(2, minute) || !literal(":") || !number(2, second)) {
      return std::nullopt;
    }
    std::int64_t micros = 0;
    if (literal(".")) {
      const std::size_t start = at_;
      while (at_ < text_.size() && isDigit(text_[at_])) {
        ++at_;
      }
      const std::size_t count = at_ - start;
      if (count < 1 || count > 9) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < 6; ++i) {
        micros = micros * 10 + (i < count ? text_[start + i] - '0' : 0);
      }
    }
    std::int64_t offsetMinutes = 0;
    if (!oneOf("Zz") && at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
      const int sign = text_[at_++] == '+' ? 1 : -1;
      int offsetHour = 0, offsetMinute = 0;
      if (!number(2, offsetHour)) {
        return std::nullopt;
      }
      if (at_ < text_.size()) {
        literal(":");
        if (!number(2, offsetMinute)) {
          return std::nullopt;
        }
      }
      if (offsetHour > 23 || offsetMinute > 59) {
        return std::nullopt;
      }
      offsetMinutes = sign * (offsetHour * 60 + offsetMinute);
    }
    if (at_ != text_.size()) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59) {
      return std::nullopt;
    }
    const std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second -
                                 offsetMinutes * 60;
    return seconds * 1'000'000 + micros;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number(int digits, int& value) {
    value = 0;
    for (int i = 0; i < digits; ++i, ++at_) {
      if (at_ >= text_.size() || !isDigit(text_[at_])) {
        return false;
      }
      value = value * 10 + (text_[at_] - '0');
    }
    return true;
  }
  bool literal(std::string_view token) {
    if (text_.substr(at_, token.size()) != token) {
      return false;
    }
    at_ += token.size();
    return true;
  }
  bool oneOf(std::string_view choices) {
    if (at_ >= text_.size() || choices.find(text_[at_]) == std::string_view::npos) {
      return false;
    }
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The first and last instants that RFC 3339 with a four-digit year can write, in microseconds:
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z.
constexpr std::int64_t kEarliestWritable = -62'167'219'200'000'000;
constexpr std::int64_t kLatestWritable = 253'402'300'799'999'999;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown(text);
  const std::optional<vornix::Date> date = vornix::Date::parse(text);
  const std::optional<std::int64_t> expected = Reference(text).parse();
  require(date.has_value() == expected.has_value(), "accepts exactly the documented forms", shown);
  if (!date) {
    return 0;
  }
  require(date->microsecondsSinceEpoch() == *expected, "reads the documented instant", shown);

  const std::optional<std::string> written = date->toRfc3339();
  const std::int64_t micros = date->microsecondsSinceEpoch();
  require(written.has_value() == (micros >= kEarliestWritable && micros <= kLatestWritable),
          "writes every instant of the years 0000-9999 and no other", shown);
  if (written) {
    require(written->size() == 27 && written->back() == 'Z', "writes RFC 3339 in UTC", *written);
    const std::optional<vornix::Date> back = vornix::Date::parse(*written);
    require(back == date, "the written text reads back to the same instant", *written);
    require(back->toRfc3339() == written, "the same instant writes the same text", *written);
  }
  return 0;
}
