// The engine core's sync client: `powersync_control(op, payload)`, a state machine that takes
// what the sync service sends and answers with instructions for the caller (a JSON array:
// `[{"UpdateSyncStatus":{...}}, {"EstablishSyncStream":{...}}, ...]`). Every call must run in a
// write transaction of its own on the connection that holds the iteration.
//
//   vornix::SqliteTransaction transaction(db.database());
//   std::string instructions = vornix::engineControl(db.get(), "start", R"({"parameters":{}})");
//   transaction.commit();
//
// Thread safety: the calls of one connection come from one thread at a time.
#pragma once

#include "vornix/sqlite.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix {

// One call with a text payload (std::nullopt: SQL NULL). Gives the instructions text (empty
// when the call answers nothing). Throws SqliteError with the engine's refusal.
std::string engineControl(sqlite3* db, std::string_view op,
                          std::optional<std::string_view> payload = std::nullopt);
// The same with a binary payload (a BSON document of the service's stream: "line_binary").
std::string engineControlBinary(sqlite3* db, std::string_view op,
                                std::span<const std::byte> payload);

// The checkpoint request the engine waits for before it applies downloads over local data
// (kNoCheckpointRequest while local writes wait for a write checkpoint); std::nullopt: none.
std::optional<long long> engineTargetCheckpointRequest(sqlite3* db);
// Sets it: the write checkpoint that covers the uploaded writes.
void setEngineTargetCheckpointRequest(sqlite3* db, long long id);
inline constexpr long long kNoCheckpointRequest = 9223372036854775807LL;

// The priority under which the engine records a complete sync (of every bucket).
inline constexpr int kCompleteSyncPriority = 2147483647;
// The priorities the engine has recorded a completed sync for in the database (kept in
// `ps_sync_state`); empty for a database that never synced, or has plain tables.
std::vector<int> engineSyncedPriorities(sqlite3* db);

}  // namespace vornix
