// The engine's upload queue (`ps_crud`) read as typed operations, and the removal of the ones
// the backend confirmed. A database with plain tables has no queue: it reads as empty.
//
//   std::vector<vornix::UploadOperation> pending = vornix::readUploadQueue(db.get());
//   for (const auto& operation : pending) std::cout << compactJson(operation.toJson()) << "\n";
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vornix/host/backend_connector.h"

namespace vornix {

// A queue entry that is not an operation on a known table: names the entry and what is wrong.
class UploadQueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The queued operations in queue order, at most `limit` of them. Throws UploadQueueError.
std::vector<UploadOperation> readUploadQueue(sqlite3* db,
                                             std::optional<std::size_t> limit = std::nullopt);

// Removes the operations up to and including `lastQueueId`, the last one the backend confirmed.
void removeUploadedOperations(sqlite3* db, std::int64_t lastQueueId);

// True when the database has an upload queue (it was set up by the engine core).
bool hasUploadQueue(sqlite3* db);

}  // namespace vornix
