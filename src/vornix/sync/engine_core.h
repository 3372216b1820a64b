// Loading the sync engine's SQLite core into a database connection. The core is a SQLite
// extension library (the one that the npm package @powersync/node 1.1.0 ships as
// lib/libpowersync_<arch>.linux.so, core version 0.5.3); once loaded and initialised it turns a
// schema into views with triggers, queues local writes for upload in `ps_crud` and applies the
// downloads of its sync client.
//
// Which core to use is decided by defaultEngineCore: a path the caller gives (the tool's
// --engine-core), else the environment variable VORNIX_ENGINE_CORE, else the copy installed with
// the library or tool (lib/vornix/ of the installed package), else the one this build's configure
// fetched.
//
//   if (std::optional<vornix::FoundEngineCore> core = vornix::defaultEngineCore()) {
//     std::string version = vornix::loadEngineCore(db.get(), core->path, "app.db");  // "0.5.3/..."
//     std::cout << vornix::engineCoreSourceName(core->source);  // "fetched by the build"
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
#include <vector>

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

// Where a core was found, first to last in the order they are asked.
enum class EngineCoreSource { option, environment, installed, build };

// "from --engine-core", "from VORNIX_ENGINE_CORE", "installed with the tool", "fetched by the
// build".
std::string_view engineCoreSourceName(EngineCoreSource source) noexcept;

struct FoundEngineCore {
  std::string path;
  EngineCoreSource source;
  bool operator==(const FoundEngineCore&) const = default;
};

// The places a core may be, in the order they are asked.
struct EngineCoreCandidates {
  std::optional<std::string> option;       // a path the caller gives
  std::optional<std::string> environment;  // VORNIX_ENGINE_CORE
  std::vector<std::string> installed;      // where an installed package keeps its core
  std::optional<std::string> build;        // the core the build fetched
};

// The first candidate: a given option or environment value as it is (a wrong path then fails
// when it is loaded, naming it), an installed or build copy only when the file is there.
std::optional<FoundEngineCore> findEngineCore(const EngineCoreCandidates& candidates);

// This library's candidates: `option`, VORNIX_ENGINE_CORE, the installed package's
// lib/vornix/ found from where this library's code was loaded (a shared libvornix_sync in lib/,
// or the program that links it statically in bin/), and the path the build fetched its core to.
EngineCoreCandidates engineCoreCandidates(std::optional<std::string> option = std::nullopt);

// findEngineCore(engineCoreCandidates(option)); std::nullopt when no core is anywhere.
std::optional<FoundEngineCore> defaultEngineCore(std::optional<std::string> option = std::nullopt);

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
