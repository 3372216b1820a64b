// Typed transactions over a real local database, through the engine core and with plain tables:
// records written, found and removed on the one connection, raw statements bound and refused,
// what a body gives back, rollback, calls back into the database from inside a body (with a
// deadline, since several of them deadlocked once), the read-only open, and a write on a full
// disk or in a file another process has locked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "integration/host_support.h"
#include "vornix/host/transaction.h"
#include "vornix/host/url_cache.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/user/device.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/upload_queue.h"

namespace vornix {
namespace {

using testing::faq;
using testing::queuedChanges;
using VornUserCore::Faq;

class HostTransactionTest : public testing::HostTest {};

// Runs `step` on a thread of its own and ends the whole run when it has not returned in ten
// seconds: a deadlock must fail CI, not hang it.
void withinDeadline(const std::string& what, const std::function<void()>& step) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    try {
      step();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    std::cerr << "FAILED: " << what << " still runs after 10 s: a deadlock\n";
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
  finished.get();
}

std::vector<std::string> opsOf(const std::vector<QueuedChange>& changes) {
  std::vector<std::string> ops;
  for (const QueuedChange& change : changes) {
    ops.push_back(change.op + " " + change.rowId);
  }
  return ops;
}

// Calls `write`, which must fail with SQLite's primary result `code` and a message holding `text`.
void expectSqliteFailure(const std::function<void()>& write, int code, const std::string& text) {
  try {
    write();
    ADD_FAILURE() << "the write went in";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code() & 0xff, code) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr(text));
  }
}

// Calls `call` and gives the message of the `Error` it throws ("" when it throws none).
template <class Error>
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST_P(HostTransactionTest, WritesRemovesAndFindsRecordsOnTheOneConnection) {
  const Faq why = faq("q1", "why?", "billing");
  const Faq whyNot = faq("q1", "why not?", std::nullopt);
  const std::vector<Faq> seen = db_->write([&](Transaction& tx) {
    tx.writeAll(std::vector{why, faq("q2", "how?", std::nullopt)});
    EXPECT_EQ(tx.find<Faq>("q1"), why);  // the body reads what it wrote
    tx.write(whyNot);                    // the same id: every attribute replaced
    EXPECT_TRUE(tx.remove<Faq>("q2"));
    EXPECT_FALSE(tx.remove<Faq>("q2"));
    EXPECT_EQ(tx.find<Faq>("q2"), std::nullopt);
    return tx.readAll<Faq>();
  });
  EXPECT_EQ(seen, std::vector{whyNot});
  EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 1u);
  EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.find<Faq>("q1"); }), whyNot);

  // Through the engine the removal went through the view, so it waits for upload like a write.
  const std::vector<std::string> expected =
      GetParam() == StorageMode::engineCore
          ? std::vector<std::string>{"PUT q1", "PUT q2", "PATCH q1", "DELETE q2"}
          : std::vector<std::string>{};
  EXPECT_EQ(opsOf(queuedChanges(db_)), expected);
}

// A typed query in a body runs on the body's connection: it sees the writes made before it.
TEST_P(HostTransactionTest, TypedQueriesInABodySeeItsOwnWrites) {
  const Faq how = faq("q1", "how?", "billing");
  const Faq what = faq("q2", "what?", "billing");
  const Query<Faq> billing = Query<Faq>(Faq::Keys::module == "billing").orderBy(Faq::Keys::question);
  const std::vector<Faq> seen = db_->write([&](Transaction& tx) {
    tx.writeAll(std::vector{what, how, faq("q3", "why?", "setup")});
    EXPECT_EQ(tx.count(billing), 2u);
    EXPECT_EQ(tx.findFirst(billing), how);
    return tx.readAll(billing);
  });
  EXPECT_EQ(seen, (std::vector{how, what}));
  EXPECT_EQ(db_->read([&](ReadTransaction& tx) { return tx.readAll(billing.limit(1).offset(1)); }),
            std::vector{what});
}

