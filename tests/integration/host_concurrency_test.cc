// The host's local database under use from many threads at once (also run under
// ThreadSanitizer): writers, readers and observers side by side, subscriptions made and
// cancelled from other threads and from their own callbacks, and the watching thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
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
  db->waitForCallbacks();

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
    // Once the callbacks are through, the last set is the table.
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
      if (recorder.sets().size() != seen) {  // nothing runs once cancel() has returned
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
  const auto lastSize = [&] {
    const auto sets = recorder.sets();
    return sets.empty() ? 0 : sets.back().size();
  };
  for (int attempt = 0; attempt < 1000 && lastSize() != total; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lastSize(), total);
}

// The app may drop its last handle on a database on any thread at any moment. Each round
// opens a watched database whose only handle is where the case puts it.
TEST_P(HostConcurrencyTest, TheLastHandleMayGoOnAnyThreadAtAnyMoment) {
  using Set = std::unordered_set<Faq>;
  auto other = testing::openSyncDatabase(GetParam(), path_);
  int written = 0;
  const auto writeElsewhere = [&] {
    writeAll(other->get(), std::vector{testing::faq("e" + std::to_string(++written), "e",
                                                    std::nullopt)});
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    {
      SCOPED_TRACE("inside the callback that another process's commit brings");
      std::shared_ptr<LocalDatabase> db = openWatched(std::chrono::milliseconds(1));
      const std::weak_ptr<LocalDatabase> weak = db;
      const auto publisher = TableRows<Faq>(db).rowSets();
      auto only = std::make_shared<std::shared_ptr<LocalDatabase>>(std::move(db));
      std::atomic<int> calls{0};
      Subscription subscription = publisher.sink(nullptr, [only, &calls](const Set&) {
        if (calls.fetch_add(1) == 1) {
          only->reset();  // the second set: after the commit below
        }
      });
      for (int wait = 0; wait < 2000 && calls.load() == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      writeElsewhere();
      for (int wait = 0; wait < 2000 && !weak.expired(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(weak.expired()) << "the callback's reset did not close the database";
    }
    {
      SCOPED_TRACE("on another thread while a callback runs");
      std::shared_ptr<LocalDatabase> db = openWatched(std::chrono::milliseconds(1));
      std::mutex mutex;
      std::condition_variable changed;
      bool entered = false;
      bool release = false;
      std::atomic<bool> finished{false};
      Subscription subscription = TableRows<Faq>(db).rowSets().sink(nullptr, [&](const Set&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        finished = true;
      });
      {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
      }
      std::thread dropping([&] { db.reset(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard lock(mutex);
        release = true;
      }
      changed.notify_all();
      dropping.join();
      EXPECT_TRUE(finished.load()) << "the database closed before its running callback returned";
    }
    {
      SCOPED_TRACE("at a moment when the watcher, a writer and the callbacks are busy");
      std::shared_ptr<LocalDatabase> db = openWatched(std::chrono::milliseconds(1));
      RowSetRecorder<Faq> recorder{TableRows<Faq>(db)};
      std::thread writer([db] {
        for (int i = 0; i < 5; ++i) {
          db->write([&](sqlite3* connection) {
            writeAll(connection, std::vector{testing::faq("local" + std::to_string(i), "l",
                                                          std::nullopt)});
          });
        }
      });
      writeElsewhere();
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
      db.reset();
      writer.join();  // the writer's copy is the last one now, on its thread
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostConcurrencyTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
