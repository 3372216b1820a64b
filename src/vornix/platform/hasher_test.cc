/*
 * Checks the hasher against reference values first, then uses its own one-call result as the
 * yardstick for streaming and typed input. Most tests fix the key, so their results are the same
 * in every run; those going through `seededHash` use the process seed and can only compare hashes
 * with each other. Further tests cover which inputs must hash alike or apart, and that threads
 * hashing at the same time agree.
 */
#include "vornix/platform/hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vornix {
namespace {

// Key bytes 00..0f, as the published SipHash vectors use them.
constexpr std::uint64_t kK0 = 0x0706050403020100U;
// Each constant is eight key bytes read as a little-endian word, so byte 08 ends up in the lowest
// bits.
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908U;

// Byte i has the value i, so a message of length n is just the first n bytes of this array.
std::array<unsigned char, 64> countingBytes() {
  std::array<unsigned char, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(i);
  }
  return bytes;
}

std::uint64_t hashBytes(const void* data, std::size_t size) {
  Hasher hasher(kK0, kK1);
  hasher.combineBytes(data, size);
  return hasher.finalize();
}

TEST(HasherTest, MatchesSipHash13ReferenceVectors) {
  // SipHash-1-3 of the message 00 01 .. (length-1) under key 00..0f.
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  // Lengths 0 to 16 reach every tail size from 0 to 7 with no full block and again after one.
  // Length 63 is seven full blocks and a tail of seven.
  constexpr Case kCases[] = {
      {0, 0xabac0158050fc4dcU},  {1, 0xc9f49bf37d57ca93U},  {2, 0x82cb9b024dc7d44dU},
      {3, 0x8bf80ab8e7ddf7fbU},  {4, 0xcf75576088d38328U},  {5, 0xdef9d52f49533b67U},
      {6, 0xc50d2b50c59f22a7U},  {7, 0xd3927d989bb11140U},  {8, 0x369095118d299a8eU},
      {9, 0x25a48eb36c063de4U},  {10, 0x79de85ee92ff097fU}, {11, 0x70c118c1f94dc352U},
      {12, 0x78a384b157b4d9a2U}, {13, 0x306f760c1229ffa7U}, {14, 0x605aa111c0f95d34U},
      {15, 0xd320d86d2a519956U}, {16, 0xcc4fdd1a7d908b66U}, {63, 0x9d199062b7bbb3a8U},
  };
  const auto bytes = countingBytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(hashBytes(bytes.data(), c.length), c.expected);
  }
}

// With chunks of 3, for instance, the third call finds 6 bytes pending, uses 2 to complete the
// block and keeps 1 as the new tail.
TEST(HasherTest, StreamingGivesTheSameHashAsOneCall) {
  const auto bytes = countingBytes();
  const std::uint64_t whole = hashBytes(bytes.data(), bytes.size());
  // Every chunk size, so that the buffered tail is split and refilled at every offset.
  for (std::size_t chunk = 1; chunk <= 17; ++chunk) {
    SCOPED_TRACE(chunk);
    Hasher hasher(kK0, kK1);
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
      // The last chunk may be short: with chunks of 17 the offsets are 0, 17, 34 and 51, which
      // leaves 13 bytes.
      hasher.combineBytes(bytes.data() + offset, std::min(chunk, bytes.size() - offset));
    }
    EXPECT_EQ(hasher.finalize(), whole);
  }
  // Every split into two parts, including empty parts.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    SCOPED_TRACE(split);
    Hasher hasher(kK0, kK1);
    hasher.combineBytes(bytes.data(), split);
    hasher.combineBytes(bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(hasher.finalize(), whole);
  }
}

