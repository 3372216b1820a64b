// Hasher is the seeded hasher that records, coding keys and texts feed themselves into. It is a
// streaming SipHash-1-3 (one compression round per 8-byte block, three finalization rounds,
// 64-bit result) keyed with a 128-bit seed drawn once per process from the operating system, so
// hash values resist flooding but mean nothing outside the process that made them. Values are
// fed with the typed `combine*` calls; a type with a `hashInto(Hasher&) const` member is fed with
// `combine`. Feeding the same sequence of values always gives the same result within a process.
//
//   vornix::Hasher hasher;
//   hasher.combineText(record.id());
//   hasher.combineInt64(42);
//   std::uint64_t hash = hasher.finalize();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vornix {

class Hasher {
 public:
  // Keyed with the process seed.
  Hasher() noexcept;
  // Keyed with a fixed key, for reference vectors and reproducible tests.
  Hasher(std::uint64_t k0, std::uint64_t k1) noexcept;

  // Raw bytes. Streaming: feeding "ab" then "cd" is the same as feeding "abcd".
  void combineBytes(const void* data, std::size_t size) noexcept;
  void combineByte(std::uint8_t value) noexcept;
  // One 64-bit word as its eight little-endian bytes.
  void combineUInt64(std::uint64_t value) noexcept;
  void combineInt64(std::int64_t value) noexcept;
  // One byte: 1 for true, 0 for false.
  void combineBool(bool value) noexcept;
  // Numbers that compare equal hash alike: -0.0 is fed as 0.0, and every NaN as one NaN.
  void combineDouble(double value) noexcept;
  // Canonically equivalent texts hash alike (see text::hashCanonical). The text is followed by
  // its length, so ("ab", "c") and ("a", "bc") are fed differently. Throws std::bad_alloc only
  // when a text that needs normalising finds no memory for it.
  void combineText(std::string_view utf8);

  template <class T>
  requires requires(const T& v, Hasher& h) { v.hashInto(h); }
  void combine(const T& value) { value.hashInto(*this); }

  // The hash of everything fed so far. Does not change the state: more values may follow.
  std::uint64_t finalize() const noexcept;

 private:
  void compress(std::uint64_t block) noexcept;

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
  // Bytes of an incomplete block, little-endian, waiting for the next call.
  std::uint64_t tail_ = 0;
  std::size_t tailSize_ = 0;
  // Total bytes fed; its low byte goes into the final block.
  std::uint64_t length_ = 0;
};

}  // namespace vornix
