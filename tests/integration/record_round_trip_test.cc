// Every record type written through its table and read back, in both storage modes, over the
// example data (which fills every column of every type at least once).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "integration/integration_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"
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
// and the text reader reads it back; an array of them is those texts between brackets.
TYPED_TEST(RecordRoundTrip, JsonTextIsTheCompactJsonOfTheEncodedObject) {
  using R = TypeParam;
  const std::vector<R> records = exampleRecords<R>();
  std::string elements;
  for (const R& record : records) {
    const std::string text = encodeJsonText(record);
    EXPECT_EQ(text, VornModels::compactJson(encodeJson(record)));
    EXPECT_EQ(decodeJsonText<R>(text), record) << text;
    elements += (elements.empty() ? "" : ",") + text;
  }
  const std::string array = encodeJsonArrayText(records);
  EXPECT_EQ(array, "[" + elements + "]");
  EXPECT_EQ(decodeJsonArray<R>(array), records);
}

// Texts are written and read sixteen bytes at a time, with the last sixteen overlapping: every
// length around those blocks, with a character to escape, a non-ASCII one or a byte that is no
// UTF-8 at each place, must be written as compactJson writes it (or refused, naming the key) and
// read back as itself. Long texts cross the room the writer keeps ahead.
TEST(JsonTextBlocks, EveryLengthWithASpecialCharacterAnywhere) {
  using VornUserCore::File;
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f",
                                             "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3"};
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 49; ++length) {
    lengths.push_back(length);
  }
  lengths.insert(lengths.end(), {1023, 1024, 1025, 5000});
  for (const std::size_t length : lengths) {
    for (const std::string& special : specials) {
      for (std::size_t at = 0; at <= length; at += length > 64 ? length / 4 : 1) {
        std::string name(length, 'a');
        name.insert(at, special);
        const File file({.id = "f", .originalFilename = name, .mimeType = "text/plain"});
        const bool utf8 = special != "\xff" && special != "\xc3";
        std::string out = "[";
        try {
          appendJsonText(out, file);
          ASSERT_TRUE(utf8) << "wrote text that is not UTF-8, length " << length << " at " << at;
        } catch (const EncodingError& error) {
          ASSERT_FALSE(utf8) << error.what();
          EXPECT_EQ(error.key(), "original_filename");
          EXPECT_EQ(out, "[");
          continue;
        }
        ASSERT_EQ(out, "[" + VornModels::compactJson(encodeJson(file)))
            << "length " << length << " at " << at;
        ASSERT_EQ(decodeJsonText<File>(out.substr(1)), file) << out;
      }
    }
  }
}

}  // namespace
}  // namespace vornix
