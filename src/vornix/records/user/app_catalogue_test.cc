// App catalogue and content records: the app's uncoded, changeable updatedAt and its title and
// subtitle in two orders, the asset's initialiser with required texts, the disclaimer's own
// timestamp keys, the question's changeable updatedAt and which records name file-id fields.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/dates.h"
#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "support/table_testing.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file_representing.h"
#include "vornix/records/user/app.h"
#include "vornix/records/user/app_asset.h"
#include "vornix/records/user/disclaimer.h"
#include "vornix/records/user/erp_module.h"
#include "vornix/records/user/faq.h"

namespace {

using VornUserCore::App;
using VornUserCore::AppAsset;
using VornUserCore::Disclaimer;
using VornUserCore::ErpModule;
using VornUserCore::Faq;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;

using vornix::testing::date;

// Arguments: id, platformAppId, fileId, title, subtitle, erpModuleId, urlId.
App app() { return App({.id = "a-1",
                        .platformAppId = 42,
                        .fileId = "file-1",
                        .title = "Notes",
                        .subtitle = "Write things down",
                        .erpModuleId = "m-1",
                        .urlId = "u-1"}); }

// The designated initialiser names title before subtitle, while the encoded text puts sub_title
// before title. Mixing up the two orders would swap the values, which the getter checks would
// show.
TEST(AppTitles, InitialiserTakesTitleThenSubtitleAndEncodingSwapsThem) {
  const App notes = app();
  EXPECT_EQ(notes.title(), "Notes");
  EXPECT_EQ(notes.subTitle(), "Write things down");
  EXPECT_EQ(notes.platformAppId(), 42);
  EXPECT_EQ(notes.erpModuleId(), "m-1");
  EXPECT_EQ(notes.urlId(), "u-1");
  EXPECT_FALSE(notes.updatedAt().has_value());
  // Compares text rather than JSON objects, because object equality ignores the order of keys and
  // the order is the point here. The absent updatedAt leaves no key behind.
  EXPECT_EQ(jsonText(vornix::encodeJson(notes)),
            R"({"id":"a-1","platform_app_id":42,"file_id":"file-1",)"
            R"("sub_title":"Write things down","title":"Notes","erp_module_id":"m-1",)"
            R"("url_id":"u-1"})");
}

// Builds the expected hash by hand, one attribute at a time, so a change in the order or in the
// kind of value fed to the hasher shows up as a different result.
TEST(AppTitles, HashingFeedsTitleBeforeSubtitle) {
  vornix::Hasher expected;
  // The id is fed as plain text, while the attributes after it go through hashAttribute as
  // optionals, even though they are present here.
  expected.combineText("a-1");
  vornix::hashAttribute(expected, std::optional<std::int64_t>(42));
  for (const char* text : {"file-1", "Notes", "Write things down", "m-1", "u-1"}) {
    vornix::hashAttribute(expected, std::optional<std::string>(text));
  }
  // An absent attribute still has its turn in the sequence, so this step is needed for the two
  // hashes to agree.
  vornix::hashAttribute(expected, std::optional<vornix::Date>());  // updatedAt, absent
  vornix::Hasher actual;
  app().hashInto(actual);
  EXPECT_EQ(actual.finalize(), expected.finalize());
}

// Covers both directions. The payload carries the date under the snake-case and the camel-case
// spelling, so neither can be picked up unnoticed.
TEST(AppUpdatedAt, IsNeverDecodedOrEncoded) {
  const App decoded = vornix::decodeJson<App>(jsonObject(
      R"({"id":"a-1","updated_at":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})"));
  EXPECT_FALSE(decoded.updatedAt().has_value());

  App changed = app();
  changed.setUpdatedAt(date("2024-01-01T00:00:00Z"));
  const boost::json::object encoded = vornix::encodeJson(changed);
  EXPECT_FALSE(encoded.contains("updated_at"));
  // Setting updatedAt leaves no trace in the output: the changed record encodes exactly like one
  // that never had a date.
  EXPECT_EQ(encoded, vornix::encodeJson(app()));
  // The round trip loses it, so the result differs from what was encoded.
  EXPECT_NE(vornix::decodeJson<App>(encoded), changed);
  // What comes back equals the record before setUpdatedAt, so updatedAt is the one thing lost on
  // the way.
  EXPECT_EQ(vornix::decodeJson<App>(encoded), app());
}

// Both records are decoded from one payload and start out equal, so the date set on the second is
// the only possible cause of the difference.
TEST(AppUpdatedAt, TakesPartInEqualityAndHashing) {
  const boost::json::object payload = jsonObject(R"({"id":"a-1","title":"Notes"})");
  const App first = vornix::decodeJson<App>(payload);
  App second = vornix::decodeJson<App>(payload);
  EXPECT_EQ(first, second);
  second.setUpdatedAt(date("2024-01-01T00:00:00Z"));
  EXPECT_NE(first, second);
  // Unequal records can therefore have equal encodings, and comparing JSON is no substitute for
  // comparing App records.
  EXPECT_EQ(vornix::encodeJson(first), vornix::encodeJson(second));
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<App>{first, second}));
}