TEST_P(HostTransactionTest, GivesBackWhatTheBodyReturns) {
  EXPECT_EQ(db_->write([](Transaction&) { return 42; }), 42);
  const std::unique_ptr<std::string> owned =
      db_->write([](Transaction&) { return std::make_unique<std::string>("moved out"); });
  EXPECT_EQ(*owned, "moved out");
  const std::optional<Faq> none = db_->read([](ReadTransaction& tx) { return tx.find<Faq>("x"); });
  EXPECT_EQ(none, std::nullopt);
  db_->write([](Transaction& tx) { tx.write(faq("q1", "why?", std::nullopt)); });  // void
  EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 1u);
}

TEST_P(HostTransactionTest, AnExceptionRollsBackAndIsRethrownAndNoObserverIsTold) {
  struct BodyFailed {};
  int told = 0;
  db_->addTableObserver("faq", [&] { ++told; });
  EXPECT_THROW(db_->write([](Transaction& tx) {
    tx.write(faq("q1", "why?", std::nullopt));
    tx.execute("UPDATE \"faq\" SET \"module\" = ?1", "billing");
    throw BodyFailed{};
  }),
               BodyFailed);
  db_->waitForCallbacks();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 0u);
  EXPECT_TRUE(queuedChanges(db_).empty());

  // A nested write is told once, with the transaction that holds it.
  db_->write([&](Transaction& tx) {
    tx.write(faq("q1", "why?", std::nullopt));
    db_->write([](Transaction& inner) { inner.write(faq("q2", "how?", std::nullopt)); });
  });
  db_->waitForCallbacks();
  EXPECT_EQ(told, 1);
}

// The disk fills up under a write, either way SQLite meets it: the file may grow no further (the
// statements fail), or the disk has no room for the WAL to grow (the commit fails). The write
// fails with the full disk and leaves everything as it was: rows, the upload queue, observers
// (told neither then nor with the next write, of another table). Once there is room the same
// write goes in whole, and the file is sound.
TEST_P(HostTransactionTest, AWriteOnAFullDiskFailsWithItAndLosesNothing) {
  testing::FullDiskVfs disk;  // before the databases below are opened, so that they use it
  std::vector<Faq> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(faq("f" + std::to_string(i), std::string(500, 'q'), "billing"));
  }
  for (const testing::FullDiskWay& way : testing::fullDiskWays(disk)) {
    SCOPED_TRACE(way.name);
    const std::shared_ptr<LocalDatabase> db = open(folder_.path(std::string(way.name) + ".db"));
    db->write([](Transaction& tx) { tx.write(faq("kept", "why?", std::nullopt)); });
    db->waitForCallbacks();  // the observer below is not to hear of that write
    const std::vector<std::string> queuedBefore = opsOf(queuedChanges(db));
    int told = 0;
    db->addTableObserver("faq", [&] { ++told; });
    const auto writeMany = [&] { db->write([&](Transaction& tx) { tx.writeAll(many); }); };

    way.fill(db, true);
    expectSqliteFailure(writeMany, SQLITE_FULL, "database or disk is full");
    db->waitForCallbacks();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(db->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 1u);
    EXPECT_EQ(opsOf(queuedChanges(db)), queuedBefore);

    way.fill(db, false);
    db->write([](Transaction& tx) { tx.write(VornUserCore::Device({.id = "d1"})); });
    db->waitForCallbacks();
    EXPECT_EQ(told, 0) << "told of the failed write with a write of another table";
    writeMany();
    db->waitForCallbacks();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(db->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), many.size() + 1);
    EXPECT_EQ(testing::count(db,
                             "SELECT count(*) FROM pragma_integrity_check WHERE "
                             "integrity_check <> 'ok'"),
              0);
  }
  EXPECT_GT(disk.refusedWrites(), 0);
}

