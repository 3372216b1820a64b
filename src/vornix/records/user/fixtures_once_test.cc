// The preview fixtures are built once, by whichever thread reads them first, even when many
// threads reach a list and its named fixtures at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "vornix/records/user/organization.h"
#include "vornix/records/user/user_profile.h"

namespace {

using VornUserCore::Organization;
using VornUserCore::UserProfile;

struct Seen {
  std::vector<Organization> organizations;
  std::vector<UserProfile> profiles;
};

TEST(FixturesOnce, ManyFirstReadersSeeTheSameValues) {
  constexpr std::size_t kThreads = 32;
  std::atomic<bool> go{false};
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();  // the starter thread needs a core too
      }
      Seen& mine = seen[i];
      // Half the threads start with the lists, which build the named fixtures they lack; the
      // others start with named fixtures, so both paths race.
      if (i % 2 == 0) {
        mine.organizations = Organization::mocks();
        mine.profiles = UserProfile::mocks();
      } else {
        mine.profiles = {UserProfile::mock5(), UserProfile::mock3()};
        mine.organizations = {Organization::mockBusinessNilWebsite(),
                              Organization::mockEducation()};
        const std::vector<UserProfile> all = UserProfile::mocks();
        mine.profiles.insert(mine.profiles.end(), all.begin(), all.end());
        const std::vector<Organization> organizations = Organization::mocks();
        mine.organizations.insert(mine.organizations.end(), organizations.begin(),
                                  organizations.end());
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }

  const std::vector<Organization> organizations = Organization::mocks();
  const std::vector<UserProfile> profiles = UserProfile::mocks();
  ASSERT_EQ(organizations.size(), 5u);
  ASSERT_EQ(profiles.size(), 5u);
  for (std::size_t i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    const Seen& mine = seen[i];
    if (i % 2 == 0) {
      EXPECT_EQ(mine.organizations, organizations);
      EXPECT_EQ(mine.profiles, profiles);
    } else {
      ASSERT_EQ(mine.organizations.size(), 7u);
      ASSERT_EQ(mine.profiles.size(), 7u);
      EXPECT_EQ(mine.organizations[0], organizations[4]);
      EXPECT_EQ(mine.organizations[1], organizations[2]);
      EXPECT_EQ(std::vector<Organization>(mine.organizations.begin() + 2, mine.organizations.end()),
                organizations);
      EXPECT_EQ(mine.profiles[0], profiles[4]);
      EXPECT_EQ(mine.profiles[1], profiles[2]);
      EXPECT_EQ(std::vector<UserProfile>(mine.profiles.begin() + 2, mine.profiles.end()),
                profiles);
    }
  }
}

}  // namespace
