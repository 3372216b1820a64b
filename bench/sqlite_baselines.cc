/*
 * Moves messages between a SQLite table and plain structs through the C API, with one prepared
 * statement per call. Reading steps a SELECT and turns each row into a message through the typed
 * column readers. Writing binds a message's attributes, steps the INSERT and resets it for the
 * next message, between BEGIN and COMMIT. A column of the wrong type or a failed SQLite call
 * leaves as an exception, and the owning handle finalizes the statement on the way out.
 */
#include "bench/sqlite_baselines.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vornix::bench {
namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Copies SQLite's message before throwing, because unwinding finalizes the caller's statement and
// later calls on the connection may replace that text. A bad SELECT gives, for example, "prepare:
// near "SELEC": syntax error".
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  std::string message(what);
  message.append(": ").append(sqlite3_errmsg(db));
  throw std::runtime_error(message);
}

[[noreturn]] void failColumn(int column, std::string_view problem) {
  throw std::runtime_error("column " + std::to_string(column) + ": " + std::string(problem));
}

Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
  return Statement(statement);
}

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(db, sql);
  }
}

// The view points into SQLite's own memory and lasts until the statement is stepped, reset or
// finalized, so callers copy or parse it at once. The text is fetched before its size, as fetching
// may convert the value and change the byte count.
std::string_view columnText(sqlite3_stmt* s, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  const int size = sqlite3_column_bytes(s, column);
  return data == nullptr ? std::string_view()
                         : std::string_view(data, static_cast<std::size_t>(size));
}

std::string requiredText(sqlite3_stmt* s, int column) {
  // The type is read before the text: sqlite3_column_text would turn an INTEGER into digits and
  // hide the mismatch.
  const int type = sqlite3_column_type(s, column);
  if (type != SQLITE_TEXT) {
    failColumn(column, type == SQLITE_NULL ? "NULL" : "expected TEXT");
  }
  return std::string(columnText(s, column));
}

std::optional<std::string> text(sqlite3_stmt* s, int column) {
  const int type = sqlite3_column_type(s, column);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type != SQLITE_TEXT) {
    failColumn(column, "expected TEXT");
  }
  return std::string(columnText(s, column));
}

// Storage type decides the reading: INTEGER 1 and TEXT "true" both give true, while INTEGER 2,
// TEXT "TRUE" and REAL 1.0 fail. Unmatched text falls through to the last line, which throws.
std::optional<bool> boolean(sqlite3_stmt* s, int column) {
  const int type = sqlite3_column_type(s, column);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 number = sqlite3_column_int64(s, column);
    if (number != 0 && number != 1) {
      failColumn(column, "expected 0 or 1");
    }
    return number == 1;
  }
  if (type == SQLITE_TEXT) {
    const std::string_view value = columnText(s, column);
    if (value == "1" || value == "true") {
      return true;
    }
    if (value == "0" || value == "false") {
      return false;
    }
  }
  failColumn(column, "expected a boolean");
}

std::optional<Date> date(sqlite3_stmt* s, int column) {
  const int type = sqlite3_column_type(s, column);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type != SQLITE_TEXT) {
    failColumn(column, "expected a date TEXT");
  }
  std::optional<Date> value = Date::parse(columnText(s, column));
  // An unreadable date must throw here; returned as it is, the empty optional would pass for a
  // NULL column.
  if (!value.has_value()) {
    failColumn(column, "not a date");
  }
  return value;
}

void check(sqlite3_stmt* s, int resultCode) {
  if (resultCode != SQLITE_OK) {
    fail(sqlite3_db_handle(s), "bind");
  }
}

// An empty string still binds as empty TEXT, since a std::string's data pointer is not null; a
// null pointer would bind NULL.
void bindText(sqlite3_stmt* s, int parameter, std::string_view value) {
  check(s, sqlite3_bind_text64(s, parameter, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8));
}

void bind(sqlite3_stmt* s, int parameter, const std::optional<std::string>& value) {
  if (value.has_value()) {
    bindText(s, parameter, *value);
  } else {
    // Absent values are bound explicitly because sqlite3_reset keeps bindings: without this, the
    // previous message's value would be inserted again.
    check(s, sqlite3_bind_null(s, parameter));
  }
}

void bind(sqlite3_stmt* s, int parameter, const std::optional<bool>& value) {
  if (value.has_value()) {
    check(s, sqlite3_bind_int(s, parameter, *value ? 1 : 0));
  } else {
    check(s, sqlite3_bind_null(s, parameter));
  }
}

void bind(sqlite3_stmt* s, int parameter, const std::optional<Date>& value) {
  if (!value.has_value()) {
    check(s, sqlite3_bind_null(s, parameter));
    return;
  }
  const std::optional<std::string> formatted = value->toRfc3339();
  if (!formatted.has_value()) {
    throw std::runtime_error("parameter " + std::to_string(parameter) + ": date not writable");
  }
  bindText(s, parameter, *formatted);
}

// readMessageRow(statement), bindMessage(statement, message) and bindMessageSource(statement,
// message, dateTexts): one line per attribute, column and parameter positions computed from the
// schema by tools/recordgen/emit_baselines.py (bench/CMakeLists.txt).
#include "bench/message_sqlite_baselines.inc"

void stepInsert(sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) {
    fail(sqlite3_db_handle(s), "insert");
  }
  // A statement that has been stepped refuses new bindings until it is reset, so this makes it
  // ready for the next message.
  sqlite3_reset(s);
}

}  // namespace

std::vector<PlainMessage> readMessagesRaw(sqlite3* db, const std::string& selectSql) {
  const Statement select = prepare(db, selectSql);
  sqlite3_stmt* s = select.get();
  std::vector<PlainMessage> messages;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    messages.push_back(readMessageRow(s));
  }
  // The loop ends on any code but SQLITE_ROW, so an error midway must be told apart from the end
  // of the rows. An empty table goes straight to SQLITE_DONE and returns an empty vector.
  if (step != SQLITE_DONE) {
    fail(db, "select");
  }
  return messages;
}

void insertMessagesRaw(sqlite3* db, const std::string& insertSql,
                       std::span<const PlainMessage> messages) {
  execute(db, "BEGIN");
  {
    const Statement insert = prepare(db, insertSql);
    sqlite3_stmt* s = insert.get();
    for (const PlainMessage& m : messages) {
      bindMessage(s, m);
      stepInsert(s);
    }
  }
  execute(db, "COMMIT");
}

// Walks the two lists by one index, so dateTexts needs an entry for each message in plain, in the
// same order.
void loadMessageSources(sqlite3* db, const std::string& insertSql, const MessageData& data) {
  execute(db, "BEGIN");
  {
    const Statement insert = prepare(db, insertSql);
    sqlite3_stmt* s = insert.get();
    for (std::size_t i = 0; i < data.plain.size(); ++i) {
      bindMessageSource(s, data.plain[i], data.dateTexts[i]);
      stepInsert(s);
    }
  }
  execute(db, "COMMIT");
}

}  // namespace vornix::bench
