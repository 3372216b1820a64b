// The table definition of a record type is built once, by one of the threads that read it
// first, and every thread gets that one definition.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/schemas/all_records.h"

namespace {

TEST(TableOnce, ManyFirstReadersBuildOneDefinition) {
  const std::size_t builtBefore = vornix::tableDefinitionsBuilt();
  constexpr int kThreads = 32;
  std::atomic<bool> go{false};
  std::vector<const vornix::TableDefinition*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();  // the starter thread needs a core too
      }
      seen[static_cast<std::size_t>(i)] = &VornSample::LatePage::table();
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(vornix::tableDefinitionsBuilt() - builtBefore, 1u);
  for (const vornix::TableDefinition* definition : seen) {
    EXPECT_EQ(definition, seen.front());
  }
  EXPECT_EQ(seen.front()->name, "vorn_sample_late_page");
}

}  // namespace
