// The backend connector of `vornix sync`: credentials from a token command the user gave (or a
// fixed token from VORNIX_SYNC_TOKEN), and uploads through an upload command that gets each
// queued transaction as one JSON object on its standard input.
//
//   vornix::cli::ToolConnector::Options options{.endpoint = "https://sync.example.com",
//                                               .tokenCommand = "pass show sync-token"};
//   options.uploadCommand = "curl -sf --data-binary @- https://api.example.com/upload";
//   auto connector = std::make_shared<vornix::cli::ToolConnector>(db, options);
//   sync.connect(connector, vornix::SyncOptions{});
//
// The upload command sees `{"transaction":N,"operations":[{"op":"PUT","type":TABLE,"id":ID,
// "data":{...}},...]}`: each operation the upload queue's entry as the engine wrote it (a DELETE
// has no data). Exit status 0 confirms the transaction; anything else fails the upload, which
// the sync client tries again later. Without an upload command the queue is left alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/shell_command.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/local_database.h"

namespace vornix::cli {

// The environment variable that may hold a fixed token instead of a token command.
inline constexpr const char* kSyncTokenVariable = "VORNIX_SYNC_TOKEN";

// The most a token command may print.
inline constexpr std::size_t kMaxTokenBytes = 64 * 1024;

class ToolConnector final : public BackendConnector {
 public:
  struct Options {
    std::string endpoint;
    std::optional<std::string> tokenCommand;  // empty: fixedToken
    std::optional<std::string> fixedToken;
    std::optional<std::string> uploadCommand;
  };

  ToolConnector(std::shared_ptr<LocalDatabase> db, Options options);

  // Runs the token command (again each call) or gives the fixed token.
  Task<std::optional<SyncCredentials>> fetchCredentials() override;
  // One run of the token command: the token, trimmed. Throws std::runtime_error saying what
  // went wrong, never what the command printed.
  std::string runTokenCommand();
  // Hands the transaction to the upload command. Without one it waits until stop(): there is
  // nowhere to send it, and trying again every backoff would only fill the log.
  Task<void> uploadData(UploadTransaction transaction) override;

  // The transaction as the upload command gets it: the queue's entries read back as text.
  std::string uploadText(const UploadTransaction& transaction) const;

  // Token command runs in a row that failed (0 after one that gave a token), and the last
  // failure's message.
  int failedTokenRuns() const;
  std::string lastTokenFailure() const;

  // Ends a waiting uploadData and the commands that run; call before disconnecting.
  void stop();

 private:
  std::shared_ptr<LocalDatabase> db_;
  Options options_;
  ShellCommands commands_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  int failedTokenRuns_ = 0;
  std::string lastTokenFailure_;
  bool stopping_ = false;
};

}  // namespace vornix::cli
