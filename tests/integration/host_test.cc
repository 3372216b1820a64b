// The host over a real local database, through the engine core and with plain tables: row sets
// read and observed, the URL cache, the schemas, connecting and disconnecting, the upload queue
// through the connector seam and downloads.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "integration/host_support.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/schemas.h"
#include "vornix/host/record_queries.h"
#include "vornix/host/url_cache.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/erp/thread.h"
#include "vornix/records/user/faq.h"
#include "vornix/files/file.h"
#include "vornix/records/user/color.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using testing::HostTest;
using testing::queuedChanges;
using testing::RowSetRecorder;
using VornUserCore::Faq;
using VornErpCore::Project;

// Gives an expected row set in which order does not count and a repeated row collapses into one;
// `setOf({})` is the empty set.
std::unordered_set<Faq> setOf(std::initializer_list<Faq> faqs) { return {faqs}; }

// The test parameter is the storage mode, so the body runs once per mode. In SQLite a plain
// ":memory:" database belongs to the connection that opened it; a second connection would see an
// empty database of its own, so the writer has to serve reads as well.
TEST_P(HostTest, OpensFilesWithReadersAndMemoryWithTheWriterOnly) {
  EXPECT_EQ(db_->mode(), GetParam());
  EXPECT_EQ(db_->readerCount(), 4u);
  EXPECT_EQ(open(":memory:")->readerCount(), 0u);
}

// Sends each query through five read paths (list, set, `readAll`, `count`, `findFirst`) and holds
// them to one expected list, so a path that builds its SQL or decodes its rows differently shows
// up by case name.
TEST_P(HostTest, ReadsTheWholeTableOrTheRowsAQuerySelects) {
  const Faq why = testing::faq("q1", "why?", "billing");
  const Faq how = testing::faq("q2", "how?", "billing");
  const Faq what = testing::faq("q3", "what?", std::nullopt);
  writeFaqs({why, how, what});
  using Keys = Faq::Keys;

  // `expected` is in the order the list paths must give; the set, the count and the first row are
  // all derived from it.
  struct Case {
    const char* name;
    Query<Faq> query;
    std::vector<Faq> expected;
  };
  // In the "bound" case the value holds quotes and an OR. Pasted into the SQL text it could match
  // rows; bound as a parameter it is compared as one odd string and matches none. The descending
  // case gives why, what, how, because "why" and "what" both sort after "how" and differ at their
  // third letter, y after a.
  const Case kCases[] = {
      {"every row", {}, {why, how, what}},
      {"text", Query<Faq>(Keys::module == "billing"), {why, how}},
      {"null", Query<Faq>(Keys::module.isNull()), {what}},
      {"id", Query<Faq>(Keys::id == "q2"), {how}},
      {"bound, not SQL", Query<Faq>(Keys::module == "'billing' OR 1=1"), {}},
      {"ordered", Query<Faq>().orderBy(Keys::question.descending()), {why, what, how}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TableRows<Faq> rows(db_, c.query);
    EXPECT_EQ(syncWait(rows.readList(ReadMode::localOnly)), c.expected);
    EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)),
              std::unordered_set<Faq>(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(readAll(*db_, c.query), c.expected);
    EXPECT_EQ(count(*db_, c.query), c.expected.size());
    // An empty result has to come back as an absent value. The check for empty must come first
    // here too, since `front()` on an empty vector is undefined.
    EXPECT_EQ(findFirst(*db_, c.query),
              c.expected.empty() ? std::nullopt : std::optional<Faq>(c.expected.front()));
  }
}

std::string journalMode(const std::string& path) {
  SqliteDatabase raw(path, SQLITE_OPEN_READONLY);
  SqliteStatement mode(raw, "PRAGMA journal_mode");
  mode.step();
  return reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
}

// Earlier versions, and the tool, leave a file in SQLite's rollback journal: the host opens it
// with its rows, moves it to WAL, and a connection such as the tool's still writes beside it.
TEST_P(HostTest, AFileInTheRollbackJournalOpensWithItsRowsAndMovesToWal) {
  const std::string path = folder_.path("earlier.db");
  const Faq kept = testing::faq("q1", "kept?", std::nullopt);
  {
    // The block closes this connection before the host opens the file. SQLite can switch a file to
    // WAL only while no other connection is using it.
    const auto earlier = testing::openDatabase(GetParam(), path);
    earlier->applySchema(allRecordTypes().types());
    writeAll(earlier->get(), std::vector{kept});
  }
  // A precondition, hence ASSERT: were the file in WAL already, finding "wal" after the open would
  // prove nothing about the move.
  ASSERT_EQ(journalMode(path), "delete");
  const auto db = open(path);
  EXPECT_EQ(journalMode(path), "wal");
  TableRows<Faq> rows(db);
  EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)), setOf({kept}));
  const Faq added = testing::faq("q2", "added beside?", std::nullopt);
  // The temporary connection closes at the end of the statement. The read below finds its row
  // without a call to `checkExternalChanges`, because a direct read queries the file; only
  // observers depend on being told.
  writeAll(testing::openSyncDatabase(GetParam(), path)->get(), std::vector{added});
  EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)), setOf({kept, added}));
}

// Another connection's commit is news only once the database checks for it: such a change shows
// whether a write to some other table made the query read again.
TEST_P(HostTest, ObservedQueriesGiveOrderedListsAndReadAgainOnlyForTheirTable) {
  // Ids and questions run in opposite directions: q1 holds "b" and q2 holds "a". A list in id
  // order or in insertion order would therefore differ from the list ordered by question.
  const Faq second = testing::faq("q1", "b", "billing");
  const Faq first = testing::faq("q2", "a", "billing");
  writeFaqs({second, first, testing::faq("q3", "c", "setup")});
  TableRows<Faq> rows(db_, Query<Faq>(Faq::Keys::module == "billing").orderBy(Faq::Keys::question));
  testing::RowsRecorder<std::vector<Faq>> recorder(rows.rowLists());
  // The first list must be in before the writes below, otherwise it might already hold the third
  // row and the comparison would say nothing.
  ASSERT_TRUE(recorder.waitForSets(1));

  const Faq third = testing::faq("q4", "c", "billing");
  // This commit goes through a second database object on the same file, so `db_` has not yet heard
  // of it. The row lies in wait: a needless second read of the query would pick it up and give
  // itself away.
  open(path_)->write([&](sqlite3* connection) { writeAll(connection, std::vector{third}); });
  db_->write([](sqlite3* connection) {
    writeAll(connection, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  // Drains what the project write may have set off, so that an unwanted list would be recorded by
  // the time the lists are compared.
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(), (std::vector<std::vector<Faq>>{{first, second}}))
      << "a write to another table read the query again";

  // The check reports the foreign commit and tells the observers, and now the query does read
  // again. The new row sorts last by its question "c".
  EXPECT_TRUE(db_->checkExternalChanges());
  ASSERT_TRUE(recorder.waitForSets(2));
  EXPECT_EQ(recorder.sets().back(), (std::vector<Faq>{first, second, third}));
}

TEST_P(HostTest, ForceRemoteWithoutAConnectorFailsAndNamesWhy) {
  TableRows<Faq> rows(db_);
  // The inner handler looks at the message and rethrows, so the surrounding EXPECT_THROW still
  // sees the exception and fails if none came.
  EXPECT_THROW(
      {
        try {
          syncWait(rows.readRows(ReadMode::forceRemote));
        } catch (const NoBackendConnectorError& e) {
          EXPECT_NE(std::string(e.what()).find("VornUserCore.Faq rows, ReadMode::forceRemote"),
                    std::string::npos)
              << e.what();
          throw;
        }
      },
      NoBackendConnectorError);
  // The second way to lack a connector: a client is there, but it was built without one. The error
  // type has to be the same as with no client at all.
  auto withoutConnector = std::make_shared<SyncClient>(db_);
  TableRows<Faq> remote(db_, {}, withoutConnector);
  EXPECT_THROW(syncWait(remote.readRows(ReadMode::forceRemote)), NoBackendConnectorError);
}

TEST_P(HostTest, ARowThatDoesNotDecodeIsNamedByTableAndId) {
  writeFaqs({testing::faq("q1", "fine", std::nullopt)});
  // Puts a row into the table that cannot be decoded, next to one that can. The error must single
  // out the second row by position and id, and name the key that failed.
  corruptFaq("q2");
  TableRows<Faq> rows(db_);
  try {
    syncWait(rows.readRows(ReadMode::localOnly));
    // FAIL returns from the test, so a read that wrongly succeeds ends here and does not run on
    // into the observing half.
    FAIL() << "no error";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.key(), "created_at");
    EXPECT_NE(std::string(e.what()).find("table \"faq\", row 2 (id \"q2\")"), std::string::npos)
        << e.what();
  }
  // The same failure seen by an observer: the stream ends with the error as its completion and
  // gives no set beforehand, not even one with the readable row.
  RowSetRecorder<Faq> recorder(rows);
  db_->waitForCallbacks();
  EXPECT_TRUE(recorder.sets().empty());
  ASSERT_TRUE(recorder.failure().has_value());
  EXPECT_NE(recorder.failure()->find("(id \"q2\")"), std::string::npos);
}

// -- observing --------------------------------------------------------------------------------

TEST_P(HostTest, ObserverGetsTheSetOnSubscriptionAndAfterEachCommit) {
  const Faq why = testing::faq("q1", "why?", std::nullopt);
  writeFaqs({why});
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  // Waiting here pins the first set to the state before the second write. Without it the first
  // read could come late and already hold both rows, leaving one set where two are expected.
  db_->waitForCallbacks();
  ASSERT_EQ(recorder.sets(), std::vector{setOf({why})});

  const Faq how = testing::faq("q2", "how?", std::nullopt);
  writeFaqs({how});
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({why}), setOf({why, how})}));
}