TEST(HasherTest, TypedValuesFeedTheirDocumentedBytes) {
  // A word is its eight little-endian bytes, whether or not a partial block is pending.
  constexpr std::uint64_t kWord = 0x0123456789abcdefU;
  const unsigned char wordBytes[] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
  // Prefixes 0 and 8 leave no partial block, so `combineUInt64` compresses the word directly;
  // prefixes 1 to 7 send it through `combineBytes`. Both paths must match the raw bytes.
  for (std::size_t prefix = 0; prefix < 9; ++prefix) {
    SCOPED_TRACE(prefix);
    const auto bytes = countingBytes();
    Hasher typed(kK0, kK1);
    Hasher raw(kK0, kK1);
    typed.combineBytes(bytes.data(), prefix);
    raw.combineBytes(bytes.data(), prefix);
    typed.combineUInt64(kWord);
    raw.combineBytes(wordBytes, sizeof wordBytes);
    EXPECT_EQ(typed.finalize(), raw.finalize());
  }

  // In two's complement -1 has all 64 bits set, so it must feed the same word as the largest
  // unsigned value.
  Hasher negative(kK0, kK1);
  negative.combineInt64(-1);
  Hasher allOnes(kK0, kK1);
  allOnes.combineUInt64(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(negative.finalize(), allOnes.finalize());

  for (const bool value : {false, true}) {
    Hasher typed(kK0, kK1);
    typed.combineBool(value);
    const unsigned char byte = value ? 1 : 0;
    EXPECT_EQ(typed.finalize(), hashBytes(&byte, 1)) << value;
  }
}

std::uint64_t hashDouble(double value) {
  Hasher hasher(kK0, kK1);
  hasher.combineDouble(value);
  return hasher.finalize();
}

TEST(HasherTest, EqualNumbersHashAlike) {
  EXPECT_EQ(hashDouble(0.0), hashDouble(-0.0));
  // NaNs do not compare equal even to themselves, but they must still hash alike. The variants
  // below differ in sign, in the quiet bit and in payload.
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(hashDouble(quiet), hashDouble(-quiet));
  EXPECT_EQ(hashDouble(quiet), hashDouble(std::numeric_limits<double>::signaling_NaN()));
  EXPECT_EQ(hashDouble(quiet), hashDouble(std::bit_cast<double>(0x7ff8000000000123U)));

  EXPECT_NE(hashDouble(1.0), hashDouble(2.0));
  // The smallest subnormal differs from zero by a single bit, so this shows that only true zeros
  // are merged, not values close to zero.
  EXPECT_NE(hashDouble(0.0), hashDouble(std::numeric_limits<double>::denorm_min()));
  EXPECT_NE(hashDouble(0.0), hashDouble(quiet));
}

// Without the length after each text, both hashers would receive the same three bytes, "abc".
TEST(HasherTest, TextsAreLengthDelimited) {
  Hasher first(kK0, kK1);
  first.combineText("ab");
  first.combineText("c");
  Hasher second(kK0, kK1);
  second.combineText("a");
  second.combineText("bc");
  EXPECT_NE(first.finalize(), second.finalize());

  // An empty text still feeds its length, so it differs from feeding nothing at all.
  Hasher empty(kK0, kK1);
  empty.combineText("");
  EXPECT_NE(empty.finalize(), Hasher(kK0, kK1).finalize());
}

TEST(HasherTest, FinalizeLeavesTheStateUntouched) {
  const auto bytes = countingBytes();
  Hasher hasher(kK0, kK1);
  // Five bytes leave a partial block pending, so the calls to `finalize` would spoil the later
  // hash if they consumed the tail or altered the state.
  hasher.combineBytes(bytes.data(), 5);
  const std::uint64_t early = hasher.finalize();
  EXPECT_EQ(hasher.finalize(), early);
  hasher.combineBytes(bytes.data() + 5, 20);
  EXPECT_EQ(hasher.finalize(), hashBytes(bytes.data(), 25));
}

// Each of the other two hashers changes one half of the key, so a half that was ignored would make
// its hash equal to that of `a`.
TEST(HasherTest, KeysSelectTheHashFunction) {
  const std::string_view message = "the same message";
  Hasher a(1, 2);
  Hasher b(1, 2);
  Hasher otherK0(3, 2);
  Hasher otherK1(1, 3);
  for (Hasher* hasher : {&a, &b, &otherK0, &otherK1}) {
    hasher->combineBytes(message.data(), message.size());
  }
  EXPECT_EQ(a.finalize(), b.finalize());
  EXPECT_NE(a.finalize(), otherK0.finalize());
  EXPECT_NE(a.finalize(), otherK1.finalize());
}

// Having a const `hashInto(Hasher&)` is all that the constraint on `Hasher::combine` asks of a
// type.
struct Point {
  std::int64_t x;
  std::int64_t y;
  void hashInto(Hasher& hasher) const noexcept {
    hasher.combineInt64(x);
    hasher.combineInt64(y);
  }
};

TEST(HasherTest, CombineCallsHashInto) {
  Hasher viaCombine(kK0, kK1);
  viaCombine.combine(Point{3, -4});
  Hasher direct(kK0, kK1);
  direct.combineInt64(3);
  direct.combineInt64(-4);
  EXPECT_EQ(viaCombine.finalize(), direct.finalize());
}

// Every call builds a new default hasher, so two calls agree only if both got the same seed. The
// integer after the text also checks that feeding can go on after `combineText`.
std::uint64_t seededHash(std::string_view text) {
  Hasher hasher;
  hasher.combineText(text);
  hasher.combineInt64(7);
  return hasher.finalize();
}

TEST(HasherTest, DefaultHashersShareOneProcessSeed) {
  EXPECT_EQ(seededHash("record-id"), seededHash("record-id"));
  EXPECT_NE(seededHash("record-id"), seededHash("record-iD"));
  // A seed that was never drawn would leave the key at zero.
  Hasher unkeyed(0, 0);
  unkeyed.combineText("record-id");
  unkeyed.combineInt64(7);
  EXPECT_NE(seededHash("record-id"), unkeyed.finalize());
}

TEST(HasherTest, ConcurrentFirstUseAgrees) {
  // The seed and the text tables are built on first use; every thread must see the same ones.
  // "e" + U+0301 takes the normalising path, "\u00e9" the quick-check path.
  constexpr int kThreads = 8;
  // The vectors get their full size before any thread starts and each thread writes only its own
  // slot, so no lock is needed.
  std::vector<std::uint64_t> decomposed(kThreads);
  std::vector<std::uint64_t> precomposed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&decomposed, &precomposed, i] {
      const auto slot = static_cast<std::size_t>(i);
      decomposed[slot] = seededHash(
          "caf"
          "e\xcc\x81");
      precomposed[slot] = seededHash("caf\xc3\xa9");
    });
  }
  for (std::thread& thread : threads) {
    // Joining makes each thread's writes visible here, so the slots may be read only after this
    // loop.
    thread.join();
  }
  // Everything is compared with one slot, which checks agreement between threads and between the
  // two spellings of the same text at once.
  for (std::size_t i = 0; i < decomposed.size(); ++i) {
    EXPECT_EQ(decomposed[i], decomposed[0]);
    EXPECT_EQ(precomposed[i], decomposed[0]);
  }
}

}  // namespace
}  // namespace vornix
