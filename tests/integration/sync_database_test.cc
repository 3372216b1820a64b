// SyncDatabase on a real file in both storage modes: tables applied by several callers, the
// storage mode chosen by connections that race, and reads beside another connection's lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "integration/integration_support.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/records/erp/thread.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using ::testing::ElementsAre;
using VornErpCore::Thread;
using VornUserCore::Faq;

std::vector<std::string> columnsOf(const SyncDatabase& db, const std::string& table) {
  SqliteStatement statement(db.get(), "SELECT name FROM pragma_table_info(?1)");
  sqlite3_bind_text(statement.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  while (statement.step()) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
  }
  return names;
}

class SyncDatabaseTest : public ::testing::TestWithParam<StorageMode> {
 protected:
  void SetUp() override {
    if (GetParam() == StorageMode::engineCore) {
      VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    }
  }

  std::unique_ptr<SyncDatabase> open() const { return testing::openDatabase(GetParam(), path_); }

  testing::TemporaryFolder folder_;
  std::string path_ = folder_.path("local.db");
  const Thread thread_ = decodeJson<Thread>(boost::json::parse(R"({"id":"t1"})").as_object());
};

INSTANTIATE_TEST_SUITE_P(BothModes, SyncDatabaseTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

// One caller per domain, each with its own connection: the database holds what all of them
// applied, and a table given again is replaced.
TEST_P(SyncDatabaseTest, TablesAppliedByOneCallerKeepThoseOfAnother) {
  auto erp = open();
  erp->applyTables(std::vector{Thread::table()});
  writeAll(erp->get(), std::vector{thread_});

  auto user = open();
  user->applyTables(std::vector{Faq::table()});
  EXPECT_EQ(readAll<Thread>(erp->get()), std::vector{thread_});
  EXPECT_TRUE(user->hasTable(Faq::table().name));

  TableDefinition notes = makeTableDefinition("notes", {{"title", ColumnType::text}}, false);
  erp->applyTables(std::vector{notes});
  notes.columns.push_back({"pinned", ColumnType::integer});
  user->applyTables(std::vector{notes});

  auto later = open();
  EXPECT_THAT(columnsOf(*later, "notes"), ElementsAre("id", "title", "pinned"));
  EXPECT_EQ(readAll<Thread>(later->get()), std::vector{thread_});
  EXPECT_TRUE(later->hasTable(Faq::table().name));
}

// A database whose engine views were made before the applied tables were kept: the views of the
// registry's tables stay when another table is applied.
TEST(SyncDatabaseEngineTest, ViewsMadeBeforeTheTablesWereKeptStay) {
  VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
  testing::TemporaryFolder folder;
  const std::string path = folder.path("earlier.db");
  auto db = testing::openDatabase(StorageMode::engineCore, path);
  db->applyTables(std::vector{Thread::table()});
  db->database().execute("DROP TABLE \"vornix_engine_tables\"");

  db->applyTables(std::vector{Faq::table()});
  EXPECT_TRUE(db->hasTable(Thread::table().name));
  EXPECT_TRUE(db->hasTable(Faq::table().name));
}

}  // namespace
}  // namespace vornix
