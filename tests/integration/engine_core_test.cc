// The sync glue against the real engine core: the schema of all record types, the upload queue
// that local writes fill, and rows that arrive from the backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "integration/integration_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/files/file.h"
#include "vornix/records/erp/feature_engine.h"
#include "vornix/records/user/user_profile.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/engine_download.h"
#include "vornix/sync/engine_schema.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using testing::AllRecordTestTypes;

// The lookup order: a given path, then VORNIX_ENGINE_CORE, both taken as they are; then the first
// installed copy that is there, then the build's when it is there.
TEST(EngineCoreLookup, TakesTheFirstCandidateInOrderAndOnlyFilesThatAreThere) {
  testing::TemporaryFolder folder;
  const std::string lib = folder.path("lib-core.so");
  const std::string bin = folder.path("bin-core.so");
  const std::string build = folder.path("build-core.so");
  for (const std::string& path : {lib, bin, build}) {
    std::ofstream(path) << "core";
  }
  const std::string missing = folder.path("missing.so");
  using Source = EngineCoreSource;
  struct Case {
    const char* name;
    EngineCoreCandidates candidates;
    std::optional<FoundEngineCore> expected;
  };
  const std::vector<Case> cases = {
      {"option first", {"opt", "env", {lib}, build}, FoundEngineCore{"opt", Source::option}},
      {"option even when missing", {missing, "env", {lib}, build},
       FoundEngineCore{missing, Source::option}},
      {"environment next", {std::nullopt, "env", {lib}, build},
       FoundEngineCore{"env", Source::environment}},
      {"environment even when missing", {std::nullopt, missing, {lib}, build},
       FoundEngineCore{missing, Source::environment}},
      {"installed next", {std::nullopt, std::nullopt, {lib, bin}, build},
       FoundEngineCore{lib, Source::installed}},
      {"the installed copy that is there", {std::nullopt, std::nullopt, {missing, bin}, build},
       FoundEngineCore{bin, Source::installed}},
      {"the build's last", {std::nullopt, std::nullopt, {missing, missing}, build},
       FoundEngineCore{build, Source::build}},
      {"none when nothing is there", {std::nullopt, std::nullopt, {missing}, missing},
       std::nullopt},
      {"none without candidates", {}, std::nullopt},
      {"a folder is no core", {std::nullopt, std::nullopt, {folder.path("")}, std::nullopt},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findEngineCore(c.candidates), c.expected);
  }
  EXPECT_EQ(engineCoreSourceName(Source::option), "from --engine-core");
  EXPECT_EQ(engineCoreSourceName(Source::environment), "from VORNIX_ENGINE_CORE");
  EXPECT_EQ(engineCoreSourceName(Source::installed), "installed with the tool");
  EXPECT_EQ(engineCoreSourceName(Source::build), "fetched by the build");
}

// This build's own candidates: an option over the variable, an empty option as none, and the
// build's core at the path its configure fetched it to.
TEST(EngineCoreLookup, ThisBuildsCandidatesEndWithTheCoreItFetched) {
  const EngineCoreCandidates given = engineCoreCandidates("given.so");
  EXPECT_EQ(given.option, "given.so");
  EXPECT_EQ(engineCoreCandidates("").option, std::nullopt);
  EXPECT_EQ(given.environment, engineCoreFromEnvironment());
  ASSERT_TRUE(given.build.has_value());
  if (const std::optional<std::string> core = testing::availableEngineCore()) {
    EXPECT_EQ(std::filesystem::path(*given.build), std::filesystem::path(*core));
  }
  // This static test program holds the library: its folder is read as lib/ (a shared library's)
  // and as bin/ (a program's), both leading to the package's lib/vornix/.
  const std::filesystem::path folder =
      std::filesystem::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(given.installed,
            (std::vector<std::string>{(folder / "vornix/libpowersync.so").string(),
                                      (folder.parent_path() / "lib/vornix/libpowersync.so").string()}));
}

// Runs a query and gives its rows, every value as text ("NULL" for null).
std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
  SqliteStatement statement(db, sql);
  std::vector<std::vector<std::string>> rows;
  while (statement.step()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
      const unsigned char* text = sqlite3_column_text(statement.get(), column);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
  }
  return rows;
}