// Inserts a record with a date and expects the one without it back: the table drops updatedAt just
// as the JSON encoding does.
TEST(AppRows, RoundTripThroughItsTableWithoutUpdatedAt) {
  vornix::testing::RecordTable<App> table;
  App changed = app();
  changed.setUpdatedAt(date("2024-01-01T00:00:00Z"));
  table.insert({changed});
  EXPECT_EQ(table.readAll(), std::vector<App>{app()});
  const vornix::TableDefinition& definition = App::table();
  // Columns in coding-key order (sub_title before title, unlike the fields), none for updatedAt.
  ASSERT_TRUE(vornix::testing::columnsAreCodingKeysButId(definition, App::kRecordKeys));
  for (const vornix::ColumnDefinition& column : definition.columns) {
    EXPECT_NE(column.name, "updated_at");
  }
  // The id is not counted among these columns, so the positions are 0 for platform_app_id, 1 for
  // file_id, 2 for sub_title and 3 for title. The assertion above ends the test first if the
  // layout differs, which keeps these indexes meaningful.
  EXPECT_EQ(definition.columns[0].name, "platform_app_id");
  EXPECT_EQ(definition.columns[2].name, "sub_title");
  EXPECT_EQ(definition.columns[3].name, "title");
}

// stringValue gives an optional: the text for a text attribute that is set, and nothing both for a
// file id that was left out and for an attribute of another type.
TEST(AppFileField, ReadsOnlyTextEntries) {
  using Keys = App::CodingKeys;
  EXPECT_EQ(App::fileKeys(), std::unordered_set<Keys>{Keys::fileId});
  EXPECT_EQ(app().stringValue(Keys::fileId), "file-1");
  EXPECT_FALSE(App({.id = "a", .platformAppId = 1})
                   .stringValue(Keys::fileId)
                   .has_value());
  EXPECT_FALSE(app().stringValue(Keys::platformAppId).has_value());  // a number, not text
}

// The initialiser is given all four texts, but decoding is more lenient: a payload with only an id
// still gives a record, with the four attributes absent.
TEST(AppAssetInitialiser, TakesFourRequiredTexts) {
  const AppAsset asset({.id = "as-1",
                        .semanticName = "logo",
                        .description = "The app's logo",
                        .fileId = "file-9",
                        .mimeType = "image/png"});
  EXPECT_EQ(asset.semanticName(), "logo");
  EXPECT_EQ(asset.description(), "The app's logo");
  EXPECT_EQ(asset.fileId(), "file-9");
  EXPECT_EQ(asset.mimeType(), "image/png");
  const AppAsset decoded = vornix::decodeJson<AppAsset>(jsonObject(R"({"id":"as-1"})"));
  EXPECT_FALSE(decoded.semanticName().has_value());
  EXPECT_FALSE(decoded.description().has_value());
  EXPECT_FALSE(decoded.fileId().has_value());
  EXPECT_FALSE(decoded.mimeType().has_value());
  // Absent attributes are left out of the output rather than written as null.
  EXPECT_EQ(jsonText(vornix::encodeJson(decoded)), R"({"id":"as-1"})");
  EXPECT_EQ(asset.stringValue(AppAsset::CodingKeys::fileId), "file-9");
  // The required texts are still optional attributes: an empty one is present.
  const AppAsset empty({.id = "as-2",
                        .semanticName = "",
                        .description = "",
                        .fileId = "",
                        .mimeType = ""});
  // Contrast with the record decoded above: an empty text keeps its key and is written as "", so
  // empty and absent stay distinct in the encoding.
  EXPECT_EQ(jsonText(vornix::encodeJson(empty)),
            R"({"id":"as-2","semantic_name":"","description":"","file_id":"","mime_type":""})");
}