TEST_P(HostTest, ATransactionOfManyRowsIsOneChangeAndARollbackNone) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  // Lets the empty starting set arrive before the writes, so that the expected history has a fixed
  // first entry.
  db_->waitForCallbacks();
  const Faq a = testing::faq("a", "a", std::nullopt);
  const Faq b = testing::faq("b", "b", std::nullopt);
  const Faq c = testing::faq("c", "c", std::nullopt);
  writeFaqs({a, b, c});
  // The row is inserted and then the callback throws: `write` has to roll the transaction back,
  // pass the exception on to its caller and tell no observer. Had the rollback failed, a set with
  // "d" would follow the one with a, b and c.
  EXPECT_THROW(db_->write([&](sqlite3* connection) {
    writeAll(connection, std::vector{testing::faq("d", "d", std::nullopt)});
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({}), setOf({a, b, c})}));
}

TEST_P(HostTest, OnlyChangesToTheObservedRowsAreGiven) {
  const Faq billing = testing::faq("q1", "why?", "billing");
  writeFaqs({billing});
  // The two writes that follow test two reasons for silence. The first touches the observed table
  // but leaves the filtered result as it was; the second touches another table altogether.
  TableRows<Faq> rows(db_, Query<Faq>(Faq::Keys::module == "billing"));
  RowSetRecorder<Faq> recorder(rows);
  db_->waitForCallbacks();
  writeFaqs({testing::faq("q2", "other", "setup")});  // same table, outside the filter
  db_->write([](sqlite3* connection) {
    writeAll(connection, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(), std::vector{setOf({billing})});
}

TEST_P(HostTest, NothingArrivesAfterCancel) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> cancelledAtOnce(rows);
  cancelledAtOnce.cancel();  // its first set may or may not have come by now
  // Whether the first set beat the cancel is a matter of timing, so the count is taken after
  // `cancel` and later compared with itself; a fixed 0 or 1 would fail now and then.
  const std::size_t atCancel = cancelledAtOnce.sets().size();
  RowSetRecorder<Faq> cancelledAfterItsFirstSet(rows);
  // The second recorder covers the other timing: a subscription that has certainly delivered once
  // must stay at one set after the write below.
  ASSERT_TRUE(cancelledAfterItsFirstSet.waitForSets(1));
  cancelledAfterItsFirstSet.cancel();
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  // Gives a wrongly surviving subscription the time to deliver; without the wait the counts could
  // be compared too early and pass by luck.
  db_->waitForCallbacks();
  EXPECT_EQ(cancelledAtOnce.sets().size(), atCancel);
  EXPECT_EQ(cancelledAfterItsFirstSet.sets().size(), 1u);
}

TEST_P(HostTest, ACommitOfAnotherConnectionIsNoticed) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  db_->waitForCallbacks();
  // The baseline: with no foreign commit the check must say so. A check that answered true each
  // time would otherwise pass the later expectation.
  EXPECT_FALSE(db_->checkExternalChanges());
  {
    // Another process would do the same: its own connection to the file.
    auto other = testing::openSyncDatabase(GetParam(), path_);
    writeAll(other->get(), std::vector{testing::faq("q1", "why?", std::nullopt)});
  }
  EXPECT_TRUE(db_->checkExternalChanges());
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(),
            (std::vector{setOf({}), setOf({testing::faq("q1", "why?", std::nullopt)})}));
}

TEST_P(HostTest, TheWatchingThreadNoticesAnotherConnectionsCommit) {
  // This database has a thread that looks for foreign commits every 5 ms, so the test makes no
  // call to `checkExternalChanges`; the second set can come from that thread alone.
  auto watched = openWatched(std::chrono::milliseconds(5));
  TableRows<Faq> rows(watched);
  RowSetRecorder<Faq> recorder(rows);
  // The empty set must be recorded before the other connection writes. If the first read came
  // after the commit it would hold the new row already, and no second set would follow.
  ASSERT_TRUE(recorder.waitForSets(1));
  {
    auto other = testing::openSyncDatabase(GetParam(), path_);
    writeAll(other->get(), std::vector{testing::faq("q1", "why?", std::nullopt)});
  }
  EXPECT_TRUE(recorder.waitForSets(2)) << "no set after the other connection's commit";
}

// -- where callbacks run, and what they may do -------------------------------------------------