bool tableExists(sqlite3* db, const std::string& name) {
  return !query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'")
              .empty();
}

class EngineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    db_ = testing::openDatabase(StorageMode::engineCore);
  }

  std::unique_ptr<SyncDatabase> db_;
};

TEST_F(EngineCoreTest, ReportsTheCoreVersionPinnedForThisSqlite) {
  EXPECT_EQ(db_->engineVersion(), "0.5.3/2ba6b280");
}

// Each view: "id" first, then the definition's columns in order, each cast to its column type,
// over local-only storage exactly for the seven local-only tables.
TEST_F(EngineCoreTest, AcceptsTheSchemaOfAllRecordTypes) {
  const RecordRegistry& registry = allRecordTypes();
  ASSERT_NO_THROW(db_->applySchema(registry.types()));

  const std::set<std::string> kLocalOnly = {"vorn_erp_core_projects",
                                            "vorn_erp_core_project_users",
                                            "devices",
                                            "languages",
                                            "organizations",
                                            "themes",
                                            "user_profiles"};
  std::set<std::string> localOnly;
  for (const RecordType& type : registry.types()) {
    const TableDefinition& table = type.table();
    SCOPED_TRACE(table.name);
    const std::string view = quoteIdentifier(table.name);

    std::vector<std::vector<std::string>> expectedColumns = {{"id"}};
    for (const ColumnDefinition& column : table.columns) {
      expectedColumns.push_back({column.name});
    }
    EXPECT_EQ(query(db_->get(), "SELECT name FROM pragma_table_info('" + table.name + "')"),
              expectedColumns);

    // Whatever a column is given, the view casts it to the column's type.
    std::string columns = "\"id\"";
    std::string values = "'row-1'";
    std::string types = "typeof(\"id\")";
    std::vector<std::string> expectedTypes = {"text"};
    for (const ColumnDefinition& column : table.columns) {
      columns += ", " + quoteIdentifier(column.name);
      values += ", '1'";
      types += ", typeof(" + quoteIdentifier(column.name) + ")";
      const std::string_view name = columnTypeName(column.type);
      expectedTypes.emplace_back(name == "TEXT" ? "text" : name == "INTEGER" ? "integer" : "real");
    }
    db_->database().execute("INSERT INTO " + view + " (" + columns + ") VALUES (" + values + ")");
    EXPECT_EQ(query(db_->get(), "SELECT " + types + " FROM " + view),
              (std::vector<std::vector<std::string>>{expectedTypes}));

    const bool local = tableExists(db_->get(), "ps_data_local__" + table.name);
    EXPECT_NE(local, tableExists(db_->get(), "ps_data__" + table.name));
    if (local) {
      localOnly.insert(table.name);
    }
  }
  EXPECT_EQ(localOnly, kLocalOnly);
}

TEST_F(EngineCoreTest, ApplyingTheSchemaAgainKeepsTheRows) {
  db_->applySchema(allRecordTypes().types());
  const auto file = decodeJson<VornUserCore::File>(
      testing::exampleObjects(VornUserCore::File::table().name).front());
  writeAll(db_->get(), std::vector{file});
  db_->applySchema(allRecordTypes().types());
  EXPECT_EQ(readAll<VornUserCore::File>(db_->get()), std::vector{file});
}

// PUT data as the queue holds it: the record's JSON encoding without "id", booleans as 0/1 (the
// row encoder binds them as integers, and the engine copies the bound values).
boost::json::object expectedPutData(boost::json::object encoded) {
  encoded.erase("id");
  for (auto& entry : encoded) {
    if (entry.value().is_bool()) {
      entry.value() = entry.value().get_bool() ? 1 : 0;
    }
  }
  return encoded;
}

std::vector<boost::json::value> uploadQueue(sqlite3* db) {
  std::vector<boost::json::value> entries;
  for (const auto& row : query(db, "SELECT data FROM ps_crud ORDER BY id")) {
    entries.push_back(boost::json::parse(row.at(0)));
  }
  return entries;
}

template <class R>
class EngineUploadQueue : public EngineCoreTest {};
TYPED_TEST_SUITE(EngineUploadQueue, AllRecordTestTypes);

