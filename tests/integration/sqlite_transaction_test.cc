// SqliteTransaction on real SQLite: what is kept when the scope is left in each way, a COMMIT
// that fails, and which lock each kind of BEGIN takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "integration/integration_support.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_transaction.h"

namespace vornix {
namespace {

using ::testing::HasSubstr;

// Gives the count as text, to compare with the literals in the cases. The table name is pasted
// into the SQL, so it must be a plain identifier. The text belongs to the statement and is copied
// before the statement goes.
std::string countOf(SqliteDatabase& db, const std::string& table) {
  SqliteStatement count(db, "SELECT count(*) FROM " + table);
  count.step();
  return reinterpret_cast<const char*>(sqlite3_column_text(count.get(), 0));
}

TEST(SqliteTransactionTest, KeepsTheChangesOnlyWhenCommitted) {
  enum class Leave { commit, earlyReturn, exception };
  const struct {
    Leave leave;
    const char* rowsKept;
  } kCases[] = {{Leave::commit, "1"}, {Leave::earlyReturn, "0"}, {Leave::exception, "0"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.leave));
    SqliteDatabase db(":memory:");
    db.execute("CREATE TABLE t(x)");
    // A lambda, so that each way of leaving destroys the transaction before the checks below run.
    const auto body = [&] {
      SqliteTransaction transaction(db);
      db.execute("INSERT INTO t VALUES (1)");
      if (c.leave == Leave::earlyReturn) {
        return;
      }
      if (c.leave == Leave::exception) {
        throw std::runtime_error("body failed");
      }
      transaction.commit();
    };
    if (c.leave == Leave::exception) {
      EXPECT_THROW(body(), std::runtime_error);
    } else {
      body();
    }
    EXPECT_EQ(countOf(db, "t"), c.rowsKept);
    // The count runs on the same connection and would see an uncommitted row too, so only this
    // check tells a real commit from a transaction still open.
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0) << "a transaction was left open";
  }
}

TEST(SqliteTransactionTest, AFailedCommitThrowsAndKeepsNothing) {
  SqliteDatabase db(":memory:");
  db.execute(
      "PRAGMA foreign_keys = ON; CREATE TABLE parent(id PRIMARY KEY);"
      "CREATE TABLE child(parent REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  {
    SqliteTransaction transaction(db);
    db.execute("INSERT INTO child VALUES ('missing')");  // checked only at COMMIT
    try {
      transaction.commit();
      ADD_FAILURE() << "committed a row whose parent is missing";
    } catch (const SqliteError& e) {
      // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_FOREIGNKEY is 787,
      // and 787 & 0xff is 19, SQLITE_CONSTRAINT.
      EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT);
      EXPECT_THAT(e.what(), HasSubstr("FOREIGN KEY"));
    }
  }
  // SQLite keeps the transaction open when COMMIT fails on a deferred foreign key, so autocommit
  // returns only after a rollback.
  EXPECT_NE(sqlite3_get_autocommit(db.get()), 0) << "the failed transaction was left open";
  EXPECT_EQ(countOf(db, "child"), "0");
}

TEST(SqliteTransactionTest, OnlyAnImmediateBeginTakesTheWriteLock) {
  testing::TemporaryFolder folder;
  const std::string path = folder.path("locks.db");
  SqliteDatabase first(path);
  first.execute("CREATE TABLE t(x)");
  SqliteDatabase second(path);
  const struct {
    SqliteTransaction::Begin begin;
    bool secondMayWrite;
  } kCases[] = {{SqliteTransaction::Begin::deferred, true},
                {SqliteTransaction::Begin::immediate, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.secondMayWrite ? "deferred" : "immediate");
    SqliteTransaction holding(first, c.begin);
    // A deferred BEGIN with no statement after it holds no lock, so the second connection takes
    // the write lock and gives it back. Against an immediate one, sqlite3_exec stops at the
    // failing BEGIN and ROLLBACK is not run.
    const int code = sqlite3_exec(second.get(), "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr,
                                  nullptr);
    EXPECT_EQ(code == SQLITE_OK, c.secondMayWrite) << sqlite3_errmsg(second.get());
  }
}

}  // namespace
}  // namespace vornix