TEST_P(HostTest, CallbacksRunAfterCommitOffTheWritersPath) {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool writeReturned = false;
  bool sawWriteReturn = false;
  std::thread::id callbackThread;
  // The callback waits up to ten seconds for a flag that the test sets only after `writeFaqs` has
  // returned. If commits ran their observers inline, the write could not return until the wait
  // timed out, and `sawWriteReturn` would be false.
  const std::uint64_t id = db_->addTableObserver("faq", [&] {
    std::unique_lock lock(mutex);
    callbackThread = std::this_thread::get_id();
    ++calls;
    // A writer that waited for its observers would never return while this one waits.
    sawWriteReturn =
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return writeReturned; });
  });
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that the change cannot fall between the callback's look at the flag
    // and its going to sleep, which would lose the notification.
    writeReturned = true;
  }
  changed.notify_all();
  db_->waitForCallbacks();
  // The observer refers to locals of this test, so it is removed while they still exist, after the
  // callbacks have been drained.
  db_->removeTableObserver(id);
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sawWriteReturn);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST_P(HostTest, CallbacksRunThroughTheAppsExecutorWhenItGivesOne) {
  std::mutex mutex;
  std::vector<std::function<void()>> handedOver;
  // Queues the work and runs nothing. The option has to be in place before `open`, which takes the
  // options along when it creates the database.
  options_.callbackExecutor = [&](std::function<void()> run) {
    std::lock_guard lock(mutex);
    handedOver.push_back(std::move(run));
  };
  auto db = open(folder_.path("executor.db"));
  TableRows<Faq> rows(db);
  RowSetRecorder<Faq> recorder(rows);
  db->write([](sqlite3* c) { writeAll(c, std::vector{testing::faq("q1", "why?", std::nullopt)}); });
  // Subscription and commit have both happened, yet no set may be there: every delivery has to
  // pass through the executor, the first one included.
  EXPECT_TRUE(recorder.sets().empty()) << "a callback ran before the app's executor ran it";
  // The app runs what it was handed, here on this thread, until nothing more comes.
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      // The queue is swapped out so that the work runs without the mutex held. A running piece may
      // hand over more work, which locks the same mutex and would deadlock here.
      batch.swap(handedOver);
    }
    // Work that arrived while the last batch ran is found on the next round; an empty batch means
    // that nothing further was handed over.
    if (batch.empty()) {
      break;
    }
    for (const auto& run : batch) {
      run();
    }
  }
  // One set, not two: the first read waits for the executor, which runs after the write, so no
  // empty set comes before the one with q1.
  EXPECT_EQ(recorder.sets(), std::vector{setOf({testing::faq("q1", "why?", std::nullopt)})});
}

TEST_P(HostTest, ACallbackMayCancelOnItsFirstSet) {
  TableRows<Faq> rows(db_);
  Subscription watching;
  std::atomic<int> calls{0};
  // `watching` is passed in, not assigned from a return value. The callback may run on another
  // thread before `sink` returns, and it needs the subscription in place to cancel it.
  rows.rowSets().sink(watching, nullptr, [&](const std::unordered_set<Faq>&) {
    ++calls;
    watching.cancel();
  });
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  db_->waitForCallbacks();
  // The write after the subscription would bring a second call if cancelling from inside the
  // callback did not hold.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(watching.isActive());
}