TYPED_TEST(EngineUploadQueue, AWriteIsQueuedAsAPutWithThePresentAttributes) {
  using R = TypeParam;
  const RecordType type = recordTypeOf<R>();
  this->db_->applySchema({&type, 1});
  std::vector<R> records;
  std::vector<boost::json::value> expected;
  for (const boost::json::object& object : testing::exampleObjects(R::table().name)) {
    records.push_back(decodeJson<R>(object));
    expected.push_back({{"op", "PUT"},
                        {"type", R::table().name},
                        {"id", records.back().id()},
                        {"data", expectedPutData(encodeJson(records.back()))}});
  }
  writeAll(this->db_->get(), records);
  if (R::table().localOnly) {
    expected.clear();  // local-only tables are never uploaded
  }
  EXPECT_EQ(uploadQueue(this->db_->get()), expected);
}

TEST_F(EngineCoreTest, WritingAnExistingIdIsQueuedAsAPatchOfTheChangedColumns) {
  using VornUserCore::File;
  const RecordType type = recordTypeOf<File>();
  db_->applySchema({&type, 1});
  writeAll(db_->get(),
           std::vector{decodeJson<File>(boost::json::parse(
               R"({"id":"f1","extension":"png","file_size":10,"mime_type":"image/png"})"))});
  writeAll(db_->get(), std::vector{decodeJson<File>(
                           boost::json::parse(R"({"id":"f1","extension":"png","file_size":11})"))});
  const std::vector<boost::json::value> queue = uploadQueue(db_->get());
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1], boost::json::parse(
                          R"({"op":"PATCH","type":"files","id":"f1",
                              "data":{"mime_type":null,"file_size":11}})"));
}

// Rows that arrive from the backend, applied as the engine applies a download (one bucket).
class BackendBucket {
 public:
  explicit BackendBucket(SyncDatabase& db) : db_(db), download_(db.get(), "b1") {}

  void put(const std::string& table, const boost::json::object& row) {
    boost::json::object data = row;
    const std::string id(data.at("id").as_string());
    data.erase("id");
    download_.put(table, id, boost::json::serialize(data));
  }
  void remove(const std::string& table, const std::string& id) { download_.remove(table, id); }

  void sync() {
    SqliteTransaction transaction(db_.database());
    download_.apply();
    transaction.commit();
  }

 private:
  SyncDatabase& db_;
  EngineDownload download_;
};

template <class R>
class EngineBackendRows : public EngineCoreTest {};
TYPED_TEST_SUITE(EngineBackendRows, AllRecordTestTypes);

// The examples hold JSON as the backend sends it (booleans, numbers, dates in the backend's text
// forms, arrays in text-or-JSON attributes).
// Local-only tables take no rows from the backend at all.
TYPED_TEST(EngineBackendRows, DecodeAsTheRecordsTheBackendSent) {
  using R = TypeParam;
  const RecordType type = recordTypeOf<R>();
  this->db_->applySchema({&type, 1});
  BackendBucket bucket(*this->db_);
  std::vector<R> expected;
  for (const boost::json::object& object : testing::exampleObjects(R::table().name)) {
    bucket.put(R::table().name, object);
    expected.push_back(decodeJson<R>(object));
  }
  bucket.sync();
  if (R::table().localOnly) {
    expected.clear();
  }
  // The engine applies a bucket's rows in an order of its own.
  std::vector<R> arrived = readAll<R>(this->db_->get());
  const auto byId = [](const R& a, const R& b) { return a.id() < b.id(); };
  std::sort(arrived.begin(), arrived.end(), byId);
  std::sort(expected.begin(), expected.end(), byId);
  EXPECT_EQ(arrived, expected) << testing::describe(arrived) << "expected\n"
                               << testing::describe(expected);
}

