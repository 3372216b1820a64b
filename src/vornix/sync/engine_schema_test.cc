/*
 * Checks the schema JSON at two levels: the exact text for a registry of sample record types, and
 * single members of one hand-made table whose settings differ from the defaults. The first pins
 * order and spelling, the second the mapping of each optional setting.
 */
#include "vornix/sync/engine_schema.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/schemas/all_records.h"

namespace vornix {
namespace {

// Compares the whole serialized text, so a change in the order of tables, members or columns fails
// here even when the JSON would mean the same. Adding a member to engineTableJson or a record to
// the sample schema means updating this text too.
TEST(EngineSchemaTest, WritesEachTableWithItsColumnsInCodingKeyOrderAndFlags) {
  const RecordRegistry registry = RecordRegistry::of<VornSample::RecordTypesSchemas>();
  const std::string json = engineSchemaJson(registry.types());
  // The registry's order (by type name), the engine's field order, columns in key order.
  EXPECT_EQ(json, R"({"tables":[)"
                  R"({"name":"vorn_sample_late_page","view_name":null,"local_only":false,)"
                  R"("insert_only":false,"columns":[{"name":"updated_at","type":"TEXT"}],)"
                  R"("indexes":[],"include_metadata":false,"include_old":false,)"
                  R"("include_old_only_when_changed":false,"ignore_empty_update":false},)"
                  R"({"name":"vorn_sample_sticky_notes","view_name":null,"local_only":true,)"
                  R"("insert_only":false,"columns":[{"name":"pinned","type":"TEXT"},)"
                  R"({"name":"title","type":"TEXT"},{"name":"score","type":"REAL"},)"
                  R"({"name":"options","type":"TEXT"},{"name":"updated_at","type":"TEXT"}],)"
                  R"("indexes":[],"include_metadata":false,"include_old":false,)"
                  R"("include_old_only_when_changed":false,"ignore_empty_update":false},)"
                  R"({"name":"tallies_fixed","view_name":null,"local_only":false,)"
                  R"("insert_only":false,"columns":[{"name":"count","type":"INTEGER"},)"
                  R"({"name":"table_name","type":"TEXT"},{"name":"created_at","type":"TEXT"},)"
                  R"({"name":"updated_at","type":"TEXT"},{"name":"isAI","type":"INTEGER"}],)"
                  R"("indexes":[],"include_metadata":false,"include_old":false,)"
                  R"("include_old_only_when_changed":false,"ignore_empty_update":false}]})");
}

// The library's own tables set none of these, but a definition that does must not lose them.
TEST(EngineSchemaTest, CarriesEveryFlagOfADefinition) {
  // Two columns of different types, so that the index check below can tell a type found by name
  // from one taken by position.
  TableDefinition table = makeTableDefinition(
      "notes", {{"title", ColumnType::text}, {"rank", ColumnType::integer}}, false);
  table.insertOnly = true;
  table.viewNameOverride = "notes_view";
  table.trackMetadata = true;
  table.ignoreEmptyUpdates = true;
  // The index lists rank before title, the reverse of the table's columns, and mixes a descending
  // with an ascending column. The expected JSON must keep the index's order and still pair rank
  // with INTEGER and title with TEXT.
  table.indexes = {{"by_rank", {{"rank", false}, {"title", true}}}};
  // A filter of one column together with onlyWhenChanged: include_old becomes a list and the
  // second flag true.
  table.trackPreviousValues = TrackPreviousValuesOptions{{{"title"}}, true};

  // Members are read from the object by name, so this test does not depend on their order.
  const boost::json::object json = engineTableJson(table);
  EXPECT_EQ(json.at("view_name"), "notes_view");
  EXPECT_EQ(json.at("insert_only"), true);
  EXPECT_EQ(json.at("include_metadata"), true);
  EXPECT_EQ(json.at("ignore_empty_update"), true);
  EXPECT_EQ(json.at("include_old"), boost::json::parse(R"(["title"])"));
  EXPECT_EQ(json.at("include_old_only_when_changed"), true);
  EXPECT_EQ(json.at("indexes"), boost::json::parse(R"([{"name":"by_rank","columns":[
      {"name":"rank","ascending":false,"type":"INTEGER"},
      {"name":"title","ascending":true,"type":"TEXT"}]}])"));

  // Same table, now tracking without a filter: include_old must switch from a list to plain true,
  // and onlyWhenChanged must follow its own value instead of the mere presence of the options.
  table.trackPreviousValues = TrackPreviousValuesOptions{std::nullopt, false};
  EXPECT_EQ(engineTableJson(table).at("include_old"), true);
  EXPECT_EQ(engineTableJson(table).at("include_old_only_when_changed"), false);
}

}  // namespace
}  // namespace vornix