// Another process holds the file's write lock (the `vornix` tool importing, another app): a write
// waits for it up to busyTimeout and goes in when it is freed in time; past the timeout it fails
// with SQLite's "database is locked" and leaves everything as it was.
TEST_P(HostTransactionTest, AWriteWaitsForAnotherProcesssLockAndPastTheTimeoutFailsWithIt) {
  const std::string path = folder_.path("locked.db");
  options_.busyTimeout = std::chrono::milliseconds(100);
  const std::shared_ptr<LocalDatabase> impatient = open(path);
  options_.busyTimeout = std::chrono::seconds(20);
  const std::shared_ptr<LocalDatabase> patient = open(path);
  int told = 0;
  impatient->addTableObserver("faq", [&] { ++told; });
  SqliteDatabase other(path);
  other.execute("BEGIN IMMEDIATE");

  expectSqliteFailure(
      [&] { impatient->write([](Transaction& tx) { tx.write(faq("q1", "why?", std::nullopt)); }); },
      SQLITE_BUSY, "database is locked");
  impatient->waitForCallbacks();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(impatient->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 0u);
  EXPECT_TRUE(queuedChanges(impatient).empty());

  // Freed while the write waits: the write goes in.
  std::thread freeing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.execute("ROLLBACK");
  });
  patient->write([](Transaction& tx) { tx.write(faq("q2", "how?", std::nullopt)); });
  freeing.join();
  EXPECT_EQ(impatient->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 1u);
}

TEST_P(HostTransactionTest, RawStatementsBindEveryValue) {
  const std::string hostile = "x'); DROP TABLE \"faq\"; --";
  const std::vector<QueryRow> rows = db_->write([&](Transaction& tx) {
    tx.writeAll(std::vector{faq("q1", "why?", std::nullopt), faq("q2", "how?", std::nullopt)});
    tx.execute("UPDATE \"faq\" SET \"module\" = ?1 WHERE \"id\" = ?2", hostile, "q1");
    tx.execute("UPDATE \"faq\" SET \"module\" = :module WHERE \"id\" = :id",
               std::optional<std::string>(), std::string_view("q2"));
    return tx.rows(
        "SELECT \"id\", \"module\", length(\"question\") AS \"n\", ?1 AS \"flag\", ?2 AS \"at\" "
        "FROM \"faq\" ORDER BY \"id\"",
        true, Date::parse("2024-05-01T10:00:00Z").value());
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columnNames(), (std::vector<std::string>{"id", "module", "n", "flag", "at"}));
  EXPECT_EQ(rows[0].text("module"), hostile);
  EXPECT_EQ(rows[1].text("module"), std::nullopt);  // the empty optional bound NULL
  EXPECT_EQ(rows[0].int64("n"), 4);
  EXPECT_EQ(rows[0].real("n"), 4.0);  // a real reads an integer too
  EXPECT_EQ(rows[0].int64("flag"), 1);
  EXPECT_EQ(rows[0].text("at"), Date::parse("2024-05-01T10:00:00Z")->toRfc3339());
  EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)rows[0].int64("module"); }),
            "query row: column \"module\" holds a text, not an integer");
  EXPECT_EQ(messageOf<std::out_of_range>([&] { (void)rows[0].at("modul"); }),
            "query row: no column \"modul\" (it has \"id\", \"module\", \"n\", \"flag\", \"at\")");
  EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 2u);
}

