#include "vornix/sync/upload_queue.h"

#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite_handle.h"
#include "vornix/sync/internal/synced_row.h"

namespace vornix {
namespace {

bool hasQueue(sqlite3* db) {
  SqliteStatement statement(
      db, "SELECT 1 FROM \"sqlite_master\" WHERE \"type\" = 'table' AND \"name\" = 'ps_crud'");
  return statement.step();
}

const boost::json::string* textMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  return value != nullptr ? value->if_string() : nullptr;
}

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
  if (const boost::json::value* given = object->if_contains("data"); given != nullptr) {
    if (!given->is_object()) {
      throw corrupted("\"data\" is not an object");
    }
    data = given->get_object();
  }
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

}  // namespace

void forEachQueuedChange(sqlite3* db, const std::function<void(const QueuedChange&)>& visit) {
  if (!hasQueue(db)) {
    return;
  }
  SqliteStatement select(db,
                         "SELECT \"id\", \"data\", \"tx_id\" FROM \"ps_crud\" ORDER BY \"id\"");
  while (select.step()) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
    QueuedChange change =
        readEntry(sqlite3_column_int64(select.get(), 0), text != nullptr ? text : "");
    if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL) {
      change.transactionId = sqlite3_column_int64(select.get(), 2);
    }
    visit(change);
  }
}

bool hasUploadQueue(sqlite3* db) { return hasQueue(db); }

void removeQueuedChanges(sqlite3* db, std::int64_t lastId) {
  SqliteStatement remove(db, "DELETE FROM \"ps_crud\" WHERE \"id\" <= ?1");
  sqlite3_bind_int64(remove.get(), 1, lastId);
  remove.stepDone();
  // A local write makes the engine hold back downloads until its upload is done: it waits for a
  // checkpoint of that request id ("Could not apply checkpoint due to local data"). With the
  // queue empty there is nothing left to wait for.
  SqliteStatement empty(db, "SELECT 1 FROM \"ps_crud\" LIMIT 1");
  if (!empty.step()) {
    executeSql(db, "DELETE FROM \"ps_kv\" WHERE \"key\" = 'target_checkpoint_request_id'");
  }
}

}  // namespace vornix
