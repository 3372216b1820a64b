// VornUserCore::File end to end: JSON objects, SQLite rows, key-value objects, equality and
// hashing, the table definition, file-id fields and FileId references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "support/dates.h"
#include "support/files.h"
#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "support/table_testing.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"
#include "vornix/files/file_id.h"

namespace {

using VornUserCore::File;
using Keys = File::CodingKeys;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using vornix::testing::date;
using vornix::testing::fullFile;

// Leaves every attribute but the id absent, which makes it the expected value wherever missing or
// null input should read as absent.
File onlyId(std::string id) {
  return File({.id = std::move(id)});
}

// Compares text, not parsed objects, because that also fixes the order of the keys. The output has
// no "deleted_at" key, as that attribute is absent. Dates carry six fractional digits even when
// they are zero, and the file size is too large for 32 bits.
TEST(FileJson, RoundTripKeepsCodingKeyOrderAndLeavesAbsentOut) {
  const boost::json::object encoded = vornix::encodeJson(fullFile());
  EXPECT_EQ(jsonText(encoded),
            R"({"id":"f-1","organization_id":"org-1","uploaded_by_user_id":"user-1",)"
            R"("project_id":"project-1","thread_id":"thread-1","original_filename":"report.pdf",)"
            R"("extension":"pdf","mime_type":"application/pdf","file_size":123456789012,)"
            R"("thumbnail_id":"thumb-1","created_at":"2024-05-01T12:34:56.123456Z",)"
            R"("updated_at":"2024-05-02T08:00:00.000000Z"})");
  EXPECT_EQ(vornix::decodeJson<File>(encoded), fullFile());
}

TEST(FileJson, OnlyIdDecodesToAllAbsentAndEncodesOnlyId) {
  const File file = vornix::decodeJson<File>(jsonObject(R"({"id":"f-9"})"));
  EXPECT_EQ(file, onlyId("f-9"));
  EXPECT_EQ(jsonText(vornix::encodeJson(file)), R"({"id":"f-9"})");
}

// Null counts as missing for optional attributes. The required id behaves differently: a null
// there fails with valueNotFound, as the bad-input cases show.
TEST(FileJson, NullKeysReadAsMissingAndExtraKeysAreIgnored) {
  const File file = vornix::decodeJson<File>(jsonObject(
      R"({"id":"f-9","file_size":null,"created_at":null,"mime_type":null,"unknown":[1,2]})"));
  EXPECT_EQ(file, onlyId("f-9"));
}

// The first date is 14:34:56.5 at two hours ahead of UTC, hence 12:34:56.500Z. The second has no
// offset and is read as UTC. Both have a space where the ISO form has a "T".
TEST(FileJson, DatesInBackendFormsDecodeToTheSameInstant) {
  const File file = vornix::decodeJson<File>(jsonObject(
      R"({"id":"f","created_at":"2024-05-01 14:34:56.5+02:00","updated_at":"2024-05-01 12:34:56"})"));
  EXPECT_EQ(file.createdAt(), date("2024-05-01T12:34:56.500Z"));
  EXPECT_EQ(file.updatedAt(), date("2024-05-01T12:34:56Z"));
}

struct BadInput {
  const char* name;
  const char* json;
  // The key as written in the JSON, which the error must report both as its key and inside its
  // message.
  const char* key;
  vornix::DecodingErrorKind kind;
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BadInput& value, std::ostream* out) { *out << value.name; }

class FileJsonBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(FileJsonBadInput, FailsNamingRecordTypeAndKey) {
  const BadInput& input = GetParam();
  try {
    (void)vornix::decodeJson<File>(jsonObject(input.json));
    // FAIL records the failure and returns without throwing, so the handler below sees nothing but
    // real decoding errors.
    FAIL() << "decoded " << input.json;
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), input.kind);
    EXPECT_EQ(error.recordType(), "VornUserCore.File");
    EXPECT_EQ(error.key(), input.key);
    EXPECT_THAT(error.what(), HasSubstr("VornUserCore.File"));
    EXPECT_THAT(error.what(), HasSubstr(input.key));
  }
}

