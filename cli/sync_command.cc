/*
 * Implements the sync subcommand, from its options to its exit code. addSyncCommand binds the
 * options and returns a closure that calls syncCommand, which turns exceptions from runSync into
 * an error line and a code. runSync checks the arguments and the file, starts the client and then
 * polls for signals on the caller's thread. With --once, a second thread waits for the sync and
 * reports through OnceOutcome. Shutdown has a fixed order: stop the connector and client, join
 * that thread, end the status callbacks, and only then decide on the result.
 */
#include "cli/sync_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/stop_signals.h"
#include "cli/sync_connector.h"
#include "cli/tool_command.h"
#include "vornix/host/local_database.h"
#include "vornix/host/schemas.h"
#include "vornix/host/sync_client.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/sync_database.h"

namespace vornix::cli {
namespace {

constexpr int kUsage = 2;
// Also the longest the main loop sleeps before it notices that the --once thread is done.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// A failure already worded for the error stream.
struct SyncFailure {
  // The type does not derive from std::exception, so handlers for that class let it pass;
  // syncCommand catches it by its own type.
  std::string message;
  int exitCode = 1;
};

// The error stream while syncing: one progress line on a terminal, rewritten in place, and the
// client's errors as they change, each once.
class SyncOutput {
 public:
  SyncOutput(Streams& streams, std::string database)
      : streams_(streams), database_(std::move(database)) {}

  void line(const std::string& message) {
    std::lock_guard lock(mutex_);
    // Without this the message would be appended to the progress text. The progress line comes
    // back with the next status.
    clearProgress();
    streams_.err << "vornix sync: " << database_ << ": " << message << "\n" << std::flush;
  }

  void status(const SyncStatus& status) {
    std::lock_guard lock(mutex_);
    for (auto [now, last] : {std::pair{&status.downloadError, &downloadError_},
                             std::pair{&status.uploadError, &uploadError_}}) {
      // The last value is stored even when there is no error now, so an error that returns after a
      // recovery is printed again: the sequence A, A, none, A prints A twice.
      if (*now && *now != *last) {
        clearProgress();
        streams_.err << "vornix sync: " << database_ << ": " << **now << "; trying again\n";
      }
      *last = *now;
    }
    // When the stream is not a terminal no progress is written, so redirected output holds whole
    // lines only.
    if (streams_.errIsTerminal) {
      clearProgress();
      progress_ = progressText(status);
      streams_.err << progress_;
    }
    streams_.err << std::flush;
  }

  void finish() {
    std::lock_guard lock(mutex_);
    clearProgress();
    streams_.err << std::flush;
  }

 private:
  static std::string progressText(const SyncStatus& status) {
    std::string text = "vornix sync: ";
    // One state is shown at a time, and uploading hides a download that runs alongside it.
    if (status.uploading) {
      return text + "uploading";
    }
    if (status.downloading) {
      std::int64_t downloaded = 0;
      std::int64_t total = 0;
      // Progress comes per priority and is summed: 3 of 10 and 5 of 20 show as "8 of 30".
      for (const PriorityProgress& progress : status.downloadProgress) {
        downloaded += progress.downloaded;
        total += progress.total;
      }
      return text + "downloading " + std::to_string(downloaded) + " of " + std::to_string(total);
    }
    if (status.connected) {
      return text + "connected";
    }
    return text + (status.connecting ? "connecting" : "disconnected");
  }

  // The caller must hold mutex_. The old text is overwritten with as many spaces, since a shorter
  // successor such as "connected" would leave its tail on the screen.
  void clearProgress() {
    if (!progress_.empty()) {
      streams_.err << "\r" << std::string(progress_.size(), ' ') << "\r";
      progress_.clear();
    }
  }