TEST_P(HostTransactionTest, RefusesRawStatementsABodyMustNotRun) {
  struct Case {
    const char* name;
    std::function<void(Transaction& tx)> run;
    const char* message;
  };
  const Case kCases[] = {
      {"a value too few",
       [](Transaction& tx) {
         tx.execute("UPDATE \"faq\" SET \"module\" = ?1 WHERE \"id\" = ?2", "x");
       },
       "raw statement `UPDATE \"faq\" SET \"module\" = ?1 WHERE \"id\" = ?2`: it has 2 "
       "parameters and 1 values were given"},
      {"a second statement",
       [](Transaction& tx) {
         tx.execute("DELETE FROM \"faq\" WHERE \"id\" = ?1; DROP TABLE \"faq\"", "q1");
       },
       "holds more than one statement"},
      {"commit", [](Transaction& tx) { tx.execute("COMMIT"); }, "transaction control"},
      {"a savepoint", [](Transaction& tx) { tx.execute("SAVEPOINT \"mine\""); },
       "transaction control"},
      {"only a comment", [](Transaction& tx) { tx.execute("  -- nothing"); }, "holds no statement"},
      {"an unsigned too large",
       [](Transaction& tx) {
         (void)tx.rows("SELECT ?1", std::numeric_limits<std::uint64_t>::max());
       },
       "value 1 (18446744073709551615) does not fit SQLite's 64-bit integers"},
      {"a write in a read body",
       [this](Transaction&) {
         db_->read([](ReadTransaction& tx) { (void)tx.rows("DELETE FROM \"faq\""); });
       },
       "raw statement `DELETE FROM \"faq\"`: a read transaction does not write"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string message = messageOf<std::invalid_argument>([&] {
      db_->write([&](Transaction& tx) {
        tx.write(faq("q1", "why?", std::nullopt));
        c.run(tx);
      });
    });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 0u);
  }
}

