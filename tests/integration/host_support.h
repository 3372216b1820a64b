// Test support for the host: a fixture with a local database file in either storage mode (every
// table applied), a recording connector, and a recorder of the sets a row-set stream gives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "integration/integration_support.h"
#include "vornix/host/backend_connector.h"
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

class HostTest : public ::testing::TestWithParam<StorageMode> {
 protected:
  void SetUp() override;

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

// Subscribes to a row-set stream and keeps every set it gives, and how it failed.
template <class Record>
class RowSetRecorder {
 public:
  using Set = std::unordered_set<Record>;

  explicit RowSetRecorder(const TableRowSetObserving<Record>& rows)
      : subscription_(rows.rowSets().sink(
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

}  // namespace vornix::testing
