// What each user record type declares about its storage, checked against one table: table name,
// non-text columns (the columns are every coding key but id), the local-only flag, a changeable
// updatedAt, the file-id fields and the interfaces only some records take part in. Every record
// type of the user schema must have exactly one row.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vornix/files/file_representing.h"
#include "support/table_testing.h"
#include "vornix/records/user/all_records.h"

namespace {

using vornix::ColumnType;

// One row of expectations. typeName is the key, matched against a record type's kTypeName, and the
// other fields are compared with what that type declares.
struct Expected {
  std::string_view typeName;
  std::string_view tableName;
  bool localOnly;
  // Lists only the exceptions: a column missing here is expected to be text, so most rows leave it
  // empty.
  std::map<std::string, ColumnType> nonTextColumns;
  bool changeableUpdatedAt;
  std::set<std::string> fileKeyStrings;  // empty: not FileRepresenting
};

// The rows are built on the first call and live until the program ends, so the pointer that
// checkAgainstTable keeps into them stays valid.
const std::vector<Expected>& expectedTables() {
  static const std::vector<Expected> rows = {
      {"VornUserCore.UserProfile", "user_profiles", true, {}, false,
       {"profile_picture_file_id"}},
      {"VornUserCore.SharedProfile", "shared_profiles", false, {}, false, {"profile_picture"}},
      {"VornUserCore.Organization", "organizations", true, {}, false, {}},
      {"VornUserCore.InvitedUser", "invited_users", false, {}, false, {}},
      {"VornUserCore.Permissions", "permissions", false, {}, false, {}},
      {"VornUserCore.RolePermissions", "role_permissions", false, {}, false, {}},
      {"VornUserCore.UserEngine", "user_engines", false,
       {{"web_search", ColumnType::integer}}, false, {}},
      {"VornUserCore.Device", "devices", true, {}, false, {"id"}},
      {"VornUserCore.DeviceSession", "device_sessions", false, {}, false, {}},
      {"VornUserCore.Theme", "themes", true, {}, false, {}},
      {"VornUserCore.ThemeColor", "theme_colors", false, {}, false, {}},
      {"VornUserCore.Color", "colors", false, {{"transparency", ColumnType::real}}, true, {}},
      {"VornUserCore.SemanticColor", "semantic_colors", false, {}, false, {}},
      {"VornUserCore.Mode", "modes", false, {}, false, {}},
      {"VornUserCore.Platform", "platforms", false, {}, false, {}},
      {"VornUserCore.Language", "languages", true, {}, false, {}},
      {"VornUserCore.Strings", "strings", false, {}, false, {}},
      {"VornUserCore.App", "apps", false, {{"platform_app_id", ColumnType::integer}}, true,
       {"file_id"}},
      {"VornUserCore.AppAsset", "app_assets", false, {}, false, {"file_id"}},
      {"VornUserCore.ErpModule", "vorn_erp_core_erp_modules", false, {}, false, {}},
      {"VornUserCore.Url", "urls", false, {}, false, {}},
      {"VornUserCore.Faq", "faq", false, {}, true, {}},
      {"VornUserCore.Disclaimer", "disclaimers", false, {}, false, {}},
      {"VornUserCore.Email", "emails", false, {}, false, {}},
      {"VornUserCore.WhatIsNew", "what_is_new", false, {}, false, {}},
  };
  return rows;
}

// Holds when a call of setUpdatedAt with an optional Date compiles for R. It is settled at compile
// time and yields a plain bool that a test can compare.
template <class R>
concept HasUpdatedAtSetter = requires(R record) {
  record.setUpdatedAt(std::optional<vornix::Date>());
};

// Checks one record type against its row and adds its name to seen, which the calling test then
// uses to find rows that no type claimed.
template <class R>
void checkAgainstTable(std::set<std::string_view>& seen) {
  // Every instantiation fails on the same source lines, so the trace is what tells which record
  // type a failure belongs to.
  SCOPED_TRACE(R::kTypeName);
  const Expected* expected = nullptr;
  for (const Expected& row : expectedTables()) {
    if (row.typeName == R::kTypeName) {
      expected = &row;
    }
  }
  // Fatal, because expected is dereferenced below. It returns from this instantiation only, so the
  // remaining record types are still checked.
  ASSERT_NE(expected, nullptr) << "no row for this record type";
  seen.insert(R::kTypeName);

  const vornix::TableDefinition& table = R::table();
  // The name is reachable through the definition and through tableName(), and both must agree with
  // the row.
  EXPECT_EQ(table.name, expected->tableName);
  EXPECT_EQ(R::tableName(), expected->tableName);
  EXPECT_EQ(table.localOnly, expected->localOnly);
  EXPECT_TRUE(vornix::testing::columnsAreCodingKeysButId(table, R::kRecordKeys));
  for (const vornix::ColumnDefinition& column : table.columns) {
    EXPECT_NE(column.name, "id");
    const auto nonText = expected->nonTextColumns.find(column.name);
    // For Color, "transparency" is found and must be real, while its other columns are not found
    // and must be text.
    const ColumnType type =
        nonText == expected->nonTextColumns.end() ? ColumnType::text : nonText->second;
    EXPECT_EQ(column.type, type) << column.name;
  }
  // Comparing for equality catches both directions: a setter that went missing and one that a row
  // does not expect.
  EXPECT_EQ(HasUpdatedAtSetter<R>, expected->changeableUpdatedAt);
  // Many records have a createdAt; only the engine choice offers it through the interface.
  EXPECT_EQ(vornix::CreatedAtProtocol<R>, R::kTypeName == "VornUserCore.UserEngine");
  EXPECT_EQ(vornix::OptionalEncodingReflectable<R>, R::kTypeName == "VornUserCore.Device");
  // The branch must be chosen at compile time, since fileKeyStrings() need not exist on a type
  // that is not FileRepresenting.
  if constexpr (vornix::FileRepresenting<R>) {
    const auto strings = R::fileKeyStrings();
    // Compared as sets, so the order in which a type lists its file keys does not matter.
    EXPECT_EQ(std::set<std::string>(strings.begin(), strings.end()), expected->fileKeyStrings);
  } else {
    EXPECT_TRUE(expected->fileKeyStrings.empty()) << "not FileRepresenting";
  }
}

TEST(UserTables, EveryRecordTypeMatchesItsRow) {
  std::set<std::string_view> seen;
  // type_identity carries the tuple type as an empty tag, so R... is deduced without constructing
  // any record. The comma fold then runs the check for each type in tuple order.
  [&]<class... R>(std::type_identity<std::tuple<R...>>) {
    (checkAgainstTable<R>(seen), ...);
  }(std::type_identity<VornUserCore::RecordTypesUser>{});
  // The reverse direction: a type without a row already failed inside the check, and here a row
  // whose type is not in the tuple fails.
  for (const Expected& row : expectedTables()) {
    EXPECT_TRUE(seen.contains(row.typeName)) << row.typeName << " is not in the user schema";
  }
}

// The table is named by the fixed name, in the definition as by tableName(), whatever the name
// rule gives.
template <class R>
void expectFixedName(std::string_view schemaLessName, std::string_view fixedName) {
  SCOPED_TRACE(R::kTypeName);
  EXPECT_EQ(R::schemaLessTableName(), schemaLessName);
  EXPECT_EQ(R::tableName(), fixedName);
  EXPECT_EQ(R::table().name, fixedName);
}

// For Faq the name rule gives "faqs" but the table is "faq", so a fixed name that was lost would
// show up here.
TEST(UserTables, FixedNamesDoNotFollowTheSchemaLessName) {
  expectFixedName<VornUserCore::Faq>("faqs", "faq");
  expectFixedName<VornUserCore::WhatIsNew>("what_is_news", "what_is_new");
  expectFixedName<VornUserCore::ErpModule>("erp_modules", "vorn_erp_core_erp_modules");
  // Nor the module rule: a fixed name does not take the schema's.
  EXPECT_FALSE(vornix::DatabaseModuleStorable<VornUserCore::ErpModule>);
}

}  // namespace
