// Every process-wide one-time build raced at once by many first readers: the table definitions
// of all record types (read directly and through the record registry, which reads them all), the
// preview fixtures, the built-in records and the notification names. Each definition is built
// once, and every thread gets the one object or an equal value.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "vornix/contracts/notification_name.h"
#include "vornix/records/all_record_types.h"
#include "vornix/sync/record_registry.h"

namespace {

using TableReader = const vornix::TableDefinition& (*)();
using NameReader = const vornix::NotificationName& (*)();
using VornUserCore::Language;
using VornUserCore::Organization;
using VornUserCore::Theme;
using VornUserCore::UserProfile;

template <class... Records>
void appendTableReaders(std::vector<TableReader>& readers, std::tuple<Records...>*) {
  (readers.push_back(&Records::table), ...);
}

std::vector<TableReader> allTableReaders() {
  std::vector<TableReader> readers;
  appendTableReaders(readers, static_cast<vornix::AllRecordTypes*>(nullptr));
  return readers;
}

constexpr std::array<NameReader, 4> kNames = {
    &vornix::NotificationName::didDeleteProjects,
    &vornix::NotificationName::didChangeOrganization,
    &vornix::NotificationName::didDeleteOrganizationData,
    &vornix::NotificationName::didSignOutLocalDevice,
};

// What one thread saw.
struct Seen {
  std::vector<const vornix::TableDefinition*> tables;
  std::array<const vornix::NotificationName*, kNames.size()> names{};
  const vornix::RecordRegistry* registry = nullptr;
  std::vector<Organization> organizations;
  std::vector<UserProfile> profiles;
  std::optional<Theme> theme;
  std::optional<Language> language;
};

// Run on its own (one test per process under ctest), so the threads below are the first readers.
TEST(FirstUse, EveryOneTimeBuildRacedByManyFirstReadersHappensOnce) {
  const std::vector<TableReader> readers = allTableReaders();
  ASSERT_EQ(readers.size(), 41u);

  constexpr std::size_t kThreads = 24;
  std::atomic<bool> go{false};
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Seen& mine = seen[t];
      mine.tables.resize(readers.size());
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();  // the starter thread needs a core too
      }
      // Each thread starts at another record type and mixes in the other builds on the way, so
      // that every build has racing first readers; every third thread starts with the registry.
      if (t % 3 == 0) {
        mine.registry = &vornix::allRecordTypes();
      }
      for (std::size_t i = 0; i < readers.size(); ++i) {
        const std::size_t index = (i + t * 7) % readers.size();
        mine.tables[index] = &readers[index]();
        if (i % 10 == t % 10) {
          const std::size_t name = (i / 10 + t) % kNames.size();
          mine.names[name] = &kNames[name]();
        }
      }
      for (std::size_t name = 0; name < kNames.size(); ++name) {
        mine.names[name] = &kNames[name]();
      }
      if (t % 2 == 0) {
        mine.organizations = Organization::mocks();
        mine.profiles = {UserProfile::mock4(), UserProfile::mock1()};
      } else {
        mine.profiles = UserProfile::mocks();
        mine.organizations = {Organization::mockAnonymous(), Organization::mockBusiness()};
      }
      mine.theme = Theme::defaultTheme();
      mine.language = Language::defaultLanguage();
      if (mine.registry == nullptr) {
        mine.registry = &vornix::allRecordTypes();
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }

  // This process has no other tables: one build per record type, whoever read it first.
  EXPECT_EQ(vornix::tableDefinitionsBuilt(), readers.size());
  const std::vector<Organization> organizations = Organization::mocks();
  const std::vector<UserProfile> profiles = UserProfile::mocks();
  for (std::size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const Seen& mine = seen[t];
    for (std::size_t index = 0; index < readers.size(); ++index) {
      EXPECT_EQ(mine.tables[index], &readers[index]());
    }
    for (std::size_t name = 0; name < kNames.size(); ++name) {
      EXPECT_EQ(mine.names[name], &kNames[name]());
    }
    EXPECT_EQ(mine.registry, &vornix::allRecordTypes());
    if (t % 2 == 0) {
      EXPECT_EQ(mine.organizations, organizations);
      EXPECT_EQ(mine.profiles, (std::vector<UserProfile>{profiles[3], profiles[0]}));
    } else {
      EXPECT_EQ(mine.profiles, profiles);
      EXPECT_EQ(mine.organizations,
                (std::vector<Organization>{organizations[3], organizations[1]}));
    }
    EXPECT_EQ(mine.theme, Theme::defaultTheme());
    EXPECT_EQ(mine.language, Language::defaultLanguage());
  }
  // The registry hands out those same definitions.
  std::set<const vornix::TableDefinition*> direct;
  for (TableReader reader : readers) {
    direct.insert(&reader());
  }
  std::set<const vornix::TableDefinition*> registered;
  for (const vornix::RecordType& type : vornix::allRecordTypes().types()) {
    registered.insert(&type.table());
  }
  EXPECT_EQ(registered, direct);
  EXPECT_EQ(vornix::tableDefinitionsBuilt(), readers.size());
}

}  // namespace