// Calls back into the database from inside a body, on a file (with readers) and in memory (the
// writer only): what can run inside the body's transaction does, and what would wait for the
// body is std::logic_error.
TEST_P(HostTransactionTest, ABodyMayCallItsDatabaseAgainOrIsToldWhyNot) {
  using Db = std::shared_ptr<LocalDatabase>;
  const Faq why = faq("q1", "why?", std::nullopt);
  const Faq how = faq("q2", "how?", std::nullopt);
  const auto countOf = [](const Db& db) {
    return db->read([](ReadTransaction& tx) { return tx.count<Faq>(); });
  };
  struct Case {
    const char* name;
    std::function<void(const Db& db)> run;
    const char* refusal;  // nullptr: it works
  };
  const Case kCases[] = {
      {"a write inside a write",
       [&](const Db& db) {
         db->write([&](Transaction& tx) {
           tx.write(why);
           db->write([&](Transaction& inner) {
             EXPECT_EQ(inner.find<Faq>("q1"), why);
             inner.write(how);
           });
         });
         EXPECT_EQ(countOf(db), 2u);
       },
       nullptr},
      {"a failed write inside a write undoes only its own part",
       [&](const Db& db) {
         db->write([&](Transaction& tx) {
           tx.write(why);
           EXPECT_THROW(db->write([&](Transaction& inner) {
             inner.write(how);
             throw std::runtime_error("inner");
           }),
                        std::runtime_error);
         });
         EXPECT_EQ(db->read([](ReadTransaction& tx) { return tx.readAll<Faq>(); }),
                   std::vector{why});
       },
       nullptr},
      {"a read inside a write sees the write",
       [&](const Db& db) {
         db->write([&](Transaction& tx) {
           tx.write(why);
           EXPECT_EQ(db->read([](ReadTransaction& r) { return r.find<Faq>("q1"); }), why);
           db->read(
               [&](sqlite3* connection) { EXPECT_EQ(readAll<Faq>(connection), std::vector{why}); });
         });
       },
       nullptr},
      {"a row set read inside a write",
       [&](const Db& db) {
         db->write([&](Transaction& tx) {
           tx.write(why);
           TableRows<Faq> rows(db);
           EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)), std::unordered_set<Faq>{why});
         });
       },
       nullptr},
      {"the URL cache inside a write",
       [&](const Db& db) {
         db->write([&](Transaction& tx) {
           tx.write(why);
           URLCache cache(db);
           cache.cacheURL("avatar/u1", "https://cdn.example/u1", std::nullopt);
           EXPECT_EQ(cache.cachedURL("avatar/u1"), "https://cdn.example/u1");
         });
         EXPECT_EQ(URLCache(db).cachedURL("avatar/u1"), "https://cdn.example/u1");
       },
       nullptr},
      {"a read inside a read",
       [&](const Db& db) {
         db->write([&](Transaction& tx) { tx.write(why); });
         db->read([&](ReadTransaction&) { EXPECT_EQ(countOf(db), 1u); });
       },
       nullptr},
      {"a read and a write inside withWriter",
       [&](const Db& db) {
         db->withWriter([&](sqlite3*) {
           EXPECT_EQ(countOf(db), 0u);
           db->write([&](Transaction& tx) { tx.write(why); });
           EXPECT_EQ(countOf(db), 1u);
         });
       },
       nullptr},
      {"checkExternalChanges inside a write",
       [&](const Db& db) {
         db->write([&](Transaction&) { EXPECT_FALSE(db->checkExternalChanges()); });
       },
       nullptr},
      {"a write inside a read",
       [&](const Db& db) {
         db->read([&](ReadTransaction&) { db->write([&](Transaction& tx) { tx.write(why); }); });
       },
       "a read body cannot write"},
      {"applyTables inside a write",
       [&](const Db& db) {
         db->write([&](Transaction&) { db->applyTables(std::vector{Faq::table()}); });
       },
       "applyTables on"},
      {"withWriter inside a write",
       [&](const Db& db) { db->write([&](Transaction&) { db->withWriter([](sqlite3*) {}); }); },
       "it runs transactions of its own"},
      {"waitForCallbacks inside a write",
       [&](const Db& db) {
         // The observer writes: it waits for the body, which would wait for it.
         // Once only: its write tells it again.
         LocalDatabase* raw = db.get();  // not the handle: the observer would keep it alive
         db->addTableObserver("faq", [raw, how, once = std::make_shared<std::once_flag>()] {
           std::call_once(*once, [&] { raw->write([&](Transaction& tx) { tx.write(how); }); });
         });
         db->write([&](Transaction& tx) { tx.write(why); });
         db->write([&](Transaction& tx) {
           tx.write(why);
           db->waitForCallbacks();
         });
       },
       "waitForCallbacks on"},
      {"an upload inside a write",
       [&](const Db& db) {
         SyncClient sync(db, std::make_shared<RecordingConnector>());
         db->write([&](Transaction& tx) {
           tx.write(why);
           (void)syncWait(sync.upload());
         });
       },
       "upload on"},
      {"waiting for the first sync inside a read",
       [&](const Db& db) {
         SyncClient sync(db, std::make_shared<RecordingConnector>());
         db->read([&](ReadTransaction&) { syncWait(sync.waitForFirstSync()); });
       },
       "waitForFirstSync on"},
  };
  int made = 0;
  for (const bool inMemory : {false, true}) {
    for (const Case& c : kCases) {
      const std::string name = std::string(c.name) + (inMemory ? ", in memory" : ", on a file");
      SCOPED_TRACE(name);
      const Db db = open(inMemory ? ":memory:" : folder_.path(std::to_string(++made) + ".db"));
      withinDeadline(name, [&] {
        if (c.refusal == nullptr) {
          c.run(db);
          return;
        }
        const std::string message = messageOf<std::logic_error>([&] { c.run(db); });
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        EXPECT_NE(message.find(db->path()), std::string::npos) << message;
      });
      withinDeadline(name + ", then waiting for callbacks", [&] { db->waitForCallbacks(); });
    }
  }
}

TEST_P(HostTransactionTest, ObserversReadAndWriteTheDatabaseFromTheirCallbacks) {
  std::promise<std::size_t> seen;
  bool answered = false;
  db_->addTableObserver("faq", [&] {
    if (std::exchange(answered, true)) {
      return;
    }
    db_->write([](Transaction& tx) { tx.write(faq("q2", "answered", std::nullopt)); });
    seen.set_value(db_->read([](ReadTransaction& tx) { return tx.count<Faq>(); }));
  });
  withinDeadline("an observer that writes", [&] {
    db_->write([](Transaction& tx) { tx.write(faq("q1", "why?", std::nullopt)); });
    EXPECT_EQ(seen.get_future().get(), 2u);
    db_->waitForCallbacks();  // the call its own write brought, before `answered` goes
  });
}

