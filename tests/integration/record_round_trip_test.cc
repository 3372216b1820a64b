// Every record type written through its table and read back, in both storage modes, over the
// example data (which fills every column of every type at least once).
#include <gtest/gtest.h>

#include <set>

#include "integration/integration_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/platform/any_value.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using testing::AllRecordTestTypes;

template <class R>
std::vector<R> exampleRecords() {
  std::vector<R> records;
  for (const boost::json::object& object : testing::exampleObjects(R::table().name)) {
    records.push_back(decodeJson<R>(object));
  }
  return records;
}

template <class R>
class RecordRoundTrip : public ::testing::Test {
 protected:
  void roundTrip(StorageMode mode) {
    const std::vector<R> records = exampleRecords<R>();
    ASSERT_FALSE(records.empty());
    auto db = testing::openDatabase(mode);
    const RecordType type = recordTypeOf<R>();
    db->applySchema({&type, 1});

    writeAll(db->get(), records);
    const std::vector<R> read = readAll<R>(db->get());
    EXPECT_EQ(read, records) << testing::describe(read);

    // Writing an id again replaces the row: the attributes the new record lacks become absent.
    const R bare = decodeJson<R>(boost::json::object{{"id", records.front().id()}});
    writeAll(db->get(), std::vector<R>{bare});
    std::vector<R> expected = records;
    expected.front() = bare;
    const std::vector<R> replaced = readAll<R>(db->get());
    EXPECT_EQ(replaced, expected) << testing::describe(replaced);
  }
};
TYPED_TEST_SUITE(RecordRoundTrip, AllRecordTestTypes);

TYPED_TEST(RecordRoundTrip, ThroughTheEngineCoreViews) {
  VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
  this->roundTrip(StorageMode::engineCore);
}

TYPED_TEST(RecordRoundTrip, ThroughPlainTables) { this->roundTrip(StorageMode::plainTables); }

// The round trips above prove only the columns the examples fill.
TYPED_TEST(RecordRoundTrip, ExampleDataFillsEveryColumn) {
  using R = TypeParam;
  std::set<std::string> filled;
  for (const boost::json::object& object : testing::exampleObjects(R::table().name)) {
    for (const auto& entry : encodeJson(decodeJson<R>(object))) {
      filled.emplace(entry.key());
    }
  }
  for (const ColumnDefinition& column : R::table().columns) {
    EXPECT_TRUE(filled.contains(column.name))
        << testing::exampleFile(R::table().name) << " never fills " << column.name;
  }
}

// The text writer writes what the object encoder and compactJson write together, byte for byte,
// and the text reader reads it back.
TYPED_TEST(RecordRoundTrip, JsonTextIsTheCompactJsonOfTheEncodedObject) {
  using R = TypeParam;
  for (const R& record : exampleRecords<R>()) {
    const std::string text = encodeJsonText(record);
    EXPECT_EQ(text, VornModels::compactJson(encodeJson(record)));
    EXPECT_EQ(decodeJsonText<R>(text), record) << text;
  }
}

}  // namespace
}  // namespace vornix
