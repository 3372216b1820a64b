// Test support for the host: a fixture with a local database file in either storage mode (every
// table applied), a recording connector, and a recorder of the sets a row-set stream gives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "integration/integration_support.h"
#include "support/full_disk_vfs.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/local_database.h"
#include "vornix/host/sync_client.h"
#include "vornix/host/table_rows.h"
#include "vornix/records/user/faq.h"

namespace vornix::testing {

VornUserCore::Faq faq(std::string id, std::string question, std::optional<std::string> module);

// The options that open a database in `mode` (the engine core from VORNIX_ENGINE_CORE).
LocalDatabaseOptions localOptions(StorageMode mode);
// A second connection to an existing file, as another process would have it.
std::unique_ptr<SyncDatabase> openSyncDatabase(StorageMode mode, const std::string& path);
// The one integer a query gives.
std::int64_t count(const std::shared_ptr<LocalDatabase>& db, const std::string& sql);
// The engine's upload queue, oldest first (empty for plain tables).
std::vector<QueuedChange> queuedChanges(const std::shared_ptr<LocalDatabase>& db);
// Stands in for a full disk: the writer of `db` cannot grow its file by more than `pages` pages
// (SQLite's max_page_count, which binds that connection only); std::nullopt lifts the limit.
void limitWriterGrowth(const std::shared_ptr<LocalDatabase>& db, std::optional<long> pages);
// The two ways SQLite meets a full disk, to run a case each way: the writer's file may grow no
// further (limitWriterGrowth: statements fail), or the disk has no room for a file to grow
// (`disk`: a commit fails when the WAL must grow). fill(db, true) fills it for `db`, fill(db,
// false) gives room again.
struct FullDiskWay {
  const char* name;
  std::function<void(const std::shared_ptr<LocalDatabase>& db, bool full)> fill;
};
std::vector<FullDiskWay> fullDiskWays(FullDiskVfs& disk);

// The engine's sync service in the test's process, as an HttpTransport: the stream of
// /sync/stream (a checkpoint of every row after the client's `after`, its data lines, then
// checkpoint_complete, then live changes as they are put) and write checkpoints. One bucket,
// NDJSON. Safe from any thread.
class InProcessSyncService final : public HttpTransport {
 public:
  void stream(const HttpRequest& request,
              const std::function<void(const HttpResponseHead&)>& onHead,
              const std::function<void(std::string_view)>& onBody, std::stop_token stop) override;

  // A row of the backend (data without "id"), sent to open streams as a live change.
  void put(const std::string& table, const std::string& id, boost::json::object data);
  void remove(const std::string& table, const std::string& id);
  // The next connection is answered with this status (401, 503) instead of a stream.
  void refuseNext(long status);

  std::vector<HttpRequest> requests() const;
  std::size_t openStreams() const;

 private:
  struct Operation {
    std::int64_t opId;
    std::string op;
    std::string table;
    std::string id;
    std::optional<std::string> data;
    std::uint32_t checksum;
  };
  // Lines of a checkpoint (or a diff) of the operations after `after`, up to the last one.
  std::vector<std::string> linesAfter(std::int64_t after, bool diff,
                                      std::optional<std::int64_t> writeCheckpoint) const;
  void add(Operation operation);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Operation> operations_;
  std::uint64_t generation_ = 0;  // moves on with each change a stream must send
  std::int64_t writeCheckpoint_ = 0;
  std::int64_t sentWriteCheckpoint_ = 0;
  std::optional<long> refusal_;
  std::vector<HttpRequest> requests_;
  std::size_t open_ = 0;
};

// A recorded stream of the real sync service served again, line for line, as one connection
// that then stays open until stopped.
class ReplayedSyncService final : public HttpTransport {
 public:
  explicit ReplayedSyncService(const std::string& captureFile);
  void stream(const HttpRequest& request,
              const std::function<void(const HttpResponseHead&)>& onHead,
              const std::function<void(std::string_view)>& onBody, std::stop_token stop) override;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Where the recorded streams of the real service are kept in the source tree.
std::string captureFile(const std::string& name);

// The database of a host test; HostTest gives it the storage mode of its parameter, a fixture
// whose parameter is something else calls setUpDatabase itself.
class HostFixture : public ::testing::Test {
 protected:
  void setUpDatabase(StorageMode mode);

  // Opens (or creates) a database with every record table applied.
  std::shared_ptr<LocalDatabase> open(const std::string& path) const;
  // A second handle on the test's database whose thread watches for other processes' commits.
  std::shared_ptr<LocalDatabase> openWatched(std::chrono::milliseconds interval) const;
  void writeFaqs(const std::vector<VornUserCore::Faq>& faqs) const;
  // A row of the faq table whose created_at is no date.
  void corruptFaq(const std::string& id) const;

  TemporaryFolder folder_;
  LocalDatabaseOptions options_;
  std::string path_;
  std::shared_ptr<LocalDatabase> db_;
  std::shared_ptr<RecordingConnector> connector_ = std::make_shared<RecordingConnector>();
};

class HostTest : public HostFixture, public ::testing::WithParamInterface<StorageMode> {
 protected:
  void SetUp() override { setUpDatabase(GetParam()); }
};

// Subscribes to a stream of rows (sets or lists) and keeps every value it gives, and how it
// failed.
template <class Rows>
class RowsRecorder {
 public:
  using Set = Rows;

  explicit RowsRecorder(AnyPublisher<Rows, std::exception_ptr> publisher)
      : subscription_(publisher.sink(
            [this](Completion<std::exception_ptr> completion) {
              std::lock_guard lock(mutex_);
              if (const std::exception_ptr* error = completion.failure()) {
                try {
                  std::rethrow_exception(*error);
                } catch (const std::exception& e) {
                  failure_ = e.what();
                }
              }
              changed_.notify_all();
            },
            [this](Set set) {
              std::lock_guard lock(mutex_);
              sets_.push_back(std::move(set));
              changed_.notify_all();
            })) {}

  std::vector<Set> sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  // Waits up to ten seconds for at least `count` sets.
  bool waitForSets(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return sets_.size() >= count; });
  }
  void cancel() { subscription_.cancel(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Set> sets_;
  std::optional<std::string> failure_;
  Subscription subscription_;  // last: cancelled before the members its callbacks use go
};

// The sets of a row-set stream.
template <class Record>
class RowSetRecorder : public RowsRecorder<std::unordered_set<Record>> {
 public:
  explicit RowSetRecorder(const TableRowSetObserving<Record>& rows)
      : RowsRecorder<std::unordered_set<Record>>(rows.rowSets()) {}
};

}  // namespace vornix::testing