// A callback's exception reaches the error sink, never the writer; the other observers are told
// all the same, and the watching thread goes on.
TEST_P(HostTest, AThrowingCallbackGoesToTheErrorSinkAndSkipsNoOtherObserver) {
  std::mutex mutex;
  std::vector<std::string> errors;
  // An `exception_ptr` can be read only by rethrowing it. The sink runs off the test's thread, so
  // the list is guarded by the mutex here and in `errorsSoFar`.
  options_.onCallbackError = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex);
      errors.emplace_back(e.what());
    }
  };
  const auto errorsSoFar = [&] {
    std::lock_guard lock(mutex);
    return errors;
  };
  // The fixture's database was opened without this sink; opening the file again is what brings the
  // option into effect.
  db_ = open(path_);
  TableRows<Faq> rows(db_);
  // Both callbacks throw, so each delivery to this subscriber produces one error, and so does the
  // end of its stream.
  Subscription throwing = rows.rowSets().sink(
      [](Completion<std::exception_ptr>) { throw std::runtime_error("completion callback"); },
      [](const std::unordered_set<Faq>&) { throw std::runtime_error("value callback"); });
  RowSetRecorder<Faq> other(rows);
  db_->waitForCallbacks();

  EXPECT_NO_THROW(writeFaqs({testing::faq("q1", "why?", std::nullopt)}));
  db_->waitForCallbacks();
  // The starting set and the one after the write: the throwing subscriber, which came first, has
  // cost this one nothing.
  EXPECT_EQ(other.sets().size(), 2u);
  corruptFaq("q2");  // fails both streams
  db_->waitForCallbacks();
  EXPECT_TRUE(other.failure().has_value());
  // Two value errors, one for each of the two sets, then one from the completion when the
  // unreadable row ends the stream. A throwing value callback thus does not end its own
  // subscription.
  EXPECT_EQ(errorsSoFar(),
            (std::vector<std::string>{"value callback", "value callback", "completion callback"}));

  auto watched = openWatched(std::chrono::milliseconds(1));
  std::atomic<int> watchedCalls{0};
  // A table observer reads no rows itself, so the unreadable row left in the file by the step
  // above does not disturb it.
  const std::uint64_t id = watched->addTableObserver("faq", [&] {
    ++watchedCalls;
    throw std::runtime_error("observer on the watched database");
  });
  // The second round is the point: its commit is counted only if the watching thread outlived the
  // exception thrown in the first. Each round writes an id of its own, e1 and e2, and waits for
  // its count before the next begins, so two commits cannot merge into one notice.
  for (int round = 1; round <= 2; ++round) {
    auto elsewhere = testing::openSyncDatabase(GetParam(), path_);
    writeAll(elsewhere->get(),
             std::vector{testing::faq("e" + std::to_string(round), "e", std::nullopt)});
    // Polls for about two seconds at most, so a stopped thread makes the test fail and not hang.
    for (int wait = 0; wait < 2000 && watchedCalls.load() < round; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(watchedCalls.load(), 2) << "the watching thread stopped after a throwing observer";
  watched->removeTableObserver(id);
}

TEST_P(HostTest, WithoutAnErrorSinkACallbacksFailureIsPrintedNamingTheDatabase) {
  const std::uint64_t id =
      db_->addTableObserver("faq", [] { throw std::runtime_error("observer broke"); });
  ::testing::internal::CaptureStderr();
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  db_->waitForCallbacks();
  // Taken after the wait, since the line is printed on the callback thread and could still be
  // missing when `writeFaqs` returns.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  db_->removeTableObserver(id);
  // Compares the whole output, which also shows that nothing else went to stderr and that the
  // failure was printed once.
  EXPECT_EQ(printed, "vornix: a callback of local database " + path_ + " failed: observer broke\n");
}

TEST_P(HostTest, WaitingForCallbacksFromInsideOneIsAnError) {
  std::string message;
  // The wait includes the callback that is running, so calling it from there could not end. The
  // error is caught inside the callback to keep its text; the outer wait makes sure the text is
  // written before the test reads it.
  const std::uint64_t id = db_->addTableObserver("faq", [&] {
    try {
      db_->waitForCallbacks();
    } catch (const std::logic_error& e) {
      message = e.what();
    }
  });
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  db_->waitForCallbacks();
  db_->removeTableObserver(id);
  EXPECT_NE(message.find("would wait forever"), std::string::npos) << message;
}

// -- URL cache --------------------------------------------------------------------------------

TEST_P(HostTest, CachesURLsUntilTheyExpire) {
  Date now = *Date::parse("2025-01-01T12:00:00Z");
  // The clock refers to `now` by reference, so assigning to `now` further down moves the cache's
  // time without any sleeping.
  URLCache cache(db_, [&] { return now; });
  const Date inAMinute = *Date::parse("2025-01-01T12:01:00Z");
  cache.cacheURL("avatar", "https://www.example.com/a?sig=1", inAMinute);
  cache.cacheURL("logo", "https://www.example.com/logo", std::nullopt);
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a?sig=1");
  EXPECT_EQ(cache.cachedURL("nothing"), std::nullopt);

  // The same key again replaces the entry and does not add a second one; the row count further
  // down relies on that.
  cache.cacheURL("avatar", "https://www.example.com/a?sig=2", inAMinute);
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a?sig=2");

  now = inAMinute;  // expiry is exclusive
  EXPECT_EQ(cache.cachedURL("avatar"), std::nullopt);
  EXPECT_EQ(cache.cachedURL("logo"), "https://www.example.com/logo");

  cache.cacheURL("other", "https://www.example.com/o", std::nullopt);  // forgets expired ones
  // Counts the stored rows, because `cachedURL` hides an expired entry whether or not it is still
  // there. Avatar was dropped, logo and other remain, which makes 2; an expired avatar left behind
  // would make 3.
  EXPECT_EQ(testing::count(db_, "SELECT count(*) FROM \"vornix_url_cache\""), 2);
  cache.removeCachedURL("logo");
  EXPECT_EQ(cache.cachedURL("logo"), std::nullopt);
  cache.removeCachedURL("logo");  // removing what is not there is fine
}

TEST_P(HostTest, URLCacheIsNeitherQueuedNorClearedByTheEngine) {
  URLCache cache(db_);
  cache.cacheURL("avatar", "https://www.example.com/a", std::nullopt);
  // Writing a cache entry must leave no change behind for upload, unlike a write to a record table
  // in the engine mode.
  EXPECT_TRUE(queuedChanges(db_).empty());
  SyncClient sync(db_);
  syncWait(sync.connect(VornSchema::user().tables()));
  // Erasing goes over the synced tables of the connected schema; the cache entry has to outlast
  // both the connect and the erase.
  syncWait(sync.disconnect(LocalRows::erase));
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a");
}

TEST_P(HostTest, URLCacheRefusesAnExpiryItCannotStore) {
  URLCache cache(db_);
  // This many microseconds is about 2,218 years before 1970, so the date falls before year 0. The
  // cache has to refuse it with an exception and not store an expiry it could not read back.
  EXPECT_THROW(cache.cacheURL("k", "u", Date::fromMicrosecondsSinceEpoch(-70'000'000'000'000'000)),
               std::invalid_argument);
}

// -- schemas, connect and disconnect ----------------------------------------------------------

TEST(VornSchemaTest, TheTwoDomainsWithAVersionThatFollowsTheirTables) {
  EXPECT_EQ(VornSchema::erp().name(), "vorn_erp_core");
  EXPECT_EQ(VornSchema::erp().tables().size(), 15u);
  EXPECT_EQ(VornSchema::user().name(), "vorn_user_core");
  EXPECT_EQ(VornSchema::user().tables().size(), 26u);
  EXPECT_NE(VornSchema::erp().version(), VornSchema::user().version());

  const std::vector<TableDefinition> base = VornSchema::user().tables();
  const std::int64_t version = schemaVersion(base);
  EXPECT_GE(version, 0);
  // The version is derived from the tables alone: another name over the same tables gives the same
  // number.
  EXPECT_EQ(VornSchema("copy", base).version(), version);

  struct Change {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*apply)(std::vector<TableDefinition>&);
  };
  // Each entry makes one edit that must change the version, down to swapping two tables. The edits
  // start from the real user tables, so an entry works only while its edit truly alters the first
  // table there.
  const Change kChanges[] = {
      {"a column more", [](auto& t) { t[0].columns.push_back({"extra", ColumnType::text}); }},
      {"a column's type", [](auto& t) { t[0].columns[0].type = ColumnType::real; }},
      {"a column renamed", [](auto& t) { t[0].columns[0].name += "_2"; }},
      {"local only", [](auto& t) { t[0].localOnly = !t[0].localOnly; }},
      {"direct", [](auto& t) { t[0].direct = true; }},
      {"a table less", [](auto& t) { t.pop_back(); }},
      {"tables reordered", [](auto& t) { std::swap(t[0], t[1]); }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    // Every case edits a fresh copy; edits made on a shared list would add up and hide one that
    // has no effect by itself.
    std::vector<TableDefinition> changed = base;
    change.apply(changed);
    EXPECT_NE(schemaVersion(changed), version);
  }
}

TEST_P(HostTest, ConnectAddsASchemaBesideTheOneConnectedBefore) {
  auto db = open(folder_.path("connect.db"));
  SyncClient sync(db);
  EXPECT_FALSE(sync.isConnected());
  syncWait(sync.connect(VornSchema::erp().tables()));
  // Written between the two connects, so that the second one has a row of the first schema it
  // could lose.
  db->write([](sqlite3* c) {
    writeAll(c, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  syncWait(sync.connect(VornSchema::user().tables()));
  EXPECT_TRUE(sync.isConnected());
  // The client holds the union of both schemas: 15 tables of the first and 26 of the second.
  EXPECT_EQ(sync.connectedTables().size(), 41u);
  EXPECT_EQ(syncWait(TableRows<Project>(db).readRows(ReadMode::localOnly)).size(), 1u);
  // An empty result, not an exception, shows that the table of the schema added later exists and
  // can be queried.
  EXPECT_TRUE(syncWait(TableRows<Faq>(db).readRows(ReadMode::localOnly)).empty());
}

// One schema per domain, each through its own client or its own applyTables: connecting one
// never removes the other's tables.
TEST_P(HostTest, EachDomainConnectedApartKeepsTheOthersTables) {
  const Project project = decodeJson<Project>(parseJson(R"({"id":"p1"})"));
  const auto connectApart = [](const std::shared_ptr<LocalDatabase>& db) {
    // Each client knows only the schema it connects, so the second cannot keep the first one's
    // tables out of its own memory; it has to find them in the database.
    SyncClient erp(db);
    SyncClient user(db);
    syncWait(erp.connect(VornSchema::erp().tables()));
    syncWait(user.connect(VornSchema::user().tables()));
  };
  const auto applyApart = [](const std::shared_ptr<LocalDatabase>& db) {
    db->applyTables(VornSchema::erp().tables());
    db->applyTables(VornSchema::user().tables());
  };
  const std::pair<const char*, void (*)(const std::shared_ptr<LocalDatabase>&)> kWays[] = {
      {"two sync clients", connectApart}, {"applyTables per domain", applyApart}};
  for (const auto& [name, connect] : kWays) {
    SCOPED_TRACE(name);
    // Each way gets a file named after it, so tables made by the first cannot help the second to
    // pass.
    auto db = LocalDatabase::open(folder_.path(std::string(name) + ".db"), options_);
    connect(db);
    db->write([&](sqlite3* c) { writeAll(c, std::vector{project}); });
    EXPECT_EQ(syncWait(TableRows<Project>(db).readRows(ReadMode::localOnly)),
              std::unordered_set<Project>{project});
    // Reads a table of the first schema to which the test wrote nothing: it would be easy to lose
    // unnoticed if only the project table were checked.
    TableRows<VornErpCore::Thread> threads(db);
    EXPECT_TRUE(syncWait(threads.readRows(ReadMode::localOnly)).empty());
    EXPECT_TRUE(syncWait(TableRows<Faq>(db).readRows(ReadMode::localOnly)).empty());
  }
}

TEST_P(HostTest, WaitForFirstSyncNeedsAConnectorAndARunningSync) {
  // Two different states with two different errors: a client with no connector at all, and below a
  // client that has one but whose sync was not started.
  SyncClient alone(db_);
  syncWait(alone.connect(VornSchema::user().tables()));
  try {
    syncWait(alone.waitForFirstSync());
    FAIL() << "no error";
  } catch (const NoBackendConnectorError& e) {
    EXPECT_NE(std::string(e.what()).find("waitForFirstSync on " + path_ + ": no backend connector"),
              std::string::npos)
        << e.what();
  }
  SyncClient notSyncing(db_, std::make_shared<RecordingConnector>());
  EXPECT_THROW(syncWait(notSyncing.waitForFirstSync()), NotConnectedError);
  // Plain tables have no engine to sync with, so starting a sync is refused. This overload of
  // `connect` is no task and throws straight from the call, hence no `syncWait`.
  if (GetParam() == StorageMode::plainTables) {
    EXPECT_THROW(notSyncing.connect(connector_, {}), std::logic_error);
  }
}

TEST_P(HostTest, DisconnectKeepingRowsKeepsRowsAndQueue) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  // Taken as a number and not assumed, because it depends on the mode: plain tables queue nothing.
  // What counts is that disconnecting does not change it.
  const std::size_t queued = queuedChanges(db_).size();
  syncWait(sync.disconnect(LocalRows::keep));
  EXPECT_FALSE(sync.isConnected());
  EXPECT_EQ(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)).size(), 1u);
  EXPECT_EQ(queuedChanges(db_).size(), queued);
  // The connector is still there, but after a disconnect the client counts as not connected, and
  // the error says that and not that a connector is missing.
  EXPECT_THROW(syncWait(sync.upload()), NotConnectedError);
}

TEST_P(HostTest, DisconnectErasingRowsDropsThemAndTheirUploadsButKeepsLocalOnlyTables) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  syncWait(sync.connect(VornSchema::erp().tables()));
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  db_->write([](sqlite3* c) {
    writeAll(c, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  // Observed before the erase, so that the erase itself must reach the observer as a change.
  TableRows<Faq> faqs(db_);
  RowSetRecorder<Faq> recorder(faqs);
  syncWait(sync.disconnect(LocalRows::erase));
  EXPECT_TRUE(syncWait(faqs.readRows(ReadMode::localOnly)).empty());
  EXPECT_TRUE(queuedChanges(db_).empty());
  // The project's table stays out of the erase although its schema was connected through the same
  // client; only the faq rows and their queued uploads go.
  EXPECT_EQ(syncWait(TableRows<Project>(db_).readRows(ReadMode::localOnly)).size(), 1u);
  db_->waitForCallbacks();
  // Checks only the last set. The first one may be read before or after the erase, so how many
  // sets there are is not fixed.
  EXPECT_EQ(recorder.sets().back(), setOf({}));
}

// -- upload and download through the connector ------------------------------------------------

// Plain tables have no upload queue: these run through the engine core only.
class EngineHostTest : public HostTest {};

TEST_P(HostTest, UploadWithoutAConnectorFails) {
  SyncClient sync(db_);
  syncWait(sync.connect(VornSchema::user().tables()));
  EXPECT_THROW(syncWait(sync.upload()), NoBackendConnectorError);
}

TEST_P(HostTest, ADownloadWithABadRowIsAppliedNotAtAll) {
  struct Case {
    const char* name;
    DownloadedRow bad;
    const char* message;
  };
  const Case kCases[] = {
      {"unknown table", {"faqs", "q9", boost::json::object{}}, "table \"faqs\", id \"q9\": no record type"},
      {"wrong type", {"faq", "q9", boost::json::object{{"question", 1}}}, "table \"faq\", id \"q9\": VornUserCore.Faq, key \"question\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The good row stands before the bad one. Applied row by row, q1 would be in the table when
    // the bad row fails; the empty read below shows that it is not.
    Download download{{{"faq", "q1", boost::json::object{{"question", "ok"}}}, c.bad}};
    try {
      applyDownload(*db_, download);
      FAIL() << "no error";
    } catch (const DownloadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)).empty());
  }
}

// Without a core in the options the database opens through the one defaultEngineCore finds (here
// VORNIX_ENGINE_CORE or the build's); plain tables only when asked for, core or not.
TEST_P(EngineHostTest, WithoutACoreInTheOptionsItUsesTheOneFoundAndPlainTablesOnlyWhenAsked) {
  // Without a core to be found, the "no options" case could not tell a wrong choice from a missing
  // core, so the test stops here.
  ASSERT_TRUE(defaultEngineCore().has_value());
  struct Case {
    const char* name;
    LocalDatabaseOptions options;
    StorageMode expected;
  };
  LocalDatabaseOptions plain;
  plain.plainTables = true;
  const Case cases[] = {{"no options", {}, StorageMode::engineCore},
                        {"plain tables asked for", plain, StorageMode::plainTables}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the case's own options and not the fixture's `options_`, so the choice of the mode
    // rests on them alone.
    auto db = LocalDatabase::open(folder_.path(std::string(c.name) + ".db"), c.options);
    EXPECT_EQ(db->mode(), c.expected);
    // Compares two truth values, so it checks both directions: the version prefix is there with
    // the engine and absent with plain tables.
    EXPECT_EQ(db->engineVersion().starts_with("0.5.3/"), c.expected == StorageMode::engineCore);
  }
}

TEST_P(EngineHostTest, UploadSendsTheQueueInOrderAsTypedOperationsAndRemovesWhatWasConfirmed) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  writeFaqs({testing::faq("q1", "why?", "billing")});
  // Writes q1 a second time with only the question changed, together with a new row in the same
  // transaction. The three writes of this test leave 1 + 2 + 1 = 4 queued changes.
  writeFaqs({testing::faq("q1", "why not?", "billing"), testing::faq("q2", "how?", std::nullopt)});
  db_->write([](sqlite3* c) { executeSql(c, "DELETE FROM \"faq\" WHERE \"id\" = 'q2'"); });

  connector_->refuseNextUpload("backend is down");
  // A refused upload must surface to the caller and leave the queue whole, which the count of four
  // right after it shows.
  EXPECT_THROW(syncWait(sync.upload()), UploadRefused);
  const std::vector<QueuedChange> queued = queuedChanges(db_);
  ASSERT_EQ(queued.size(), 4u);

  EXPECT_EQ(syncWait(sync.upload()), 4u);
  EXPECT_TRUE(queuedChanges(db_).empty());
  const auto uploads = connector_->uploads();
  // One call a local transaction: the first write, the second (two rows), the delete.
  ASSERT_EQ(uploads.size(), 3u);
  std::vector<QueuedChange> sent;
  for (const UploadTransaction& transaction : uploads) {
    for (const QueuedChange& change : transaction.changes) {
      // Every change carries the number of the transaction it came in. Flattening the changes into
      // `sent` keeps their order across calls.
      EXPECT_EQ(change.transactionId, transaction.transactionId);
      sent.push_back(change);
    }
  }
  EXPECT_EQ(uploads[1].changes.size(), 2u);
  ASSERT_EQ(sent.size(), 4u);
  struct Expected {
    const char* op;
    const char* id;
    const char* record;
  };
  // A PUT carries the whole row without its null columns, so q2 has no module. The PATCH carries
  // the id and what differs: the module stayed "billing" and is left out. A DELETE carries nothing
  // but its row id.
  const Expected kExpected[] = {
      {"PUT", "q1", R"({"id":"q1","module":"billing","question":"why?"})"},
      {"PATCH", "q1", R"({"id":"q1","question":"why not?"})"},
      {"PUT", "q2", R"({"id":"q2","question":"how?"})"},
      {"DELETE", "q2", "{}"},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // The queue ids were noted after the refusal, so this shows that the retry sends the same
    // entries in the same order.
    EXPECT_EQ(sent[i].id, queued[i].id);
    EXPECT_EQ(sent[i].op, kExpected[i].op);
    EXPECT_EQ(sent[i].type->typeName, "VornUserCore.Faq");
    EXPECT_EQ(sent[i].rowId, kExpected[i].id);
    EXPECT_EQ(sent[i].record, parseJson(kExpected[i].record).as_object());
  }
  EXPECT_LT(sent[0].transactionId, sent[1].transactionId);
  EXPECT_EQ(sent[1].transactionId, sent[2].transactionId);
  // Turns a queued PUT back into the typed record; asking for a type other than the one the change
  // belongs to is an error, not an empty record.
  EXPECT_EQ(queuedRecord<Faq>(sent[0]), testing::faq("q1", "why?", "billing"));
  EXPECT_THROW(queuedRecord<Project>(sent[0]), std::logic_error);
  // With nothing queued the upload gives 0 and the connector is not called: its count stays at
  // three.
  EXPECT_EQ(syncWait(sync.upload()), 0u);
  EXPECT_EQ(connector_->uploads().size(), 3u);
}

TEST_P(EngineHostTest, ALoadedDownloadWaitsUntilLocalChangesAreUploaded) {
  auto sync = std::make_shared<SyncClient>(db_, connector_);
  syncWait(sync->connect(VornSchema::user().tables()));
  // One queued local change is enough to hold the download back; the message states the number.
  writeFaqs({testing::faq("mine", "made here", std::nullopt)});
  const Download download{{{"faq", "q1", boost::json::object{{"question", "from the backend"}}}}};
  try {
    applyDownload(*db_, download);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_NE(std::string(e.what()).find("while 1 local changes wait for upload"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(syncWait(sync->upload()), 1u);
  applyDownload(*db_, download);
  // The backend's checkpoint is the truth once the upload is done: it did not return "mine".
  EXPECT_EQ(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)),
            setOf({testing::faq("q1", "from the backend", std::nullopt)}));
}

// Holds its first upload call until released; counts every change it is given.
class HeldConnector final : public BackendConnector {
 public:
  Task<std::optional<SyncCredentials>> fetchCredentials() override { co_return std::nullopt; }
  // Counts the changes before holding, so a second upload that took the same entries during the
  // hold would raise the total. Only the first call waits, and waiting gives the mutex up, so that
  // `release` and other calls can get in. The ten-second limits keep a failing test from hanging.
  Task<void> uploadData(UploadTransaction transaction) override {
    std::unique_lock lock(mutex_);
    received_ += transaction.changes.size();
    if (++calls_ == 1) {
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    }
    co_return;
  }
  // Waits on a count and not on the bare notification, so it returns at once if the first call
  // came earlier.
  void waitForFirstCall() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ > 0; });
  }
  // The flag stays set, so a hold that begins after the release ends immediately.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::size_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::size_t received_ = 0;
  bool released_ = false;
};

TEST_P(EngineHostTest, UploadsOfOneDatabaseTakeTurnsWhoeverCallsThem) {
  auto connector = std::make_shared<HeldConnector>();
  // Two clients over one database share one connector, and one of them is used from two threads:
  // turns must be kept for the database, not just for each client.
  SyncClient first(db_, connector);
  SyncClient second(db_, connector);
  syncWait(first.connect(VornSchema::user().tables()));
  syncWait(second.connect(VornSchema::user().tables()));
  std::vector<Faq> faqs;
  for (int i = 0; i < 250; ++i) {
    faqs.push_back(testing::faq("q" + std::to_string(i), "q", std::nullopt));
  }
  writeFaqs(faqs);

  std::size_t sentByFirst = 0;
  std::size_t sentBySecond = 0;
  std::size_t sentBySame = 0;
  std::thread one([&] { sentByFirst = syncWait(first.upload()); });
  // Makes sure the first upload has read the queue and is in the middle of its call before the
  // others start; otherwise they might simply run one after the other.
  connector->waitForFirstCall();
  std::thread two([&] { sentBySecond = syncWait(second.upload()); });
  std::thread three([&] { sentBySame = syncWait(first.upload()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both reach the queue by now
  connector->release();
  one.join();
  two.join();
  three.join();
  // All 250 rows stay queued while the first call is held. Three uploads that did not take turns
  // could each send them, up to 750 in all.
  EXPECT_EQ(connector->received(), 250u);
  // Which caller sends how many is left open; only the sum is fixed. A caller whose turn comes
  // when the queue is empty gives 0.
  EXPECT_EQ(sentByFirst + sentBySecond + sentBySame, 250u);
  EXPECT_TRUE(queuedChanges(db_).empty());
}

// -- syncing with the sync service -------------------------------------------------------------

// An app's backend in front of the in-process sync service: what it is given to upload becomes
// the service's rows.
class ServiceBackend final : public BackendConnector {
 public:
  explicit ServiceBackend(std::shared_ptr<testing::InProcessSyncService> service)
      : service_(std::move(service)) {}

  // Each fetch gives a token that ends with the running count, so a test can tell which fetch a
  // request used.
  Task<std::optional<SyncCredentials>> fetchCredentials() override {
    ++fetches_;
    co_return SyncCredentials{"https://sync.test/", "secret-token-" + std::to_string(fetches_),
                              std::nullopt};
  }
  Task<void> uploadData(UploadTransaction transaction) override {
    // The refusal comes before anything is applied, so a refused transaction leaves neither rows
    // at the service nor an entry in `transactions_`, and can be sent again as a whole.
    if (refusals_.load() > 0) {
      --refusals_;
      throw UploadRefused("backend is down");
    }
    std::lock_guard lock(mutex_);
    for (const QueuedChange& change : transaction.changes) {
      const std::string table = change.type->tableName();
      if (change.op == "DELETE") {
        service_->remove(table, change.rowId);
        continue;
      }
      // A PATCH holds only the changed columns, so they are laid over what was sent for this row
      // before, and the service gets the complete row each time. The id travels beside the data
      // and is left out of it.
      boost::json::object data = rows_[change.rowId];
      for (const auto& [key, value] : change.record) {
        if (key != "id") {
          data[key] = value;
        }
      }
      // Columns set to null locally come as a list of names and not as values, so they have to be
      // removed from the remembered row.
      for (const std::string& key : change.cleared) {
        data.erase(key);
      }
      rows_[change.rowId] = data;
      service_->put(table, change.rowId, data);
    }
    // Recorded last, after the loop that still reads the changes: a test that sees the transaction
    // here knows its rows are at the service.
    transactions_.push_back(std::move(transaction));
    co_return;
  }

  void refuse(int times) { refusals_ = times; }
  std::vector<UploadTransaction> transactions() const {
    std::lock_guard lock(mutex_);
    return transactions_;
  }
  int fetches() const { return fetches_.load(); }

 private:
  std::shared_ptr<testing::InProcessSyncService> service_;
  mutable std::mutex mutex_;
  std::map<std::string, boost::json::object> rows_;
  std::vector<UploadTransaction> transactions_;
  std::atomic<int> refusals_{0};
  std::atomic<int> fetches_{0};
};

class SyncingTest : public HostTest {
 protected:
  // Retries wait between 5 and 20 ms, so tests with failing uploads or refused tokens end quickly.
  SyncOptions options() const {
    SyncOptions options;
    options.transport = service_;
    options.retryDelay = std::chrono::milliseconds(5);
    options.maxRetryDelay = std::chrono::milliseconds(20);
    return options;
  }
  // Syncs db_ through the service; gives once the first sync is applied.
  std::shared_ptr<SyncClient> startSyncing() {
    // The order matters: the tables are connected first, then the sync is started with the
    // backend, and only then is there a first sync to wait for. The client is built without a
    // connector, as `connect` supplies it.
    auto sync = std::make_shared<SyncClient>(db_);
    syncWait(sync->connect(VornSchema::user().tables()));
    sync->connect(backend_, options());
    syncWait(sync->waitForFirstSync());
    return sync;
  }
  // Waits up to ten seconds for `done`.
  static bool eventually(const std::function<bool()>& done) {
    // 2000 rounds of 5 ms make the ten seconds, plus the time `done` itself takes. The last call
    // after the loop gives the final sleep its chance.
    for (int i = 0; i < 2000; ++i) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  std::unordered_set<Faq> faqs() const {
    return syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly));
  }

  // Declared before `backend_`, whose initializer takes this pointer: members are initialized in
  // the order of their declaration.
  std::shared_ptr<testing::InProcessSyncService> service_ =
      std::make_shared<testing::InProcessSyncService>();
  std::shared_ptr<ServiceBackend> backend_ = std::make_shared<ServiceBackend>(service_);
};

TEST_P(SyncingTest, TheFirstSyncAppliesTheServicesRowsAndTheFileRemembersIt) {
  // Put in before the sync starts, so the first checkpoint contains it and the read after
  // `startSyncing` needs no further waiting.
  service_->put("faq", "q1", {{"question", "from the backend"}});
  auto sync = startSyncing();
  EXPECT_EQ(faqs(), setOf({testing::faq("q1", "from the backend", std::nullopt)}));
  EXPECT_TRUE(sync->hasSynced());
  EXPECT_TRUE(sync->status().hasSynced);
  EXPECT_TRUE(sync->status().connected);
  EXPECT_TRUE(queuedChanges(db_).empty());  // a download is queued for no upload

  const std::vector<HttpRequest> requests = service_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://sync.test/sync/stream");
  const auto token = std::find_if(requests[0].headers.begin(), requests[0].headers.end(),
                                  [](const HttpHeader& h) { return h.name == "Authorization"; });
  // Must hold before the next lines dereference the iterator, hence ASSERT.
  ASSERT_NE(token, requests[0].headers.end());
  EXPECT_EQ(token->value, "Token secret-token-1");
  EXPECT_TRUE(token->secret) << "the token must be marked as never to be printed";
  EXPECT_TRUE(parseJson(requests[0].body).as_object().contains("client_id"));

  sync->disconnect();
  EXPECT_FALSE(sync->isSyncing());
  // The engine recorded the completed sync in the file: a new client sees it.
  SyncClient later(open(path_), backend_);
  // The new client is never told to sync, so its answer can come only from what the file holds.
  EXPECT_TRUE(later.hasSynced());
}

TEST_P(SyncingTest, LiveChangesReachTheDatabaseAndItsObserversOncePerCheckpoint) {
  auto sync = startSyncing();
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  // Each step waits for its own set before making the next change. Two changes made at once could
  // travel in one checkpoint and arrive as a single set.
  ASSERT_TRUE(recorder.waitForSets(1));
  service_->put("faq", "q1", {{"question", "live"}});
  ASSERT_TRUE(recorder.waitForSets(2));
  service_->remove("faq", "q1");
  ASSERT_TRUE(recorder.waitForSets(3));
  // Leaves time for a surplus set, so the comparison also proves that no checkpoint was reported
  // twice.
  db_->waitForCallbacks();
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({}),
                                          setOf({testing::faq("q1", "live", std::nullopt)}),
                                          setOf({})}));
}

