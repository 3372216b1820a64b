// The rows of one record type's table as a set, read now or observed as the database changes:
// TableRowSetReading and TableRowSetObserving for any record type, over the whole table or the
// rows one column filter matches.
//
//   vornix::TableRows<VornErpCore::Project> children(
//       db, vornix::ColumnFilter{"parent_id", std::string("prj-company")});
//   auto now = vornix::syncWait(children.readRows(vornix::ReadMode::localOnly));
//   vornix::Subscription watching = children.rowSets().sink(
//       [](vornix::Completion<std::exception_ptr>) {},
//       [](std::unordered_set<VornErpCore::Project> projects) { ... });
//
// A stream gives the set on subscription, on the subscribing thread, and again after each
// committed transaction that changed the table and the set, on the thread that committed (or
// the one that noticed another process's commit). Each set is read in one read transaction, so
// it never shows half of a transaction; a set equal to the last one given is not given again.
// A row that does not decode fails the stream with the DecodingError, which names the row.
// Cancelling is safe from any thread, also from inside the stream's own callbacks.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "vornix/records/core/coding_error.h"
#include "vornix/contracts/data_access_contracts.h"
#include "vornix/host/column_filter.h"
#include "vornix/host/internal/row_filter.h"
#include "vornix/host/local_database.h"
#include "vornix/host/sync_client.h"

namespace vornix {

namespace internal {

// Every matching row of Record's table decoded, in one read transaction of `db`. A row that does
// not decode throws its DecodingError, which names the table, the row and its id.
template <class Record>
std::unordered_set<Record> readRowSet(const LocalDatabase& db,
                                      const std::optional<ColumnFilter>& filter) {
  std::unordered_set<Record> rows;
  db.read([&](sqlite3* connection) {
    forEachMatchingRow(connection, Record::table(), filter,
                       [&](const KeyedDecodingContainer& row) { rows.insert(Record::decode(row)); });
  });
  return rows;
}

// One subscription's reading and passing on of sets. A change that arrives while a set is being
// read or given is noted, and the thread already at work reads once more instead of waiting.
template <class Record>
class RowSetObservation {
 public:
  using Set = std::unordered_set<Record>;
  using Failure = std::exception_ptr;

  RowSetObservation(std::weak_ptr<LocalDatabase> db, std::optional<ColumnFilter> filter,
                    Subscriber<Set, Failure> subscriber)
      : db_(std::move(db)), filter_(std::move(filter)), subscriber_(std::move(subscriber)) {}

  void refresh() {
    {
      std::lock_guard lock(mutex_);
      dirty_ = true;
      if (running_) {
        return;
      }
      running_ = true;
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!dirty_ || !subscriber_.isActive()) {
          running_ = false;
          return;
        }
        dirty_ = false;
      }
      const std::shared_ptr<LocalDatabase> db = db_.lock();
      if (!db) {
        std::lock_guard lock(mutex_);
        running_ = false;
        return;
      }
      try {
        Set rows = readRowSet<Record>(*db, filter_);
        if (!last_ || *last_ != rows) {
          last_ = rows;
          subscriber_.send(std::move(rows));
        }
      } catch (...) {
        subscriber_.fail(std::current_exception());
      }
    }
  }

 private:
  std::weak_ptr<LocalDatabase> db_;
  std::optional<ColumnFilter> filter_;
  Subscriber<Set, Failure> subscriber_;
  std::mutex mutex_;
  bool dirty_ = false;
  bool running_ = false;
  std::optional<Set> last_;  // touched only by the thread that set running_
};

}  // namespace internal

template <class Record>
class TableRows final : public TableRowSetReading<Record>, public TableRowSetObserving<Record> {
 public:
  using typename TableRowSetObserving<Record>::RowSetPublisher;

  // All rows of Record's table, or those `filter` matches (std::invalid_argument when the table
  // has no such column). `remote` serves ReadMode::forceRemote.
  explicit TableRows(std::shared_ptr<LocalDatabase> db, std::optional<ColumnFilter> filter = {},
                     std::shared_ptr<SyncClient> remote = nullptr)
      : db_(std::move(db)), filter_(std::move(filter)), remote_(std::move(remote)) {
    if (filter_) {
      checkFilterColumn(Record::table(), *filter_);
    }
  }

  // localOnly: the rows as the local database has them. forceRemote: a download through the
  // sync client's connector first (NoBackendConnectorError without one).
  Task<std::unordered_set<Record>> readRows(ReadMode mode) override {
    if (mode == ReadMode::forceRemote) {
      if (!remote_ || !remote_->hasConnector()) {
        throw NoBackendConnectorError(
            std::string(Record::kTypeName) +
            " rows, ReadMode::forceRemote: no backend connector (give the row set a sync "
            "client that has one)");
      }
      co_await remote_->download();
    }
    co_return internal::readRowSet<Record>(*db_, filter_);
  }

  RowSetPublisher rowSets() const override {
    std::weak_ptr<LocalDatabase> weak = db_;
    std::optional<ColumnFilter> filter = filter_;
    return RowSetPublisher([weak, filter](Subscriber<std::unordered_set<Record>, std::exception_ptr>
                                              subscriber) {
      const std::shared_ptr<LocalDatabase> db = weak.lock();
      if (!db) {
        return;
      }
      auto observation =
          std::make_shared<internal::RowSetObservation<Record>>(weak, filter, subscriber);
      const std::uint64_t id =
          db->addTableObserver(Record::tableName(), [observation] { observation->refresh(); });
      subscriber.onCancel([weak, id] {
        if (const std::shared_ptr<LocalDatabase> live = weak.lock()) {
          live->removeTableObserver(id);
        }
      });
      observation->refresh();
    });
  }

 private:
  std::shared_ptr<LocalDatabase> db_;
  std::optional<ColumnFilter> filter_;
  std::shared_ptr<SyncClient> remote_;
};

}  // namespace vornix
