/*
 * Defines the command-line options that several subcommands share, bound to variables the caller
 * owns.
 */
#include "cli/tool_command.h"

#include <CLI/CLI.hpp>

namespace vornix::cli {

// CLI11 keeps references to these fields and fills them during parsing, so the struct must outlive
// the parse.
void addDatabaseOptions(CLI::App& command, DatabaseOptions& database) {
  command.add_option("DB", database.path, "The local SQLite database file")->required();
  command.add_option("--engine-core", database.engineCore, kEngineCoreHelp);
  command
      .add_option("--busy-timeout", database.busyTimeout,
                  "Milliseconds to wait for a lock that another connection holds before "
                  "failing with \"database is locked\"")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
}

// Zero is refused. The help shows the value held at this call, so set the default first.
void addMaxRecordBytes(CLI::App& command, std::size_t& maxRecordBytes) {
  command
      .add_option("--max-record-bytes", maxRecordBytes,
                  "Refuse a record (a line, an array element or a single value) longer than "
                  "this, as soon as it passes it: the input's memory stays about this size")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

}  // namespace vornix::cli
