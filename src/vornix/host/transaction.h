// What the body of LocalDatabase::write and LocalDatabase::read is given: typed reads and writes
// of records on the one connection that runs the transaction, so app code never needs the
// connection itself and a write body reads what it has written.
//
//   std::size_t left = db->write([&](vornix::Transaction& tx) {
//     tx.write(Faq({.id = "q1", .question = "Why?"}));   // any record type, in its own table
//     tx.remove<Faq>("q0");                              // engine core: queued for upload
//     std::optional<Faq> again = tx.find<Faq>("q1");     // sees the write above
//     tx.execute("UPDATE \"faq\" SET \"module\" = ?1 WHERE \"id\" = ?2", "billing", "q1");
//     return tx.count<Faq>();                            // write gives what the body returns
//   });
//   std::vector<Faq> billing = db->read([](vornix::ReadTransaction& tx) {
//     return tx.readAll(vornix::Query<Faq>(Faq::Keys::module == "billing"));
//   });
//   std::vector<Faq> all = db->read([](vornix::ReadTransaction& tx) { return tx.readAll<Faq>(); });
//
// A ReadTransaction only reads: it has no write member, and a raw statement that would write is
// refused before it runs. Raw statements (execute, rows) take one statement with `?N` or named
// parameters, bound in order from the values given (texts, integers, reals, booleans as 0/1,
// Date as RFC 3339 UTC text, std::nullopt or an empty std::optional as NULL); a value count
// that differs from the statement's parameters, a second statement, or BEGIN/COMMIT/SAVEPOINT
// (the body's transaction ends when the body returns) is std::invalid_argument naming the SQL.
// Raw statements through the engine's views read what the views give (their CASTs); find,
// readAll, findFirst and count (also over a typed query) read as record_rows.h does.
//
// Thread safety: Transaction and ReadTransaction, none: a transaction belongs to the body it is
// given to and to the body's thread; it must not be kept or used after the body returns, nor
// handed to another thread. QueryRow is a value: const members may be called from any thread.
#pragma once

#include "vornix/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vornix/platform/date.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/record_rows.h"

namespace vornix {

class LocalDatabase;

// One row of a raw query, its values copied out of the statement: usable after the query.
class QueryRow {
 public:
  // NULL, INTEGER, REAL, TEXT (a BLOB is given as its bytes in a string).
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

  QueryRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  const std::vector<std::string>& columnNames() const noexcept { return *columns_; }
  // By position or by the name SQLite gives the column (its alias); std::out_of_range naming
  // the columns there are otherwise.
  const Value& at(std::size_t column) const;
  const Value& at(std::string_view column) const;

  // The value of a column of that kind, std::nullopt for NULL; a value of another kind is
  // std::runtime_error naming the column and what it holds. real() also takes an integer.
  std::optional<std::string> text(std::string_view column) const;
  std::optional<std::int64_t> int64(std::string_view column) const;
  std::optional<double> real(std::string_view column) const;

  friend bool operator==(const QueryRow& a, const QueryRow& b) {
    return *a.columns_ == *b.columns_ && a.values_ == b.values_;
  }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

namespace internal {

// A raw statement of a transaction body, prepared and checked (one statement, no transaction
// control, read-only unless `writable`, as many parameters as `values` gives), then bound.
class RawStatement {
 public:
  RawStatement(sqlite3* db, std::string_view sql, bool writable, int values);
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void bindNull(int parameter);
  void bindInt64(int parameter, std::int64_t value);
  void bindDouble(int parameter, double value);
  void bindText(int parameter, std::string_view value);
  void bindDate(int parameter, const Date& value);
  // Reports a value outside SQLite's 64-bit integers.
  [[noreturn]] void refuseUnsigned(int parameter, unsigned long long value) const;

  void runToEnd();
  std::vector<QueryRow> collectRows();

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
  };
  // True for a row, false when done; throws SqliteError naming the SQL.
  bool step();

