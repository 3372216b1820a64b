// Named fields, one-attribute copies, field visitation and printing, on the test-only records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/record_printers.h"
#include "tests/schemas/all_record_types.h"
#include "vornix/containers/json_container.h"
#include "vornix/platform/date.h"

namespace {

using VornSample::LatePage;
using VornSample::StickyNote;
using VornSample::Tally;

// Holds when R has a nested type named Fields. A missing name makes the requires-expression false
// instead of breaking the build, so its absence can be asserted too.
template <class R>
concept HasFields = requires { typename R::Fields; };

// Parsing gives an optional that is dereferenced during static initialisation, so the text must
// stay one that parse accepts.
const vornix::Date kNoon = *vornix::Date::parse("2024-05-01T12:00:00Z");

// Sets all seven attributes; seenAt goes through its setter because the initialiser does not take
// it. Expected texts further down spell these values out, so a change here has to be carried
// there. The quotes in the heading and in options exercise escaping.
StickyNote fullNote() {
  StickyNote note({.id = "n-1",
                   .heading = "Buy \"milk\"",
                   .pinned = true,
                   .score = 0.1,
                   .options = R"({"a":1})",
                   .updatedAt = kNoon});
  note.setSeenAt(kNoon);
  return note;
}

// Uses the record's stream operator, which writes JSON. GoogleTest's own PrintToString takes a
// different path with a different format, tested at the end.
template <class R>
std::string printed(const R& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

TEST(NamedFields, LeftOutOptionalsAreAbsentAndRenamedLabelsSetTheirAttribute) {
  const StickyNote note({.id = "n-1", .heading = "Buy milk"});
  EXPECT_EQ(note.title(), "Buy milk");  // the initialiser labels title `heading`
  EXPECT_FALSE(note.pinned().has_value());
  EXPECT_FALSE(note.seenAt().has_value());  // left out of the initialiser: starts absent
  EXPECT_EQ(StickyNote({.id = "n-1"}), StickyNote({.id = "n-1", .heading = std::nullopt}));
}

TEST(NamedFields, IdIsRequiredAndDecodeOnlyRecordsHaveNoFields) {
  static_assert(!std::is_default_constructible_v<StickyNote::Fields>);
  static_assert(!std::is_constructible_v<StickyNote, std::string>);  // no positional form
  static_assert(!HasFields<Tally>);
  static_assert(std::is_constructible_v<LatePage, LatePage::Fields>);
  SUCCEED();
}

TEST(WithCopies, ChangeOneAttributeAndLeaveTheRestAndTheOriginal) {
  const StickyNote original = fullNote();
  const StickyNote unpinned = original.withPinned(std::nullopt);
  EXPECT_EQ(original.pinned(), true);
  EXPECT_FALSE(unpinned.pinned().has_value());
  // Putting the changed attribute back must restore equality, which shows in one comparison that
  // the copy kept the other compared attributes.
  EXPECT_EQ(unpinned.withPinned(true), original);
  // Every attribute, also the ones without a coding key or outside the initialiser.
  EXPECT_FALSE(original.withSeenAt(std::nullopt).seenAt().has_value());
  EXPECT_EQ(original.withId("n-2").id(), "n-2");
  EXPECT_EQ(original.withId("n-2").title(), original.title());
}

TEST(ForEachField, VisitsEveryAttributeInFieldOrderWithItsKey) {
  std::vector<std::string> seen;
  forEachField(fullNote(), [&](std::string_view name, std::optional<StickyNote::CodingKeys> key,
                               const auto& value) {
    std::string entry(name);
    entry += key ? "=" + std::string(vornix::rawValue(*key)) : " (no key)";
    // The lambda is instantiated per attribute type. The id arrives as a plain std::string without
    // has_value(), so the branch must be chosen at compile time.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      entry += " required";
    } else {
      entry += value.has_value() ? " present" : " absent";
    }
    seen.push_back(entry);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"id=id required", "title=title present",
                                            "pinned=pinned present", "score=score present",
                                            "options=options present",
                                            "updatedAt=updated_at present", "seenAt (no key) present"}));
}