TEST_F(EngineCoreTest, BackendValuesArriveInTheFormsTheDecodersRead) {
  using VornUserCore::File;
  using VornUserCore::UserProfile;
  // The consent flags of a user profile are booleans in text columns. Its table is local-only, so
  // the backend never fills it; the same columns in a synced table show how such values arrive.
  TableDefinition synced = UserProfile::table();
  synced.localOnly = false;
  SqliteTransaction transaction(db_->database());
  SqliteStatement replace(db_->get(), "SELECT powersync_replace_schema(?1)");
  const std::string schema = boost::json::serialize(boost::json::object{
      {"tables", boost::json::array{engineTableJson(synced), engineTableJson(File::table()),
                                    engineTableJson(VornErpCore::FeatureEngine::table())}}});
  sqlite3_bind_text64(replace.get(), 1, schema.data(), schema.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  replace.stepDone();
  transaction.commit();

  BackendBucket bucket(*db_);
  bucket.put("user_profiles", boost::json::parse(R"({"id":"u1",
      "analytics_sharing_enabled":1.0,"performance_sharing_enabled":false,
      "personalized_ads_enabled":"true","updated_at":"2024-05-01 12:34:56.123+00"})")
                                  .as_object());
  bucket.put("files", boost::json::parse(R"({"id":"f1","file_size":9007199254740993,
      "created_at":"2024-05-01 12:34:56","updated_at":"2024-05-01T14:34:56.5+02:00"})")
                          .as_object());
  bucket.put("files", boost::json::parse(R"({"id":"f2","file_size":1})").as_object());
  // A JavaScript writer binds every number as a real: 12 is stored as 12.0, true as 1.0.
  bucket.put("files", boost::json::parse(R"({"id":"f3","file_size":12.0})").as_object());
  // An object in a text-or-JSON attribute is read from the engine's JSON of the row, so it comes
  // out as decoding the payload itself gives it: compact, members sorted.
  const boost::json::object engine = boost::json::parse(R"({"id":"e1",
      "reasoning_options":{"low":"Low","high":"High"},"input_capabilities":["text"]})")
                                         .as_object();
  bucket.put(VornErpCore::FeatureEngine::table().name, engine);
  bucket.sync();
  bucket.remove("files", "f2");
  bucket.sync();

  EXPECT_EQ(query(db_->get(),
                  "SELECT analytics_sharing_enabled, performance_sharing_enabled, "
                  "personalized_ads_enabled FROM user_profiles"),
            (std::vector<std::vector<std::string>>{{"1.0", "0", "true"}}));
  const std::vector<UserProfile> profiles = readAll<UserProfile>(db_->get());
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].analyticsSharingEnabled(), true);
  EXPECT_EQ(profiles[0].performanceSharingEnabled(), false);
  EXPECT_EQ(profiles[0].personalizedAdsEnabled(), true);
  EXPECT_EQ(profiles[0].updatedAt(), Date::parse("2024-05-01T12:34:56.123Z"));

  const std::vector<File> files = readAll<File>(db_->get());
  ASSERT_EQ(files.size(), 2u);
  const auto f3 =
      std::find_if(files.begin(), files.end(), [](const File& f) { return f.id() == "f3"; });
  ASSERT_NE(f3, files.end());
  EXPECT_EQ(f3->fileSize(), 12);
  const auto f1 =
      std::find_if(files.begin(), files.end(), [](const File& f) { return f.id() == "f1"; });
  ASSERT_NE(f1, files.end());
  EXPECT_EQ(f1->fileSize(), 9007199254740993);
  EXPECT_EQ(f1->createdAt(), Date::parse("2024-05-01T12:34:56Z"));
  EXPECT_EQ(f1->updatedAt(), Date::parse("2024-05-01T12:34:56.5Z"));

  const auto engines = readAll<VornErpCore::FeatureEngine>(db_->get());
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].reasoningOptions(), R"({"high":"High","low":"Low"})");
  EXPECT_EQ(engines[0].inputCapabilities(), R"(["text"])");
  EXPECT_EQ(engines[0], decodeJson<VornErpCore::FeatureEngine>(engine));
}

