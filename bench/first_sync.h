// One first sync of a fresh database from a sync service, as the first-sync benchmark and its
// peak-memory child (vornix_sync_rss) both run it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "vornix/host/sync_options.h"

namespace vornix::bench {

struct SyncTarget {
  std::string endpoint;  // "http://127.0.0.1:PORT"
  std::string token;
};

// The engine core: VORNIX_ENGINE_CORE, else the build tree's (empty when neither exists).
std::string benchEngineCore();

// Removes `path` and its -wal and -shm files.
void removeDatabase(const std::string& path);

// Creates the database file `path` afresh with the engine core and the user schema connected
// (not timed), then times connect, waitForFirstSync and disconnect. Gives those seconds; throws
// when the file then holds other than `expectedRows` rows of `files`. `transport` empty: libcurl's.
double firstSync(const SyncTarget& target, SyncWireFormat format, const std::string& path,
                 const std::string& core, std::size_t expectedRows,
                 std::shared_ptr<HttpTransport> transport = nullptr);

}  // namespace vornix::bench
