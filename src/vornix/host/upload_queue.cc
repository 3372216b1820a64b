/*
 * Reads the rows of `ps_crud` into typed upload operations and deletes those up to a given id.
 * readUploadQueue walks the table in id order and passes each row's JSON to parseEntry, which
 * checks every member it uses and stops at the first fault. A bad entry throws UploadQueueError
 * with its queue id, so the caller gets no partial list. Reading deletes nothing; removal is a
 * separate call, made with the id of the last operation that is done with.
 */
#include "vornix/host/upload_queue.h"

#include <boost/json/parse.hpp>
#include <string>

#include "vornix/containers/sqlite_handle.h"

namespace vornix {
namespace {

[[noreturn]] void failEntry(std::int64_t queueId, const std::string& problem) {
  throw UploadQueueError("upload queue entry " + std::to_string(queueId) + ": " + problem);
}

// Compares against uploadOperationKindName, so the spelling of the operations is kept in one
// place. The match is exact.
UploadOperationKind kindNamed(std::string_view name, std::int64_t queueId) {
  for (UploadOperationKind kind :
       {UploadOperationKind::put, UploadOperationKind::patch, UploadOperationKind::remove}) {
    if (uploadOperationKindName(kind) == name) {
      return kind;
    }
  }
  failEntry(queueId, "unknown operation \"" + std::string(name) + "\"");
}

// The reference points into `entry`, so copy the text if it must outlive the parsed JSON. A JSON
// null or number is refused like a missing member.
const boost::json::string& textMember(const boost::json::object& entry, std::string_view key,
                                      std::int64_t queueId) {
  const boost::json::value* value = entry.if_contains(key);
  if (value == nullptr || !value->is_string()) {
    failEntry(queueId, "\"" + std::string(key) + "\" is missing or not text");
  }
  return value->get_string();
}

UploadOperation parseEntry(std::int64_t queueId, std::optional<std::int64_t> transactionId,
                           std::string_view text) {
  boost::system::error_code error;
  // This overload reports malformed JSON through `error` instead of throwing, so the failure can
  // name the queue entry.
  boost::json::value parsed = boost::json::parse(text, error);
  if (error || !parsed.is_object()) {
    failEntry(queueId, "not a JSON object");
  }
  const boost::json::object& entry = parsed.get_object();
  UploadOperation operation;
  operation.queueId = queueId;
  operation.transactionId = transactionId;
  operation.kind = kindNamed(textMember(entry, "op", queueId), queueId);
  const std::string table(textMember(entry, "type", queueId));
  operation.type = allRecordTypes().find(table);
  if (operation.type == nullptr) {
    failEntry(queueId, "table \"" + table + "\" is no record type's table");
  }
  operation.id = std::string(textMember(entry, "id", queueId));
  // Only a remove may leave out "data", but when the member is there it must be an object for
  // every kind; a JSON null is refused too.
  if (const boost::json::value* data = entry.if_contains("data")) {
    if (!data->is_object()) {
      failEntry(queueId, "\"data\" is not an object (table \"" + table + "\", id \"" +
                             operation.id + "\")");
    }
    operation.data = data->get_object();
  } else if (operation.kind != UploadOperationKind::remove) {
    failEntry(queueId, "\"data\" is missing (table \"" + table + "\", id \"" + operation.id + "\")");
  }
  return operation;
}

}  // namespace

bool hasUploadQueue(sqlite3* db) {
  SqliteStatement statement(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ps_crud'");
  return statement.step();
}

std::vector<UploadOperation> readUploadQueue(sqlite3* db, std::optional<std::size_t> limit) {
  std::vector<UploadOperation> operations;
  // Checked first because selecting from a table that does not exist fails to prepare.
  if (!hasUploadQueue(db)) {
    return operations;
  }
  SqliteStatement select(db, "SELECT \"id\", \"tx_id\", \"data\" FROM \"ps_crud\" ORDER BY \"id\" LIMIT ?1");
  // SQLite takes a negative LIMIT as no limit, while a limit of 0 gives no rows.
  sqlite3_bind_int64(select.get(), 1,
                     limit ? static_cast<sqlite3_int64>(*limit) : sqlite3_int64{-1});
  while (select.step()) {
    const std::int64_t queueId = sqlite3_column_int64(select.get(), 0);
    std::optional<std::int64_t> transactionId;
    // A NULL column would read as 0, so the type is tested to keep an absent transaction id apart
    // from a real 0.
    if (sqlite3_column_type(select.get(), 1) != SQLITE_NULL) {
      transactionId = sqlite3_column_int64(select.get(), 1);
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 2));
    if (text == nullptr) {
      failEntry(queueId, "no data");
    }
    // The text belongs to the statement and is valid only until the next step, so it is parsed
    // within this turn of the loop.
    operations.push_back(parseEntry(
        queueId, transactionId,
        std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 2)))));
  }
  return operations;
}

// With ids 5, 6 and 9 queued, 6 removes the first two and leaves 9. Unlike readUploadQueue, this
// does not look for the table first, so call it only where hasUploadQueue is true.
void removeUploadedOperations(sqlite3* db, std::int64_t lastQueueId) {
  SqliteStatement remove(db, "DELETE FROM \"ps_crud\" WHERE \"id\" <= ?1");
  sqlite3_bind_int64(remove.get(), 1, lastQueueId);
  remove.stepDone();
}

}  // namespace vornix
