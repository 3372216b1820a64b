// Appearance and language records: the built-in theme and language, the language's own keys and
// its boolean in a text column, and the colour's real and changeable update time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/dates.h"
#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "vornix/containers/json_container.h"
#include "vornix/records/user/color.h"
#include "vornix/records/user/language.h"
#include "vornix/records/user/theme.h"

namespace {

using VornUserCore::Color;
using VornUserCore::Language;
using VornUserCore::Theme;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;

using vornix::testing::date;

// Both dates are left unset by the built-in value. The encoder drops unset attributes instead of
// writing null, so the JSON holds just the two keys.
TEST(DefaultTheme, HoldsExactlyItsValues) {
  const Theme theme = Theme::defaultTheme();
  EXPECT_EQ(theme.id(), "default");
  EXPECT_EQ(theme.themeName(), "Default");
  EXPECT_FALSE(theme.createdAt().has_value());
  EXPECT_FALSE(theme.updatedAt().has_value());
  EXPECT_EQ(Theme::defaultTheme(), theme);
  EXPECT_EQ(std::hash<Theme>{}(Theme::defaultTheme()), std::hash<Theme>{}(theme));
  EXPECT_EQ(jsonText(vornix::encodeJson(theme)), R"({"id":"default","theme_name":"Default"})");
}

// The expected text is compared whole, so it fixes the key order and the spelling of bcp_47,
// name_us and is_rtl as well as the values. An unset update time leaves no updated_at key behind.
TEST(DefaultLanguage, IsLeftToRightEnglish) {
  const Language language = Language::defaultLanguage();
  EXPECT_EQ(language.id(), "c05fb9ce-1570-4b25-a067-39cbfb769534");
  EXPECT_EQ(language.bcp47(), "en");
  EXPECT_EQ(language.nameOrigin(), "English");
  EXPECT_EQ(language.nameUS(), "English");
  EXPECT_EQ(language.isRTL(), false);
  EXPECT_FALSE(language.updatedAt().has_value());
  EXPECT_EQ(Language::defaultLanguage(), language);
  EXPECT_EQ(jsonText(vornix::encodeJson(language)),
            R"({"id":"c05fb9ce-1570-4b25-a067-39cbfb769534","bcp_47":"en",)"
            R"("name_origin":"English","name_us":"English","is_rtl":false})");
}

// The decoded record matches the built-in language except that is_rtl is missing. It must come
// back as an empty optional, a third state beside true and false, and so compare unequal to the
// built-in value, which holds false.
TEST(DefaultLanguage, AbsentIsRtlIsNotFalse) {
  const Language decoded = vornix::decodeJson<Language>(jsonObject(
      R"({"id":"c05fb9ce-1570-4b25-a067-39cbfb769534","bcp_47":"en",)"
      R"("name_origin":"English","name_us":"English"})"));
  EXPECT_FALSE(decoded.isRTL().has_value());
  EXPECT_NE(decoded, Language::defaultLanguage());
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<Language>{decoded, Language::defaultLanguage()}));
}

// The first object spells the keys bcp47 and name_u_s. Decoding still succeeds, because unknown
// keys are ignored, but both attributes stay empty. The second object differs in those two keys
// alone and fills them.
TEST(LanguageKeys, Bcp47IsReadOnlyUnderItsOwnKey) {
  const Language language =
      vornix::decodeJson<Language>(jsonObject(R"({"id":"l","bcp47":"fr","name_u_s":"French"})"));
  EXPECT_FALSE(language.bcp47().has_value());
  EXPECT_FALSE(language.nameUS().has_value());
  const Language keyed =
      vornix::decodeJson<Language>(jsonObject(R"({"id":"l","bcp_47":"fr","name_us":"French"})"));
  EXPECT_EQ(keyed.bcp47(), "fr");
  EXPECT_EQ(keyed.nameUS(), "French");
  EXPECT_EQ(vornix::fromRawValue<Language::CodingKeys>("bcp_47"), Language::CodingKeys::bcp47);
}

// The three rows cover true, false and absent, so a conversion that folds absent into false would
// break the comparison of the rows read back.
TEST(LanguageIsRtl, SurvivesItsTextColumnInSqlite) {
  const Language rtl({.id = "ar",
                      .bcp47 = "ar",
                      .nameOrigin = "\u0627\u0644\u0639\u0631\u0628\u064a\u0629",
                      .nameUS = "Arabic",
                      .isRTL = true,
                      .updatedAt = date("2024-01-01T00:00:00Z")});
  const Language unknown({.id = "xx", .bcp47 = "xx"});
  vornix::testing::RecordTable<Language> table;
  table.insert({rtl, Language::defaultLanguage(), unknown});
  EXPECT_EQ(table.readAll(), (std::vector<Language>{rtl, Language::defaultLanguage(), unknown}));

  // The round trip cannot show how a value is stored, since an integer column could pass it too.
  // Asking SQLite for typeof settles it: true and false are kept as text, and an absent flag as a
  // real null.
  vornix::SqliteStatement stored(table.db(),
                                 R"(SELECT typeof("is_rtl") FROM "languages" ORDER BY rowid)");
  for (const char* expected : {"text", "text", "null"}) {
    // The column may be read only while the statement stands on a row, so a missing row has to end
    // the test here.
    ASSERT_TRUE(stored.step());
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stored.get(), 0)), expected);
  }
}

TEST(ColorTransparency, IsARealNumberInJsonAndSqlite) {
  const Color color({.id = "c", .hex = "#336699", .transparency = 0.5});
  const boost::json::object encoded = vornix::encodeJson(color);
  ASSERT_TRUE(encoded.contains("transparency"));
  // Boost.JSON's as_double throws when the value is of another kind, so the kind is asserted
  // first. The value 0.5 is exact in binary, which makes plain equality below reliable.
  ASSERT_TRUE(encoded.at("transparency").is_double()) << jsonText(encoded);
  EXPECT_EQ(encoded.at("transparency").as_double(), 0.5);
  vornix::testing::RecordTable<Color> table;
  table.insert({color});
  EXPECT_EQ(table.readAll(), std::vector<Color>{color});
}

// The update time takes part in equality, so setting it separates the copy from its source.
// Clearing it again restores equality, which shows that the setter touches nothing else that is
// compared.
TEST(ColorUpdatedAt, SettingItChangesEqualityAndHash) {
  const Color before({.id = "c",
                      .hex = "#336699",
                      .transparency = 0.5,
                      .createdAt = date("2024-01-01T00:00:00Z")});
  Color after = before;
  after.setUpdatedAt(date("2024-02-01T00:00:00Z"));
  EXPECT_NE(after, before);
  EXPECT_EQ(after.updatedAt(), date("2024-02-01T00:00:00Z"));
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<Color>{before, after}));
  after.setUpdatedAt(std::nullopt);
  EXPECT_EQ(after, before);
}

}  // namespace