// Rows the backend sent with a wrong JSON type: the views would CAST them ("12abc" to 12, 1.5 to
// 1); reading the engine's JSON of the row makes each a decoding error naming table, row and key.
TEST_F(EngineCoreTest, AWrongJsonTypeFromTheBackendIsANamedDecodingError) {
  using VornErpCore::FeatureEngine;
  using VornUserCore::File;
  db_->applySchema(allRecordTypes().types());
  struct Case {
    std::string table;
    std::string data;
    std::string error;
  };
  const Case kCases[] = {
      {"files", R"({"file_size":"12abc"})",
       R"(VornUserCore.File, key "file_size": type mismatch: expected an integer, found text)"},
      {"files", R"({"file_size":1.5})", R"(key "file_size": type mismatch: expected an integer)"},
      {"files", R"({"file_size":9007199254740994.0})", R"(key "file_size": type mismatch)"},
      {"files", R"({"created_at":20240501})", R"(key "created_at": type mismatch)"},
      {"files", R"({"extension":7})", R"(key "extension": type mismatch: expected text)"},
      {FeatureEngine::table().name, R"({"supports_web_search":2})",
       R"(VornErpCore.FeatureEngine, key "supports_web_search": type mismatch)"},
      {FeatureEngine::table().name, R"({"supports_web_search":"yes"})",
       R"(key "supports_web_search": type mismatch)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    BackendBucket bucket(*db_);
    boost::json::object row = boost::json::parse(c.data).as_object();
    row["id"] = "r1";
    bucket.put(c.table, row);
    bucket.sync();
    const RecordType& type = *allRecordTypes().find(c.table);
    try {
      forEachRow(db_->get(), type.table(), [&](const KeyedDecodingContainer& stored) {
        boost::json::object ignored;
        JsonObjectEncoder encoder(ignored);
        type.transcode(stored, encoder);
      });
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith("table \"" + c.table + "\", row 1 (id \"r1\"): "));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
    }
    bucket.remove(c.table, "r1");
    bucket.sync();
  }
}

TEST_F(EngineCoreTest, MalformedEngineDataNamesTableAndRow) {
  using VornUserCore::File;
  db_->applySchema(allRecordTypes().types());
  BackendBucket bucket(*db_);
  bucket.put("files", boost::json::parse(R"({"id":"f1","file_size":1})").as_object());
  bucket.put("files", boost::json::parse(R"({"id":"f2","file_size":2})").as_object());
  bucket.sync();
  for (const char* data : {R"({"file_size":)", "[1,2]"}) {
    SCOPED_TRACE(data);
    SqliteStatement corrupt(db_->get(),
                            "UPDATE \"ps_data__files\" SET \"data\" = ?1 WHERE \"id\" = 'f2'");
    sqlite3_bind_text(corrupt.get(), 1, data, -1, SQLITE_TRANSIENT);
    corrupt.stepDone();
    try {
      readAll<File>(db_->get());
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), DecodingErrorKind::dataCorrupted);
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith(
                      R"(table "files", row 2 (id "f2"): VornUserCore.File: data corrupted: )"
                      R"(the engine's data of the row is not)"));
    }
  }
}

// A disk that fills up while a download is applied: SQLite rolls the transaction back, and the
// error that reaches the caller is the full disk, not a failure of the engine's cleanup after it.
TEST_F(EngineCoreTest, ADownloadOnAFullDiskFailsWithTheFullDisk) {
  testing::TemporaryFolder folder;
  auto db = testing::openDatabase(StorageMode::engineCore, folder.path("full.db"));
  db->applySchema(allRecordTypes().types());
  // A database that cannot grow past a few more pages stands in for a full disk.
  const long pages = std::stol(query(db->get(), "PRAGMA page_count").at(0).at(0));
  db->database().execute("PRAGMA max_page_count = " + std::to_string(pages + 8));
  EngineDownload download(db->get());
  for (int i = 0; i < 2000; ++i) {
    download.put("faq", "q" + std::to_string(i), R"({"question":"a question that takes room"})");
  }
  try {
    SqliteTransaction transaction(db->database());
    download.apply();
    transaction.commit();
    ADD_FAILURE() << "applied on a full disk";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr("database or disk is full"));
  }
  EXPECT_EQ(query(db->get(), "SELECT count(*) FROM \"faq\"").at(0).at(0), "0");
}

