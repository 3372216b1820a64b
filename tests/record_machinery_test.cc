// The record machinery on test-only records: field order against key order, an attribute
// without coding key, booleans in text columns, reals, the text-or-JSON rule, enumerations,
// compared subsets, table names and the storage contracts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "tests/schemas/all_records.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/all_records.h"
#include "vornix/records/erp/all_records.h"
#include "vornix/records/user/all_records.h"
#include "vornix/files/file_representing.h"
#include "vornix/records/core/record_support.h"

namespace {

using VornSample::LatePage;
using VornSample::StickyNote;
using VornSample::Tally;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;
using Kind = vornix::DecodingErrorKind;

// The id is fixed, so two notes made here can differ in title, pinned and score alone.
StickyNote note(std::optional<std::string> heading, std::optional<bool> pinned,
                std::optional<double> score = std::nullopt) {
  return StickyNote({.id = "n-1", .heading = std::move(heading), .pinned = pinned, .score = score});
}

// Hands back the error so that callers can check its kind and key. If the JSON decodes after all,
// ADD_FAILURE marks the test as failed and a filler error with an empty key is returned. FAIL()
// would not compile here, because it returns without a value.
vornix::DecodingError decodeError(std::string_view json) {
  try {
    (void)vornix::decodeJson<StickyNote>(jsonObject(json));
  } catch (const vornix::DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded " << json;
  return vornix::DecodingError(Kind::dataCorrupted, "", "", "");
}

TEST(FieldOrder, EncodingFollowsKeyOrderWhateverTheFieldOrder) {
  // The initialiser takes title (labelled heading) before pinned; the keys put pinned first.
  EXPECT_EQ(jsonText(vornix::encodeJson(note("Buy milk", true))),
            R"({"id":"n-1","pinned":true,"title":"Buy milk"})");
}

// Rebuilds the expected hash by hand: the id as bare text, then title before pinned as optionals,
// then one zero byte for each of the four absent attributes. A new compared attribute on the
// record means another step here, at its place in the field order.
TEST(FieldOrder, HashingFeedsAttributesInFieldOrder) {
  vornix::Hasher expected;
  expected.combineText("n-1");
  vornix::hashAttribute(expected, std::optional<std::string>("t"));
  vornix::hashAttribute(expected, std::optional<bool>(true));
  for (int absent = 0; absent < 4; ++absent) {  // score, options, updatedAt, seenAt
    expected.combineByte(0);
  }
  vornix::Hasher actual;
  note("t", true).hashInto(actual);
  EXPECT_EQ(actual.finalize(), expected.finalize());
}

TEST(UncodedAttribute, NeverDecodedOrEncodedButCompared) {
  // Neither spelling is taken for the attribute: both are unknown keys, which decoding passes over
  // without an error.
  StickyNote seen = vornix::decodeJson<StickyNote>(
      jsonObject(R"({"id":"n-1","seenAt":"2024-01-01T00:00:00Z","seen_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_FALSE(seen.seenAt().has_value());
  seen.setSeenAt(vornix::Date::parse("2024-01-01T00:00:00Z"));
  EXPECT_EQ(jsonText(vornix::encodeJson(seen)), R"({"id":"n-1"})");
  const StickyNote decoded = vornix::decodeJson<StickyNote>(vornix::encodeJson(seen));
  EXPECT_NE(decoded, seen);  // seenAt did not survive the round trip
  // Without this check the loop below would pass on an empty column list without having compared
  // anything.
  EXPECT_FALSE(StickyNote::table().columns.empty());
  for (const auto& column : StickyNote::table().columns) {
    EXPECT_NE(column.name, "seen_at");
  }
}

TEST(BooleanInTextColumn, DeclaredTextAndReadBackFromEitherStorageClass) {
  // The column list starts at pinned although id is the first coding key, so front() is not the id
  // column.
  EXPECT_EQ(StickyNote::table().columns.front().name, "pinned");
  EXPECT_EQ(StickyNote::table().columns.front().type, vornix::ColumnType::text);
  const std::vector<StickyNote> notes = {
      StickyNote({.id = "yes", .heading = "a", .pinned = true}),
      StickyNote({.id = "no", .heading = "b", .pinned = false})};
  vornix::testing::RecordTable<StickyNote> table;
  table.insert(notes);
  // Whole vectors are compared, so the rows must also come back in the order they were inserted:
  // "yes" before "no", which is not the order of their ids.
  EXPECT_EQ(table.readAll(), notes);
}

// The sql text is pasted into an INSERT as it stands, so it must be a complete SQL literal with
// its own quotes. When fails is true, expected is not looked at. The flag is needed because an
// empty expected alone already means that NULL reads as absent.
struct StoredBoolean {
  const char* sql;  // the stored value of "pinned"
  std::optional<bool> expected;
  bool fails;
};

// GoogleTest finds this by argument-dependent lookup and shows the SQL literal as the parameter,
// rather than a dump of the struct's bytes.
void PrintTo(const StoredBoolean& value, std::ostream* out) { *out << value.sql; }

class StoredBooleans : public ::testing::TestWithParam<StoredBoolean> {};

TEST_P(StoredBooleans, ReadStrictly) {
  vornix::testing::RecordTable<StickyNote> table;
  // Plain SQL is used instead of the record's own insert, so that values which no StickyNote can
  // hold, such as 'yes' or a blob, still reach the column.
  table.db().execute(std::string(R"(INSERT INTO "vorn_sample_sticky_notes"("id", "pinned") VALUES ('x', )") +
                     GetParam().sql + ")");
  const std::string select = R"(SELECT * FROM "vorn_sample_sticky_notes")";
  if (GetParam().fails) {
    try {
      (void)table.readOne(select);
      FAIL() << GetParam().sql;
    } catch (const vornix::DecodingError& error) {
      EXPECT_EQ(error.kind(), Kind::typeMismatch);
      EXPECT_EQ(error.key(), "pinned");
    }
  } else {
    EXPECT_EQ(table.readOne(select).pinned(), GetParam().expected) << GetParam().sql;
  }
}

// Four texts are read: '1' and 'true', '0' and 'false'. Matching is case-sensitive, so 'TRUE'
// fails although 'true' is read, and the number 2 is not taken as true for being non-zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredBooleans,
    ::testing::Values(StoredBoolean{"'1'", true, false}, StoredBoolean{"'0'", false, false},
                      StoredBoolean{"'true'", true, false}, StoredBoolean{"'false'", false, false},
                      StoredBoolean{"NULL", std::nullopt, false},
                      StoredBoolean{"'yes'", std::nullopt, true},
                      StoredBoolean{"'TRUE'", std::nullopt, true},
                      StoredBoolean{"CAST(2 AS INTEGER)", std::nullopt, true},
                      StoredBoolean{"x'01'", std::nullopt, true}));

TEST(Reals, ZerosAreEqualAndHashAlikeAndIntegersAreAccepted) {
  // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the raw bits would give
  // equal records different hashes.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<StickyNote>{
      note("a", std::nullopt, 0.0), note("a", std::nullopt, -0.0), note("a", std::nullopt, 2.0),
      note("a", std::nullopt, std::nullopt)}));
  EXPECT_EQ(vornix::decodeJson<StickyNote>(jsonObject(R"({"id":"n-1","score":2})")).score(), 2.0);
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. It would round
  // to 9007199254740992, so it is refused rather than changed silently.
  EXPECT_EQ(decodeError(R"({"id":"n-1","score":9007199254740993})").key(), "score");
  EXPECT_EQ(decodeError(R"({"id":"n-1","score":"2"})").kind(), Kind::typeMismatch);
}

