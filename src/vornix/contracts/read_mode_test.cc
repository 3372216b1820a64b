/*
 * Checks that the two read modes differ from each other, and that hashing through `hashInto` or
 * `std::hash` matches a hasher fed the case's position by hand.
 */
#include "vornix/contracts/read_mode.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/hash_testing.h"
#include "vornix/platform/hasher.h"

namespace vornix {
namespace {

TEST(ReadMode, EqualOnlyToTheSameCase) {
  EXPECT_EQ(ReadMode::localOnly, ReadMode::localOnly);
  EXPECT_EQ(ReadMode::forceRemote, ReadMode::forceRemote);
  EXPECT_NE(ReadMode::localOnly, ReadMode::forceRemote);
  EXPECT_TRUE(testing::verifyHashMatchesEquality(std::vector<ReadMode>{
      ReadMode::localOnly, ReadMode::forceRemote, ReadMode::localOnly, ReadMode::forceRemote}));
}

// The hash is the case's position fed as one 64-bit word, so it can be recomputed by hand.
TEST(ReadMode, HashesItsPositionAsOneWord) {
  const struct {
    ReadMode mode;
    std::uint64_t position;
  } kCases[] = {{ReadMode::localOnly, 0}, {ReadMode::forceRemote, 1}};
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.position);
    // Both hashers get the same constructor arguments, so their results should differ only if the
    // fed input does; for `forceRemote` that input is the single word 1.
    Hasher byMode(1, 2);
    testCase.mode.hashInto(byMode);
    Hasher byHand(1, 2);
    byHand.combineUInt64(testCase.position);
    EXPECT_EQ(byMode.finalize(), byHand.finalize());

    // `std::hash` uses a default-constructed `Hasher`, so the expected value has to start from one
    // too.
    Hasher seeded;
    seeded.combineUInt64(testCase.position);
    EXPECT_EQ(std::hash<ReadMode>{}(testCase.mode), static_cast<std::size_t>(seeded.finalize()));
  }
}

}  // namespace
}  // namespace vornix