// Databases made by other cores: one of a newer core is refused before the core touches it, one
// made by core 0.3.11 (our earlier tool) is migrated up and keeps its rows.
class EngineMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN(); }

  static std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Core 0.3.11 when the build fetched it (x86-64 only).
  static std::optional<std::string> legacyCore() {
    const char* path = std::getenv("VORNIX_LEGACY_ENGINE_CORE");
    if (path == nullptr || !std::filesystem::is_regular_file(path)) {
      return std::nullopt;
    }
    return std::string(path);
  }

  // A database set up by `core` with the faq table and one row.
  std::string faqDatabase(const std::string& name, const std::string& core) const {
    const std::string path = folder_.path(name);
    SyncDatabase db(path, {.engineCore = core});
    db.applySchema(allRecordTypes().types());
    writeAll(db.get(), std::vector{faq_});
    return path;
  }

  static long long levelOf(const std::string& path) {
    SqliteDatabase raw(path, SQLITE_OPEN_READONLY);
    return engineMigrationLevel(raw.get());
  }

  const VornUserCore::Faq faq_ =
      decodeJson<VornUserCore::Faq>(boost::json::parse(R"({"id":"q1","question":"kept?"})"));
  testing::TemporaryFolder folder_;
};

TEST_F(EngineMigrationTest, ADatabaseOfANewerCoreIsRefusedUnchanged) {
  const std::string core = *testing::availableEngineCore();
  const std::string path = faqDatabase("newer.db", core);
  const long long ours = levelOf(path);
  EXPECT_EQ(ours, engineCoreMigrationLevel(core));
  {
    SqliteDatabase raw(path);
    raw.execute("INSERT INTO \"ps_migration\"(\"id\", \"down_migrations\") VALUES (99, '[]')");
  }
  const std::string before = bytesOf(path);
  try {
    SyncDatabase db(path, {.engineCore = core});
    ADD_FAILURE() << "opened a database of a newer core";
  } catch (const NewerEngineDatabaseError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(path + " was set up by a newer engine core"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("migration level is 99"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("leaves level " + std::to_string(ours)));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Nothing was changed"));
  }
  EXPECT_EQ(bytesOf(path), before);
}

TEST_F(EngineMigrationTest, ADatabaseOfCore0311IsMigratedUpWithItsRowsAndQueue) {
  const std::optional<std::string> legacy = legacyCore();
  if (!legacy) {
    GTEST_SKIP() << "core 0.3.11 is not there (VORNIX_LEGACY_ENGINE_CORE): run "
                    "scripts/fetch-engine-core.sh --legacy (x86-64 only)";
  }
  const std::string path = faqDatabase("legacy.db", *legacy);
  const long long legacyLevel = levelOf(path);
  // The views and triggers of 0.3.11 refer to its own tables, which the migration changed: the
  // schema is applied again on opening.
  SyncDatabase db(
      path, {.engineCore = *testing::availableEngineCore(), .schema = allRecordTypes().types()});
  EXPECT_TRUE(db.migrated());
  EXPECT_GT(levelOf(path), legacyLevel);
  EXPECT_EQ(readAll<VornUserCore::Faq>(db.get()), std::vector{faq_});
  EXPECT_EQ(uploadQueue(db.get()).size(), 1u);
  const auto second =
      decodeJson<VornUserCore::Faq>(boost::json::parse(R"({"id":"q2","question":"new"})"));
  writeAll(db.get(), std::vector{second});
  EXPECT_EQ(readAll<VornUserCore::Faq>(db.get()), (std::vector{faq_, second}));
}

// What our earlier tool did to an app's database: core 0.3.11 would have migrated it down.
TEST_F(EngineMigrationTest, Core0311RefusesADatabaseOfTheCurrentCoreUnchanged) {
  const std::optional<std::string> legacy = legacyCore();
  if (!legacy) {
    GTEST_SKIP() << "core 0.3.11 is not there (VORNIX_LEGACY_ENGINE_CORE)";
  }
  const std::string path = faqDatabase("current.db", *testing::availableEngineCore());
  const std::string before = bytesOf(path);
  EXPECT_THROW(SyncDatabase(path, {.engineCore = *legacy}), NewerEngineDatabaseError);
  EXPECT_EQ(bytesOf(path), before);
}

}  // namespace
}  // namespace vornix
