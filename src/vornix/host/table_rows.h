// The rows of one record type's table that a typed query selects, read now or observed as the
// database changes: TableRowSetReading and TableRowSetObserving for any record type (sets), and
// the same rows as a vector in the query's order.
//
//   using VornErpCore::Project;
//   vornix::TableRows<Project> children(
//       db, vornix::Query<Project>(Project::Keys::parentId == "prj-company")
//               .orderBy(Project::Keys::name));
//   std::vector<Project> now = vornix::syncWait(children.readList(vornix::ReadMode::localOnly));
//   vornix::Subscription watching = children.rowLists().sink(
//       [](vornix::Completion<std::exception_ptr>) {},
//       [](std::vector<Project> projects) { ... });          // in the query's order
//   // children.rowSets() gives std::unordered_set<Project> instead, as the contract says.
//
// A stream gives the rows once subscribed, and again after each committed transaction that
// changed the query's table and its rows (or another process's commit that the database
// noticed); changes to other tables read nothing. Rows arrive on the database's callback thread
// (LocalDatabase), never inside sink() or write(), so the subscription exists before its first
// rows. Each read is one read transaction, so it never shows half of a transaction; rows equal to
// the last ones given (for a list: the same records in the same order) are not given again.
// A row that does not decode fails the stream with the DecodingError, which names the row.
// Cancelling is safe from any thread, also from inside the stream's own callbacks; once
// cancel() has returned no callback of the subscription runs.
//
// Thread safety: a TableRows may be shared between threads once made; its publishers may be
// subscribed from any thread.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vornix/contracts/data_access_contracts.h"
#include "vornix/host/local_database.h"
#include "vornix/host/record_queries.h"
#include "vornix/host/sync_client.h"
#include "vornix/records/core/coding_error.h"

namespace vornix {

namespace internal {

// The rows of `query` in one read transaction of `db`, as a vector in its order or as a set.
template <class Record, class Rows>
Rows readQueryRows(const LocalDatabase& db, const Query<Record>& query) {
  if constexpr (std::is_same_v<Rows, std::vector<Record>>) {
    return readAll(db, query);
  } else {
    Rows rows;
    QueryTerms anyOrder = query.terms();
    anyOrder.anyOrder = true;  // a set keeps no order: spare the sort
    db.read([&](sqlite3* connection) {
      internal::forEachQueryRow(connection, Record::table(), anyOrder,
                                [&](const KeyedDecodingContainer& row) {
                                  rows.insert(internal::DecodedRow<Record>{row});
                                });
    });
    return rows;
  }
}

// One subscription's reading and passing on of rows. It runs on the database's callback queue
// only: one refresh at a time, with the database alive throughout (its destructor stops the
// queue first), so it holds the database by reference and never owns it.
template <class Record, class Rows>
class RowsObservation {
 public:
  using Failure = std::exception_ptr;

  RowsObservation(const LocalDatabase& db, Query<Record> query,
                  Subscriber<Rows, Failure> subscriber)
      : db_(db), query_(std::move(query)), subscriber_(std::move(subscriber)) {}

  void refresh() {
    if (!subscriber_.isActive()) {
      return;
    }
    Rows rows;
    try {
      rows = readQueryRows<Record, Rows>(db_, query_);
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
  Query<Record> query_;
  Subscriber<Rows, Failure> subscriber_;
  std::optional<Rows> last_;
};

// A publisher of the rows of `query` each time its table changes.
template <class Record, class Rows>
AnyPublisher<Rows, std::exception_ptr> observeQuery(const std::shared_ptr<LocalDatabase>& db,
                                                    Query<Record> query) {
  std::weak_ptr<LocalDatabase> weak = db;
  return AnyPublisher<Rows, std::exception_ptr>(
      [weak, query = std::move(query)](Subscriber<Rows, std::exception_ptr> subscriber) {
        const std::shared_ptr<LocalDatabase> live = weak.lock();
        if (!live) {
          return;
        }
        auto observation =
            std::make_shared<RowsObservation<Record, Rows>>(*live, query, subscriber);
        const std::uint64_t id = live->addTableObserver(
            Record::tableName(), [observation] { observation->refresh(); },
            LocalDatabase::FirstCall::now);
        subscriber.onCancel([weak, id] {
          if (const std::shared_ptr<LocalDatabase> still = weak.lock()) {
            still->removeTableObserver(id);
          }
        });
      });
}

}  // namespace internal

template <class Record>
class TableRows final : public TableRowSetReading<Record>, public TableRowSetObserving<Record> {
 public:
  using typename TableRowSetObserving<Record>::RowSetPublisher;
  using RowListPublisher = AnyPublisher<std::vector<Record>, std::exception_ptr>;

  // The rows `query` selects (every row by default). `remote` serves ReadMode::forceRemote.
  explicit TableRows(std::shared_ptr<LocalDatabase> db, Query<Record> query = {},
                     std::shared_ptr<SyncClient> remote = nullptr)
      : db_(std::move(db)), query_(std::move(query)), remote_(std::move(remote)) {}

  // localOnly: the rows as the local database has them. forceRemote: a sync through the sync
  // client's connector first, the queued local changes up and then a download
  // (NoBackendConnectorError without a connector).
  Task<std::unordered_set<Record>> readRows(ReadMode mode) override {
    co_await syncFirst(mode);
    co_return internal::readQueryRows<Record, std::unordered_set<Record>>(*db_, query_);
  }
  // The same rows in the query's order.
  Task<std::vector<Record>> readList(ReadMode mode) {
    co_await syncFirst(mode);
    co_return readAll(*db_, query_);
  }

  RowSetPublisher rowSets() const override {
    return internal::observeQuery<Record, std::unordered_set<Record>>(db_, query_);
  }
  // The rows in the query's order each time they change.
  RowListPublisher rowLists() const {
    return internal::observeQuery<Record, std::vector<Record>>(db_, query_);
  }

 private:
  Task<void> syncFirst(ReadMode mode) {
    if (mode == ReadMode::forceRemote) {
      if (!remote_ || !remote_->hasConnector()) {
        throw NoBackendConnectorError(
            std::string(Record::kTypeName) +
            " rows, ReadMode::forceRemote: no backend connector (give the row set a sync "
            "client that has one)");
      }
      co_await remote_->syncNow();
    }
  }

  std::shared_ptr<LocalDatabase> db_;
  Query<Record> query_;
  std::shared_ptr<SyncClient> remote_;
};

}  // namespace vornix
