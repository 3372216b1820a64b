#include "vornix/contracts/notification_name.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "support/hash_testing.h"

namespace vornix {
namespace {

using NameReader = const NotificationName& (*)();

struct NameCase {
  NameReader read;
  std::string_view text;
};

constexpr std::array<NameCase, 4> kNames = {{
    {&NotificationName::didDeleteProjects, "com.vornix.didDeleteProjects"},
    {&NotificationName::didChangeOrganization, "com.vornix.didChangeOrganization"},
    {&NotificationName::didDeleteOrganizationData, "com.vornix.didDeleteOrganizationData"},
    {&NotificationName::didSignOutLocalDevice, "com.vornix.didSignOutLocalDevice"},
}};

TEST(NotificationName, EachNameHasItsExactText) {
  for (const NameCase& name : kNames) {
    SCOPED_TRACE(name.text);
    EXPECT_EQ(name.read().rawValue(), name.text);
    EXPECT_EQ(name.read(), NotificationName(std::string(name.text)));
  }
}

TEST(NotificationName, LaterReadsGiveTheSameName) {
  for (const NameCase& name : kNames) {
    SCOPED_TRACE(name.text);
    EXPECT_EQ(&name.read(), &name.read());
  }
}

TEST(NotificationName, ComparesByExactTextAndHashesAlike) {
  EXPECT_TRUE(testing::verifyHashMatchesEquality(std::vector<NotificationName>{
      NotificationName::didDeleteProjects(),
      NotificationName::didChangeOrganization(),
      NotificationName::didDeleteOrganizationData(),
      NotificationName::didSignOutLocalDevice(),
      NotificationName("com.vornix.didDeleteProjects"),
      NotificationName("com.vornix.diddeleteprojects"),
      NotificationName("com.vornix.didDeleteProjects "),
  }));
}

// Run on its own (one test per process under ctest), the threads below are the first readers:
// each name must be made once and every thread must get that one object.
TEST(NotificationName, ConcurrentFirstReadsGiveEachNameItsOneValue) {
  constexpr std::size_t kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<std::array<const NotificationName*, kNames.size()>> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();  // the starter thread needs a core too
      }
      // Threads start at different names so that every name has racing first readers.
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        const std::size_t index = (i + t) % kNames.size();
        seen[t][index] = &kNames[index].read();
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    SCOPED_TRACE(kNames[index].text);
    EXPECT_EQ(seen.front()[index]->rawValue(), kNames[index].text);
    for (const auto& perThread : seen) {
      EXPECT_EQ(perThread[index], seen.front()[index]);
    }
  }
}

}  // namespace
}  // namespace vornix
