// A row store over file records and a URL cache show that the data-access contracts can be
// implemented, with a record type as the row type, and are used through their interfaces.
#include "vornix/contracts/data_access_contracts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vornix/files/file.h"
#include "vornix/platform/async/sync_wait.h"

// Types that each miss one demand of a row type; outside the unnamed namespace so that clang does
// not flag their unused operators.
namespace vornix::row_type_probes {

// Has equality here and a hash from the specialisation below, so `id()` is the single demand it
// misses.
struct WithoutId {
  int value;
  friend bool operator==(const WithoutId&, const WithoutId&) = default;
};
// `std::hash` has no specialisation for this type, so `std::hash<V>{}` is not a valid expression
// and the concept yields false instead of stopping the build.
struct WithoutHash {
  std::string id() const { return "x"; }
  friend bool operator==(const WithoutHash&, const WithoutHash&) = default;
};

}  // namespace vornix::row_type_probes

// Without this the check on `WithoutId` would still pass, but for the missing hash rather than the
// missing identity. It has to come before that check, the first place that asks for this hash.
template <>
struct std::hash<vornix::row_type_probes::WithoutId> {
  std::size_t operator()(const vornix::row_type_probes::WithoutId& value) const noexcept {
    return static_cast<std::size_t>(value.value);
  }
};

namespace vornix {
namespace {

using VornUserCore::File;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

static_assert(HashableIdentifiable<File>, "a record type can be the row type");
static_assert(!HashableIdentifiable<row_type_probes::WithoutId>, "a row type needs an identity");
static_assert(!HashableIdentifiable<row_type_probes::WithoutHash>, "a row type needs std::hash");

File file(std::string id) {
  return File({.id = std::move(id)});
}

// The ids come in the hash set's iteration order, which is unspecified, so callers compare them
// without regard to order.
std::vector<std::string> idsOf(const std::unordered_set<File>& rows) {
  std::vector<std::string> ids;
  for (const File& row : rows) {
    ids.push_back(row.id());
  }
  return ids;
}

// The local database holds what was last fetched; the backend may hold more. Observers get the
// local set on subscription and after every change to it.
class FileRows final : public TableRowSetReading<File>, public TableRowSetObserving<File> {
 public:
  using Rows = std::unordered_set<File>;

  FileRows(Rows local, Rows remote) : local_(std::move(local)), remote_(std::move(remote)) {}

  // The update and the notifications come before `co_return`, so once a forced read has finished,
  // the local set is replaced and the observers have been sent it.
  Task<Rows> readRows(ReadMode mode) override {
    // When the two sets are equal nothing is sent, so a forced read that brings nothing new is
    // silent. An empty remote set replaces a non-empty local one like any other.
    if (mode == ReadMode::forceRemote && remote_ != local_) {
      local_ = remote_;
      for (const auto& observer : observers_) {
        observer.send(local_);
      }
    }
    co_return local_;
  }

  RowSetPublisher rowSets() const override {
    // The closure holds `this`, so the store must outlive any subscription made through the
    // publisher. Sending the current set has to come first, because the next line moves the
    // subscriber into the list.
    return RowSetPublisher([this](Subscriber<Rows, std::exception_ptr> subscriber) {
      subscriber.send(local_);
      observers_.push_back(std::move(subscriber));
    });
  }

  void failObservers(std::exception_ptr error) {
    for (const auto& observer : observers_) {
      observer.fail(error);
    }
  }