using Kind = vornix::DecodingErrorKind;
// The kinds divide by cause: an absent id is keyNotFound, a null id valueNotFound, a value of the
// wrong JSON type typeMismatch, and text that is no date dataCorrupted. The number 1e2 equals 100
// but is written as a real, so it is refused, and 9223372036854775808 is one more than an int64
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileJsonBadInput,
    ::testing::Values(
        BadInput{"MissingId", R"({"file_size":1})", "id", Kind::keyNotFound},
        BadInput{"NullId", R"({"id":null})", "id", Kind::valueNotFound},
        BadInput{"NumberAsId", R"({"id":7})", "id", Kind::typeMismatch},
        BadInput{"TextAsInteger", R"({"id":"f","file_size":"12"})", "file_size", Kind::typeMismatch},
        BadInput{"FractionAsInteger", R"({"id":"f","file_size":1.5})", "file_size",
                 Kind::typeMismatch},
        BadInput{"WholeRealAsInteger", R"({"id":"f","file_size":1e2})", "file_size",
                 Kind::typeMismatch},
        BadInput{"BeyondInt64", R"({"id":"f","file_size":9223372036854775808})", "file_size",
                 Kind::typeMismatch},
        BadInput{"NumberAsText", R"({"id":"f","mime_type":3})", "mime_type", Kind::typeMismatch},
        BadInput{"BooleanAsText", R"({"id":"f","extension":true})", "extension",
                 Kind::typeMismatch},
        BadInput{"MalformedDate", R"({"id":"f","created_at":"yesterday"})", "created_at",
                 Kind::dataCorrupted},
        BadInput{"NumberAsDate", R"({"id":"f","deleted_at":1714566896})", "deleted_at",
                 Kind::typeMismatch}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// All three values are bad, and the JSON lists deleted_at first. The error still names mime_type,
// which comes before file_size and deleted_at in coding-key order, so the input's own order has no
// influence.
TEST(FileJson, FirstFailureInCodingKeyOrderWins) {
  try {
    (void)vornix::decodeJson<File>(
        jsonObject(R"({"id":"f","deleted_at":"x","file_size":"x","mime_type":1})"));
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.key(), "mime_type");
  }
}

// An array has no keys to look up, so the error is checked for its kind and record type and not
// for a key.
TEST(FileJson, NonObjectFailsNamingTheRecordType) {
  try {
    (void)vornix::decodeJson<File>(boost::json::parse("[1,2]"));
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::typeMismatch);
    EXPECT_EQ(error.recordType(), "VornUserCore.File");
  }
}

TEST(FileInt64, LimitsRoundTripExactly) {
  for (const char* text : {R"({"id":"f","file_size":9223372036854775807})",
                           R"({"id":"f","file_size":-9223372036854775808})"}) {
    // Comparing the text shows any detour through a double, whose 53 bits of precision cannot hold
    // 9223372036854775807 and would round it to ...808.
    const File file = vornix::decodeJson<File>(jsonObject(text));
    EXPECT_EQ(jsonText(vornix::encodeJson(file)), text);
  }
}

TEST(FileSqlite, RowsRoundTripThroughItsOwnTable) {
  vornix::testing::RecordTable<File> table;
  // One row with nearly everything set and one with just an id, so that both filled and empty
  // columns make the trip.
  const std::vector<File> files = {fullFile(), onlyId("f-2")};
  table.insert(files);
  EXPECT_EQ(table.readAll(), files);
}

