// How the `vornix` tool is put together: each command's file registers its CLI11 subcommand,
// with an options struct of its own, and gives the function that runs it once parsed; main()
// registers them all and runs the one the command line names.
//
//   CLI::App app("...", "vornix");
//   std::vector<vornix::cli::ToolCommand> commands{vornix::cli::addInitCommand(app), ...};
//   app.parse(argc, argv);
//   for (auto& command : commands) if (command.app->parsed()) return command.run(context);
//
// Thread safety: the tool parses and runs on one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace vornix::cli {

// What a command runs with: the engine core the tool settled on and the streams.
struct ToolContext {
  std::optional<std::string> engineCore;
  Streams& streams;
};

struct ToolCommand {
  CLI::App* app = nullptr;
  // The command's own --engine-core; null for a command without a database.
  const std::string* engineCore = nullptr;
  std::function<int(const ToolContext& context)> run;
};

// DB, --engine-core and --busy-timeout of a command that works on a database.
struct DatabaseOptions {
  std::string path;
  std::string engineCore;
  long long busyTimeout = kDefaultBusyTimeout.count();

  DatabaseArguments arguments(const ToolContext& context) const {
    return {path, context.engineCore, std::chrono::milliseconds(busyTimeout)};
  }
};

inline constexpr const char* kEngineCoreHelp =
    "The engine core library (libpowersync.so); default: the environment variable "
    "VORNIX_ENGINE_CORE, else the one installed with the tool, else the one the build fetched";

inline constexpr const char* kTypeHelp =
    "Record type: a qualified name (VornErpCore.Project) or its table name "
    "(vorn_erp_core_projects)";

// Adds DB, --engine-core and --busy-timeout to `command`.
void addDatabaseOptions(CLI::App& command, DatabaseOptions& database);
// Adds --max-record-bytes to a command that reads JSON records.
void addMaxRecordBytes(CLI::App& command, std::size_t& maxRecordBytes);

// The commands of commands.cc.
ToolCommand addSchemaCommand(CLI::App& app);
ToolCommand addInitCommand(CLI::App& app);
ToolCommand addImportCommand(CLI::App& app);
ToolCommand addExportCommand(CLI::App& app);
ToolCommand addDecodeCommand(CLI::App& app);
ToolCommand addTreeCommand(CLI::App& app);
ToolCommand addPendingCommand(CLI::App& app);
ToolCommand addUploadCommand(CLI::App& app);
// sync_command.cc.
ToolCommand addSyncCommand(CLI::App& app);

}  // namespace vornix::cli
