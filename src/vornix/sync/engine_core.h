// Loading the sync engine's SQLite core into a database connection. The core is a SQLite
// extension library (the one that the npm package @powersync/node 0.2.0 ships as
// lib/libpowersync.so, core version 0.3.11); once loaded and initialised it turns a schema into
// views with triggers, queues local writes for upload in `ps_crud` and applies rows that arrive
// from the backend.
//
// The library is found through a setting, never a fixed path: the environment variable
// VORNIX_ENGINE_CORE (or a path the caller passes on, such as the tool's --engine-core flag).
//
//   if (auto path = vornix::engineCoreFromEnvironment()) {
//     std::string version = vornix::loadEngineCore(db.get(), *path);   // "0.3.11/5cbd17e1"
//   }
#pragma once

#include <sqlite3.h>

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

// The value of VORNIX_ENGINE_CORE; std::nullopt when it is unset or empty.
std::optional<std::string> engineCoreFromEnvironment();

// Loads the core from `path` into `db` (entry point sqlite3_powersync_init), runs
// `powersync_init()` and gives the core's version. Extension loading is enabled only for this
// call, through the C API; SQL's load_extension() stays off. Throws EngineCoreError naming the
// path and SQLite's message.
std::string loadEngineCore(sqlite3* db, const std::string& path);

// True when the engine core has set up this database (its migration table exists); such a
// database can be written only with the core loaded, since its triggers call the core.
bool hasEngineState(sqlite3* db);

}  // namespace vornix
