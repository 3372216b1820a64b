// The engine's upload queue (`ps_crud`) as typed records: every local write to a synced table
// waits there until the host uploads it to the backend.
//
//   vornix::forEachQueuedChange(db.get(), [](const vornix::QueuedChange& change) {
//     std::cout << change.op << " " << change.type->typeName << " " << change.rowId << "\n";
//   });
#pragma once

#include "vornix/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vornix/sync/record_registry.h"

namespace vornix {

struct QueuedChange {
  std::int64_t id = 0;     // the queue entry's id, in the order of the writes
  std::string op;          // "PUT", "PATCH" or "DELETE"
  const RecordType* type;  // the record type of the table
  std::string rowId;
  // PUT: the record as written; PATCH: the attributes the write set, decoded as the type (with
  // the id); DELETE: empty. Keys in coding-key order, as encodeJson writes them.
  boost::json::object record;
  std::vector<std::string> cleared;  // PATCH: the keys the write set to null
  std::optional<std::int64_t> transactionId;  // the writes of one transaction share it
};

// Calls `visit` with every entry of the queue, oldest first. An entry of a table that is no
// record type, or whose data does not decode as its type, is a DecodingError naming the entry.
// A database without a queue (plain tables) has no entries.
void forEachQueuedChange(sqlite3* db, const std::function<void(const QueuedChange&)>& visit);

// True when the database has an upload queue (the engine core set it up).
bool hasUploadQueue(sqlite3* db);

// The entries of the oldest transaction in the queue, oldest first (empty: the queue is).
std::vector<QueuedChange> firstQueuedTransaction(sqlite3* db);

// Removes the entries up to and including `lastId`: those the backend confirmed. The engine
// applies downloads over local data again only once a write checkpoint of the sync service
// covers the uploads (the sync client asks for one when the queue is empty).
void removeQueuedChanges(sqlite3* db, std::int64_t lastId);

}  // namespace vornix
