// `vornix sync`: keeps a database file in step with the engine's sync service, through the
// engine core, with the tool's connector (sync_connector.h) for credentials and uploads.
//
//   vornix::cli::SyncArguments sync{.endpoint = "https://sync.example.com",
//                                   .tokenCommand = "pass show sync-token",
//                                   .once = true};
//   int exitCode = vornix::cli::syncCommand(database, sync, streams);
//
// With `once` it returns after the first complete checkpoint and, with an upload command, once
// the queue is empty and a complete checkpoint after the upload covers it; otherwise it follows
// live changes until SIGINT or SIGTERM, which disconnect and end it with 0. Exit codes as the
// other commands: 1 for a failure, 2 for wrong usage. Errors name the database and endpoint,
// never the token. A progress line goes to standard error on a terminal only.
#pragma once

#include <optional>
#include <string>

#include "cli/commands.h"

namespace vornix::cli {

struct SyncArguments {
  std::string endpoint;
  // Prints the token on standard output; empty: VORNIX_SYNC_TOKEN holds a fixed one.
  std::optional<std::string> tokenCommand;
  // Gets each queued transaction as JSON on standard input; empty: nothing is uploaded.
  std::optional<std::string> uploadCommand;
  bool once = false;
};

int syncCommand(const DatabaseArguments& database, const SyncArguments& sync, Streams& streams);

}  // namespace vornix::cli