// The value is pasted into a JSON object unchanged, so a case for a JSON string has to bring its
// own double quotes.
struct TextOrJsonCase {
  const char* value;  // JSON under "options"
  std::optional<std::string> expected;
};

void PrintTo(const TextOrJsonCase& value, std::ostream* out) { *out << value.value; }

class TextOrJson : public ::testing::TestWithParam<TextOrJsonCase> {};

TEST_P(TextOrJson, KeepsTextAndWritesOtherValuesAsSortedCompactJson) {
  const StickyNote decoded = vornix::decodeJson<StickyNote>(
      jsonObject(std::string(R"({"id":"n","options":)") + GetParam().value + "}"));
  EXPECT_EQ(decoded.options(), GetParam().expected) << GetParam().value;
  if (decoded.options()) {
    // Encoded back as plain text, never as the structure.
    EXPECT_TRUE(vornix::encodeJson(decoded).at("options").is_string());
  }
}

// Keys are sorted at every depth while array order stays. In the third case "b" and "a" swap at
// the top, "z" and "a" inside, and "y" and "x" in the innermost object. A JSON string is taken
// over by its content without reformatting, so the string "[\"kept\"]" and an array holding "kept"
// end up as the same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextOrJson,
    ::testing::Values(TextOrJsonCase{R"(["text", "image"])", R"(["text","image"])"},
                      TextOrJsonCase{R"({"name":"text","icon":"image"})", R"({"icon":"image","name":"text"})"},
                      TextOrJsonCase{R"({"b":{"z":1,"a":[{"y":0,"x":0}]},"a":null})",
                                     R"({"a":null,"b":{"a":[{"x":0,"y":0}],"z":1}})"},
                      TextOrJsonCase{R"("[\"kept\"]")", R"(["kept"])"},
                      TextOrJsonCase{R"("plain text")", "plain text"},
                      TextOrJsonCase{"true", "true"}, TextOrJsonCase{"12", "12"},
                      TextOrJsonCase{"null", std::nullopt}));

