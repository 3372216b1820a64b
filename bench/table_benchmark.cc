// First and later reads of `table()` over every record type. A table definition is built on its
// first read and kept, so a first read happens once per process: main() times it before any
// benchmark runs (measureFirstTableReads), and "table_read/first" reports that one sample, the
// same in every repetition. Later reads are the steady state: a guarded static read.
#include <chrono>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "bench/benchmarks.h"
#include "vornix/records/all_record_types.h"
#include "vornix/records/core/table_definition.h"

namespace vornix::bench {
namespace {

// Reads every type's table once; the column count keeps the reads from being optimised away.
template <class... Records>
std::size_t readTables(std::type_identity<std::tuple<Records...>>) {
  std::size_t columns = 0;
  ((columns += Records::table().columns.size()), ...);
  return columns;
}

struct FirstReads {
  double seconds = 0;
  std::string error;
};

FirstReads& firstReads() {
  static FirstReads reads;
  return reads;
}

void firstRead(benchmark::State& state) {
  const FirstReads& reads = firstReads();
  if (!parityHolds(state, reads.error)) return;
  for (auto _ : state) {
    state.SetIterationTime(reads.seconds);
  }
  state.SetLabel("one sample, taken at process start");
  countRecords(state, kRecordTypeCount);
}

void laterRead(benchmark::State& state) {
  benchmark::DoNotOptimize(readTables(std::type_identity<AllRecordTypes>{}));
  for (auto _ : state) {
    benchmark::DoNotOptimize(readTables(std::type_identity<AllRecordTypes>{}));
  }
  countRecords(state, kRecordTypeCount);
}

}  // namespace

void measureFirstTableReads() {
  FirstReads& reads = firstReads();
  const std::size_t builtBefore = tableDefinitionsBuilt();
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(readTables(std::type_identity<AllRecordTypes>{}));
  const auto stop = std::chrono::steady_clock::now();
  reads.seconds = std::chrono::duration<double>(stop - start).count();
  if (tableDefinitionsBuilt() - builtBefore != kRecordTypeCount) {
    reads.error = "some table definitions were built before the first-read measurement";
  }
}

void registerTableBenchmarks() {
  benchmark::RegisterBenchmark("table_read/first", firstRead)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("table_read/later", laterRead)
      ->Unit(benchmark::kNanosecond)
      ->UseRealTime();
}

}  // namespace vornix::bench
