/*
 * Checks Date's text conversion in both directions, then its comparison and hashing. The expected
 * instants come from the `utc` helper, which builds them with std::chrono and never calls
 * `Date::parse`, so a parser mistake cannot hide in the expectation. Tables of accepted and
 * rejected texts cover parsing, a table of instants covers writing, and a round trip ties the two
 * together. Rows run under SCOPED_TRACE, so a failure names the row it came from.
 */
#include "vornix/platform/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/platform/hasher.h"

namespace vornix {
namespace {

using namespace std::string_view_literals;

// The instant of a UTC calendar time, built with chrono independently of the parser.
std::int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                 std::int64_t us = 0) {
  using namespace std::chrono;
  // The conversion counts days in the proleptic Gregorian calendar, so year 0 works and dates
  // before 1970 give negative counts. It does not reject a day past the end of its month but rolls
  // it into the next one, so callers must pass real dates.
  const sys_days date{year{y} / month{mo} / day{d}};
  // Adding microseconds last gives the sum microsecond resolution, which is that of
  // Date::TimePoint, so nothing is rounded here.
  const Date::TimePoint t = date + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
  return t.time_since_epoch().count();
}

// Each row pairs a text with the exact microsecond count it must give, so a wrong offset sign or a
// misplaced fraction digit shows up as a wrong number.
TEST(DateTest, ParsesAcceptedForms) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  // The offset's sign covers its minutes too: 12:34:56-05:30 is 12:34:56 plus 5 h 30 min, so
  // 18:04:56, where negating the hours alone would give 17:04:56. In the 1969 row with seven nines
  // the fraction is cut to 999999 and added to second -1: -1000000 + 999999 = -1.
  const Case kCases[] = {
      {"2024-05-01T12:34:56Z", utc(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34:56.123456+00:00", utc(2024, 5, 1, 12, 34, 56, 123456)},
      {"2024-05-01 12:34:56.123Z", utc(2024, 5, 1, 12, 34, 56, 123000)},
      {"2024-05-01 12:34:56", utc(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01t12:34:56z", utc(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34:56.5", utc(2024, 5, 1, 12, 34, 56, 500000)},
      // Digits past microseconds are dropped: toward the past.
      {"2024-05-01T12:34:56.123456789Z", utc(2024, 5, 1, 12, 34, 56, 123456)},
      {"2024-05-01T12:34:56.000000999Z", utc(2024, 5, 1, 12, 34, 56)},
      {"1969-12-31T23:59:59.9999999Z", -1},
      // An offset east of UTC means the local clock is ahead: subtract it.
      {"2024-05-01T12:34:56+02:00", utc(2024, 5, 1, 10, 34, 56)},
      {"2024-05-01T12:34:56-05:30", utc(2024, 5, 1, 18, 4, 56)},
      {"2024-05-01T12:34:56+0530", utc(2024, 5, 1, 7, 4, 56)},
      {"2024-05-01T12:34:56-0100", utc(2024, 5, 1, 13, 34, 56)},
      {"2024-05-01T12:34:56+05", utc(2024, 5, 1, 7, 34, 56)},
      {"2024-05-01T12:34:56.25-03", utc(2024, 5, 1, 15, 34, 56, 250000)},
      {"2024-05-01T12:34:56-00:00", utc(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34:56+23:59", utc(2024, 4, 30, 12, 35, 56)},
      {"2024-05-01T00:30:00+01:00", utc(2024, 4, 30, 23, 30)},
      {"2024-12-31T23:30:00-01:00", utc(2025, 1, 1, 0, 30)},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-07-20T20:17:40Z", utc(1969, 7, 20, 20, 17, 40)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"2000-02-29T23:59:59Z", utc(2000, 2, 29, 23, 59, 59)},
      {"0000-01-01T00:00:00Z", utc(0, 1, 1)},
      {"0000-02-29T00:00:00Z", utc(0, 2, 29)},  // year 0 is a leap year
      {"9999-12-31T23:59:59.999999Z", utc(9999, 12, 31, 23, 59, 59, 999999)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    const std::optional<Date> date = Date::parse(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the optional; a failure here
    // ends the whole test, so later rows are not tried.
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->microsecondsSinceEpoch(), c.expected);
  }
}

// Most rows differ from an accepted text in one detail, so that a rejection points to the check
// for that detail.
TEST(DateTest, RejectsOtherText) {
  // The `sv` suffix takes the length from the literal, which matters for the row ending in \0:
  // built from a plain pointer, the view would stop before that byte and hold a text that parses.
  const std::string_view kRejected[] = {
      ""sv,
      " "sv,
      "2024-05-01"sv,  // date only
      "2024-05-01T"sv,
      "2024-05-01T12:34"sv,  // no seconds
      "2024-05-01T12:34:5"sv,
      " 2024-05-01T12:34:56Z"sv,  // blanks
      "2024-05-01T12:34:56Z "sv,
      "2024-05-01T12:34:56 Z"sv,
      "2024-05-01T12:34:56 +02:00"sv,
      "2024-05-01T12:34:56Zjunk"sv,  // trailing text
      "2024-05-01T12:34:56+02:00:00"sv,
      "2024-05-01T12:34:56.123Z1"sv,
      "2024-05-01T12:34:56\0"sv,
      "2024-05-01X12:34:56"sv,   // separator
      "2024-05-01T12:34:56."sv,  // fraction without digits
      "2024-05-01T12:34:56.Z"sv,
      "2024-05-01T12:34:56.1234567890Z"sv,  // ten fraction digits
      "2024-05-01T12:34:56,5Z"sv,
      "2024/05/01T12:34:56Z"sv,
      "24-05-01T12:34:56Z"sv,
      "2024-5-01T12:34:56Z"sv,
      "2024-05-1T12:34:56Z"sv,
      "+2024-05-01T12:34:56Z"sv,
      "-0001-01-01T00:00:00Z"sv,
      "10000-01-01T00:00:00Z"sv,
      "2024-00-01T12:00:00Z"sv,  // month range
      "2024-13-01T12:00:00Z"sv,
      "2024-05-00T12:00:00Z"sv,  // day range
      "2024-05-32T12:00:00Z"sv,
      "2024-04-31T12:00:00Z"sv,
      "2024-02-30T12:00:00Z"sv,
      "2023-02-29T12:00:00Z"sv,  // not leap years
      "1900-02-29T12:00:00Z"sv,
      "2024-05-01T24:00:00Z"sv,  // time ranges
      "2024-05-01T12:60:00Z"sv,
      "2024-05-01T23:59:60Z"sv,       // leap second
      "2024-05-01T12:34:56+24:00"sv,  // offset ranges
      "2024-05-01T12:34:56+05:60"sv,
      "2024-05-01T12:34:56+5"sv,
      "2024-05-01T12:34:56+05:3"sv,
      "2024-05-01T12:34:56+053"sv,
      "2024-05-01T12:34:56+"sv,
      "2024-05-01T12:34:56+05:"sv,
      "2024-05-01T12:34:56UTC"sv,
      "2024-05-01T1a:34:56Z"sv,
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-05-01T12:34:56Z"sv,  // full-width digits
  };
  for (const std::string_view text : kRejected) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(Date::parse(text), std::nullopt);
  }
}

TEST(DateTest, WritesRfc3339Utc) {
  struct Case {
    std::int64_t micros;
    std::string_view expected;
  };
  // For -1'500'000 the second is floored to -2, which is 23:59:58, and the remainder is 500000.
  // Rounding toward zero would give second -1 and a negative fraction.
  const Case kCases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      // Before the epoch the day and second are floored, so the fraction stays positive.
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1'500'000, "1969-12-31T23:59:58.500000Z"},
      {utc(1969, 7, 20, 20, 17, 40, 250), "1969-07-20T20:17:40.000250Z"},
      {utc(2024, 5, 1, 12, 34, 56, 123456), "2024-05-01T12:34:56.123456Z"},
      {utc(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29T23:59:59.999999Z"},
      {utc(1999, 12, 31, 23, 59, 59, 999999), "1999-12-31T23:59:59.999999Z"},
      {utc(2000, 1, 1), "2000-01-01T00:00:00.000000Z"},
      {utc(0, 1, 1), "0000-01-01T00:00:00.000000Z"},
      {utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.micros);
    // Comparing whole optionals makes an unexpected std::nullopt a plain mismatch instead of a
    // dereference of an empty value.
    EXPECT_EQ(Date::fromMicrosecondsSinceEpoch(c.micros).toRfc3339(),
              std::optional<std::string>(c.expected));
  }
}

TEST(DateTest, YearsOutsideFourDigitsCannotBeWritten) {
  // The first two instants lie one microsecond beyond either end of the writable range. The int64
  // limits are roughly 292,000 years from 1970, where careless arithmetic on the count would
  // overflow.
  const std::int64_t kUnwritable[] = {
      utc(0, 1, 1) - 1,
      utc(10000, 1, 1),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
  };
  for (const std::int64_t micros : kUnwritable) {
    SCOPED_TRACE(micros);
    EXPECT_EQ(Date::fromMicrosecondsSinceEpoch(micros).toRfc3339(), std::nullopt);
  }
  // Parsing can land just outside the writable range through the zone offset.
  const std::optional<Date> early = Date::parse("0000-01-01T00:00:00+01:00");
  ASSERT_TRUE(early.has_value());
  // One hour is 3'600'000'000 microseconds, so the instant is 23:00 on the last day of the year
  // before 0000. Parsing accepts it because the year as written is within range; only writing
  // looks at the UTC year.
  EXPECT_EQ(early->microsecondsSinceEpoch(), utc(0, 1, 1) - 3'600'000'000);
  EXPECT_EQ(early->toRfc3339(), std::nullopt);
}

// Writing and parsing must be exact inverses for writable instants, which needs all six fraction
// digits to survive.
TEST(DateTest, WrittenTextReadsBackAsTheSameInstant) {
  // The instants sit at calendar and sign boundaries. For example, -1'000'001 floors to second -2
  // with 999999 microseconds left, 1600 is a leap century while 1900 is not, and
  // 2038-01-19T03:14:08 is the first second that a signed 32-bit count cannot hold.
  const std::int64_t kInstants[] = {
      0,
      1,
      -1,
      -999'999,
      -1'000'001,
      utc(1969, 12, 31, 23, 59, 59, 500000),
      utc(1900, 3, 1, 0, 0, 0, 1),
      utc(1600, 2, 29, 6, 30, 15, 42),
      utc(0, 1, 1),
      utc(0, 12, 31, 23, 59, 59, 999999),
      utc(1999, 12, 31, 23, 59, 59, 999999),
      utc(2000, 1, 1),
      utc(2024, 2, 29, 12, 0, 0, 1),
      utc(2038, 1, 19, 3, 14, 8),
      utc(9999, 12, 31, 23, 59, 59, 999999),
  };
  for (const std::int64_t micros : kInstants) {
    SCOPED_TRACE(micros);
    const Date date = Date::fromMicrosecondsSinceEpoch(micros);
    const std::optional<std::string> text = date.toRfc3339();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Date::parse(*text), std::optional<Date>(date));
  }
}

TEST(DateTest, ComparesAndHashesByInstant) {
  EXPECT_EQ(Date(), Date::fromMicrosecondsSinceEpoch(0));
  EXPECT_LT(Date::fromMicrosecondsSinceEpoch(-1), Date());
  EXPECT_EQ(Date(Date::TimePoint(std::chrono::seconds(5))).microsecondsSinceEpoch(), 5'000'000);

  // Both texts name 10:34:56 UTC, the second one as 12:34:56 less two hours.
  const std::optional<Date> utcForm = Date::parse("2024-05-01T10:34:56Z");
  const std::optional<Date> offsetForm = Date::parse("2024-05-01 12:34:56+02:00");
  ASSERT_TRUE(utcForm && offsetForm);
  EXPECT_EQ(*utcForm, *offsetForm);

  // One hasher gets the date parsed with an offset, the other the bare count of the UTC form.
  // Equal results show that the offset leaves no trace in the hash and that `hashInto` feeds a
  // single 64-bit word and nothing else.
  Hasher viaDate(1, 2);
  viaDate.combine(*offsetForm);
  Hasher direct(1, 2);
  direct.combineInt64(utcForm->microsecondsSinceEpoch());
  EXPECT_EQ(viaDate.finalize(), direct.finalize());
}

}  // namespace
}  // namespace vornix