TEST_P(HostTransactionTest, AReadOnlyOpenReadsAndRefusesEveryWrite) {
  db_->write([](Transaction& tx) { tx.write(faq("q1", "why?", std::nullopt)); });
  LocalDatabaseOptions options;  // no core needed: reading runs no core function
  options.readOnly = true;
  const std::shared_ptr<LocalDatabase> viewer = LocalDatabase::open(path_, options);
  EXPECT_EQ(viewer->mode(), GetParam());
  EXPECT_TRUE(viewer->readOnly());
  EXPECT_EQ(viewer->engineVersion(), "");
  EXPECT_EQ(viewer->read([](ReadTransaction& tx) { return tx.readAll<Faq>(); }),
            std::vector{faq("q1", "why?", std::nullopt)});

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  auto sync = std::make_shared<SyncClient>(viewer, std::make_shared<RecordingConnector>());
  const Case kCases[] = {
      {"typed write", [&] { viewer->write([](Transaction& tx) { tx.remove<Faq>("q1"); }); }},
      {"raw write", [&] { viewer->write([](sqlite3*) {}); }},
      {"applyTables", [&] { viewer->applyTables(std::vector{Faq::table()}); }},
      {"upload", [&] { (void)syncWait(sync->upload()); }},
      {"syncing", [&] { sync->connect(std::make_shared<RecordingConnector>()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string message = messageOf<std::logic_error>(c.run);
    EXPECT_NE(message.find(path_ + ": the database was opened read-only"), std::string::npos)
        << message;
  }
  EXPECT_EQ(queuedChanges(db_).size(), GetParam() == StorageMode::engineCore ? 1u : 0u);
  EXPECT_FALSE(sync->hasSynced());  // what the engine recorded still reads

  // The URL cache has nothing cached until the writer makes its table; then it reads it.
  EXPECT_EQ(URLCache(viewer).cachedURL("avatar/u1"), std::nullopt);
  URLCache(db_).cacheURL("avatar/u1", "https://cdn.example/u1", std::nullopt);
  EXPECT_EQ(URLCache(viewer).cachedURL("avatar/u1"), "https://cdn.example/u1");

  // Commits of the writer reach the viewer's observers as another process's would.
  int told = 0;
  viewer->addTableObserver("faq", [&] { ++told; });
  db_->write([](Transaction& tx) { tx.write(faq("q2", "how?", std::nullopt)); });
  EXPECT_TRUE(viewer->checkExternalChanges());
  viewer->waitForCallbacks();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(viewer->read([](ReadTransaction& tx) { return tx.count<Faq>(); }), 2u);
}

TEST_P(HostTransactionTest, AReadOnlyOpenNeedsAFileThatIsThere) {
  LocalDatabaseOptions options;
  options.readOnly = true;
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { LocalDatabase::open(":memory:", options); }),
            "LocalDatabaseOptions::readOnly: an in-memory database would always be empty; open a "
            "file");
  const std::string missing = folder_.path("missing.db");
  const std::string message =
      messageOf<SqliteError>([&] { LocalDatabase::open(missing, options); });
  EXPECT_NE(message.find(missing), std::string::npos) << message;

  // The writer's connection options are the database's own: without create, no file is made.
  LocalDatabaseOptions existingOnly = testing::localOptions(GetParam());
  existingOnly.create = false;
  const std::string notMade =
      messageOf<SqliteError>([&] { LocalDatabase::open(missing, existingOnly); });
  EXPECT_NE(notMade.find(missing), std::string::npos) << notMade;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostTransactionTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
