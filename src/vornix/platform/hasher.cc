/*
 * Turns a stream of bytes into a keyed 64-bit hash. The constructor mixes the key into four state
 * words, the combine calls cut their input into 8-byte little-endian blocks that are compressed as
 * they fill, and `finalize` mixes in what is left together with the length. Numbers reach the
 * state through `combineBytes` or `combineUInt64`, which share one pending tail, so only the byte
 * sequence counts, not how it was split into calls.
 */
#include "vornix/platform/hasher.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "vornix/platform/text.h"

namespace vornix {
namespace {

struct Seed {
  std::uint64_t k0;
  std::uint64_t k1;
};

// Fills `out` from the kernel's generator; false when it cannot (no getrandom, or an error other
// than an interruption).
bool fillFromKernel(unsigned char* out, std::size_t size) noexcept {
  std::size_t filled = 0;
  while (filled < size) {
    // The kernel may deliver fewer bytes than asked, hence the loop; after an interruption the
    // same request is simply repeated.
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

Seed drawSeed() noexcept {
  unsigned char bytes[16];
  if (fillFromKernel(bytes, sizeof bytes)) {
    Seed seed{};
    std::memcpy(&seed.k0, bytes, 8);
    std::memcpy(&seed.k1, bytes + 8, 8);
    return seed;
  }
  try {
    std::random_device device;
    // The device yields 32 bits per call, so two draws make one word.
    auto word = [&device] { return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()}; };
    const std::uint64_t k0 = word();
    return Seed{k0, word()};
  } catch (...) {
    // No entropy source at all: the clock and an address still differ between runs.
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static const int anchor = 0;
    return Seed{now ^ 0x9e3779b97f4a7c15U, reinterpret_cast<std::uintptr_t>(&anchor)};
  }
}

// The static is initialised once, even when threads race for it. Two default hashers must share
// this key, or equal values would hash differently.
const Seed& processSeed() noexcept {
  static const Seed seed = drawSeed();
  return seed;
}

std::uint64_t loadLittleEndian(const unsigned char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

Hasher::Hasher() noexcept : Hasher(processSeed().k0, processSeed().k1) {}

Hasher::Hasher(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575U),
      v1_(k1 ^ 0x646f72616e646f6dU),
      v2_(k0 ^ 0x6c7967656e657261U),
      v3_(k1 ^ 0x7465646279746573U) {}

void Hasher::compress(std::uint64_t block) noexcept {
  State state{v0_, v1_, v2_, v3_ ^ block};
  state.round();
  v0_ = state.v0 ^ block;
  v1_ = state.v1;
  v2_ = state.v2;
  v3_ = state.v3;
}

// Between calls `tailSize_` is below 8 and the unused bytes of `tail_` are zero, which the OR
// operations rely on. With 5 bytes pending and 6 arriving, 3 complete the block and the other 3
// become the new tail.
void Hasher::combineBytes(const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  if (tailSize_ != 0) {
    while (tailSize_ < 8 && size != 0) {
      tail_ |= std::uint64_t{*bytes} << (8 * tailSize_);
      ++tailSize_;
      ++bytes;
      --size;
    }
    if (tailSize_ < 8) {
      return;
    }
    compress(tail_);
    tail_ = 0;
    tailSize_ = 0;
  }
  while (size >= 8) {
    compress(loadLittleEndian(bytes));
    bytes += 8;
    size -= 8;
  }
  for (std::size_t i = 0; i < size; ++i) {
    tail_ |= std::uint64_t{bytes[i]} << (8 * i);
  }
  tailSize_ = size;
}

void Hasher::combineByte(std::uint8_t value) noexcept { combineBytes(&value, 1); }

void Hasher::combineUInt64(std::uint64_t value) noexcept {
  // With nothing pending the value is itself the next block, so it skips the byte copy; the length
  // must then be counted here.
  if (tailSize_ == 0) {
    length_ += 8;
    compress(value);
    return;
  }
  unsigned char bytes[8];
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  combineBytes(bytes, sizeof bytes);
}

void Hasher::combineInt64(std::int64_t value) noexcept {
  combineUInt64(static_cast<std::uint64_t>(value));
}

void Hasher::combineBool(bool value) noexcept { combineByte(value ? 1 : 0); }

void Hasher::combineDouble(double value) noexcept {
  // -0.0 also compares equal to 0.0, so the assignment drops its sign bit.
  if (value == 0.0) {
    value = 0.0;
  } else if (std::isnan(value)) {
    value = std::numeric_limits<double>::quiet_NaN();
  }
  combineUInt64(std::bit_cast<std::uint64_t>(value));
}

void Hasher::combineText(std::string_view utf8) { text::hashCanonical(*this, utf8); }

std::uint64_t Hasher::finalize() const noexcept {
  // At most seven tail bytes are pending, so the top byte is free for the length modulo 256. After
  // 10 bytes it holds 10 above two tail bytes.
  const std::uint64_t last = (length_ << 56) | tail_;
  // The rounds run on a copy, which lets feeding continue afterwards.
  State state{v0_, v1_, v2_, v3_ ^ last};
  state.round();
  state.v0 ^= last;
  state.v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace vornix