TEST_P(SyncingTest, LocalWritesAreUploadedAndTheServersVersionReplacesThemOnceCovered) {
  auto sync = startSyncing();
  writeFaqs({testing::faq("mine", "made here", std::nullopt)});
  // `transactions` grows only when the backend has accepted the write; the queue is emptied after
  // that, so it needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return backend_->transactions().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return queuedChanges(db_).empty(); }));
  // The service's rows come back through the write checkpoint; the local row stays meanwhile.
  ASSERT_TRUE(eventually([&] { return testing::count(db_, "SELECT count(*) FROM \"ps_oplog\"") == 1; }));
  // The same row as was written, but by now it is the one the service sent back through the
  // backend.
  EXPECT_EQ(faqs(), setOf({testing::faq("mine", "made here", std::nullopt)}));
  EXPECT_FALSE(sync->status().uploadError.has_value()) << *sync->status().uploadError;
}

TEST_P(SyncingTest, AFailedUploadIsTriedAgainInOrderAndNothingIsLost) {
  auto sync = startSyncing();
  // Set before the writes, so the first three attempts fail. Each write below is a transaction of
  // its own, and q0 has to get through before q1 and q2.
  backend_->refuse(3);
  for (int i = 0; i < 3; ++i) {
    writeFaqs({testing::faq("q" + std::to_string(i), "q", std::nullopt)});
  }
  ASSERT_TRUE(eventually([&] { return backend_->transactions().size() == 3; }));
  const auto transactions = backend_->transactions();
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    ASSERT_EQ(transactions[i].changes.size(), 1u);
    EXPECT_EQ(transactions[i].changes[0].rowId, "q" + std::to_string(i));
  }
  // The error is cleared by the sync after a success, which may be a moment after the backend
  // recorded the last transaction, so this waits.
  ASSERT_TRUE(eventually([&] { return !sync->status().uploadError.has_value(); }));
  EXPECT_TRUE(queuedChanges(db_).empty());
}

