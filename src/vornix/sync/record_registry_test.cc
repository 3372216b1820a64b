/*
 * Checks how a RecordRegistry orders its entries, finds them by name, refuses duplicates and
 * transcodes JSON through a type picked at run time. Most tests share one small registry built
 * from sample schemas: they look a RecordType up by name, then pass a JSON object through its
 * transcode into a second object. The last test repeats the lookups over allRecordTypes().
 */
#include "vornix/sync/record_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "support/json_text.h"
#include "tests/schemas/all_records.h"
#include "vornix/containers/json_container.h"
#include "vornix/records/all_record_types.h"

namespace vornix {
namespace {

using ::testing::ElementsAre;
using testing::jsonObject;
using testing::jsonText;

// Built on the first call and kept until the program ends, so the RecordType pointers that find
// returns stay valid in every test.
const RecordRegistry& sampleRegistry() {
  static const RecordRegistry registry = RecordRegistry::of<VornSample::RecordTypesSchemas>();
  return registry;
}

std::vector<std::string_view> typeNames(const RecordRegistry& registry) {
  std::vector<std::string_view> names;
  for (const RecordType& type : registry.types()) {
    names.push_back(type.typeName);
  }
  return names;
}

TEST(RecordRegistryTest, OrdersEntriesByTypeNameWhateverTheSchemaOrder) {
  EXPECT_THAT(typeNames(sampleRegistry()),
              ElementsAre("VornSample.LatePage", "VornSample.StickyNote", "VornSample.Tally"));
}

TEST(RecordRegistryTest, FindsByQualifiedNameOrTableNameExactly) {
  const RecordRegistry& registry = sampleRegistry();
  struct Case {
    std::string_view name;
    const char* expected;  // nullptr: not found
  };
  // Tally shows that the table name is a key of its own: tallies_fixed does not follow from the
  // type name. A bare name or another letter case must miss.
  const Case kCases[] = {
      {"VornSample.Tally", "VornSample.Tally"},
      {"tallies_fixed", "VornSample.Tally"},
      {"vorn_sample_sticky_notes", "VornSample.StickyNote"},
      {"vorn_sample_late_page", "VornSample.LatePage"},
      {"Tally", nullptr},
      {"vornsample.tally", nullptr},
      {"TALLIES_FIXED", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RecordType* found = registry.find(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Fatal, since the next check dereferences the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->typeName, c.expected);
    }
  }
}

TEST(RecordRegistryTest, RejectsATypeListedTwice) {
  // The sample list already holds Tally, so the extra tuple repeats it. The inner parentheses keep
  // the template's comma from splitting the macro's arguments.
  EXPECT_THROW(
      (RecordRegistry::of<VornSample::RecordTypesSchemas, std::tuple<VornSample::Tally>>()),
      std::logic_error);
}

TEST(RecordRegistryTest, TranscodeWritesInCodingKeyOrderAndLeavesAbsentOut) {
  const RecordType* note = sampleRegistry().find("VornSample.StickyNote");
  ASSERT_NE(note, nullptr);
  // The keys are deliberately out of order, and "extra" is no attribute of the type: the exact
  // text expected below has the keys reordered and "extra" dropped.
  const boost::json::object input =
      jsonObject(R"({"score": 2.5, "title": "t", "id": "n1", "pinned": true, "extra": 1})");
  boost::json::object output;
  JsonObjectEncoder encoder(output);
  note->transcode(JsonObjectDecoder(input), encoder);
  EXPECT_EQ(jsonText(output), R"({"id":"n1","pinned":true,"title":"t","score":2.5E0})");
}

TEST(RecordRegistryTest, TranscodeOfABadValueThrowsAndWritesNothing) {
  const RecordType* tally = sampleRegistry().find("tallies_fixed");
  ASSERT_NE(tally, nullptr);
  // The id is valid and only the count is bad, so the empty output checked at the end shows that
  // not even the good attribute was written.
  const boost::json::object input = jsonObject(R"({"id": "t1", "count": "three"})");
  boost::json::object output;
  JsonObjectEncoder encoder(output);
  try {
    tally->transcode(JsonObjectDecoder(input), encoder);
    FAIL() << "expected a decoding error";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.recordType(), "VornSample.Tally");
    EXPECT_EQ(e.key(), "count");
    EXPECT_EQ(e.kind(), DecodingErrorKind::typeMismatch);
  }
  EXPECT_TRUE(output.empty());
}

TEST(RecordRegistryTest, IdKeyIsTheCodingKeyId) {
  for (const RecordType& type : sampleRegistry().types()) {
    SCOPED_TRACE(type.typeName);
    EXPECT_EQ(type.idKey().text(), "id");
    EXPECT_EQ(type.idKey().recordType(), type.typeName);
  }
}

TEST(AllRecordTypesTest, HoldsEveryRecordTypeOfBothDomainsOnceEachFindableByBothNames) {
  const RecordRegistry& registry = allRecordTypes();
  EXPECT_EQ(registry.size(), kRecordTypeCount);
  std::set<std::string> tables;
  std::size_t erp = 0;
  for (const RecordType& type : registry.types()) {
    SCOPED_TRACE(type.typeName);
    // The set merges equal names, so its final size matches the type count only if no two types
    // share a table.
    tables.insert(type.tableName());
    erp += type.typeName.starts_with("VornErpCore.") ? 1u : 0u;
    // Compares addresses: find must return this very entry, not another one with an equal name.
    EXPECT_EQ(registry.find(type.typeName), &type);
    EXPECT_EQ(registry.find(type.tableName()), &type);
  }
  EXPECT_EQ(tables.size(), kRecordTypeCount);
  EXPECT_EQ(erp, std::tuple_size_v<VornErpCore::RecordTypesErp>);
  EXPECT_NE(registry.find("VornUserCore.File"), nullptr);
}

}  // namespace
}  // namespace vornix
