// The scan that JSON text writing and reading share: how far a string's bytes can be taken as
// they are, found sixteen or eight bytes at a time; the writer copies them in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornix::internal {

// How many of the `size` bytes at `text` a JSON string holds as they are: all but control
// characters, '"' and '\\'. The high bits of those bytes are OR-ed into `highBits` (nonzero when
// one of them is beyond ASCII), so that a caller learns that without a second pass. When `copy`
// is set, the bytes passed are also copied there, and so may be up to sixteen more: it needs room
// for `size` + 16 characters.
//
// With SSE2 (every x86-64) sixteen bytes are looked at a time, and the first byte to stop at is
// the lowest bit of a mask; a text of sixteen bytes or more ends with its last sixteen, which
// overlap bytes already passed (they hold nothing to stop at). Otherwise, and for the last bytes
// of a shorter text, a word of eight is passed over when none of its bytes is below 0x20 or equal
// to either character (the usual bit tricks may flag a clean byte above a flagged one, never
// miss one; a flagged word is then looked at byte by byte).
inline std::size_t jsonPlainPrefix(const char* text, std::size_t size, std::uint64_t& highBits,
                                   char* copy = nullptr) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  // Passes the sixteen bytes at `start`; false, with `i` at the first byte to stop at, if any.
  const auto passBlock = [&](std::size_t start) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start));
    if (copy != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + start), bytes);
    }
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
    const __m128i stop = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stops != 0) {
      const auto first = static_cast<unsigned>(__builtin_ctz(stops));
      highBits |= highs & ((1U << first) - 1);
      i = start + first;
      return false;
    }
    highBits |= highs;
    i = start + 16;
    return true;
  };
  while (i + 16 <= size) {
    if (!passBlock(i)) {
      return i;
    }
  }
  if (i < size && size >= 16) {
    passBlock(size - 16);
    return i;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto isZero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;
    if ((control | isZero(word ^ ('"' * kOnes)) | isZero(word ^ ('\\' * kOnes))) != 0) {
      break;
    }
    if (copy != nullptr) {
      std::memcpy(copy + i, &word, 8);
    }
    highBits |= word & kHighs;
  }
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      break;
    }
    if (copy != nullptr) {
      copy[i] = text[i];
    }
    highBits |= byte & 0x80U;
  }
  return i;
}

}  // namespace vornix::internal
