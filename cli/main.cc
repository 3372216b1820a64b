// The `vornix` command-line tool: sets up a local sync database and moves records between JSON
// and its tables. `vornix --help` and `vornix <command> --help` describe every command.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/tool_command.h"
#include "vornix/sync/engine_core.h"

namespace {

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
  std::string engineCore;
  app.add_option("--engine-core", engineCore, kEngineCoreHelp);

  const std::vector<ToolCommand> commands{
      addSchemaCommand(app),  addInitCommand(app),   addImportCommand(app),
      addExportCommand(app),  addDecodeCommand(app), addTreeCommand(app),
      addPendingCommand(app), addUploadCommand(app), addSyncCommand(app)};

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

  const auto parsed =
      std::find_if(commands.begin(), commands.end(),
                   [](const ToolCommand& command) { return command.app->parsed(); });
  // The command's own --engine-core wins over one given before its name.
  if (parsed != commands.end() && parsed->engineCore != nullptr && !parsed->engineCore->empty()) {
    engineCore = *parsed->engineCore;
  }
  const std::optional<vornix::FoundEngineCore> core = vornix::defaultEngineCore(
      engineCore.empty() ? std::nullopt : std::optional<std::string>(engineCore));
  if (showVersion) {
    std::cout << versionText(core) << "\n";
    return 0;
  }
  if (parsed == commands.end()) {
    app.exit(CLI::RequiredError("A subcommand"));
    return 2;
  }
  Streams streams{std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  return parsed->run({core ? std::optional<std::string>(core->path) : std::nullopt, streams});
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