TEST_P(SyncingTest, ARefusedTokenIsFetchedAgainAndTheStreamGoesOn) {
  service_->refuseNext(401);
  auto sync = startSyncing();
  // One fetch for the refused request and at least one for the retry; further fetches are no
  // error.
  EXPECT_GE(backend_->fetches(), 2);
  service_->put("faq", "q1", {{"question", "after the new token"}});
  EXPECT_TRUE(eventually([&] { return faqs().size() == 1; }));
}

TEST_P(SyncingTest, ForceRemoteUploadsFirstThenReadsACheckpointThatCoversTheUpload) {
  std::mutex logMutex;
  std::vector<std::string> log;
  SyncOptions logged = options();
  // Called from the sync's threads, hence the mutex. The log and its mutex are declared before
  // `sync`, so they outlive the client that writes to them.
  logged.logger = [&](SyncLogLevel, std::string_view line) {
    std::lock_guard lock(logMutex);
    log.emplace_back(line);
  };
  auto sync = std::make_shared<SyncClient>(db_);
  syncWait(sync->connect(VornSchema::user().tables()));
  sync->connect(backend_, logged);
  syncWait(sync->waitForFirstSync());
  const auto logSoFar = [&] {
    std::lock_guard lock(logMutex);
    std::string all;
    for (const std::string& line : log) {
      all += line + "\n";
    }
    return all;
  };
  // One row exists only here and one only at the service. The forced read returns both only if it
  // first uploads and then waits for a checkpoint that already includes that upload.
  writeFaqs({testing::faq("mine", "made here", std::nullopt)});
  service_->put("faq", "q1", {{"question", "from the backend"}});
  TableRows<Faq> rows(db_, {}, sync);
  const auto read = syncWait(rows.readRows(ReadMode::forceRemote));
  EXPECT_EQ(read, setOf({testing::faq("mine", "made here", std::nullopt),
                         testing::faq("q1", "from the backend", std::nullopt)}))
      << "the engine's log:\n" << logSoFar();
  // The sync's own upload and the forced read both had cause to send the row; it must reach the
  // backend once.
  EXPECT_EQ(backend_->transactions().size(), 1u);
}