// The keys are createdAt and updatedAt in JSON and in the table alike. A payload with the
// snake-case spellings decodes without error, but both dates stay absent.
TEST(DisclaimerKeys, TimestampsUseTheAttributeNames) {
  const Disclaimer snakeCased = vornix::decodeJson<Disclaimer>(jsonObject(
      R"({"id":"x","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_FALSE(snakeCased.createdAt().has_value());
  EXPECT_FALSE(snakeCased.updatedAt().has_value());

  // The two dates differ by a day, so a mix-up between createdAt and updatedAt would show in the
  // encoded text.
  const Disclaimer disclaimer({.id = "x",
                               .title = "Terms",
                               .content = "Be nice.",
                               .description = "The short form",
                               .createdAt = date("2024-01-01T00:00:00Z"),
                               .updatedAt = date("2024-01-02T00:00:00Z")});
  const boost::json::object encoded = vornix::encodeJson(disclaimer);
  // Dates are written with six fractional digits even when the input had none:
  // 2024-01-01T00:00:00Z comes out as 2024-01-01T00:00:00.000000Z.
  EXPECT_EQ(jsonText(encoded),
            R"({"id":"x","title":"Terms","content":"Be nice.","description":"The short form",)"
            R"("createdAt":"2024-01-01T00:00:00.000000Z",)"
            R"("updatedAt":"2024-01-02T00:00:00.000000Z"})");
  EXPECT_EQ(vornix::decodeJson<Disclaimer>(encoded), disclaimer);

  vornix::testing::RecordTable<Disclaimer> table;
  table.insert({disclaimer});
  // Unlike an App's updatedAt, both dates survive the table, so the row read back equals the whole
  // record.
  EXPECT_EQ(table.readAll(), std::vector<Disclaimer>{disclaimer});
  // Columns are counted without the id: title, content and description take 0 to 2, which puts the
  // timestamps at 3 and 4.
  EXPECT_EQ(Disclaimer::table().columns[3].name, "createdAt");
  EXPECT_EQ(Disclaimer::table().columns[4].name, "updatedAt");
}

// Both dates start out the same and only updatedAt is moved, on a copy, so the inequality can come
// from nothing else. Here the new date is also encoded, under updated_at, while created_at keeps
// its old value.
TEST(FaqUpdatedAt, SettingItChangesEqualityAndHash) {
  const Faq before({.id = "q-1",
                    .module = "billing",
                    .question = "How do I pay?",
                    .answer = "By card.",
                    .createdAt = date("2024-01-01T00:00:00Z"),
                    .updatedAt = date("2024-01-01T00:00:00Z")});
  Faq after = before;
  after.setUpdatedAt(date("2024-03-01T00:00:00Z"));
  EXPECT_NE(after, before);
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<Faq>{before, after}));
  EXPECT_EQ(jsonText(vornix::encodeJson(after)),
            R"({"id":"q-1","module":"billing","question":"How do I pay?","answer":"By card.",)"
            R"("created_at":"2024-01-01T00:00:00.000000Z",)"
            R"("updated_at":"2024-03-01T00:00:00.000000Z"})");
}

// Whether a record has file fields is a property of its type, so no ErpModule needs to be built
// for this check.
TEST(ErpModuleFileField, IconIsNotAFileField) {
  EXPECT_FALSE(vornix::FileRepresenting<ErpModule>);
}

}  // namespace
