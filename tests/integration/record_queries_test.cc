// Reading one record by id and the records matching one column, and writing only into the
// table of the record's own type, in both storage modes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "integration/integration_support.h"
#include "support/record_printers.h"
#include "vornix/files/file.h"
#include "vornix/records/erp/feature_engine.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/user/language.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using VornErpCore::FeatureEngine;
using VornErpCore::Project;
using VornUserCore::File;
using VornUserCore::Language;
using testing::idsOf;

// Gives each test a new in-memory database with tables for four record types. Only the project
// table has rows at the start; tests that need files, languages or engines write their own.
class RecordQueries : public ::testing::TestWithParam<StorageMode> {
 protected:
  void SetUp() override {
    if (GetParam() == StorageMode::engineCore) {
      // The macro returns from SetUp when the core is missing, leaving db_ null. GoogleTest does
      // not run the test body after a fatal failure or a skip in SetUp, so db() is not reached
      // then.
      VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    }
    db_ = testing::openDatabase(GetParam());
    // The tables must exist before writeAll can insert the projects.
    db_->applySchema(types_);
    writeAll(db_->get(), projects_);
  }

  sqlite3* db() const { return db_->get(); }

  const std::vector<RecordType> types_ = {recordTypeOf<Project>(), recordTypeOf<File>(),
                                          recordTypeOf<Language>(), recordTypeOf<FeatureEngine>()};
  // The tests count on these exact values: two children of root, one grandchild, and isTopLevel
  // left unset on p2 and p3 so that a search for false has absent values to pass over.
  const std::vector<Project> projects_ = {
      Project({.id = "root", .name = "Home", .isTopLevel = true}),
      Project({.id = "p1", .name = "Garden", .parentId = "root", .isTopLevel = false}),
      Project({.id = "p2", .name = "Shed", .parentId = "root"}),
      Project({.id = "p3", .name = "Roses", .parentId = "p1"}),
  };
  std::unique_ptr<SyncDatabase> db_;
};

TEST_P(RecordQueries, FindGivesTheRecordWithTheIdOrNothing) {
  // find returns an optional, so a missing record fails this comparison instead of being
  // dereferenced.
  EXPECT_EQ(find<Project>(db(), "p1"), projects_[1]);
  // Pasted into the SQL text, the quote would end the string and the OR would hold for every row,
  // so a record would come back.
  EXPECT_EQ(find<Project>(db(), "nope"), std::nullopt);
  // The id is a bound value, never SQL.
  EXPECT_EQ(find<Project>(db(), "p1' OR '1'='1"), std::nullopt);
  EXPECT_EQ(find<File>(db(), "p1"), std::nullopt) << "another type's table";
}

// Steps of full table scans in the statements that read rows (not the schema look-ups) while
// `read` runs.
int fullScanSteps(sqlite3* db, const std::function<void()>& read) {
  int steps = 0;
  // SQLite takes a plain function pointer here, so the lambda captures nothing and reaches the
  // counter through the context argument. For a profile event the third argument is the statement
  // that has just finished.
  const auto profile = [](unsigned, void* context, void* statement, void*) -> int {
    auto* s = static_cast<sqlite3_stmt*>(statement);
    // Statements that mention sqlite_master are left out, because their own scans would otherwise
    // add to the count.
    if (std::string_view(sqlite3_sql(s)).find("sqlite_master") == std::string_view::npos) {
      *static_cast<int*>(context) += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    }
    return 0;
  };
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, profile, &steps);
  read();
  // The callback holds the address of a local variable, so it must be removed before this function
  // returns.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return steps;
}

TEST_P(RecordQueries, FindLooksTheIdUpThroughAnIndexReadWhereScans) {
  writeAll(db(), std::vector<File>{File({.id = "f1"}), File({.id = "f2"})});  // a synced table
  // Zero steps means that SQLite went to the row through an index. The inner EXPECT_TRUE makes
  // sure the record was really found, as a read that did nothing would also count zero.
  EXPECT_EQ(fullScanSteps(db(), [&] { EXPECT_TRUE(find<Project>(db(), "p3")); }), 0);
  EXPECT_EQ(fullScanSteps(db(), [&] { EXPECT_TRUE(find<File>(db(), "f2")); }), 0);
  // The parentId search has to scan, which also shows that the counter works and that the zeros
  // above mean something.
  EXPECT_GT(fullScanSteps(db(), [&] {
              readWhere<Project>(db(), Project::CodingKeys::parentId, "root");
            }),
            0);
}

