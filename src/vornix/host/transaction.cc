/*
 * Checks and runs the raw SQL of a transaction body, copies its results into rows that outlive the
 * statement, and hands out record writers. A RawStatement passes through prepareChecked and then
 * the read-only and parameter-count checks, so a refused statement is never stepped. Its values
 * are bound next, and runToEnd or collectRows then drives step() until SQLite reports the end.
 * QueryRow works only on the copied values and the column names its rows share. Misuse by the body
 * is reported as std::invalid_argument, failures of SQLite as SqliteError, both quoting the SQL.
 */
#include "vornix/host/transaction.h"

#include <stdexcept>

#include "vornix/sync/internal/bind_text.h"

namespace vornix {
namespace {

// Indexed by the variant's alternative, so the names must keep the order of QueryRow::Value: a
// double has index 2 and gives "a real".
std::string_view kindName(const QueryRow::Value& value) {
  static constexpr std::string_view kNames[] = {"NULL", "an integer", "a real", "a text"};
  return kNames[value.index()];
}

// What the authorizer saw while a raw statement was prepared.
struct Refusal {
  bool transactionControl = false;
};

// Denies BEGIN, COMMIT, ROLLBACK, SAVEPOINT and RELEASE: the body's transaction is the
// database's to end.
int refuseTransactionControl(void* refusal, int action, const char*, const char*, const char*,
                             const char*) {
  // SQLite reports BEGIN, COMMIT and ROLLBACK under the first action code, SAVEPOINT and RELEASE
  // under the second. The flag is needed because a denial reaches the caller of prepare only as an
  // error code.
  if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT) {
    static_cast<Refusal*>(refusal)->transactionControl = true;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

std::string quoted(std::string_view sql) { return "raw statement `" + std::string(sql) + "`"; }

bool onlySpaceOrComments(sqlite3* db, const char* tail, const char* end) {
  // Preparing the rest gives no statement when it holds nothing but space and comments.
  sqlite3_stmt* next = nullptr;
  // A syntax error in the rest also counts as something there, so it ends up reported as a second
  // statement. The statement is only prepared, never stepped.
  const int code = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
  sqlite3_finalize(next);
  return code == SQLITE_OK && next == nullptr;
}

// Prepares `sql` with transaction control refused; throws std::invalid_argument for what the
// body may not run, SqliteError (naming the SQL) for what SQLite refuses.
sqlite3_stmt* prepareChecked(sqlite3* db, std::string_view sql) {
  Refusal refusal;
  // The connection keeps a pointer to this local, so the authorizer has to be cleared before the
  // function returns. It is active only for this one prepare.
  sqlite3_set_authorizer(db, &refuseTransactionControl, &refusal);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int code =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  // Tested before the code, because a denied statement also fails to prepare and would otherwise
  // surface as a plain SqliteError.
  if (refusal.transactionControl) {
    sqlite3_finalize(statement);
    throw std::invalid_argument(quoted(sql) +
                                ": transaction control is not for a body, whose transaction "
                                "commits when the body returns and rolls back when it throws");
  }
  if (code != SQLITE_OK) {
    throw SqliteError(code, quoted(sql) + ": " + sqlite3_errmsg(db));
  }
  // SQLite prepares empty or comment-only text successfully but gives no statement.
  if (statement == nullptr) {
    throw std::invalid_argument(quoted(sql) + ": holds no statement");
  }
  // The tail points into the buffer of `sql`, just past the first statement. "SELECT 1; " leaves a
  // space and passes; "SELECT 1; SELECT 2" does not.
  if (!onlySpaceOrComments(db, tail, sql.data() + sql.size())) {
    // Nothing owns the raw pointer until it is returned to the RawStatement constructor, so it is
    // finalized by hand before throwing.
    sqlite3_finalize(statement);
    throw std::invalid_argument(quoted(sql) + ": holds more than one statement; run each alone");
  }
  return statement;
}

}  // namespace

const QueryRow::Value& QueryRow::at(std::size_t column) const {
  if (column >= values_.size()) {
    throw std::out_of_range("query row: column " + std::to_string(column) + " of " +
                            std::to_string(values_.size()));
  }
  return values_[column];
}

const QueryRow::Value& QueryRow::at(std::string_view column) const {
  // The comparison is exact, including case, and the first of several columns with the same name
  // wins. Names and values run in parallel, so an index into one serves the other.
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) {
      return values_[i];
    }
  }
  std::string names;
  for (const std::string& name : *columns_) {
    names += (names.empty() ? "\"" : ", \"") + name + "\"";
  }
  throw std::out_of_range("query row: no column \"" + std::string(column) + "\" (it has " +
                          (names.empty() ? std::string("none") : names) + ")");
}