 private:
  Rows local_;
  Rows remote_;
  // Mutable because `rowSets()` is const, yet a subscription made through it adds to this list.
  mutable std::vector<Subscriber<Rows, std::exception_ptr>> observers_;
};

TEST(TableRowSetReading, ReadsTheSetAsTheModeAllows) {
  const struct {
    const char* name;
    ReadMode mode;
    std::vector<std::string> expected;
  } kCases[] = {
      {"localOnly", ReadMode::localOnly, {"f-1"}},
      {"forceRemote", ReadMode::forceRemote, {"f-1", "f-2"}},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    FileRows rows({file("f-1")}, {file("f-1"), file("f-2")});
    TableRowSetReading<File>& reader = rows;
    EXPECT_THAT(idsOf(syncWait(reader.readRows(testCase.mode))),
                UnorderedElementsAreArray(testCase.expected));
    // What the backend gave is in the local database afterwards.
    EXPECT_THAT(idsOf(syncWait(reader.readRows(ReadMode::localOnly))),
                UnorderedElementsAreArray(testCase.expected));
  }
}

TEST(TableRowSetObserving, GivesTheSetThenEachChangeAndPassesAFailureOn) {
  FileRows rows({file("f-1")}, {file("f-1"), file("f-2")});
  const TableRowSetObserving<File>& observing = rows;
  std::vector<std::vector<std::string>> seen;
  std::exception_ptr failure;
  // Declared after `seen` and `failure`, which its handlers write by reference, so it is destroyed
  // before them.
  Subscription subscription = observing.rowSets().sink(
      [&failure](Completion<std::exception_ptr> completion) {
        // A failed assertion here returns from the lambda alone, which still keeps the next line
        // from dereferencing null.
        ASSERT_NE(completion.failure(), nullptr);
        failure = *completion.failure();
      },
      [&seen](std::unordered_set<File> set) { seen.push_back(idsOf(set)); });

  syncWait(rows.readRows(ReadMode::forceRemote));
  // One set came on subscription and one from the forced read, since {f-1, f-2} differs from
  // {f-1}. This is an assertion, not an expectation, because the next lines index into `seen`.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0], UnorderedElementsAre("f-1"));
  EXPECT_THAT(seen[1], UnorderedElementsAre("f-1", "f-2"));

  const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("disk I/O error"));
  rows.failObservers(error);
  EXPECT_EQ(failure, error);
  EXPECT_FALSE(subscription.isActive());
}

// Entries expire at their own instant, measured against a clock the test moves.
class MemoryURLCache final : public URLCaching {
 public:
  // Holds a reference, so assigning to the caller's date moves the clock; that date must outlive
  // the cache.
  explicit MemoryURLCache(const Date& now) : now_(now) {}

  void cacheURL(std::string_view key, std::string url, std::optional<Date> expiresAt) override {
    entries_.insert_or_assign(std::string(key), Entry{std::move(url), expiresAt});
  }
  std::optional<std::string> cachedURL(std::string_view key) override {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    // The expiry instant itself counts as expired: an entry due at 2'000'000 is gone when the
    // clock reads 2'000'000. Expired entries are dropped here, on lookup, and otherwise stay in
    // the map until replaced or removed.
    if (found->second.expiresAt && *found->second.expiresAt <= now_) {
      entries_.erase(found);
      return std::nullopt;
    }
    return found->second.url;
  }
  void removeCachedURL(std::string_view key) override {
    // Looked up first and erased by iterator, because `std::map` takes no `string_view` key in
    // `erase` before C++23.
    if (const auto found = entries_.find(key); found != entries_.end()) {
      entries_.erase(found);
    }
  }

 private:
  struct Entry {
    std::string url;
    std::optional<Date> expiresAt;
  };
  const Date& now_;
  std::map<std::string, Entry, std::less<>> entries_;
};

TEST(URLCaching, KeepsURLsUntilTheyExpireOrAreRemoved) {
  Date now = Date::fromMicrosecondsSinceEpoch(1'000'000);
  MemoryURLCache memoryCache(now);
  URLCaching& cache = memoryCache;

  cache.cacheURL("thumb/f-1", "https://files.example/f-1?sig=a",
                 Date::fromMicrosecondsSinceEpoch(2'000'000));
  cache.cacheURL("avatar/u-1", "https://files.example/u-1", std::nullopt);
  EXPECT_EQ(cache.cachedURL("thumb/f-1"), "https://files.example/f-1?sig=a");
  EXPECT_EQ(cache.cachedURL("thumb/f-2"), std::nullopt);

  now = Date::fromMicrosecondsSinceEpoch(2'000'000);
  EXPECT_EQ(cache.cachedURL("thumb/f-1"), std::nullopt);
  EXPECT_EQ(cache.cachedURL("avatar/u-1"), "https://files.example/u-1");

  cache.removeCachedURL("avatar/u-1");
  EXPECT_EQ(cache.cachedURL("avatar/u-1"), std::nullopt);
}

}  // namespace
}  // namespace vornix