TEST(StringValue, ReadsTextAttributesAndNothingElse) {
  const StickyNote note = fullNote();
  EXPECT_EQ(note.stringValue(StickyNote::CodingKeys::id), "n-1");
  EXPECT_EQ(note.stringValue(StickyNote::CodingKeys::title), "Buy \"milk\"");
  // An absent text and an attribute that is not text give the same nullopt, so a caller cannot
  // tell them apart from the result.
  EXPECT_EQ(note.withTitle(std::nullopt).stringValue(StickyNote::CodingKeys::title), std::nullopt);
  EXPECT_EQ(note.stringValue(StickyNote::CodingKeys::pinned), std::nullopt);     // a boolean
  EXPECT_EQ(note.stringValue(StickyNote::CodingKeys::updatedAt), std::nullopt);  // a date
}

TEST(Printing, CompactJsonInCodingKeyOrderWithoutAbsentOrUncodedAttributes) {
  // pinned precedes title because keys, not fields, set the order. options is text, so its inner
  // quotes are escaped, and seenAt is set but has no key to be written under.
  EXPECT_EQ(printed(fullNote()),
            R"({"id":"n-1","pinned":true,"title":"Buy \"milk\"","score":0.1,"options":"{\"a\":1}",)"
            R"("updated_at":"2024-05-01T12:00:00.000000Z"})");
  EXPECT_EQ(printed(LatePage({.id = "late"})), R"({"id":"late"})");
}

TEST(Printing, NeverFailsOnValuesJsonCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The largest microsecond count lies some 292,000 years past the epoch, which no four-digit year
  // can express. The printer then writes the bare count instead of a date text.
  const auto far = vornix::Date::fromMicrosecondsSinceEpoch(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(printed(StickyNote({.id = "n", .score = nan})), R"({"id":"n","score":NaN})");
  EXPECT_EQ(printed(StickyNote({.id = "n", .score = -inf})), R"({"id":"n","score":-Infinity})");
  EXPECT_EQ(printed(StickyNote({.id = "n", .updatedAt = far})),
            R"({"id":"n","updated_at":9223372036854775807})");
  EXPECT_EQ(printed(StickyNote({.id = "n", .heading = std::string("a\xff")})),
            "{\"id\":\"n\",\"title\":\"a\xff\"}");  // the bytes as they are
}

TEST(Printing, WritesWhatEncodingWritesWhereJsonHoldsTheValues) {
  // Ties the printer to the encoder: a change to the format of one has to be made in the other.
  EXPECT_EQ(printed(fullNote()), vornix::encodeJsonText(fullNote()));
  EXPECT_EQ(printed(StickyNote({.id = "n", .score = 2.0})), R"({"id":"n","score":2.0})");
}

TEST(TestPrinter, NamesEveryPresentAttributeIncludingUncodedOnes) {
  // Unlike the JSON form, this one uses field names in field order: title comes before pinned, and
  // updatedAt is not spelled updated_at.
  EXPECT_EQ(::testing::PrintToString(fullNote()),
            R"(VornSample.StickyNote {id: "n-1", title: "Buy \"milk\"", pinned: true, )"
            R"(score: 0.1, options: "{\"a\":1}", updatedAt: 2024-05-01T12:00:00.000000Z, )"
            R"(seenAt: 2024-05-01T12:00:00.000000Z})");
}

TEST(RecordList, HoldsEverySampleRecordOnce) {
  static_assert(std::is_same_v<VornSample::AllRecordTypes, VornSample::RecordTypesSchemas>);
  // Adding or removing a sample record means changing this count.
  static_assert(VornSample::kRecordTypeCount == 3);
  SUCCEED();
}

}  // namespace