namespace {

// Converts nothing: the value must hold exactly T. NULL is tested first, so it gives std::nullopt
// whatever T is.
template <class T>
std::optional<T> valueAs(const QueryRow::Value& value, std::string_view column,
                         std::string_view expected) {
  if (std::holds_alternative<std::monostate>(value)) {
    return std::nullopt;
  }
  if (const T* found = std::get_if<T>(&value)) {
    return *found;
  }
  throw std::runtime_error("query row: column \"" + std::string(column) + "\" holds " +
                           std::string(kindName(value)) + ", not " + std::string(expected));
}

}  // namespace

std::optional<std::string> QueryRow::text(std::string_view column) const {
  return valueAs<std::string>(at(column), column, "a text");
}

std::optional<std::int64_t> QueryRow::int64(std::string_view column) const {
  return valueAs<std::int64_t>(at(column), column, "an integer");
}

std::optional<double> QueryRow::real(std::string_view column) const {
  const Value& value = at(column);
  // An integer 3 is given as 3.0; beyond 2^53 the conversion may round. NULL and text fall through
  // to valueAs.
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return valueAs<double>(value, column, "a real");
}

namespace internal {

RawStatement::RawStatement(sqlite3* db, std::string_view sql, bool writable, int values)
    : db_(db), sql_(sql), statement_(prepareChecked(db, sql)) {
  // From here on statement_ owns the statement, so throwing from the constructor body still
  // finalizes it.
  if (!writable && sqlite3_stmt_readonly(statement_.get()) == 0) {
    throw std::invalid_argument(quoted(sql) +
                                ": a read transaction does not write; run it in db.write");
  }
  // SQLite returns the highest parameter index, not the number of uses: `?1` used twice needs one
  // value, while `?3` alone needs three.
  const int parameters = sqlite3_bind_parameter_count(statement_.get());
  if (parameters != values) {
    throw std::invalid_argument(quoted(sql) + ": it has " + std::to_string(parameters) +
                                " parameters and " + std::to_string(values) + " values were given");
  }
}

void RawStatement::bindNull(int parameter) { sqlite3_bind_null(statement_.get(), parameter); }

void RawStatement::bindInt64(int parameter, std::int64_t value) {
  sqlite3_bind_int64(statement_.get(), parameter, value);
}

void RawStatement::bindDouble(int parameter, double value) {
  sqlite3_bind_double(statement_.get(), parameter, value);
}

void RawStatement::bindText(int parameter, std::string_view value) {
  // Qualified because the member of the same name hides the free function.
  internal::bindText(statement_.get(), parameter, value);
}

void RawStatement::bindDate(int parameter, const Date& value) {
  const std::optional<std::string> text = value.toRfc3339();
  if (!text) {
    throw std::invalid_argument(quoted(sql_) + ": value " + std::to_string(parameter) +
                                " is a date outside the years 0000-9999");
  }
  bindText(parameter, *text);
}

// Called by bindValue for values above 9223372036854775807; a cast to a signed integer would turn
// 9223372036854775808 into a negative number.
void RawStatement::refuseUnsigned(int parameter, unsigned long long value) const {
  throw std::invalid_argument(quoted(sql_) + ": value " + std::to_string(parameter) + " (" +
                              std::to_string(value) + ") does not fit SQLite's 64-bit integers");
}

bool RawStatement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) {
    return true;
  }
  if (code == SQLITE_DONE) {
    return false;
  }
  throw SqliteError(code, quoted(sql_) + ": " + sqlite3_errmsg(db_));
}

void RawStatement::runToEnd() {
  while (step()) {
  }
}

std::vector<QueryRow> RawStatement::collectRows() {
  sqlite3_stmt* statement = statement_.get();
  const int width = sqlite3_column_count(statement);
  // All rows share this one list through the pointer, which keeps the names alive after the
  // statement is finalized.
  auto names = std::make_shared<std::vector<std::string>>();
  for (int column = 0; column < width; ++column) {
    names->emplace_back(sqlite3_column_name(statement, column));
  }
  std::vector<QueryRow> rows;
  while (step()) {
    std::vector<QueryRow::Value> values;
    values.reserve(static_cast<std::size_t>(width));
    for (int column = 0; column < width; ++column) {
      // The type is asked before any value is fetched, since fetching may convert the value and
      // leave the type undefined.
      switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: values.emplace_back(sqlite3_column_int64(statement, column)); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(statement, column)); break;
        case SQLITE_NULL: values.emplace_back(std::monostate{}); break;
        default: {
          // TEXT and BLOB both arrive here. The pointer is fetched before the length, and the
          // explicit length keeps embedded zero bytes.
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
          values.emplace_back(std::string(
              bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
      }
    }
    rows.emplace_back(names, std::move(values));
  }
  return rows;
}

}  // namespace internal

RecordWriter& Transaction::writerFor(const RecordType& type) {
  // The lookup adds an empty slot for a new key. If building the writer throws, the slot stays
  // empty and the next call tries again. References handed out stay valid as the map grows,
  // because the writers live on the heap.
  std::unique_ptr<RecordWriter>& writer = writers_[type.keys];
  if (!writer) {
    writer = std::make_unique<RecordWriter>(connection_, type);
  }
  return *writer;
}

}  // namespace vornix