TEST_P(RecordQueries, ReadWhereGivesTheMatchingRecordsInIdOrder) {
  writeAll(db(), std::vector<Language>{
                     Language({.id = "ar", .isRTL = true}),
                     Language({.id = "en", .isRTL = false}),
                     Language({.id = "he", .isRTL = true}),
                     Language({.id = "xx"}),
                 });
  // The large size is 2^53 + 1. Bound as a double it would round to 9007199254740992 and miss f2.
  writeAll(db(), std::vector<File>{File({.id = "f1", .fileSize = 12}),
                                   File({.id = "f2", .fileSize = 9'007'199'254'740'993})});
  // Both prices have exact binary forms, so testing reals for equality is reliable here.
  writeAll(db(), std::vector<FeatureEngine>{FeatureEngine({.id = "e1", .price = 0.25}),
                                            FeatureEngine({.id = "e2", .price = 2.0})});
  using ProjectKeys = Project::CodingKeys;
  // root has no parent and p3 hangs under p1, which leaves p1 and p2.
  EXPECT_EQ(idsOf(readWhere<Project>(db(), ProjectKeys::parentId, "root")),
            (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(idsOf(readWhere<Project>(db(), ProjectKeys::parentId, "nobody")),
            std::vector<std::string>{});
  // Booleans in an integer column and in a text column; absent values never match.
  EXPECT_EQ(idsOf(readWhere<Project>(db(), ProjectKeys::isTopLevel, false)),
            std::vector<std::string>{"p1"});
  EXPECT_EQ(idsOf(readWhere<Language>(db(), Language::CodingKeys::isRTL, true)),
            (std::vector<std::string>{"ar", "he"}));
  // xx has no isRTL value, so it appears neither here nor in the search for true.
  EXPECT_EQ(idsOf(readWhere<Language>(db(), Language::CodingKeys::isRTL, false)),
            std::vector<std::string>{"en"});
  // Integers beyond a double's precision compare exactly; reals and integers in a real column.
  EXPECT_EQ(idsOf(readWhere<File>(db(), File::CodingKeys::fileSize, 9'007'199'254'740'993)),
            std::vector<std::string>{"f2"});
  EXPECT_EQ(idsOf(readWhere<FeatureEngine>(db(), FeatureEngine::CodingKeys::price, 0.25)),
            std::vector<std::string>{"e1"});
  // The integer 2 has to match the stored real 2.0.
  EXPECT_EQ(idsOf(readWhere<FeatureEngine>(db(), FeatureEngine::CodingKeys::price, 2)),
            std::vector<std::string>{"e2"});
}

TEST_P(RecordQueries, ReadWhereRefusesAValueThatDoesNotFitTheAttribute) {
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* message;
  };
  // Text is not converted, so "12" is refused even though it looks like a number. A real is
  // refused for an integer column, while the reverse, an integer for a real column, is accepted in
  // the test above.
  const Case kCases[] = {
      {"integer for text", [&] { readWhere<Project>(db(), Project::CodingKeys::name, 3); },
       R"(VornErpCore.Project, key "name": it holds text, which cannot compare with an integer)"},
      {"text for integer", [&] { readWhere<File>(db(), File::CodingKeys::fileSize, "12"); },
       R"(VornUserCore.File, key "file_size": it holds an integer, which cannot compare with text)"},
      {"real for integer", [&] { readWhere<File>(db(), File::CodingKeys::fileSize, 1.5); },
       R"(VornUserCore.File, key "file_size": it holds an integer, which cannot compare with a real)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      // Reached only when the read throws nothing. An exception of another type passes the catch
      // and fails the test through GoogleTest.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the two pointers.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_P(RecordQueries, RuntimeWriterRefusesARecordOfAnotherType) {
  // The record type is looked up by name at run time, so the compiler cannot match it to the
  // record, and the check has to happen in write.
  RecordWriter writer(db(), *allRecordTypes().find("VornUserCore.File"));
  try {
    writer.write(projects_[0]);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 R"(cannot write a VornErpCore.Project into table "files", which holds )"
                 "VornUserCore.File");
  }
  // The refused write must leave no row behind, and the same writer must still accept a record of
  // its own type afterwards.
  EXPECT_TRUE(readAll<File>(db()).empty());
  writer.write(File({.id = "f1"}));
  EXPECT_EQ(readAll<File>(db()), std::vector<File>{File({.id = "f1"})});
}

// Runs every TEST_P above once per mode. A new StorageMode needs an entry here and its own name in
// storageModeTestName, which calls everything but engineCore "plainTables", and GoogleTest
// requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(BothModes, RecordQueries,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

// Plain tables keep what raw SQL wrote, so a bad row shows that find and readWhere decode as
// strictly as readAll.
TEST(RecordQueriesPlain, BadRowsFailAsInReadAll) {
  auto db = testing::openDatabase(StorageMode::plainTables);
  const RecordType type = recordTypeOf<File>();
  // A pointer and a length pass the single type as a list of one.
  db->applySchema({&type, 1});
  // SQLite keeps 'big' as text in the column although the record holds an integer there.
  executeSql(db->get(),
             R"(INSERT INTO "files"("id", "file_size", "extension") VALUES ('f1', 'big', 'pdf'))");
  const auto expectTypeMismatch = [](const std::function<void()>& read) {
    try {
      read();
      ADD_FAILURE() << "no error";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), DecodingErrorKind::typeMismatch);
      EXPECT_EQ(error.recordType(), "VornUserCore.File");
      EXPECT_EQ(error.key(), "file_size");
    }
  };
  expectTypeMismatch([&] { readAll<File>(db->get()); });
  expectTypeMismatch([&] { find<File>(db->get(), "f1"); });
  // Filters on the valid extension so that the row matches and decoding then meets the bad
  // file_size.
  expectTypeMismatch([&] { readWhere<File>(db->get(), File::CodingKeys::extension, "pdf"); });
}

}  // namespace
}  // namespace vornix
