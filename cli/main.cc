// The `vornix` command-line tool: sets up a local sync database and moves records between JSON
// and its tables. `vornix --help` and `vornix <command> --help` describe every command.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/sync_command.h"
#include "vornix/sync/engine_core.h"

namespace {

constexpr const char* kEngineCoreHelp =
    "The engine core library (libpowersync.so); default: the environment variable "
    "VORNIX_ENGINE_CORE, else the one installed with the tool, else the one the build fetched";

constexpr const char* kTypeHelp =
    "Record type: a qualified name (VornErpCore.Project) or its table name "
    "(vorn_erp_core_projects)";

// Adds DB, --engine-core and --busy-timeout to a command that works on a database.
void addDatabaseArguments(CLI::App& command, vornix::cli::DatabaseArguments& database,
                          std::string& engineCore, long long& busyTimeout) {
  command.add_option("DB", database.path, "The local SQLite database file")->required();
  command.add_option("--engine-core", engineCore, kEngineCoreHelp);
  command
      .add_option("--busy-timeout", busyTimeout,
                  "Milliseconds to wait for a lock that another connection holds before "
                  "failing with \"database is locked\"")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
}

// Adds --max-record-bytes to a command that reads JSON records.
void addMaxRecordBytes(CLI::App& command, std::size_t& maxRecordBytes) {
  command
      .add_option("--max-record-bytes", maxRecordBytes,
                  "Refuse a record (a line, an array element or a single value) longer than "
                  "this, as soon as it passes it: the input's memory stays about this size")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

// Parses the arguments and runs the command; gives the exit code.
int runTool(int argc, char** argv) {
  using namespace vornix::cli;

  CLI::App app(
      "Sets up the local sync database of the Vornix apps and moves records between "
      "JSON and its tables.",
      "vornix");
  // --version is handled after parsing, so that it sees an --engine-core given with it.
  app.require_subcommand(0, 1);
  bool showVersion = false;
  app.add_flag("--version", showVersion,
               "Print the versions of the tool, SQLite and the engine core it would use, and "
               "where that core was found");
  app.footer(
      "Exit status: 0 on success, 1 when a command fails, 2 for wrong usage. Errors go to "
      "standard error and name the file, line, record type and key.");

  DatabaseArguments database;
  std::string engineCore;
  app.add_option("--engine-core", engineCore, kEngineCoreHelp);
  std::string type;
  std::string file;
  std::string projectId;
  bool plainTables = false;
  bool keepGoing = false;
  bool indent = false;
  long long busyTimeout = vornix::kDefaultBusyTimeout.count();
  std::string importAs = "local-changes";
  bool dryRun = false;
  bool strict = false;
  std::vector<std::string> files;
  std::size_t maxRecordBytes = vornix::kDefaultMaxRecordBytes;

  CLI::App* schema = app.add_subcommand("schema",
                                        "Print the sync engine's schema JSON of all "
                                        "record types");

  CLI::App* init = app.add_subcommand(
      "init", "Create or update the local database with the tables of all record types");
  addDatabaseArguments(*init, database, engineCore, busyTimeout);
  init->add_flag("--plain-tables", plainTables,
                 "Create plain SQLite tables even when an engine core is available");

  CLI::App* import = app.add_subcommand(
      "import",
      "Write JSON records into a table: objects one per line, or one JSON array. All in one "
      "transaction: the first record that fails is reported and nothing is written");
  addDatabaseArguments(*import, database, engineCore, busyTimeout);
  import->add_option("TYPE", type, kTypeHelp)->required();
  import->add_option("FILE", file, "The JSON input; - for standard input")->required();
  import
      ->add_option("--as", importAs,
                   "Where the records come from. local-changes (the default): records made on "
                   "the device, written through the engine's views and queued for upload. "
                   "downloaded: a snapshot of backend data, applied as the engine applies a "
                   "download and queued for nothing (refused while local changes wait for "
                   "upload). Plain tables queue nothing either way")
      ->check(CLI::IsMember({"local-changes", "downloaded"}))
      ->capture_default_str();
  import->add_flag("--strict", strict,
                   "Refuse a key that TYPE does not have (by default such keys are ignored and "
                   "named at the end)");
  addMaxRecordBytes(*import, maxRecordBytes);

  CLI::App* exportCommandApp = app.add_subcommand(
      "export",
      "Print every row of a table as a JSON object, one per line, keys in coding-key "
      "order, absent attributes left out");
  addDatabaseArguments(*exportCommandApp, database, engineCore, busyTimeout);
  exportCommandApp->add_option("TYPE", type, kTypeHelp)->required();

  CLI::App* decode = app.add_subcommand(
      "decode",
      "Validate backend payloads: decode each JSON object of the files (objects one per line, "
      "or one JSON array) as TYPE and print it re-encoded; stop at the first bad line");
  decode->add_option("TYPE", type, kTypeHelp)->required();
  decode->add_option("FILE", files, "The JSON input; - or none for standard input");
  decode->add_flag("--keep-going", keepGoing, "Report every bad line instead of stopping");
  decode->add_flag("--strict", strict, "Refuse a key that TYPE does not have");
  addMaxRecordBytes(*decode, maxRecordBytes);

  CLI::App* tree =
      app.add_subcommand("tree",
                         "Print the projects below a project id in the order of allChildren, one "
                         "\"id<TAB>name\" per line; an id that no project has fails");
  addDatabaseArguments(*tree, database, engineCore, busyTimeout);
  tree->add_option("PROJECT_ID", projectId, "The id to walk from (\"\" for the roots)")->required();
  tree->add_flag("--indent", indent,
                 "Print each project followed by its own subtree, indented two spaces per level");

  CLI::App* pending = app.add_subcommand(
      "pending",
      "Print the engine's upload queue: one JSON object per queued write, oldest first, with the "
      "record as written (PUT), the attributes it set (PATCH, with \"cleared\" for those set to "
      "null) or none (DELETE)");
  addDatabaseArguments(*pending, database, engineCore, busyTimeout);

  CLI::App* upload = app.add_subcommand(
      "upload",
      "Show what an upload to the backend would send: the engine's queued operations, one JSON "
      "object per line in queue order. Nothing is sent: the tool has no backend connection");
  addDatabaseArguments(*upload, database, engineCore, busyTimeout);
  upload->add_flag("--dry-run", dryRun, "Print the operations instead of sending them (required)");

  SyncArguments syncArguments;
  std::string tokenCommand;
  std::string uploadCommandText;
  CLI::App* sync = app.add_subcommand(
      "sync",
      "Sync the database with the engine's sync service through the engine core: download its "
      "checkpoints and live changes, and upload the local writes through --upload-command");
  addDatabaseArguments(*sync, database, engineCore, busyTimeout);
  sync->add_option("--endpoint", syncArguments.endpoint,
                   "The sync service's URL (https://sync.example.com)")
      ->required();
  sync->add_option("--token-command", tokenCommand,
                   "A shell command that prints a token for the service on its standard output; "
                   "run again whenever the service wants a fresh one. Without it, the environment "
                   "variable VORNIX_SYNC_TOKEN holds a fixed token");
  sync->add_option("--upload-command", uploadCommandText,
                   "A shell command that gets each queued transaction as one JSON object on its "
                   "standard input ({\"transaction\":N,\"operations\":[{\"op\",\"type\",\"id\","
                   "\"data\"}]}) and exits 0 once the backend took it. Without it, local writes "
                   "stay queued");
  sync->add_flag("--once", syncArguments.once,
                 "Return after the first complete checkpoint (and, with --upload-command, once "
                 "the uploads are covered) instead of following live changes until interrupted");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  const std::optional<vornix::FoundEngineCore> core =
      vornix::defaultEngineCore(engineCore.empty() ? std::nullopt
                                                   : std::optional<std::string>(engineCore));
  if (showVersion) {
    std::cout << versionText(core) << "\n";
    return 0;
  }
  if (app.get_subcommands().empty()) {
    app.exit(CLI::RequiredError("A subcommand"));
    return 2;
  }
  database.engineCore = core ? std::optional<std::string>(core->path) : std::nullopt;
  database.busyTimeout = std::chrono::milliseconds(busyTimeout);
  Streams streams{std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  if (schema->parsed()) {
    return schemaCommand(streams);
  }
  if (init->parsed()) {
    return initCommand(database, plainTables, streams);
  }
  if (import->parsed()) {
    return importCommand(database, type, file, streams,
                         importAs == "downloaded" ? ImportAs::downloaded : ImportAs::localChanges,
                         InputOptions{strict, maxRecordBytes});
  }
  if (exportCommandApp->parsed()) {
    return exportCommand(database, type, streams);
  }
  if (pending->parsed()) {
    return pendingCommand(database, streams);
  }
  if (decode->parsed()) {
    return decodeCommand(type, keepGoing, streams, files, InputOptions{strict, maxRecordBytes});
  }
  if (upload->parsed()) {
    return uploadCommand(database, dryRun, streams);
  }
  if (sync->parsed()) {
    if (sync->count("--token-command") > 0) {
      syncArguments.tokenCommand = tokenCommand;
    }
    if (sync->count("--upload-command") > 0) {
      syncArguments.uploadCommand = uploadCommandText;
    }
    return syncCommand(database, syncArguments, streams);
  }
  return treeCommand(database, projectId, indent, streams);
}

}  // namespace

// Whatever escapes a command still ends in a message and exit code 1, not std::terminate.
int main(int argc, char** argv) {
  try {
    return runTool(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vornix: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "vornix: unexpected exception\n";
  }
  return 1;
}
