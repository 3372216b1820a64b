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
// A stream gives the set once subscribed, and again after each committed transaction that
// changed the table and the set (or another process's commit that the database noticed). Sets
// arrive on the database's callback thread (LocalDatabase), never inside sink() or write(), so
// the subscription exists before its first set. Each set is read in one read transaction, so
// it never shows half of a transaction; a set equal to the last one given is not given again.
// A row that does not decode fails the stream with the DecodingError, which names the row.
// Cancelling is safe from any thread, also from inside the stream's own callbacks; once
// cancel() has returned no callback of the subscription runs.
#pragma once

#include <exception>
#include <memory>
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

// One subscription's reading and passing on of sets. It runs on the database's callback queue
// only: one refresh at a time, with the database alive throughout (its destructor stops the
// queue first), so it holds the database by reference and never owns it.
template <class Record>
class RowSetObservation {
 public:
  using Set = std::unordered_set<Record>;
  using Failure = std::exception_ptr;

  RowSetObservation(const LocalDatabase& db, std::optional<ColumnFilter> filter,
                    Subscriber<Set, Failure> subscriber)
      : db_(db), filter_(std::move(filter)), subscriber_(std::move(subscriber)) {}

  void refresh() {
    if (!subscriber_.isActive()) {
      return;
    }
    Set rows;
    try {
      rows = readRowSet<Record>(db_, filter_);
    } catch (...) {
      subscriber_.fail(std::current_exception());
      return;
    }
    if (last_ && *last_ == rows) {
      return;
    }
    last_ = rows;
    // Last: the app's callback may drop the last handle on the database.
    subscriber_.send(std::move(rows));
  }

 private:
  const LocalDatabase& db_;
  std::optional<ColumnFilter> filter_;
  Subscriber<Set, Failure> subscriber_;
  std::optional<Set> last_;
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

  // localOnly: the rows as the local database has them. forceRemote: a sync through the sync
  // client's connector first, the queued local changes up and then a download
  // (NoBackendConnectorError without a connector).
  Task<std::unordered_set<Record>> readRows(ReadMode mode) override {
    if (mode == ReadMode::forceRemote) {
      if (!remote_ || !remote_->hasConnector()) {
        throw NoBackendConnectorError(
            std::string(Record::kTypeName) +
            " rows, ReadMode::forceRemote: no backend connector (give the row set a sync "
            "client that has one)");
      }
      co_await remote_->syncNow();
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
          std::make_shared<internal::RowSetObservation<Record>>(*db, filter, subscriber);
      const std::uint64_t id =
          db->addTableObserver(Record::tableName(), [observation] { observation->refresh(); },
                               LocalDatabase::FirstCall::now);
      subscriber.onCancel([weak, id] {
        if (const std::shared_ptr<LocalDatabase> live = weak.lock()) {
          live->removeTableObserver(id);
        }
      });
    });
  }

 private:
  std::shared_ptr<LocalDatabase> db_;
  std::optional<ColumnFilter> filter_;
  std::shared_ptr<SyncClient> remote_;
};

}  // namespace vornix