// The depth counts the arrays alone: 2 gives {"id":"n","options":[[]]}. The enclosing object adds
// one more level for the parser.
std::string nestedArrays(std::size_t depth) {
  return R"({"id":"n","options":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(TextOrJsonDepth, WithinTheLimitDecodesAndBeyondIsADecodingErrorNamingTheKey) {
  const std::size_t limit = VornModels::AnyValue::kMaxDepth;
  EXPECT_EQ(vornix::decodeJson<StickyNote>(vornix::parseJson(nestedArrays(limit))).options(),
            std::string(limit, '[') + std::string(limit, ']'));
  // The parser has to let this text through for the error to name a key. It is nested limit + 1
  // arrays deep plus the object, so the parser's own limit must be at least kMaxDepth + 2; a lower
  // one would throw boost::system::system_error here, which is not caught.
  try {
    (void)vornix::decodeJson<StickyNote>(vornix::parseJson(nestedArrays(limit + 1)));
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.key(), "options");
  }
  // Far deeper text stops at the parser, without recursing through it.
  EXPECT_THROW((void)vornix::parseJson(nestedArrays(100000)), boost::system::system_error);
}

TEST(TextOrJsonSqlite, StorageClassesBecomeText) {
  vornix::testing::RecordTable<StickyNote> table;
  table.db().execute(R"(INSERT INTO "vorn_sample_sticky_notes"("id", "options") VALUES ('t', '{"kept":1}'), ('n', 5))");
  const auto rows = table.readAll();
  // Fatal, because the lines below index the rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].options(), R"({"kept":1})");
  EXPECT_EQ(rows[1].options(), "5");
}

TEST(Enumeration, RawValuesMatchExactly) {
  using Mood = StickyNote::Mood;
  EXPECT_EQ(vornix::fromRawValue<Mood>("BILLING MANAGER"), Mood::billingManager);
  // Wrong case, an underscore for the space, a trailing space and the empty text are refused:
  // nothing is trimmed or normalised before matching.
  for (const char* text : {"billing manager", "BILLING_MANAGER", "HAPPY ", "", "happy"}) {
    EXPECT_FALSE(vornix::fromRawValue<Mood>(text).has_value()) << text;
  }
  EXPECT_THAT(vornix::allCases<Mood>(), ::testing::ElementsAre(Mood::happy, Mood::billingManager));
  EXPECT_EQ(vornix::rawValue(Mood::happy), "HAPPY");
  // A case is hashed by its raw text, not by its position, so reordering the cases leaves hashes
  // unchanged while renaming a raw value alters them.
  vornix::Hasher byCase;
  vornix::hashInto(byCase, Mood::happy);
  vornix::Hasher byText;
  byText.combineText("HAPPY");
  EXPECT_EQ(byCase.finalize(), byText.finalize());
}

// std::hash of every case equals the hasher's value for its text, in the sample records and in
// every record of both domains: sets of cases (fileKeys()) use std::hash.
template <class R>
void expectStdHashIsTheHashOfTheText() {
  using Keys = typename R::CodingKeys;
  for (Keys key : vornix::allCases<Keys>()) {
    vornix::Hasher byText;
    byText.combineText(vornix::rawValue(key));
    // The message names record and key, because a single test runs over all the records.
    EXPECT_EQ(std::hash<Keys>{}(key), static_cast<std::size_t>(byText.finalize()))
        << R::kTypeName << " " << vornix::rawValue(key);
  }
}

TEST(CodingKeys, StdHashIsTheHashOfTheText) {
  // Joins the four record lists into one tuple type, and the fold calls the check for each record
  // in it. Just types are passed: declval stays inside decltype and type_identity is an empty
  // wrapper, so no record is constructed. That matters for Tally, which has no public initialiser.
  // A record added to one of the lists is covered without an edit here.
  [&]<class... R>(std::type_identity<std::tuple<R...>>) {
    (expectStdHashIsTheHashOfTheText<R>(), ...);
  }(std::type_identity<decltype(std::tuple_cat(
        std::declval<VornSample::RecordTypesSchemas>(), std::declval<VornErpCore::RecordTypesErp>(),
        std::declval<VornUserCore::RecordTypesUser>(),
        std::declval<VornUserCore::RecordTypesFiles>()))>{});
}

