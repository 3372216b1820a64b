#include "vornix/sync/engine_core.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_transaction.h"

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
  SqliteTransaction transaction(db);
  queryText(db, "SELECT powersync_init()");
  transaction.commit();
}

// Something of this library's own, to ask the loader where its code was loaded from.
constexpr char kAnchor = 0;

// The file that holds this code: the shared library, or (linked statically) the program, whose
// entry in the loader's list is the first and carries no usable name.
std::optional<std::filesystem::path> ourModule() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return std::nullopt;
  }
  std::error_code error;
  std::filesystem::path path = map->l_prev == nullptr || map->l_name == nullptr ||
                                       *map->l_name == '\0'
                                   ? std::filesystem::read_symlink("/proc/self/exe", error)
                                   : std::filesystem::path(map->l_name);
  if (error || path.empty()) {
    return std::nullopt;
  }
  // Through symbolic links (a package manager's bin/ links) to the installed file itself.
  std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  return error ? path : real;
}

}  // namespace

std::optional<std::string> engineCoreFromEnvironment() {
  const char* value = std::getenv(std::string(kEngineCoreVariable).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string_view engineCoreSourceName(EngineCoreSource source) noexcept {
  switch (source) {
    case EngineCoreSource::option: return "from --engine-core";
    case EngineCoreSource::environment: return "from VORNIX_ENGINE_CORE";
    case EngineCoreSource::installed: return "installed with the tool";
    case EngineCoreSource::build: return "fetched by the build";
  }
  return "unknown";
}

std::optional<FoundEngineCore> findEngineCore(const EngineCoreCandidates& candidates) {
  if (candidates.option) {
    return FoundEngineCore{*candidates.option, EngineCoreSource::option};
  }
  if (candidates.environment) {
    return FoundEngineCore{*candidates.environment, EngineCoreSource::environment};
  }
  std::error_code error;
  for (const std::string& path : candidates.installed) {
    if (std::filesystem::is_regular_file(path, error)) {
      return FoundEngineCore{path, EngineCoreSource::installed};
    }
  }
  if (candidates.build && std::filesystem::is_regular_file(*candidates.build, error)) {
    return FoundEngineCore{*candidates.build, EngineCoreSource::build};
  }
  return std::nullopt;
}

EngineCoreCandidates engineCoreCandidates(std::optional<std::string> option) {
  EngineCoreCandidates candidates;
  if (option && !option->empty()) {
    candidates.option = std::move(option);
  }
  candidates.environment = engineCoreFromEnvironment();
  if (const std::optional<std::filesystem::path> module = ourModule()) {
    const std::filesystem::path folder = module->parent_path();
    for (const char* relative : {VORNIX_INSTALLED_CORE_FROM_LIB, VORNIX_INSTALLED_CORE_FROM_BIN}) {
      candidates.installed.push_back((folder / relative).lexically_normal().string());
    }
  }
  if (const std::string_view build = VORNIX_BUILD_ENGINE_CORE; !build.empty()) {
    candidates.build = std::string(build);
  }
  return candidates;
}

std::optional<FoundEngineCore> defaultEngineCore(std::optional<std::string> option) {
  return findEngineCore(engineCoreCandidates(std::move(option)));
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
