// The SQLite that the build links: the bundled amalgamation (unless the build chose the system's),
// and no other copy of SQLite in the process.
#include <gtest/gtest.h>
#include "vornix/sqlite.h"

#include <fstream>
#include <string>

namespace {

TEST(SqliteBuild, TheLinkedLibraryIsTheOneWhoseHeaderWeCompiledWith) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_GE(sqlite3_libversion_number(), 3044000) << "the engine core needs SQLite 3.44 or newer";
#ifdef VORNIX_BUNDLED_SQLITE_VERSION
  EXPECT_STREQ(sqlite3_libversion(), VORNIX_BUNDLED_SQLITE_VERSION);
#endif
}

#ifdef VORNIX_BUNDLED_SQLITE_VERSION
// A shared libsqlite3 would mean some target linked the system's SQLite beside the bundled one.
TEST(SqliteBuild, NoSharedSqliteLibraryIsLoaded) {
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.good());
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("libsqlite3"), std::string::npos) << line;
  }
}

TEST(SqliteBuild, CompiledWithTheOptionsWeChose) {
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  for (const char* option :
       {"DQS=0", "OMIT_DEPRECATED", "OMIT_SHARED_CACHE", "DEFAULT_MEMSTATUS=0"}) {
    EXPECT_EQ(sqlite3_compileoption_used(option), 1) << option;
  }
  EXPECT_EQ(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"), 0);
}
#endif

}  // namespace
