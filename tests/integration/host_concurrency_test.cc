// The host's local database under use from many threads at once (also run under
// ThreadSanitizer): writers, readers and observers side by side, subscriptions made and
// cancelled from other threads and from their own callbacks, and the watching thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/host_support.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using testing::HostTest;
using testing::RowSetRecorder;
using VornUserCore::Faq;

constexpr int kWriters = 4;
constexpr int kTransactions = 40;

// Each transaction writes two rows, so a set with an odd count would be half of one.
void writePairs(LocalDatabase& db, int writer) {
  for (int i = 0; i < kTransactions; ++i) {
    const std::string id = "w" + std::to_string(writer) + "-" + std::to_string(i);
    db.write([&](sqlite3* connection) {
      writeAll(connection, std::vector{testing::faq(id + "a", "a", std::nullopt),
                                       testing::faq(id + "b", "b", std::nullopt)});
    });
  }
}

// kWriters threads at once, each writing its pairs; gives when all are done.
void writeFromAllWriters(LocalDatabase& db) {
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&db, w] { writePairs(db, w); });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
}

// Readers and two observers while every writer writes its pairs: no set is half a transaction,
// the observers' sets only grow, and each ends with the whole table.
void expectWholeTransactionsOnly(const std::shared_ptr<LocalDatabase>& db) {
  TableRows<Faq> rows(db);
  RowSetRecorder<Faq> first(rows);
  RowSetRecorder<Faq> second(rows);

  std::atomic<bool> writing{true};
  std::atomic<int> oddReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (writing.load()) {
        if (syncWait(rows.readRows(ReadMode::localOnly)).size() % 2 != 0) {
          ++oddReads;
        }
      }
    });
  }
  writeFromAllWriters(*db);
  writing = false;
  for (std::thread& reader : readers) {
    reader.join();
  }

  EXPECT_EQ(oddReads.load(), 0);
  const auto final = syncWait(rows.readRows(ReadMode::localOnly));
  ASSERT_EQ(final.size(), std::size_t{2 * kWriters * kTransactions});
  for (const RowSetRecorder<Faq>* recorder : {&first, &second}) {
    const auto sets = recorder->sets();
    ASSERT_FALSE(sets.empty());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].size() % 2, 0u) << "set " << i;
      if (i > 0) {
        EXPECT_GT(sets[i].size(), sets[i - 1].size()) << "set " << i << " is not newer";
      }
    }
    // Every notification has run by the time the writers are done: the last set is the table.
    EXPECT_EQ(sets.back(), final);
  }
}

class HostConcurrencyTest : public HostTest {};

TEST_P(HostConcurrencyTest, ReadersAndObserversNeverSeeHalfATransaction) {
  expectWholeTransactionsOnly(db_);
}

// The same on one connection that reads and writes take turns on.
TEST_P(HostConcurrencyTest, OneConnectionTakingTurnsNeverShowsHalfATransaction) {
  std::shared_ptr<LocalDatabase> inMemory = open(":memory:");
  ASSERT_EQ(inMemory->readerCount(), 0u);
  expectWholeTransactionsOnly(inMemory);
}

TEST_P(HostConcurrencyTest, SubscriptionsComeAndGoFromAnyThreadWhileWritersWrite) {
  TableRows<Faq> rows(db_);
  std::atomic<bool> writing{true};
  std::atomic<int> afterCancel{0};

  // Subscribes and cancels from one thread, and hands subscriptions to another to cancel.
  std::thread churn([&] {
    while (writing.load()) {
      RowSetRecorder<Faq> recorder(rows);
      recorder.cancel();
      const std::size_t seen = recorder.sets().size();
      std::this_thread::yield();
      if (recorder.sets().size() > seen + 1) {  // at most one that was under way
        ++afterCancel;
      }
    }
  });
  // Cancels its own subscription from inside its value callback, on a writer's thread.
  std::thread selfCancelling([&] {
    struct Shared {
      std::mutex mutex;
      Subscription* handle = nullptr;
      int values = 0;
    };
    while (writing.load()) {
      auto shared = std::make_shared<Shared>();
      Subscription subscription = rows.rowSets().sink(
          [](Completion<std::exception_ptr>) {},
          [shared](const std::unordered_set<Faq>&) {
            std::lock_guard lock(shared->mutex);
            if (++shared->values == 2 && shared->handle != nullptr) {
              shared->handle->cancel();
            }
          });
      {
        std::lock_guard lock(shared->mutex);
        shared->handle = &subscription;
      }
      std::this_thread::yield();
      {
        std::lock_guard lock(shared->mutex);
        shared->handle = nullptr;
      }
      subscription.cancel();
    }
  });
  writeFromAllWriters(*db_);
  writing = false;
  churn.join();
  selfCancelling.join();
  EXPECT_EQ(afterCancel.load(), 0);
}

TEST_P(HostConcurrencyTest, TheWatchingThreadAndLocalWritersTogether) {
  auto watched = openWatched(std::chrono::milliseconds(1));
  TableRows<Faq> rows(watched);
  RowSetRecorder<Faq> recorder(rows);
  std::thread local([&] { writePairs(*watched, 0); });
  std::thread external([&] {
    auto other = testing::openSyncDatabase(GetParam(), path_);
    for (int i = 0; i < 10; ++i) {
      writeAll(other->get(), std::vector{testing::faq("x" + std::to_string(i), "x", std::nullopt)});
    }
  });
  local.join();
  external.join();
  const std::size_t total = std::size_t{2 * kTransactions + 10};
  for (int attempt = 0; attempt < 1000 && recorder.sets().back().size() != total; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(recorder.sets().back().size(), total);
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostConcurrencyTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