  sqlite3* db_;
  std::string sql_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void bindValue(RawStatement& statement, int parameter, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    statement.bindInt64(parameter, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
      statement.refuseUnsigned(parameter, value);
    }
    statement.bindInt64(parameter, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    statement.bindInt64(parameter, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    statement.bindDouble(parameter, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    statement.bindText(parameter, std::string_view(value));
  } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
    statement.bindNull(parameter);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      bindValue(statement, parameter, *value);
    } else {
      statement.bindNull(parameter);
    }
  } else if constexpr (std::is_same_v<T, Date>) {
    statement.bindDate(parameter, value);
  } else {
    static_assert(!sizeof(T),
                  "a raw statement binds texts, integers, reals, booleans, Date, std::nullopt "
                  "and std::optional of those");
  }
}

template <class... Values>
void bindValues(RawStatement& statement, const Values&... values) {
  int parameter = 0;
  (bindValue(statement, ++parameter, values), ...);
}

}  // namespace internal

class ReadTransaction {
 public:
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  // The record with this id, or std::nullopt. Throws DecodingError naming the row.
  template <class Record>
  std::optional<Record> find(std::string_view id) const {
    return vornix::find<Record>(connection_, id);
  }
  // Every record of Record's table, in table order. Throws DecodingError for the first bad row.
  template <class Record>
  std::vector<Record> readAll() const {
    return vornix::readAll<Record>(connection_);
  }
  // How many rows Record's table holds.
  template <class Record>
  std::size_t count() const {
    return rowCount(connection_, Record::table());
  }

  // The records a typed query selects, in its order (see query.h):
  //   tx.readAll(vornix::Query<Faq>(Faq::Keys::module == "billing").orderBy(Faq::Keys::question))
  template <class Record>
  std::vector<Record> readAll(const Query<Record>& query) const {
    return vornix::readAll(connection_, query);
  }
  // The first record the query selects, or std::nullopt.
  template <class Record>
  std::optional<Record> findFirst(const Query<Record>& query) const {
    return vornix::findFirst(connection_, query);
  }
  // How many records the query selects (after its limit and offset).
  template <class Record>
  std::size_t count(const Query<Record>& query) const {
    return vornix::count(connection_, query);
  }

  // The rows of one raw SELECT (or PRAGMA), values bound in order:
  //   tx.rows("SELECT \"module\", count(*) AS \"n\" FROM \"faq\" WHERE \"id\" > ?1", "q")
  std::vector<QueryRow> rows(std::string_view sql, const auto&... values) const {
    internal::RawStatement statement(connection_, sql, writable_,
                                     static_cast<int>(sizeof...(values)));
    internal::bindValues(statement, values...);
    return statement.collectRows();
  }

 protected:
  explicit ReadTransaction(sqlite3* connection, bool writable = false) noexcept
      : connection_(connection), writable_(writable) {}
  ~ReadTransaction() = default;

  sqlite3* connection_;

 private:
  friend class LocalDatabase;
  bool writable_;
};

class Transaction final : public ReadTransaction {
 public:
  // Inserts the record or replaces the row with its id (absent attributes become NULL), in its
  // record type's table. Throws EncodingError or SqliteError.
  template <class Record>
  void write(const Record& record) {
    writerFor(recordTypeOf<Record>()).write(record);
  }
  template <class Records>
  void writeAll(const Records& records) {
    for (const auto& record : records) {
      write(record);
    }
  }
  // Removes the record with this id; false when there is none. Through the engine core the
  // delete goes through the view, which queues it for upload.
  template <class Record>
  bool remove(std::string_view id) {
    return vornix::remove<Record>(connection_, id);
  }

  // Runs one raw statement, values bound in order; rows it gives (RETURNING) are dropped. In
  // engine mode a write to a view is queued for upload, a write to the engine's own tables is
  // not: prefer write and remove.
  void execute(std::string_view sql, const auto&... values) {
    internal::RawStatement statement(connection_, sql, /*writable=*/true,
                                     static_cast<int>(sizeof...(values)));
    internal::bindValues(statement, values...);
    statement.runToEnd();
  }

 private:
  friend class LocalDatabase;
  explicit Transaction(sqlite3* connection) : ReadTransaction(connection, /*writable=*/true) {}

  // One writer per record type for the whole body: its statements are prepared once.
  RecordWriter& writerFor(const RecordType& type);

  std::map<const RecordKeys*, std::unique_ptr<RecordWriter>> writers_;
};

}  // namespace vornix
