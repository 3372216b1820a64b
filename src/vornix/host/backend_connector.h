// The seam between the local database and the backend: the app implements BackendConnector to
// send the operations queued on this device and to fetch what the backend holds; the host reads
// the engine's upload queue for it and applies what it fetches. RecordingConnector is one for
// tests and examples: it keeps what it was given and serves downloads it was handed.
//
//   class HttpConnector : public vornix::BackendConnector {
//     vornix::Task<void> upload(std::vector<vornix::QueuedChange> changes) override;
//     vornix::Task<vornix::Download> fetch() override;
//   };
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <deque>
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

// One row as the backend sends it.
struct DownloadedRow {
  std::string table;                        // the table name ("faq")
  std::string id;
  std::optional<boost::json::object> data;  // the row's values by column; absent: removed
};

// What one fetch brought: a complete set of changes, applied as one whole.
struct Download {
  std::vector<DownloadedRow> rows;
};

class BackendConnector {
 public:
  virtual ~BackendConnector() = default;

  // Sends `changes` (the engine's upload queue, as typed records, oldest first). Returning
  // normally confirms that the backend took every one of them: they are then removed from the
  // queue. An exception keeps them all queued.
  virtual Task<void> upload(std::vector<QueuedChange> changes) = 0;
  // The backend's changes since the last fetch, to be applied as one complete download.
  virtual Task<Download> fetch() = 0;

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

// A connector that keeps every upload it is given and answers fetches with the downloads handed
// to it (an empty download when none is left). Safe from any thread.
class RecordingConnector final : public BackendConnector {
 public:
  Task<void> upload(std::vector<QueuedChange> changes) override;
  Task<Download> fetch() override;

  // The next fetch gives `download`; several queue up in order.
  void addDownload(Download download);
  // The next upload throws UploadRefused with `message`, and is not recorded.
  void refuseNextUpload(std::string message);

  // Each upload call's changes, in call order.
  std::vector<std::vector<QueuedChange>> uploads() const;
  std::size_t fetchCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<QueuedChange>> uploads_;
  std::deque<Download> downloads_;
  std::optional<std::string> refusal_;
  std::size_t fetches_ = 0;
};

}  // namespace vornix
