// Registration of the suite's benchmarks, one function per comparison area, and the conventions
// that bench/summarize.py relies on:
// - a benchmark is named "<comparison>/<side>", the side being "ours" or the baseline's name;
// - the counter "records" holds the records (or reads) that one iteration handles, so the
//   summary divides the real time by it;
// - every benchmark uses real time (table_read/first a manual time); work that is not being
//   compared (building data, checking that the baselines give what the library gives) happens
//   before the timed loop.
// main() calls measureFirstTableReads() before anything else reads a table definition: a first
// read happens once per process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace vornix::bench {

// Times the first read of every record type's table definition; call before any other read.
void measureFirstTableReads();

void registerTableBenchmarks();
void registerJsonBenchmarks();
void registerSqliteBenchmarks();
// Typed transactions against the `sqlite3*` bodies they wrap (transaction_benchmark.cc).
void registerTransactionBenchmarks();
void registerEqualityBenchmarks();
void registerProjectTreeBenchmarks();
// `vornix import` through the engine core against plain tables (import_benchmark.cc).
void registerImportBenchmarks();
// The first sync from the test sync service against the transport floor (sync_benchmark.cc).
void registerSyncBenchmarks();

// Records the per-iteration record count and the items-per-second rate.
inline void countRecords(benchmark::State& state, std::size_t recordsPerIteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(recordsPerIteration));
  state.counters["records"] = static_cast<double>(recordsPerIteration);
}

// Skips the benchmark when its data failed the parity check; true when it may run.
inline bool parityHolds(benchmark::State& state, const std::string& error) {
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

}  // namespace vornix::bench