// A target checkpoint that is applied already (the upload thread's, or none after a sync
// without local writes) covers nothing that came later: forceRemote asks for one of its own.
TEST_P(SyncingTest, ForceRemoteReadsABackendChangeThatCameAfterTheLastCoveredUpload) {
  // The two rounds differ in what was synced before the late change: nothing local at all, or a
  // local write whose checkpoint is already applied.
  for (const bool uploadedBefore : {false, true}) {
    SCOPED_TRACE(uploadedBefore ? "an upload covered before" : "no local write");
    // A file and a service of its own for each case.
    path_ = folder_.path(uploadedBefore ? "uploaded.db" : "clean.db");
    db_ = open(path_);
    service_ = std::make_shared<testing::InProcessSyncService>();
    backend_ = std::make_shared<ServiceBackend>(service_);
    auto sync = startSyncing();
    std::unordered_set<Faq> expected;
    if (uploadedBefore) {
      writeFaqs({testing::faq("mine", "made here", std::nullopt)});
      // The service's version of the row is applied: the write checkpoint is covered.
      ASSERT_TRUE(eventually([&] {
        return queuedChanges(db_).empty() &&
               testing::count(db_, "SELECT count(*) FROM \"ps_oplog\"") == 1;
      }));
      expected.insert(testing::faq("mine", "made here", std::nullopt));
    }
    // Put in just before the read and not waited for, so the forced read has to fetch it itself.
    service_->put("faq", "q1", {{"question", "later"}});
    expected.insert(testing::faq("q1", "later", std::nullopt));
    TableRows<Faq> rows(db_, Query<Faq>(), sync);
    EXPECT_EQ(syncWait(rows.readRows(ReadMode::forceRemote)), expected);
    // Stops this round's sync before the next round replaces the database, the service and the
    // backend under it.
    sync->disconnect();
  }
}

