// Canonical text and memory: ASCII and NFC texts (including the first non-ASCII text of the
// process) are compared and hashed without allocating, a failed allocation while normalising
// reaches the caller as std::bad_alloc (through a record's std::hash too), and normalising a
// large text leaves no large buffer behind. This binary replaces the global operator new to
// count live bytes and to fail allocations on request.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "vornix/platform/hasher.h"
#include "vornix/platform/text.h"
#include "vornix/records/erp/project.h"

namespace {

thread_local bool failAllocations = false;
std::atomic<std::size_t> liveBytes{0};

}  // namespace

void* operator new(std::size_t size) {
  if (failAllocations) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  liveBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  return block;
}
void operator delete(void* block) noexcept {
  if (block != nullptr) {
    liveBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
  }
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// Runs `work` with every operator new on this thread failing.
template <class Work>
auto withoutMemory(Work work) {
  struct Failing {
    Failing() { failAllocations = true; }
    ~Failing() { failAllocations = false; }
  } failing;
  return work();
}

std::uint64_t hashOf(std::string_view text) {
  vornix::Hasher hasher(1, 2);
  hasher.combineText(text);
  return hasher.finalize();
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// Each test runs in a process of its own under ctest, so this one also covers building the
// quick-check table on the first non-ASCII text.
TEST(TextMemory, AsciiAndNfcTextsAllocateNothing) {
  const std::string nfc = repeated("caf\u00e9 \u00fcber ", 2000);  // far beyond any kept buffer
  const std::string ascii = repeated("plain ", 2000);
  const std::string invalid = "caf\xff";
  const std::string nfcTwin = nfc + "x";
  EXPECT_NO_THROW(withoutMemory([&] {
    hashOf(nfc);
    hashOf(ascii);
    hashOf(invalid);
    return vornix::text::canonicallyEqual(nfc, nfcTwin) ||
           vornix::text::canonicallyEqual(ascii, invalid);
  }));
}

TEST(TextMemory, FailedAllocationWhileNormalisingReachesTheCaller) {
  const std::string nfd = repeated("cafe\u0301 ", 3000);
  const std::string nfc = repeated("caf\u00e9 ", 3000);
  EXPECT_THROW(withoutMemory([&] { return hashOf(nfd); }), std::bad_alloc);
  EXPECT_THROW(withoutMemory([&] { return vornix::text::canonicallyEqual(nfd, nfc); }),
               std::bad_alloc);
  const VornErpCore::Project project({.id = nfd});
  EXPECT_THROW(withoutMemory([&] { return std::hash<VornErpCore::Project>{}(project); }),
               std::bad_alloc);
  // With memory again the same calls succeed and agree.
  EXPECT_EQ(hashOf(nfd), hashOf(nfc));
  EXPECT_TRUE(vornix::text::canonicallyEqual(nfd, nfc));
}

TEST(TextMemory, NormalisingALargeTextLeavesNoLargeBufferBehind) {
  const std::string nfd = repeated("e\u0301", 500'000);  // 4 MB of code points to normalise
  const std::string nfc = repeated("\u00e9", 500'000);
  const std::string otherNfd = repeated("a\u0301", 500'000);
  const std::size_t before = liveBytes.load();
  hashOf(nfd);
  EXPECT_TRUE(vornix::text::canonicallyEqual(nfd, nfc));
  EXPECT_FALSE(vornix::text::canonicallyEqual(nfd, otherNfd));  // two buffers at once
  const std::size_t kept = liveBytes.load() - before;
  EXPECT_LE(kept, std::size_t{64} * 1024) << kept << " bytes stayed allocated";
}

}  // namespace