TEST(FileSqlite, StorageClassesAreCheckedPerKey) {
  vornix::testing::RecordTable<File> table;
  // SQLite keeps 2.5 as REAL even in an integer column, because converting it would lose the
  // fraction. The NULL date beside it reads as absent, so the error has to name file_size.
  table.db().execute(R"(INSERT INTO "files"("id","file_size","created_at") VALUES ('a',2.5,NULL))");
  try {
    (void)table.readOne(R"(SELECT * FROM "files")");
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::typeMismatch);
    EXPECT_EQ(error.key(), "file_size");
    EXPECT_THAT(error.what(), HasSubstr("REAL"));
  }
}

// A query may select fewer columns than the table has: optional attributes then read as absent,
// while a result without the id column fails, just as JSON without an id does.
TEST(FileSqlite, MissingColumnsReadAsAbsentAndMissingIdFails) {
  vornix::testing::RecordTable<File> table;
  table.db().execute(R"(INSERT INTO "files"("id","mime_type") VALUES ('a','text/plain'))");
  const File partial = table.readOne(R"(SELECT "id", "mime_type" FROM "files")");
  EXPECT_EQ(partial.mimeType(), "text/plain");
  EXPECT_FALSE(partial.fileSize().has_value());
  try {
    (void)table.readOne(R"(SELECT "mime_type" FROM "files")");
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::keyNotFound);
    EXPECT_EQ(error.key(), "id");
  }
}

TEST(FileTable, DefinitionFromCodingKeys) {
  const vornix::TableDefinition& table = File::table();
  EXPECT_EQ(table.name, "files");
  EXPECT_EQ(File::tableName(), "files");
  EXPECT_FALSE(table.localOnly);
  EXPECT_TRUE(table.indexes.empty());
  // Asserted first, so that the loop below checks column types against a list already known to
  // match the coding keys without the id.
  ASSERT_TRUE(vornix::testing::columnsAreCodingKeysButId(table, File::kRecordKeys));
  for (const vornix::ColumnDefinition& column : table.columns) {
    EXPECT_NE(column.name, "id");
    // file_size is the one integer column; the rest, dates included, are stored as text.
    EXPECT_EQ(column.type, column.name == "file_size" ? vornix::ColumnType::integer
                                                       : vornix::ColumnType::text)
        << column.name;
  }
  // Compares addresses: repeated calls must return the same definition object, so references to it
  // can be kept and compared.
  EXPECT_EQ(&File::table(), &table);
}

// One name uses the single character U+00E9, the other a plain "e" followed by the combining
// accent U+0301. Their bytes differ, so equality and hashing must both treat the two forms as the
// same text, or equal files would land in different buckets.
TEST(FileEquality, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
  const File precomposed({.id = "f", .originalFilename = "r\u00e9sum\u00e9.pdf"});
  const File decomposed({.id = "f", .originalFilename = "re\u0301sume\u0301.pdf"});
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(std::hash<File>{}(precomposed), std::hash<File>{}(decomposed));
}

TEST(FileEquality, HashAgreesWithEqualityAcrossSingleAttributeChanges) {
  File changed = fullFile();
  changed.setUpdatedAt(std::nullopt);
  const File emptyName = fullFile().withOriginalFilename("");
  const File noName = fullFile().withOriginalFilename(std::nullopt);
  // The list holds fullFile() twice to have an equal pair. onlyId("f-1") shares its id with the
  // full file yet differs from it, so comparing ids alone would not pass.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<File>{fullFile(), fullFile(), changed, emptyName, noName, onlyId("f-1")}));
  EXPECT_NE(emptyName, noName);  // absent text and empty text differ
}

TEST(FileEquality, SettingUpdatedAtChangesEquality) {
  File file = fullFile();
  file.setUpdatedAt(date("2030-01-01T00:00:00Z"));
  EXPECT_NE(file, fullFile());
}