  Streams& streams_;
  std::string database_;
  std::mutex mutex_;
  std::string progress_;
  std::optional<std::string> downloadError_;
  std::optional<std::string> uploadError_;
};

// Where a --once sync stands, set by its thread and read by the waiting one.
struct OnceOutcome {
  // Set last by the thread, after any failure is stored. It is what ends the main loop when
  // nothing else does.
  std::atomic<bool> done = false;
  std::mutex mutex;
  std::optional<std::string> failure;
};

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
    // negative and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

std::size_t queuedWrites(LocalDatabase& db) {
  return db.read([](ReadTransaction& tx) {
    // An aggregate without GROUP BY gives one row even for an empty table, so at(0) has a row to
    // read.
    const std::vector<QueryRow> rows = tx.rows("SELECT count(*) AS \"n\" FROM \"ps_crud\"");
    return static_cast<std::size_t>(rows.at(0).int64("n").value_or(0));
  });
}

// The database must be one that `init` set up through the engine core: syncing needs the core's
// sync client, and a file without our tables is someone else's.
void checkDatabase(const DatabaseArguments& database) {
  if (!database.engineCore) {
    throw SyncFailure{"syncing needs the engine core: give --engine-core or set "
                      "VORNIX_ENGINE_CORE"};
  }
  // A separate handle just for the checks; it is destroyed on return, before runSync opens the
  // database for syncing.
  SyncDatabase db(database.path, SyncDatabaseOptions{.engineCore = database.engineCore,
                                                     .create = false,
                                                     .schema = allRecordTypes().types(),
                                                     .busyTimeout = database.busyTimeout});
  if (db.mode() != StorageMode::engineCore) {
    throw SyncFailure{"the database has plain tables, which cannot sync (a file made by "
                      "`vornix init --plain-tables`)"};
  }
  const auto types = allRecordTypes().types();
  // One table of a known record type is enough to pass; the full set is not required.
  if (std::none_of(types.begin(), types.end(),
                   [&](const RecordType& type) { return db.hasTable(type.tableName()); })) {
    throw SyncFailure{"the database has no table of the record types: run `vornix init " +
                      database.path + "` first"};
  }
}

// Upload what is queued and wait for a complete checkpoint after it. An upload that fails is
// tried again by the client with its backoff; this waits until the queue is empty and asks again.
void syncUntilCovered(SyncClient& sync, LocalDatabase& db, const std::atomic<bool>& stopping) {
  while (!stopping) {
    try {
      syncWait(sync.syncNow());
      return;
    } catch (const std::exception&) {
      // Once stopping, the error is passed on so that the thread ends, rather than waiting for a
      // queue that is no longer being emptied.
      if (stopping) {
        throw;
      }
    }
    // The flag is checked on every round, so a stop is noticed after about one poll interval even
    // if writes remain queued.
    while (!stopping && queuedWrites(db) > 0) {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

int runSync(const DatabaseArguments& database, const SyncArguments& arguments, Streams& streams,
            SyncOutput& output) {
  std::optional<std::string> fixedToken;
  // The argument checks come before signals are blocked or the file is opened, and fail with the
  // usage code. With a token command the environment variable is not read at all; an empty
  // variable counts as unset.
  if (!arguments.tokenCommand) {
    const char* token = std::getenv(kSyncTokenVariable);
    if (token == nullptr || *token == '\0') {
      throw SyncFailure{"give --token-command CMD or set VORNIX_SYNC_TOKEN", kUsage};
    }
    if (hasControlCharacter(token)) {
      throw SyncFailure{"VORNIX_SYNC_TOKEN holds a control character", kUsage};
    }
    fixedToken = token;
  }
  if (!arguments.endpoint.starts_with("http://") && !arguments.endpoint.starts_with("https://")) {
    throw SyncFailure{"--endpoint must be an http:// or https:// URL", kUsage};
  }

  StopSignals signals;  // before any thread starts, so that every thread leaves them to us
  checkDatabase(database);
  LocalDatabaseOptions options;
  options.engineCore = database.engineCore;
  options.busyTimeout = database.busyTimeout;
  auto db = LocalDatabase::open(database.path, options);
  auto sync = std::make_shared<SyncClient>(db);
  syncWait(sync->connect(VornSchema::erp().tables()));
  syncWait(sync->connect(VornSchema::user().tables()));

  // A snapshot from before the client starts. It decides both the warning below and what --once
  // waits for, even if the queue changes later.
  const std::size_t queued = queuedWrites(*db);
  // Before the sync starts: its first checkpoint may be committed before the --once thread asks.
  const bool syncedBefore = sync->hasSynced();
  if (!arguments.uploadCommand && queued > 0) {
    output.line(std::to_string(queued) +
                " local writes stay queued: without --upload-command nothing is uploaded, and "
                "the engine applies downloads over them only once they are");
  }

  auto connector = std::make_shared<ToolConnector>(
      db, ToolConnector::Options{.endpoint = arguments.endpoint,
                                 .tokenCommand = arguments.tokenCommand,
                                 .fixedToken = fixedToken,
                                 .uploadCommand = arguments.uploadCommand});
  // Refusals of the credentials in a row: the client fetches them again after the first, so a
  // second one is of a fresh token. The client's log line is the one place that says which
  // failure it retries after.
  std::atomic<int> refusals = 0;
  SyncOptions syncOptions;
  syncOptions.logger = [&refusals](SyncLogLevel level, std::string_view line) {
    // The count hangs on the wording of the client's log line. If that text changes, refusals stay
    // at 0 and --once no longer gives up on refused credentials.
    if (level == SyncLogLevel::warning && line.find("refused the credentials (401)") !=
                                              std::string_view::npos) {
      ++refusals;
    }
  };
  sync->connect(connector, syncOptions);
  Subscription watching = sync->statuses().sink(nullptr, [&](SyncStatus status) {
    // Only refusals without a connection between them add up: refused, connected, refused leaves
    // the count at 1.
    if (status.connected) {
      refusals = 0;
    }
    output.status(status);
  });

  std::atomic<bool> stopping = false;
  OnceOutcome outcome;
  std::jthread once;
  if (arguments.once) {
    once = std::jthread([&] {
      try {
        // Three cases. An empty queue on a file never synced waits for the first sync; an empty
        // queue otherwise, or any queue with an upload command, asks for a sync that covers it.
        // With 3 writes queued and no upload command, syncUntilCovered could wait forever after a
        // failure, because nothing empties the queue, so the last branch waits for a first sync
        // only.
        if (queued == 0 && !syncedBefore) {
          // The file's first sync is this run's: it needs no write checkpoint, which a service
          // replaying a recorded stream never sends.
          syncWait(sync->waitForFirstSync());
        } else if (arguments.uploadCommand || queued == 0) {
          syncUntilCovered(*sync, *db, stopping);
        } else {
          syncWait(sync->waitForFirstSync());  // the engine holds newer downloads back
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(outcome.mutex);
        outcome.failure = e.what();
      }
      // Outside the try block, so that a failure also sets it; otherwise the main loop would keep
      // polling after the thread had ended.
      outcome.done = true;
    });
  }

  int interrupted = 0;
  std::optional<SyncFailure> failure;
  // Without --once nothing sets `done`, so a signal is the only way out. The wait for a signal
  // doubles as the pause between checks.
  while (!outcome.done) {
    interrupted = signals.wait(kPollInterval);
    if (interrupted != 0) {
      break;
    }
    // At least 2, not exactly 2, since the logger may count further refusals between two polls.
    // Without --once the client is left to keep trying.
    if (arguments.once && refusals >= 2) {
      failure = SyncFailure{"the sync service at " + arguments.endpoint +
                            " refused the credentials (401), also after fetching them again"};
      break;
    }
    if (arguments.once && connector->failedTokenRuns() >= 2) {
      failure = SyncFailure{connector->lastTokenFailure() + ", also when run again; no sync with " +
                            arguments.endpoint};
      break;
    }
  }
  // The flag ends just the loops in syncUntilCovered. A thread inside syncWait does not look at
  // it, so the connector and client are stopped before the join.
  stopping = true;
  connector->stop();
  sync->disconnect();
  if (once.joinable()) {
    once.join();
  }
  // The callback refers to locals of this function and writes progress. Cancelling it and waiting
  // for callbacks comes before finish(), so that no late status draws the line again.
  watching.cancel();
  db->waitForCallbacks();
  output.finish();

  // Checked first, because the shutdown above may itself make the --once thread record an error,
  // which would hide the real cause.
  if (failure) {
    throw *failure;
  }
  // An interrupt is a failure only for --once. A continuous sync normally ends this way and goes
  // on to the summary with exit code 0.
  if (arguments.once && interrupted != 0) {
    throw SyncFailure{"interrupted before the sync with " + arguments.endpoint + " completed"};
  }
  if (interrupted == 0 && outcome.failure) {
    throw SyncFailure{*outcome.failure + " (" + arguments.endpoint + ")"};
  }
  // Counted again after the shutdown, so the summary tells what is still queued now rather than at
  // the start.
  const std::size_t left = queuedWrites(*db);
  streams.out << database.path << ": " << (arguments.once ? "synced" : "stopped syncing")
              << " with " << arguments.endpoint << ", " << left << " local writes queued\n";
  return 0;
}

}  // namespace

int syncCommand(const DatabaseArguments& database, const SyncArguments& sync, Streams& streams) {
  // Created outside the try block, so the handlers can still use it and clear a progress line left
  // by the failed run.
  SyncOutput output(streams, database.path);
  try {
    return runSync(database, sync, streams, output);
  } catch (const SyncFailure& failure) {
    output.line(failure.message);
    return failure.exitCode;
  } catch (const std::exception& e) {
    output.line(e.what());
    return 1;
  }
}

ToolCommand addSyncCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    SyncArguments sync;
    std::string tokenCommand;
    std::string uploadCommand;
  };
  // The parser writes into these fields after this function has returned. The closure's copy of
  // the pointer keeps them alive, along with the engineCore field whose address is returned beside
  // it.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "sync",
      "Sync the database with the engine's sync service through the engine core: download its "
      "checkpoints and live changes, and upload the local writes through --upload-command");
  addDatabaseOptions(*command, options->database);
  command
      ->add_option("--endpoint", options->sync.endpoint,
                   "The sync service's URL (https://sync.example.com)")
      ->required();
  command->add_option(
      "--token-command", options->tokenCommand,
      "A shell command that prints a token for the service on its standard output; "
      "run again whenever the service wants a fresh one. Without it, the environment "
      "variable VORNIX_SYNC_TOKEN holds a fixed token");
  command->add_option("--upload-command", options->uploadCommand,
                      "A shell command that gets each queued transaction as one JSON object on its "
                      "standard input ({\"transaction\":N,\"operations\":[{\"op\",\"type\",\"id\","
                      "\"data\"}]}) and exits 0 once the backend took it. Without it, local writes "
                      "stay queued");
  command->add_flag("--once", options->sync.once,
                    "Return after the first complete checkpoint (and, with --upload-command, once "
                    "the uploads are covered) instead of following live changes until "
                    "interrupted");
  return {command, &options->database.engineCore, [options, command](const ToolContext& context) {
            // Asks whether the option was given, not whether its text is empty, so the optional
            // stays unset only when the option is absent.
            if (command->count("--token-command") > 0) {
              options->sync.tokenCommand = options->tokenCommand;
            }
            if (command->count("--upload-command") > 0) {
              options->sync.uploadCommand = options->uploadCommand;
            }
            return syncCommand(options->database.arguments(context), options->sync,
                               context.streams);
          }};
}

}  // namespace vornix::cli
