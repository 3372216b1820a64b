#include "vornix/sync/engine_core.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "vornix/containers/sqlite_handle.h"

namespace vornix {
namespace {

constexpr const char* kEntryPoint = "sqlite3_powersync_init";

// Runs a query that gives one text value.
std::string queryText(sqlite3* db, std::string_view sql) {
  SqliteStatement statement(db, sql);
  if (!statement.step()) {
    return {};
  }
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Turns extension loading through the C API on for the lifetime of this guard.
class ExtensionLoading {
 public:
  explicit ExtensionLoading(sqlite3* db) : db_(db) { set(1); }
  ~ExtensionLoading() { set(0); }
  ExtensionLoading(const ExtensionLoading&) = delete;
  ExtensionLoading& operator=(const ExtensionLoading&) = delete;

 private:
  void set(int on) noexcept {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, on, nullptr);
  }
  sqlite3* db_;
};

// Loads the extension library into `db`; registers the core's functions, writes nothing.
void loadExtension(sqlite3* db, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw EngineCoreError("engine core " + path + ": no such file");
  }
  // A name without a '/' would make the loader search the library path instead of the folder.
  const std::string absolute = std::filesystem::absolute(path, error).string();
  // SQLite retries a failed name with ".so" appended and reports that retry; the loader's own
  // message about the file as given is the one that helps.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw EngineCoreError("engine core " + path + ": cannot load it as a library: " +
                          (reason != nullptr ? reason : "unknown reason"));
  }
  ExtensionLoading loading(db);
  char* message = nullptr;
  const int code = sqlite3_load_extension(db, absolute.c_str(), kEntryPoint, &message);
  dlclose(handle);  // SQLite holds its own reference
  if (code != SQLITE_OK) {
    std::string text = message != nullptr ? message : "cannot load";
    sqlite3_free(message);
    throw EngineCoreError("engine core " + path + ": " + text);
  }
}

// powersync_init() in a write transaction, as core 0.5.3 requires: the caller's when one is open.
void initialise(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) {
    queryText(db, "SELECT powersync_init()");
    return;
  }
  executeSql(db, "BEGIN IMMEDIATE");
  try {
    queryText(db, "SELECT powersync_init()");
    executeSql(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

std::optional<std::string> engineCoreFromEnvironment() {
  const char* value = std::getenv(std::string(kEngineCoreVariable).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

long long engineMigrationLevel(sqlite3* db) {
  if (!hasEngineState(db)) {
    return 0;
  }
  SqliteStatement statement(db, "SELECT coalesce(max(\"id\"), 0) FROM \"ps_migration\"");
  return statement.step() ? sqlite3_column_int64(statement.get(), 0) : 0;
}

long long engineCoreMigrationLevel(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, long long> levels;
  {
    const std::lock_guard lock(mutex);
    if (const auto found = levels.find(path); found != levels.end()) {
      return found->second;
    }
  }
  SqliteDatabase scratch(":memory:");
  loadExtension(scratch.get(), path);
  try {
    initialise(scratch.get());
  } catch (const SqliteError& e) {
    throw EngineCoreError("engine core " + path + ": " + e.what());
  }
  const long long level = engineMigrationLevel(scratch.get());
  const std::lock_guard lock(mutex);
  levels.emplace(path, level);
  return level;
}

std::string loadEngineCore(sqlite3* db, const std::string& path, std::string_view databaseName) {
  loadExtension(db, path);
  try {
    const long long level = engineMigrationLevel(db);
    long long ours = 0;
    if (level > 0) {
      ours = engineCoreMigrationLevel(path);
      if (level > ours) {
        throw NewerEngineDatabaseError(
            std::string(databaseName) +
            " was set up by a newer engine core: its migration level is " + std::to_string(level) +
            ", and the engine core " + path + " (" +
            queryText(db, "SELECT powersync_rs_version()") + ") leaves level " +
            std::to_string(ours) +
            " and would migrate it down. Nothing was changed; open it with the core that made it "
            "or a newer one (--engine-core PATH or " +
            std::string(kEngineCoreVariable) + ")");
      }
    }
    // A database at the core's own level has nothing to migrate: opening it writes nothing, so a
    // reader does not wait for, or fail on, another connection's write lock.
    if (level == 0 || level < ours) {
      initialise(db);
    }
    return queryText(db, "SELECT powersync_rs_version()");
  } catch (const SqliteError& e) {
    const int code = e.code() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      throw;  // the database's lock, not the core's fault
    }
    throw EngineCoreError("engine core " + path + ": " + e.what());
  }
}

bool hasEngineState(sqlite3* db) {
  SqliteStatement statement(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ps_migration'");
  return statement.step();
}

}  // namespace vornix
