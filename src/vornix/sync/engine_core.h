// Loading the sync engine's SQLite core into a database connection. The core is a SQLite
// extension library (the one that the npm package @powersync/node 1.1.0 ships as
// lib/libpowersync_<arch>.linux.so, core version 0.5.3); once loaded and initialised it turns a
// schema into views with triggers, queues local writes for upload in `ps_crud` and applies the
// downloads of its sync client.
//
// The library is found through a setting, never a fixed path: the environment variable
// VORNIX_ENGINE_CORE (or a path the caller passes on, such as the tool's --engine-core flag).
//
//   if (auto path = vornix::engineCoreFromEnvironment()) {
//     std::string version = vornix::loadEngineCore(db.get(), *path, "app.db");  // "0.5.3/..."
//   }
//
// A core migrates the tables it keeps to its own layout, and an older core would migrate a newer
// database down. loadEngineCore refuses a database whose migration level is above the one its
// core leaves, before the core touches it.
#pragma once

#include "vornix/sqlite.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vornix {

inline constexpr std::string_view kEngineCoreVariable = "VORNIX_ENGINE_CORE";

class EngineCoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A database set up by a newer core than the one given; it was left unchanged.
class NewerEngineDatabaseError : public EngineCoreError {
 public:
  using EngineCoreError::EngineCoreError;
};

// The value of VORNIX_ENGINE_CORE; std::nullopt when it is unset or empty.
std::optional<std::string> engineCoreFromEnvironment();

// Loads the core from `path` into `db` (entry point sqlite3_powersync_init), checks that the
// database is not newer than the core (NewerEngineDatabaseError naming `databaseName`, both
// levels and what to do; nothing written), runs `powersync_init()` in a write transaction (the
// caller's when one is open) unless the database is at the core's level already (then nothing
// is written and no write lock taken), and gives the core's version. Extension loading is enabled only
// for this call, through the C API; SQL's load_extension() stays off. Other failures are
// EngineCoreError naming the path.
std::string loadEngineCore(sqlite3* db, const std::string& path, std::string_view databaseName);

// The engine migration level of the database (the highest entry of `ps_migration`); 0 when the
// core never set it up.
long long engineMigrationLevel(sqlite3* db);

// The level that the core at `path` leaves a database at, measured once per path on an empty
// in-memory database.
long long engineCoreMigrationLevel(const std::string& path);

// True when the engine core has set up this database (its migration table exists); such a
// database can be written only with the core loaded, since its triggers call the core.
bool hasEngineState(sqlite3* db);

}  // namespace vornix
