// Values that must come back exactly: each goes through `import`, a local read and `export`, in
// both storage modes and as local changes or downloaded rows; through the engine the upload queue
// holds the value a local change had, and nothing for a downloaded row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands.h"
#include "integration/integration_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/files/file.h"
#include "vornix/platform/any_value.h"
#include "vornix/records/erp/feature_engine.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

struct ExactCase {
  const char* type;  // a table name
  const char* key;
  const char* json;  // the value as the input holds it
  // What core 0.5.3 puts in the upload queue when it is not the value itself (it prints some
  // reals with 16 significant digits); nullptr when the queue holds the value exactly.
  const char* queued = nullptr;
};

const ExactCase kCases[] = {
    {"vorn_erp_core_feature_engine", "price", "0.30000000000000004"},
    {"vorn_erp_core_feature_engine", "price", "123456789.12345679", "123456789.1234568"},
    {"vorn_erp_core_feature_engine", "price", "5e-324"},
    {"vorn_erp_core_feature_engine", "price", "9007199254740992.0"},  // 2^53 as a real
    {"vorn_erp_core_feature_engine", "price", "1.7976931348623157e308"},
    {"vorn_erp_core_feature_engine", "price", "-2.2250738585072014e-308"},
    {"files", "file_size", "9223372036854775807"},
    {"files", "file_size", "-9223372036854775808"},
    {"files", "file_size", "9007199254740993"},
    {"files", "original_filename", R"("a\u0000b")"},
    {"files", "original_filename", R"("\u0000")"},
    {"files", "original_filename", R"("😀 👍🏽 👨‍👩‍👧")"},
    {"files", "original_filename", R"("e\u0301 and \u00e9")"},  // decomposed stays decomposed
    {"files", "original_filename", R"("\"quoted\" \\ \t\n")"},
    {"files", "created_at", R"("2024-05-01T12:34:56.123456Z")"},
    {"files", "created_at", R"("2024-05-01T12:34:56Z")"},
    {"files", "created_at", R"("2024-05-01 12:34:56.123Z")"},
    {"files", "created_at", R"("2024-05-01 12:34:56")"},
    {"files", "created_at", R"("2024-05-01T14:34:56.5+02:00")"},
    {"files", "created_at", R"("2024-05-01T14:34:56+0200")"},
    {"files", "created_at", R"("2024-05-01 10:34:56-02")"},
    {"files", "created_at", R"("0001-01-01T00:00:00Z")"},
    {"files", "created_at", R"("9999-12-31T23:59:59.999999Z")"},
    {"vorn_erp_core_feature_engine", "isAI", "true"},
    {"vorn_erp_core_feature_engine", "is_active", "false"},
};

struct ExactMode {
  StorageMode mode;
  cli::ImportAs as;
  const char* name;
};

class ExactValues : public ::testing::TestWithParam<ExactMode> {
 protected:
  void SetUp() override {
    if (GetParam().mode == StorageMode::engineCore) {
      VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
      database_.engineCore = testing::availableEngineCore();
    }
    database_.path = folder_.path("local.db");
    std::istringstream none;
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{none, out, err};
    ASSERT_EQ(cli::initCommand(database_, GetParam().mode == StorageMode::plainTables, streams), 0)
        << err.str();
  }

  // Runs a command of the tool in-process; gives its standard output, failing on an error.
  template <class Command>
  std::string run(Command command, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err};
    EXPECT_EQ(command(streams), 0) << err.str();
    return out.str();
  }

  // The data of the newest upload-queue entry.
  boost::json::object lastQueued() {
    SqliteDatabase raw(database_.path, SQLITE_OPEN_READONLY);
    SqliteStatement entry(raw, "SELECT \"data\" FROM \"ps_crud\" ORDER BY \"id\" DESC LIMIT 1");
    if (!entry.step()) {
      return {};
    }
    return parseJson(reinterpret_cast<const char*>(sqlite3_column_text(entry.get(), 0)))
        .as_object()
        .at("data")
        .as_object();
  }

  testing::TemporaryFolder folder_;
  cli::DatabaseArguments database_;
};

INSTANTIATE_TEST_SUITE_P(
    BothModes, ExactValues,
    ::testing::Values(ExactMode{StorageMode::engineCore, cli::ImportAs::localChanges, "Engine"},
                      ExactMode{StorageMode::engineCore, cli::ImportAs::downloaded,
                                "EngineDownloaded"},
                      ExactMode{StorageMode::plainTables, cli::ImportAs::localChanges, "Plain"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(ExactValues, ImportLocalReadAndExportGiveBackEveryValue) {
  int row = 0;
  for (const ExactCase& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.json);
    const RecordType& type = *allRecordTypes().find(c.type);
    const std::string id = "x" + std::to_string(++row);
    const std::string line = "{\"id\":\"" + id + "\",\"" + c.key + "\":" + c.json + "}";
    const boost::json::object input = parseJson(line).as_object();
    // The record as decoding the input gives it, written back as JSON.
    boost::json::object expected;
    JsonObjectEncoder encoder(expected);
    type.transcode(JsonObjectDecoder(input), encoder);
    ASSERT_EQ(expected.size(), 2u);

    run(
        [&](cli::Streams& s) {
          return cli::importCommand(database_, c.type, "-", s, GetParam().as);
        },
        line);

    // A local read: the row decodes to the same record.
    SyncDatabase db(database_.path, {.engineCore = database_.engineCore, .create = false});
    std::optional<boost::json::object> read;
    forEachRow(db.get(), type.table(),
               RowFilter{"\"id\" = ?1",
                         [&](sqlite3_stmt* statement) {
                           sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                         }},
               [&](const KeyedDecodingContainer& stored) {
                 read.emplace();
                 JsonObjectEncoder back(*read);
                 type.transcode(stored, back);
               });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);

    const std::string exported =
        run([&](cli::Streams& s) { return cli::exportCommand(database_, c.type, s); });
    EXPECT_THAT(exported, ::testing::HasSubstr(VornModels::compactJson(expected) + "\n"));

    if (GetParam().mode == StorageMode::engineCore && GetParam().as == cli::ImportAs::downloaded) {
      EXPECT_EQ(lastQueued(), boost::json::object{});
    } else if (GetParam().mode == StorageMode::engineCore) {
      const boost::json::value& value = expected.at(c.key);
      // The row encoder binds booleans as 0/1, and the queue keeps what was bound.
      const boost::json::value bound =
          value.is_bool() ? boost::json::value(value.get_bool() ? 1 : 0) : value;
      const boost::json::object queued = lastQueued();
      ASSERT_TRUE(queued.contains(c.key)) << boost::json::serialize(queued);
      if (c.queued == nullptr) {
        EXPECT_EQ(queued.at(c.key), bound);
      } else {
        // A known limit of the engine: its queue prints this real with fewer digits.
        EXPECT_EQ(queued.at(c.key), parseJson(c.queued));
      }
    }
  }
}

}  // namespace
}  // namespace vornix
