// The seam between the local database and the app's backend, as the engine's client SDKs ask
// it of an app: BackendConnector gives the credentials for the engine's sync service and uploads
// the writes made on this device to the app's own backend, one local transaction at a time. The
// sync client (sync_client.h) calls both from its threads. RecordingConnector is one for tests
// and examples.
//
//   class AppConnector : public vornix::BackendConnector {
//     vornix::Task<std::optional<vornix::SyncCredentials>> fetchCredentials() override {
//       co_return vornix::SyncCredentials{"https://sync.example.com", co_await auth.token()};
//     }
//     vornix::Task<void> uploadData(vornix::UploadTransaction transaction) override {
//       co_await api.apply(transaction.changes);  // throws when the backend did not take them
//     }
//   };
//
// Thread safety: the client calls one connector's uploadData one call at a time, and
// fetchCredentials from its download thread; a connector shared by several clients must take
// care of itself.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/containers/json_container.h"
#include "vornix/platform/async/task.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/upload_queue.h"

namespace vornix {

// The record a queued change describes, decoded as Record: for a PATCH only the attributes it
// set are present (those it cleared are absent; see `cleared`). Throws std::logic_error when the
// change is of another type's table.
template <class Record>
Record queuedRecord(const QueuedChange& change) {
  if (change.type == nullptr || change.type->typeName != Record::kTypeName) {
    throw std::logic_error("queued change " + std::to_string(change.id) + " is of table \"" +
                           (change.type != nullptr ? change.type->tableName() : std::string("?")) +
                           "\", not of " + std::string(Record::kTypeName));
  }
  return decodeJson<Record>(change.record);
}

// One row as the backend sends it, for applyDownload (bulk loads and tests).
struct DownloadedRow {
  std::string table;                        // the table name ("faq")
  std::string id;
  std::optional<boost::json::object> data;  // the row's values by column; absent: removed
};

// A complete set of rows to apply as one whole (applyDownload).
struct Download {
  std::vector<DownloadedRow> rows;
};

// What the sync service is reached with.
struct SyncCredentials {
  std::string endpoint;  // the service's URL ("https://sync.example.com"); /sync/stream is added
  std::string token;     // sent as "Authorization: Token <token>"; never printed or logged
  // When the token stops being valid, if known: the client fetches new credentials before then.
  std::optional<std::chrono::system_clock::time_point> expiresAt;
};

// The writes of one local transaction, as the upload queue holds them: oldest first, each a
// typed record (see queuedRecord).
struct UploadTransaction {
  std::optional<std::int64_t> transactionId;  // the queue's id of the transaction, if it has one
  std::vector<QueuedChange> changes;
};

class BackendConnector {
 public:
  virtual ~BackendConnector() = default;

  // Fresh credentials for the sync service (never cached ones: the client asks again when the
  // service refused the last or they are about to expire). std::nullopt: nobody is signed in,
  // so the client does not connect and asks again later. An exception counts as a failure to
  // connect: the client retries later.
  virtual Task<std::optional<SyncCredentials>> fetchCredentials() = 0;
  // Sends one local transaction to the app's backend. Returning normally confirms that the
  // backend took every change: they are then removed from the queue. An exception keeps them
  // queued; the client tries the same transaction again later, so the order never changes.
  virtual Task<void> uploadData(UploadTransaction transaction) = 0;

 protected:
  BackendConnector() = default;
  BackendConnector(const BackendConnector&) = default;
  BackendConnector& operator=(const BackendConnector&) = default;
};

// The upload the recording connector was told to refuse.
class UploadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A connector that keeps every transaction it is given and answers credential requests with
// those handed to it. Safe from any thread.
class RecordingConnector final : public BackendConnector {
 public:
  RecordingConnector() = default;
  explicit RecordingConnector(SyncCredentials credentials);

  Task<std::optional<SyncCredentials>> fetchCredentials() override;
  Task<void> uploadData(UploadTransaction transaction) override;

  // What later fetches give (std::nullopt: nobody signed in).
  void setCredentials(std::optional<SyncCredentials> credentials);
  // The next upload throws UploadRefused with `message`, and is not recorded.
  void refuseNextUpload(std::string message);

  // Each upload call's transaction, in call order.
  std::vector<UploadTransaction> uploads() const;
  std::size_t credentialFetches() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SyncCredentials> credentials_;
  std::vector<UploadTransaction> uploads_;
  std::optional<std::string> refusal_;
  std::size_t fetches_ = 0;
};

}  // namespace vornix
