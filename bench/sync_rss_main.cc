// One first sync in a process of its own, so that its parent can read the sync's peak memory
// from the child's resource usage (the benchmark process holds the rest of the suite's data).
//
//   vornix_sync_rss ENDPOINT TOKEN ndjson|bson ROWS DATABASE_PATH
//
// Exits 0 after a first sync that brought exactly ROWS rows of `files`; otherwise prints why.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench/first_sync.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ENDPOINT TOKEN ndjson|bson ROWS DATABASE_PATH\n", argv[0]);
    return 2;
  }
  try {
    const std::string core = vornix::bench::benchEngineCore();
    if (core.empty()) throw std::runtime_error("no engine core (set VORNIX_ENGINE_CORE)");
    const std::string format = argv[3];
    vornix::bench::firstSync({argv[1], argv[2]},
                             format == "bson" ? vornix::SyncWireFormat::preferBson
                                              : vornix::SyncWireFormat::ndjson,
                             argv[5], core, std::strtoul(argv[4], nullptr, 10));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornix_sync_rss: %s\n", error.what());
    return 1;
  }
  return 0;
}
