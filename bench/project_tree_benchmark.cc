// allChildren over forests of 10 000, 100 000 and 1 000 000 projects, walked from "" so the result
// holds every project; the summary compares the time per project across the sizes. Freeing the
// result is not timed: it is the caller's, not the walk's.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "vornix/records/erp/project_tree.h"

namespace vornix::bench {
namespace {

using VornErpCore::Project;

constexpr std::array<std::size_t, 3> kSizes = {10'000, 100'000, 1'000'000};

struct TreeFixture {
  std::vector<Project> projects;
  std::string parityError;
};

const TreeFixture& fixture(std::size_t size) {
  // Built on first use of each size; the largest takes a few seconds and about a gigabyte.
  static std::map<std::size_t, TreeFixture> fixtures;
  auto found = fixtures.find(size);
  if (found == fixtures.end()) {
    TreeFixture f{makeProjectTree(size, 0x5eed'0003 + size), {}};
    if (VornErpCore::allChildren(f.projects, "").size() != size) {
      f.parityError = "the walk from \"\" does not reach every project";
    }
    found = fixtures.emplace(size, std::move(f)).first;
  }
  return found->second;
}

void allChildren(benchmark::State& state, std::size_t size) {
  const TreeFixture& f = fixture(size);
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<Project> result = VornErpCore::allChildren(f.projects, "");
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  countRecords(state, size);
}

}  // namespace

void registerProjectTreeBenchmarks() {
  for (const std::size_t size : kSizes) {
    benchmark::RegisterBenchmark(("all_children/" + std::to_string(size)).c_str(), allChildren,
                                 size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace vornix::bench
