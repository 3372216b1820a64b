/*
 * Wraps the SQL function powersync_control in typed C++ calls. Each call prepares a statement,
 * binds the operation and its payload as text or blob, and returns the first column of the answer
 * as a string. The checkpoint request goes through the same function as decimal text, while the
 * synced priorities are read straight from the engine's table.
 */
#include "vornix/sync/engine_control.h"

#include <charconv>
#include <string>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/internal/bind_text.h"

namespace vornix {
namespace {

// Expects a statement that is fully bound but not yet stepped. No row and a NULL answer both
// become an empty string; the text is copied, because SQLite's pointer dies with the statement.
std::string answerOf(SqliteStatement& statement) {
  if (!statement.step()) {
    return {};
  }
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::string engineControl(sqlite3* db, std::string_view op,
                          std::optional<std::string_view> payload) {
  SqliteStatement statement(db, "SELECT powersync_control(?1, ?2)");
  internal::bindText(statement.get(), 1, op);
  // A parameter left unbound is NULL in SQLite, which is how an absent payload reaches the engine.
  if (payload) {
    internal::bindText(statement.get(), 2, *payload);
  }
  return answerOf(statement);
}

std::string engineControlBinary(sqlite3* db, std::string_view op,
                                std::span<const std::byte> payload) {
  SqliteStatement statement(db, "SELECT powersync_control(?1, ?2)");
  internal::bindText(statement.get(), 1, op);
  sqlite3_bind_blob64(statement.get(), 2, payload.data(), payload.size(), SQLITE_TRANSIENT);
  return answerOf(statement);
}

std::optional<long long> engineTargetCheckpointRequest(sqlite3* db) {
  // A 64-bit integer: read as text, so that no driver rounds it through a double.
  SqliteStatement statement(
      db, "SELECT CAST(powersync_control('target_checkpoint_request_id', NULL) AS TEXT)");
  // NULL must be ruled out before the text is read, as a string cannot be built from a null
  // pointer.
  if (!statement.step() || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) {
    return std::nullopt;
  }
  const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" is caught by the end
  // check, and an overflow or empty text by the error code.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw EngineCoreError("the engine's target checkpoint request is no integer: \"" + text +
                          "\"");
  }
  return value;
}

void setEngineTargetCheckpointRequest(sqlite3* db, long long id) {
  const std::string text = std::to_string(id);
  engineControl(db, "target_checkpoint_request_id", text);
}

std::vector<int> engineSyncedPriorities(sqlite3* db) {
  std::vector<int> priorities;
  SqliteStatement exists(
      db, "SELECT 1 FROM \"sqlite_master\" WHERE \"type\" = 'table' AND \"name\" = 'ps_sync_state'");
  // Preparing the select below would fail if the table did not exist.
  if (!exists.step()) {
    return priorities;
  }
  SqliteStatement select(db, "SELECT \"priority\" FROM \"ps_sync_state\"");
  while (select.step()) {
    priorities.push_back(sqlite3_column_int(select.get(), 0));
  }
  return priorities;
}

}  // namespace vornix
