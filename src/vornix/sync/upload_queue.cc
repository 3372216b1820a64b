/*
 * Turns rows of `ps_crud` into QueuedChange values: the JSON text of a row is parsed, its table
 * name looked up among the record types, its null members set apart, and the rest decoded and
 * re-encoded by the type's transcode. Both reading functions ask hasQueue first, so a database
 * without the table gives no entries; removeQueuedChanges does not ask and needs the table to
 * exist. A host takes firstQueuedTransaction, uploads it, then passes the id of its last change to
 * removeQueuedChanges.
 */
#include "vornix/sync/upload_queue.h"

#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/sync/internal/synced_row.h"

namespace vornix {
namespace {

// Asks the schema table first, because preparing a SELECT on a missing `ps_crud` would fail
// instead of finding no rows.
bool hasQueue(sqlite3* db) {
  SqliteStatement statement(
      db, "SELECT 1 FROM \"sqlite_master\" WHERE \"type\" = 'table' AND \"name\" = 'ps_crud'");
  return statement.step();
}

// Null both for a missing key and for a value that is not text, so one null check covers the two.
const boost::json::string* textMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  return value != nullptr ? value->if_string() : nullptr;
}

// For example, `{"op":"PATCH","type":"faq","id":"q1","data":{"answer":"Yes.","module":null}}`
// gives `cleared` = {"module"}, and "answer" goes on to the record. The transaction id is not in
// the text; entryOfRow adds it.
QueuedChange readEntry(std::int64_t id, std::string_view text) {
  const auto corrupted = [&](const std::string& what) {
    return DecodingError(DecodingErrorKind::dataCorrupted, "", "",
                         "upload queue entry " + std::to_string(id) + ": " + what);
  };
  boost::json::value entry;
  try {
    entry = parseJson(text);
  } catch (const boost::system::system_error& e) {
    throw corrupted("not valid JSON (" + e.code().message() + ")");
  }
  // The pointers taken here refer into `entry`, which must stay unchanged while they are used. A
  // root that is no object leaves all three null and ends in the same error.
  const boost::json::object* object = entry.if_object();
  const boost::json::string* op = object != nullptr ? textMember(*object, "op") : nullptr;
  const boost::json::string* table = object != nullptr ? textMember(*object, "type") : nullptr;
  const boost::json::string* rowId = object != nullptr ? textMember(*object, "id") : nullptr;
  if (op == nullptr || table == nullptr || rowId == nullptr) {
    throw corrupted("expected an object with the texts \"op\", \"type\" and \"id\"");
  }
  QueuedChange change;
  change.id = id;
  change.op = std::string(*op);
  change.rowId = std::string(*rowId);
  change.type = allRecordTypes().find(std::string_view(*table));
  if (change.type == nullptr) {
    throw corrupted("table \"" + std::string(*table) + "\" is no record type's");
  }
  if (change.op == "DELETE") {
    return change;
  }
  boost::json::object data;
  // A missing "data" counts as an empty object, but an explicit null is refused, since null is no
  // object.
  if (const boost::json::value* given = object->if_contains("data"); given != nullptr) {
    if (!given->is_object()) {
      throw corrupted("\"data\" is not an object");
    }
    data = given->get_object();
  }
  // Boost.JSON's erase moves the last member into the gap, so the iterator it returns must be
  // looked at again rather than advanced. With a, b and c all null, `cleared` becomes a, c, b: its
  // order need not be that of the text.
  for (auto member = data.begin(); member != data.end();) {
    if (member->value().is_null()) {
      change.cleared.emplace_back(member->key());
      member = data.erase(member);
    } else {
      ++member;
    }
  }
  const std::string where = "upload queue entry " + std::to_string(id) + " (" + change.op + " " +
                            std::string(change.type->typeName) + " \"" + change.rowId + "\")";
  try {
    const internal::SyncedRowDecoder decoder(change.type->typeName, change.rowId,
                                             boost::json::serialize(data));
    JsonObjectEncoder encoder(change.record);
    change.type->transcode(decoder, encoder);
  } catch (const DecodingError& e) {
    throw DecodingError(where, e);
  } catch (const EncodingError& e) {
    throw EncodingError(where, e);
  }
  return change;
}

// The entry of the statement's current row: "id", "data", "tx_id".
QueuedChange entryOfRow(sqlite3_stmt* row) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
  QueuedChange change = readEntry(sqlite3_column_int64(row, 0), text != nullptr ? text : "");
  // sqlite3_column_int64 gives 0 for NULL, so the type is checked to keep "no transaction" apart
  // from an id of 0.
  if (sqlite3_column_type(row, 2) != SQLITE_NULL) {
    change.transactionId = sqlite3_column_int64(row, 2);
  }
  return change;
}

}  // namespace

// Entries are decoded one at a time while the SELECT is open: when a later one fails to decode,
// `visit` has already seen those before it.
void forEachQueuedChange(sqlite3* db, const std::function<void(const QueuedChange&)>& visit) {
  if (!hasQueue(db)) {
    return;
  }
  SqliteStatement select(db,
                         "SELECT \"id\", \"data\", \"tx_id\" FROM \"ps_crud\" ORDER BY \"id\"");
  while (select.step()) {
    visit(entryOfRow(select.get()));
  }
}

// Rows (id 1, tx 7), (2, 7), (3, 8) give entries 1 and 2. With two NULL transaction ids, NULL =
// NULL is not true in SQL, so entry 1 comes back alone, through the comparison of ids.
std::vector<QueuedChange> firstQueuedTransaction(sqlite3* db) {
  std::vector<QueuedChange> changes;
  if (!hasQueue(db)) {
    return changes;
  }
  // An entry without a transaction id is a transaction of its own.
  SqliteStatement select(
      db,
      "WITH \"first\" AS (SELECT \"id\", \"tx_id\" FROM \"ps_crud\" ORDER BY \"id\" LIMIT 1) "
      "SELECT \"c\".\"id\", \"c\".\"data\", \"c\".\"tx_id\" FROM \"ps_crud\" AS \"c\", \"first\" "
      "WHERE \"c\".\"id\" = \"first\".\"id\" OR \"c\".\"tx_id\" = \"first\".\"tx_id\" "
      "ORDER BY \"c\".\"id\"");
  while (select.step()) {
    changes.push_back(entryOfRow(select.get()));
  }
  return changes;
}

bool hasUploadQueue(sqlite3* db) { return hasQueue(db); }

// The cut is by id, not by transaction: an id from the middle of a transaction leaves its later
// entries queued. Writes queued during the upload have higher ids and stay.
void removeQueuedChanges(sqlite3* db, std::int64_t lastId) {
  SqliteStatement remove(db, "DELETE FROM \"ps_crud\" WHERE \"id\" <= ?1");
  sqlite3_bind_int64(remove.get(), 1, lastId);
  remove.stepDone();
}

}  // namespace vornix
