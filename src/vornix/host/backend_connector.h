// The seam between the local database and the backend: the app implements BackendConnector to
// send the operations queued on this device and to fetch what the backend holds; the host reads
// the engine's upload queue for it and applies what it fetches. RecordingConnector is one for
// tests and examples: it keeps what it was given and serves downloads it was handed.
//
//   class HttpConnector : public vornix::BackendConnector {
//     vornix::Task<void> upload(std::vector<vornix::UploadOperation> operations) override;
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
#include <string_view>
#include <vector>

#include "vornix/containers/json_container.h"
#include "vornix/platform/async/task.h"
#include "vornix/sync/record_registry.h"

namespace vornix {

// What an queued operation does to its row: PUT writes the whole row, PATCH the changed columns,
// DELETE removes it.
enum class UploadOperationKind { put, patch, remove };

// "PUT", "PATCH", "DELETE": the engine's names.
std::string_view uploadOperationKindName(UploadOperationKind kind) noexcept;

// One operation of the engine's upload queue, in the order it was made.
struct UploadOperation {
  std::int64_t queueId = 0;                   // its place in the queue
  std::optional<std::int64_t> transactionId;  // operations of one transaction share it
  UploadOperationKind kind = UploadOperationKind::put;
  const RecordType* type = nullptr;           // the record type whose table it changes
  std::string id;                             // the row's id
  // PUT: every attribute that is not null; PATCH: the changed ones (null: cleared); DELETE: none.
  boost::json::object data;

  // The record it describes: id and data decoded as Record (for a PATCH only the changed
  // attributes are present). Throws std::logic_error when Record is not the operation's type,
  // DecodingError when the data does not decode.
  template <class Record>
  Record record() const {
    if (type == nullptr || type->typeName != Record::kTypeName) {
      throw std::logic_error("upload operation " + std::to_string(queueId) + " is of table \"" +
                             (type != nullptr ? type->tableName() : std::string("?")) +
                             "\", not of " + std::string(Record::kTypeName));
    }
    return Record::decode(JsonObjectDecoder(recordObject()));
  }
  // id and data as one JSON object, nulls left out.
  boost::json::object recordObject() const;
  // {"op":"PUT","type":"faq","id":"q1","data":{...}}: the operation as the engine queued it.
  boost::json::object toJson() const;
};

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

  // Sends `operations`, in order. Returning normally confirms that the backend took every one
  // of them: they are then removed from the queue. An exception keeps them all queued.
  virtual Task<void> upload(std::vector<UploadOperation> operations) = 0;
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
  Task<void> upload(std::vector<UploadOperation> operations) override;
  Task<Download> fetch() override;

  // The next fetch gives `download`; several queue up in order.
  void addDownload(Download download);
  // The next upload throws UploadRefused with `message`, and is not recorded.
  void refuseNextUpload(std::string message);

  // Each upload call's operations, in call order.
  std::vector<std::vector<UploadOperation>> uploads() const;
  std::size_t fetchCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<UploadOperation>> uploads_;
  std::deque<Download> downloads_;
  std::optional<std::string> refusal_;
  std::size_t fetches_ = 0;
};

}  // namespace vornix