// Neither letter case nor surrounding spaces are forgiven, and the Swift-style name "fileSize" is
// not accepted in place of "file_size".
TEST(FileCodingKeys, LookupIsExactAndOrdered) {
  EXPECT_EQ(vornix::fromRawValue<Keys>("file_size"), Keys::fileSize);
  EXPECT_EQ(vornix::fromStringValue<Keys>("original_filename"), Keys::originalFilename);
  for (const char* text : {"fileSize", "FILE_SIZE", " file_size", ""}) {
    EXPECT_FALSE(vornix::fromRawValue<Keys>(text).has_value()) << text;
  }
  EXPECT_FALSE(vornix::fromIntValue<Keys>(0).has_value());
  EXPECT_FALSE(vornix::intValue(Keys::id).has_value());
  // Every case, in the key table's order.
  const auto cases = vornix::allCases<Keys>();
  // Asserted before the loop, because the loop indexes the key table with positions taken from
  // `cases`.
  ASSERT_EQ(cases.size(), File::kCodingKeyTable.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(vornix::rawValue(cases[i]), File::kCodingKeyTable[i].text) << i;
  }
  EXPECT_EQ(cases.front(), Keys::id);
  EXPECT_EQ(vornix::type(Keys::fileSize), vornix::ColumnType::integer);
  EXPECT_EQ(vornix::description(Keys::fileSize),
            R"(CodingKeys(stringValue: "file_size", intValue: nil))");
}

// The hash comes from the key's text and not from its position in the enum, so feeding the same
// text to a fresh hasher must give the same result.
TEST(FileCodingKeys, CaseHashesLikeItsText) {
  vornix::Hasher byCase;
  vornix::hashInto(byCase, Keys::mimeType);
  vornix::Hasher byText;
  byText.combineText("mime_type");
  EXPECT_EQ(byCase.finalize(), byText.finalize());
}

TEST(FileFileKeys, IdIsTheOneFileField) {
  EXPECT_EQ(File::fileKeys(), std::unordered_set<Keys>{Keys::id});
  EXPECT_EQ(File::fileKeyStrings(), std::unordered_set<std::string>{"id"});
  // stringValue returns the attribute's own text for a key. It is empty both for attributes that
  // are not text and for text that is absent, as the lines below show.
  EXPECT_EQ(fullFile().stringValue(Keys::id), "f-1");
  EXPECT_EQ(fullFile().stringValue(Keys::mimeType), "application/pdf");
  EXPECT_FALSE(fullFile().stringValue(Keys::fileSize).has_value());   // a number, not text
  EXPECT_FALSE(fullFile().stringValue(Keys::createdAt).has_value());  // a date, not text
  EXPECT_FALSE(onlyId("x").stringValue(Keys::mimeType).has_value());  // absent
}

TEST(FileDictionary, HoldsPresentAttributesInKeyOrder) {
  const vornix::KeyValueObject object = onlyId("f").asDictionary();
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*object.find("id")), "f");
  const File full = fullFile();
  // Decoding the object must give back an equal file, so the number and the dates have to survive
  // the trip as well as the texts.
  EXPECT_EQ(File::decode(vornix::KeyValueObjectDecoder(full.asDictionary())), full);
}

// `newer` differs from the full file as a record, but its row id and field are the same, so the
// references count as equal. Changing either the field or the row id makes them differ.
TEST(FileId, EqualityAndHashingLookAtRowIdAndFieldOnly) {
  File newer = fullFile();
  newer.setUpdatedAt(date("2031-01-01T00:00:00Z"));
  const vornix::FileId<File> a(fullFile(), Keys::id);
  const vornix::FileId<File> sameRowOtherVersion(newer, Keys::id);
  const vornix::FileId<File> otherField(fullFile(), Keys::thumbnailId);  // not a file key: accepted
  const vornix::FileId<File> otherRow(onlyId("f-2"), Keys::id);
  EXPECT_EQ(a, sameRowOtherVersion);
  EXPECT_NE(a, otherField);
  EXPECT_NE(a, otherRow);
  // The equal pair `a` and `sameRowOtherVersion` must hash alike even though the rows they were
  // made from are unequal.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<vornix::FileId<File>>{a, sameRowOtherVersion, otherField, otherRow}));
}

}  // namespace
