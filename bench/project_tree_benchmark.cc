// allChildren over forests of 10 000, 100 000 and 1 000 000 projects, walked from "" so the result
// holds every project, beside the plain hash-map form of the walk and a plain copy of the same
// list. The summary gives the time per project at each size and how much faster allChildren's
// sorted form is than the plain form, which it must beat by 1.3x at 100 000 projects to be kept.
// Freeing the result is not timed: it is the caller's, not the walk's.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "vornix/records/erp/internal/project_tree_forms.h"
#include "vornix/records/erp/project_tree.h"

namespace vornix::bench {
namespace {

using VornErpCore::Project;

constexpr std::array<std::size_t, 3> kSizes = {10'000, 100'000, 1'000'000};

// glibc merges the small blocks that frees hand back only at the next large request. When a
// freed result's own buffer went straight back to the system (buffers over 32 MiB do), nothing
// asks until the next timed call, which would then pay for merging a million projects' texts.
// One large request settles that where the freeing happens.
void settleFreedMemory() {
  void* request = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(request);
  std::free(request);
}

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
    } else if (VornErpCore::allChildren(f.projects, "") !=
               VornErpCore::internal::allChildrenByHashMap(f.projects, "")) {
      f.parityError = "the two forms of the walk differ";
    }
    found = fixtures.emplace(size, std::move(f)).first;
    settleFreedMemory();  // building the list freed as much as it kept
  }
  return found->second;
}

// Frees a result outside the timed region, the whole of the free.
void freeUntimed(benchmark::State& state, std::vector<Project>& result) {
  state.PauseTiming();
  result = {};
  settleFreedMemory();
  state.ResumeTiming();
}

template <std::vector<Project> (*walk)(std::span<const Project>, std::string_view)>
void walkFromTheRoots(benchmark::State& state, std::size_t size) {
  const TreeFixture& f = fixture(size);
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<Project> result = walk(f.projects, "");
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
    freeUntimed(state, result);
  }
  countRecords(state, size);
}

// The least any walk that returns copies does: copy the list as it stands into a new vector. Its
// time per project across the sizes shows what the machine's caches and allocator add to copying
// alone, beside the same figures for the walk.
void copyList(benchmark::State& state, std::size_t size) {
  const TreeFixture& f = fixture(size);
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<Project> result(f.projects.begin(), f.projects.end());
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
    freeUntimed(state, result);
  }
  countRecords(state, size);
}

struct Side {
  std::string_view prefix;
  void (*run)(benchmark::State&, std::size_t);
};
constexpr std::array<Side, 3> kSides = {
    {{"all_children/", walkFromTheRoots<VornErpCore::allChildren>},
     {"all_children_hash_map/", walkFromTheRoots<VornErpCore::internal::allChildrenByHashMap>},
     {"list_copy/", copyList}}};

}  // namespace

void registerProjectTreeBenchmarks() {
  for (const std::size_t size : kSizes) {
    for (const Side& side : kSides) {
      benchmark::RegisterBenchmark((std::string(side.prefix) + std::to_string(size)).c_str(), side.run, size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace vornix::bench