TEST_P(SyncingTest, StatusesArriveOnTheCallbackThreadFromConnectingToSynced) {
  auto sync = std::make_shared<SyncClient>(db_);
  syncWait(sync->connect(VornSchema::user().tables()));
  service_->put("faq", "q1", {{"question", "q"}});
  std::mutex mutex;
  std::vector<SyncStatus> statuses;
  std::vector<std::thread::id> threads;
  // Subscribed before the sync starts: it follows the sync that connect starts.
  Subscription watching = sync->statuses().sink(nullptr, [&](SyncStatus status) {
    std::lock_guard lock(mutex);
    statuses.push_back(std::move(status));
    threads.push_back(std::this_thread::get_id());
  });
  sync->connect(backend_, options());
  syncWait(sync->waitForFirstSync());
  // Statuses arrive on another thread, so the last one can be delivered a little after
  // `waitForFirstSync` has returned.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !statuses.empty() && statuses.back().hasSynced;
  }));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(statuses.front().hasSynced);
  // None of the statuses may have been delivered on the test's own thread, not even the first one
  // at subscription.
  EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
  EXPECT_TRUE(statuses.back().connected);
  EXPECT_FALSE(statuses.back().downloading);
  ASSERT_TRUE(statuses.back().lastSyncedAt.has_value());
}

// The last operation of every row in a recorded stream: its data text, or none when removed.
std::map<std::pair<std::string, std::string>, std::optional<std::string>> lastOperations(
    const std::vector<std::string>& lines) {
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> rows;
  for (const std::string& line : lines) {
    // The service's data lines are JSON; the rows inside are texts (and may hold NaN).
    const boost::json::value parsed = parseJson(line);
    const boost::json::value* data = parsed.as_object().if_contains("data");
    // Lines without a data part carry no row operations and are passed over.
    if (data == nullptr) {
      continue;
    }
    for (const boost::json::value& op : data->at("data").as_array()) {
      const auto key = std::pair(std::string(op.at("object_type").as_string()),
                                 std::string(op.at("object_id").as_string()));
      // Later operations overwrite earlier ones under the same type and id. A removed row keeps
      // its key with no value, so the test can also check that it is absent. The data stays
      // unparsed text, to be compared byte for byte.
      if (op.at("op").as_string() == "PUT") {
        rows[key] = std::string(op.at("data").as_string());
      } else {
        rows[key] = std::nullopt;
      }
    }
  }
  return rows;
}

TEST_P(SyncingTest, ARecordedFirstSyncOfTheRealServiceGivesExactlyItsRows) {
  auto replay = std::make_shared<testing::ReplayedSyncService>(
      testing::captureFile("first-sync.ndjson"));
  auto sync = std::make_shared<SyncClient>(db_);
  syncWait(sync->connect(VornSchema::user().tables()));
  syncWait(sync->connect(VornSchema::erp().tables()));
  // `this->` is needed: the new local is already in scope in its own initializer and hides the
  // member function of the same name.
  SyncOptions options = this->options();
  options.transport = replay;
  sync->connect(backend_, options);
  syncWait(sync->waitForFirstSync());
  const auto expected = lastOperations(replay->lines());
  // Reads the engine's own table and not the records, so decoding cannot blur the comparison. A
  // missing row gives no value, which equals what `lastOperations` notes for a removed one.
  const auto stored = [&](const std::pair<std::string, std::string>& key) {
    std::optional<std::string> data;
    db_->read([&](sqlite3* connection) {
      SqliteStatement select(connection, "SELECT \"data\" FROM " +
                                             quoteIdentifier("ps_data__" + key.first) +
                                             " WHERE \"id\" = ?1");
      sqlite3_bind_text(select.get(), 1, key.second.c_str(), -1, SQLITE_TRANSIENT);
      if (select.step()) {
        data = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
      }
    });
    return data;
  };
  // The capture's live change comes after the first checkpoint: wait for it too.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(expected.begin(), expected.end(),
                       [&](const auto& row) { return stored(row.first) == row.second; });
  }));
  // Compares again row by row after the wait, so that a mismatch is reported with its table and id
  // and not just as a timeout.
  for (const auto& [key, data] : expected) {
    SCOPED_TRACE(key.first + " " + key.second);
    EXPECT_EQ(stored(key), data);  // every value as the service sent it, to the byte
  }
  // What the values JSON cannot hold become in a record.
  const auto colors = syncWait(TableRows<VornUserCore::Color>(db_).readRows(ReadMode::localOnly));
  // Gives no value when the id is missing, so the assertions below fail with a message before
  // anything is dereferenced.
  const auto color = [&](const std::string& id) {
    const auto found = std::find_if(colors.begin(), colors.end(),
                                    [&](const VornUserCore::Color& c) { return c.id() == id; });
    return found != colors.end() ? std::optional(*found) : std::nullopt;
  };
  ASSERT_TRUE(color("c-nan").has_value()) << "a NaN in one row must not lose the table";
  EXPECT_FALSE(color("c-nan")->transparency().has_value());  // NaN: no number, so absent
  ASSERT_TRUE(color("c-inf").has_value());
  EXPECT_EQ(color("c-inf")->transparency(), std::numeric_limits<double>::infinity());
  ASSERT_TRUE(color("c-negzero").has_value());
  EXPECT_EQ(color("c-negzero")->transparency(), 0.0);  // the service sends -0 as 0.0
}

// Runs each HostTest once per storage mode; the name function puts the mode into the test's name.
INSTANTIATE_TEST_SUITE_P(BothModes, HostTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);
// The derived fixtures are instantiated separately with the engine core alone. They inherit the
// fixture but not the tests of HostTest, so nothing above runs a third time.
INSTANTIATE_TEST_SUITE_P(EngineCore, EngineHostTest, ::testing::Values(StorageMode::engineCore),
                         testing::storageModeTestName);
INSTANTIATE_TEST_SUITE_P(EngineCore, SyncingTest, ::testing::Values(StorageMode::engineCore),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
