#include "vornix/sync/engine_core.h"

#include <cstdlib>
#include <filesystem>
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

}  // namespace

std::optional<std::string> engineCoreFromEnvironment() {
  const char* value = std::getenv(std::string(kEngineCoreVariable).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string loadEngineCore(sqlite3* db, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw EngineCoreError("engine core " + path + ": no such file");
  }
  // A name without a '/' would make the loader search the library path instead of the folder.
  const std::string absolute = std::filesystem::absolute(path, error).string();
  {
    ExtensionLoading loading(db);
    char* message = nullptr;
    if (sqlite3_load_extension(db, absolute.c_str(), kEntryPoint, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "cannot load";
      sqlite3_free(message);
      throw EngineCoreError("engine core " + path + ": " + text);
    }
  }
  try {
    queryText(db, "SELECT powersync_init()");
    return queryText(db, "SELECT powersync_rs_version()");
  } catch (const SqliteError& e) {
    throw EngineCoreError("engine core " + path + ": " + e.what());
  }
}

bool hasEngineState(sqlite3* db) {
  SqliteStatement statement(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ps_migration'");
  return statement.step();
}

}  // namespace vornix
