// Test support for the tests against real SQLite and the engine core: where the core and the
// example data are, databases in either storage mode, and the record types as GoogleTest types.
//
// The core is found through VORNIX_ENGINE_CORE, which ctest sets from the CMake cache variable of
// the same name. When VORNIX_REQUIRE_ENGINE_CORE is "1" (the default build) a missing core fails
// the engine tests; otherwise they are skipped.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/record_printers.h"
#include "vornix/containers/json_container.h"
#include "vornix/records/all_record_types.h"
#include "vornix/sync/sync_database.h"

namespace vornix::testing {

// Every record type of the library as ::testing::Types.
template <class... Tuples>
struct AsTestTypes;
template <class... Records>
struct AsTestTypes<std::tuple<Records...>> {
  using type = ::testing::Types<Records...>;
};
using AllRecordTestTypes = AsTestTypes<AllRecordTypes>::type;

// The engine core's path when VORNIX_ENGINE_CORE names an existing file.
std::optional<std::string> availableEngineCore();
bool engineCoreRequired();
// What to do when the core is missing, as one message for FAIL() or GTEST_SKIP().
std::string missingEngineCoreMessage();

// Use at the start of a test (or SetUp) that needs the core: fails or skips when it is missing.
#define VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN()                       \
  do {                                                               \
    if (!::vornix::testing::availableEngineCore()) {                 \
      if (::vornix::testing::engineCoreRequired()) {                 \
        FAIL() << ::vornix::testing::missingEngineCoreMessage();     \
      }                                                              \
      GTEST_SKIP() << ::vornix::testing::missingEngineCoreMessage(); \
    }                                                                \
  } while (false)

// Records as their JSON texts, one per record, for failure messages that a person can read.
template <class R>
std::string describe(const std::vector<R>& records) {
  std::string text;
  for (const R& record : records) {
    text += boost::json::serialize(encodeJson(record)) + "\n";
  }
  return text;
}

// The ids of records, in their order.
template <class R>
std::vector<std::string> idsOf(const std::vector<R>& records) {
  std::vector<std::string> ids;
  for (const R& record : records) {
    ids.push_back(record.id());
  }
  return ids;
}

// An in-memory (or file) database in the given mode; the engine mode needs the core.
std::unique_ptr<SyncDatabase> openDatabase(StorageMode mode, const std::string& path = ":memory:");

// "engineCore" or "plainTables", for parameterised test names.
std::string storageModeTestName(const ::testing::TestParamInfo<StorageMode>& info);

// The example records of a table, as the JSON objects of examples/data/<table>.json[l].
std::vector<boost::json::object> exampleObjects(const std::string& table);
// The path of a table's example file.
std::string exampleFile(const std::string& table);

// A fresh, empty folder for one test's files, removed at the end of the test.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

}  // namespace vornix::testing
