/*
 * Times one first sync into a new local database and checks that the expected number of rows
 * arrived. firstSync() clears old database files, opens the database, connects a client, times the
 * sync, counts the rows and cleans up again.
 */
#include "bench/first_sync.h"

#include "vornix/sqlite.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vornix/host/backend_connector.h"
#include "vornix/host/local_database.h"
#include "vornix/host/schemas.h"
#include "vornix/host/sync_client.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/sync/engine_core.h"

namespace vornix::bench {

// The environment takes precedence over the path set at build time, which counts only if that file
// exists.
std::string benchEngineCore() {
  if (std::optional<std::string> core = engineCoreFromEnvironment()) return *core;
#ifdef VORNIX_BENCH_ENGINE_CORE
  if (std::filesystem::exists(VORNIX_BENCH_ENGINE_CORE)) return VORNIX_BENCH_ENGINE_CORE;
#endif
  return {};
}

void removeDatabase(const std::string& path) {
  // SQLite's side files must go too, since a leftover log could be applied to a new database at
  // the same path. Files that don't exist are not an error.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + suffix);
  }
}

namespace {

// A failing query gives 0, which firstSync() then reports as a row mismatch.
std::size_t countFiles(LocalDatabase& db) {
  std::size_t rows = 0;
  db.read([&](sqlite3* connection) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT count(*) FROM files", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
  });
  return rows;
}

}  // namespace

double firstSync(const SyncTarget& target, SyncWireFormat format, const std::string& path,
                 const std::string& core, std::size_t expectedRows,
                 std::shared_ptr<HttpTransport> transport) {
  removeDatabase(path);
  LocalDatabaseOptions databaseOptions;
  databaseOptions.engineCore = core;
  std::shared_ptr<LocalDatabase> db = LocalDatabase::open(path, databaseOptions);
  auto sync = std::make_shared<SyncClient>(db);
  syncWait(sync->connect(VornSchema::user().tables()));
  auto connector = std::make_shared<RecordingConnector>(SyncCredentials{
      .endpoint = target.endpoint, .token = target.token, .expiresAt = std::nullopt});
  SyncOptions options;
  options.wireFormat = format;
  options.transport = std::move(transport);

  // Opening the database and applying the schema stay outside the measured time; disconnecting is
  // inside it.
  const auto start = std::chrono::steady_clock::now();
  sync->connect(connector, options);
  syncWait(sync->waitForFirstSync());
  sync->disconnect();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const std::size_t rows = countFiles(*db);
  // The client shares ownership of the database, so it is released first, and both before the
  // files are deleted.
  sync.reset();
  db.reset();
  removeDatabase(path);
  // Checked after the cleanup, so a mismatch leaves no database files behind.
  if (rows != expectedRows) {
    throw std::runtime_error("first sync gave " + std::to_string(rows) + " rows of files, not " +
                             std::to_string(expectedRows));
  }
  return elapsed.count();
}

}  // namespace vornix::bench
