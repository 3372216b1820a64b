// Where syncing with the backend stands: the state of the connection to the sync service, the
// progress of a download, uploads, when the last complete sync was and the last errors. The sync
// client publishes a new SyncStatus whenever one of these changes (SyncClient::statuses()).
//
//   vornix::SyncStatus status = sync.status();
//   if (status.downloading) {
//     for (const vornix::PriorityProgress& p : status.downloadProgress) {
//       std::cout << p.downloaded << " of " << p.total << " operations\n";
//     }
//   }
//
// A plain value: copy it anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace vornix {

// Download progress of the buckets of one priority (0 is the highest) in the checkpoint under
// way: operations received of those the checkpoint brings.
struct PriorityProgress {
  int priority = 3;
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  friend bool operator==(const PriorityProgress&, const PriorityProgress&) = default;
};

// The last complete sync of the buckets of one priority (or of all, for the lowest).
struct PrioritySyncState {
  int priority = 0;
  std::optional<std::chrono::system_clock::time_point> lastSyncedAt;
  bool hasSynced = false;
  friend bool operator==(const PrioritySyncState&, const PrioritySyncState&) = default;
};

// One sync stream as the engine core tracks it: those the app subscribed to (SyncClient::
// subscribe) and the service's default streams.
struct SyncStreamStatus {
  std::string name;
  boost::json::object parameters;  // empty for none
  std::optional<int> priority;     // its buckets sync at (the subscription's, else the service's)
  bool active = false;             // in the checkpoint under way or last applied
  bool isDefault = false;          // synced without a subscription
  bool hasExplicitSubscription = false;
  std::optional<std::chrono::system_clock::time_point> expiresAt;  // when its time to live ends
  std::optional<std::chrono::system_clock::time_point> lastSyncedAt;
  std::int64_t downloaded = 0;  // operations of the checkpoint under way
  std::int64_t total = 0;
  friend bool operator==(const SyncStreamStatus&, const SyncStreamStatus&) = default;
};

struct SyncStatus {
  bool connected = false;   // the service's stream is open
  bool connecting = false;  // opening it, or waiting to try again
  bool downloading = false;
  bool uploading = false;
  std::vector<PriorityProgress> downloadProgress;  // while downloading, by priority
  std::vector<PrioritySyncState> priorities;       // as the engine keeps them in the database
  // A complete checkpoint has been applied once at least (the engine records it in the file).
  bool hasSynced = false;
  std::optional<std::chrono::system_clock::time_point> lastSyncedAt;
  std::vector<SyncStreamStatus> streams;
  // The last failures, cleared by the next success of the same kind. They name what failed and
  // never hold a token.
  std::optional<std::string> downloadError;
  std::optional<std::string> uploadError;

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

}  // namespace vornix
