// Commands the user gave the tool (the sync command's token and upload commands), run through
// /bin/sh -c exactly as written: the text goes to the child on its standard input and, when
// asked for, its standard output comes back, bounded. Nothing of either ever reaches the
// command's arguments.
//
//   vornix::cli::ShellCommands commands;
//   vornix::cli::ShellResult result =
//       commands.run("my-token-helper --profile dev", nullptr, /*captureBytes=*/4096);
//   if (result.exitCode == 0) use(result.output);
//
// Children get the default disposition and an empty mask for every signal (the tool blocks
// SIGINT and SIGTERM while it syncs), /dev/null as standard input when there is none to give,
// and the tool's environment without the names listed in `hiddenVariables`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::cli {

struct ShellResult {
  // The exit status, or 128 + the signal that ended the child.
  int exitCode = 0;
  std::string output;           // standard output, when captured
  bool outputTooLong = false;   // it passed the limit (the rest was not read)
};

class ShellCommands {
 public:
  explicit ShellCommands(std::vector<std::string> hiddenVariables = {});

  // Runs `command`, writes `input` to its standard input (none: /dev/null) and waits for it.
  // With captureBytes > 0 its standard output is read up to that many bytes; otherwise it
  // goes where the tool's goes. Throws std::system_error when the child cannot be started.
  ShellResult run(const std::string& command, const std::string* input, std::size_t captureBytes);

  // Sends SIGTERM to the children running now; run() then returns as they end.
  void terminateRunning();

 private:
  std::vector<std::string> hiddenVariables_;
  std::mutex mutex_;
  std::set<pid_t> running_;
};

}  // namespace vornix::cli
