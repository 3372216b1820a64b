// The subcommands of the `vornix` tool, callable in-process: each takes its arguments and the
// streams to use and gives the exit code (0 on success, 1 on failure, 2 for an unknown record
// type). Errors go to `err` and name the file, line, record type and key where they apply. Every
// exception becomes such a message, and output that cannot be written (a full disk) fails the
// command once it is flushed at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/containers/json_container.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/sync_database.h"

namespace vornix::cli {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;  // progress lines only on a terminal
};

// Where the local database is and which engine core (if any) to load.
struct DatabaseArguments {
  std::string path;
  std::optional<std::string> engineCore;
  // How long a command waits for a lock another connection holds (--busy-timeout).
  std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
};

// Where imported rows come from. Through the engine core, local changes are written through the
// views and queued for upload; downloaded rows are applied as a download from the backend and
// queued for nothing. Plain tables queue nothing either way.
enum class ImportAs { localChanges, downloaded };

// How the JSON input of import and decode is read.
struct InputOptions {
  bool strict = false;  // a key the record type does not have is an error
  // A record longer than this (a line, an array element, a single value) is refused as soon as
  // it passes the limit, which bounds the memory an input can take (--max-record-bytes).
  std::size_t maxRecordBytes = kDefaultMaxRecordBytes;
};

// What to do when no engine core is found.
inline constexpr std::string_view kNoEngineCoreHelp =
    "give one with --engine-core PATH or VORNIX_ENGINE_CORE, or install the package with its core "
    "(into lib/vornix/); `vornix init --plain-tables` makes plain SQLite tables without one";

// `vornix --version`: this library, the SQLite it runs on and the engine core the tool would use,
// where it was found and its version, loaded into a scratch database (or why it is not there).
std::string versionText(const std::optional<FoundEngineCore>& core);

// Prints the engine schema JSON of every record type.
int schemaCommand(Streams& streams);

// Creates or updates every table: through the engine core, or as plain tables with plainTables;
// without either it fails, naming what to do.
int initCommand(const DatabaseArguments& database, bool plainTables, Streams& streams);

// Writes the JSON records of `file` ("-": standard input) as `type` in one transaction, reading
// the input in pieces. Keys that `type` does not have are counted and named at the end, or with
// `strict` refused; an input whose objects hold no key of `type` besides "id" but others is
// refused, naming up to three tables they may belong to (those with the most of their keys).
int importCommand(const DatabaseArguments& database, const std::string& type,
                  const std::string& file, Streams& streams, ImportAs as = ImportAs::localChanges,
                  const InputOptions& input = {});

// Prints the upload queue, one JSON object per entry, oldest first.
int pendingCommand(const DatabaseArguments& database, Streams& streams);

// Prints every row of `type`'s table as one JSON object per line.
int exportCommand(const DatabaseArguments& database, const std::string& type, Streams& streams);

// Decodes each JSON object of `files` (none or "-": standard input) as `type` and prints it
// re-encoded; unknown keys as for import.
int decodeCommand(const std::string& type, bool keepGoing, Streams& streams,
                  const std::vector<std::string>& files = {}, const InputOptions& input = {});

// Prints the projects below `projectId`, one "id<TAB>name" per line: in the order of allChildren,
// or with `indent` in the order of projectTree, two spaces deeper per level. An id
// that names no project fails; "" walks from the roots.
int treeCommand(const DatabaseArguments& database, const std::string& projectId, bool indent,
                Streams& streams);

// Prints what an upload would send, one JSON object per queued operation in queue order, and
// sends nothing: the tool has no backend connection. Without `dryRun` it refuses (exit code 2).
int uploadCommand(const DatabaseArguments& database, bool dryRun, Streams& streams);

}  // namespace vornix::cli