TEST(ComparedSubset, LeftOutAttributesAreLeftOutOfEqualityAndHashing) {
  // Decoding is how these tests obtain a Tally, since it cannot be built from values directly.
  const auto tally = [](const char* json) { return vornix::decodeJson<Tally>(jsonObject(json)); };
  // The first three differ in table_name, isAI and created_at, which take no part in comparison.
  // The last two differ from them in count and in id, which do.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<Tally>{
      tally(R"({"id":"t","count":1})"), tally(R"({"id":"t","count":1,"table_name":"other"})"),
      tally(R"({"id":"t","count":1,"isAI":true,"created_at":"2024-01-01T00:00:00Z"})"),
      tally(R"({"id":"t","count":2})"), tally(R"({"id":"u","count":1})")}));
}

TEST(MemberNamedAttribute, AttributeAndTableNameLiveSideBySide) {
  const Tally tally = vornix::decodeJson<Tally>(jsonObject(R"({"id":"t","table_name":"whatever"})"));
  // A static tableName() already exists on the record, so the attribute is read under a longer
  // name. Its decoded value has no influence on the table the record belongs to.
  EXPECT_EQ(tally.tableNameAttribute(), "whatever");
  EXPECT_EQ(Tally::tableName(), "tallies_fixed");
  EXPECT_EQ(Tally::table().name, "tallies_fixed");
  EXPECT_EQ(jsonText(vornix::encodeJson(tally)), R"({"id":"t","table_name":"whatever"})");
}

TEST(KeyException, ReadOnlyUnderItsOwnText) {
  // EXPECT_FALSE tests the optional for presence, not the boolean in it: a decoded false would be
  // present and fail here. The misspelt key is ignored without an error.
  EXPECT_FALSE(vornix::decodeJson<Tally>(jsonObject(R"({"id":"t","is_ai":true})")).isAI());
  EXPECT_EQ(vornix::decodeJson<Tally>(jsonObject(R"({"id":"t","isAI":true})")).isAI(), true);
  EXPECT_EQ(vornix::fromRawValue<Tally::CodingKeys>("isAI"), Tally::CodingKeys::isAI);
  EXPECT_FALSE(vornix::fromRawValue<Tally::CodingKeys>("is_ai").has_value());
}

TEST(TableNames, RulesOfTheFourKinds) {
  // The full name joins schema and short name with an underscore: vorn_sample + sticky_notes.
  // LatePage keeps a singular name under the same prefix, and Tally has a fixed name with no
  // prefix at all.
  EXPECT_EQ(StickyNote::tableName(), "vorn_sample_sticky_notes");
  EXPECT_EQ(StickyNote::schema(), "vorn_sample");
  EXPECT_EQ(StickyNote::schemaLessTableName(), "sticky_notes");
  EXPECT_TRUE(StickyNote::table().localOnly);
  EXPECT_EQ(LatePage::tableName(), "vorn_sample_late_page");
  EXPECT_FALSE(Tally::table().localOnly);
}

TEST(Contracts, RecordsTakePartAsDeclared) {
  // These are settled at compile time, so a record that gains or loses a contract breaks the build
  // of this file instead of failing a test run.
  static_assert(vornix::DatabaseStorable<StickyNote>);
  static_assert(vornix::TableRepresenting<Tally>);
  static_assert(vornix::DatabaseModuleStorable<StickyNote>);
  static_assert(vornix::DatabaseModuleStorable<LatePage>);
  static_assert(!vornix::DatabaseModuleStorable<Tally>);
  static_assert(vornix::CreatedAtProtocol<Tally>);
  static_assert(vornix::OptionalEncodingReflectable<StickyNote>);
  static_assert(!vornix::OptionalEncodingReflectable<Tally>);
  static_assert(vornix::FileRepresenting<StickyNote>);
  static_assert(!vornix::FileRepresenting<Tally>);
  // Decode-only records have no public initialiser.
  static_assert(!std::is_constructible_v<Tally, std::string, std::optional<std::int64_t>,
                                         std::optional<std::string>, std::optional<vornix::Date>,
                                         std::optional<vornix::Date>, std::optional<bool>>);
  SUCCEED();
}

}  // namespace
