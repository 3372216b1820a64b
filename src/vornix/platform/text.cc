#include "vornix/platform/text.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vornix::text {
namespace {

// What a scan of a text found, from the cheapest to handle to the most expensive.
enum class Form {
  kAscii,    // ASCII only
  kNfc,      // valid UTF-8 that passes the NFC quick check
  kMaybe,    // valid UTF-8 that must be normalised to know its NFC form
  kInvalid,  // not valid UTF-8: handled as raw bytes
};

constexpr char32_t kCodePointLimit = 0x110000;
constexpr utf8proc_option_t kNfcOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes the multi-byte sequence that starts at `bytes[0]` (a byte >= 0x80) with `remaining`
// bytes available. Returns its length, or 0 when it is not well-formed UTF-8.
std::size_t decodeMultiByte(const unsigned char* bytes, std::size_t remaining,
                            char32_t& codePoint) noexcept {
  const unsigned char lead = bytes[0];
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (remaining < 2 || !isContinuation(bytes[1])) {
      return 0;
    }
    codePoint = (char32_t{lead} & 0x1F) << 6 | (char32_t{bytes[1]} & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (remaining < 3) {
      return 0;
    }
    // The second byte's range excludes overlong forms (E0) and encoded surrogates (ED).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (bytes[1] < low || bytes[1] > high || !isContinuation(bytes[2])) {
      return 0;
    }
    codePoint = (char32_t{lead} & 0x0F) << 12 | (char32_t{bytes[1]} & 0x3F) << 6 |
                (char32_t{bytes[2]} & 0x3F);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (remaining < 4) {
      return 0;
    }
    // Excludes overlong forms (F0) and code points above U+10FFFF (F4).
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (bytes[1] < low || bytes[1] > high || !isContinuation(bytes[2]) ||
        !isContinuation(bytes[3])) {
      return 0;
    }
    codePoint = (char32_t{lead} & 0x07) << 18 | (char32_t{bytes[1]} & 0x3F) << 12 |
                (char32_t{bytes[2]} & 0x3F) << 6 | (char32_t{bytes[3]} & 0x3F);
    return 4;
  }
  return 0;
}

// Appends the UTF-8 form of a valid code point to `out` and returns its length.
std::size_t encode(char32_t codePoint, unsigned char* out) noexcept {
  if (codePoint < 0x80) {
    out[0] = static_cast<unsigned char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  return 4;
}

// Normalises valid UTF-8 into NFC code points in `buffer` of `capacity` code points. Returns the
// number of code points; a number above `capacity` when the buffer is too small (it then holds
// nothing useful), or -1 if the normaliser refuses the text.
utf8proc_ssize_t normalizeInto(std::string_view text, utf8proc_int32_t* buffer,
                               std::size_t capacity) noexcept {
  const utf8proc_ssize_t needed =
      utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(text.size()), buffer,
                         static_cast<utf8proc_ssize_t>(capacity), kNfcOptions);
  if (needed < 0 || static_cast<std::size_t>(needed) > capacity) {
    return needed;
  }
  return utf8proc_normalize_utf32(buffer, needed, kNfcOptions);
}

// The same into a vector, grown as needed: a failed allocation throws std::bad_alloc.
utf8proc_ssize_t normalizeInto(std::string_view text, std::vector<utf8proc_int32_t>& buffer) {
  for (;;) {
    const utf8proc_ssize_t count = normalizeInto(text, buffer.data(), buffer.size());
    if (count < 0 || static_cast<std::size_t>(count) <= buffer.size()) {
      return count;
    }
    buffer.resize(static_cast<std::size_t>(count));
  }
}

// One bit per code point: set when the code point fails the NFC quick check. Built once, on the
// first non-ASCII text, from utf8proc's character properties, in static storage: the fast path
// allocates nothing, also on first use.
class QuickCheckTable {
 public:
  QuickCheckTable() noexcept {
    for (char32_t cp = 0x80; cp < kCodePointLimit; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        continue;  // surrogates never reach the table: they are not valid UTF-8
      }
      const utf8proc_property_t* property =
          utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
      const bool secondOfPair = property->comb_index != 0xFFFF && (property->comb_index & 0x8000);
      // The Hangul vowel and trailing jamo compose algorithmically; utf8proc gives them no
      // composition index.
      const bool hangulVowelOrTrail =
          (cp >= 0x1161 && cp <= 0x1175) || (cp >= 0x11A8 && cp <= 0x11C2);
      if (property->combining_class != 0 || secondOfPair || hangulVowelOrTrail) {
        markFailing(cp);
        continue;
      }
      const bool canonicalDecomposition =
          property->decomp_seqindex != 0xFFFF && property->decomp_type == 0;
      if (canonicalDecomposition) {
        checkComposite(cp);
      }
    }
  }

  bool passes(char32_t cp) const noexcept { return ((failing_[cp >> 6] >> (cp & 63)) & 1) == 0; }

 private:
  void markFailing(char32_t cp) noexcept { failing_[cp >> 6] |= std::uint64_t{1} << (cp & 63); }

  // A code point with a canonical decomposition passes only when NFC gives it back unchanged:
  // that rules out composition exclusions, singletons (U+212B) and decompositions that start
  // with a non-starter (U+0F73). When it does come back, it is a primary composite, and the last
  // code point of its decomposition can be the second of a pair; that is marked too, so the
  // table does not rest on utf8proc's composition index alone.
  void checkComposite(char32_t cp) noexcept {
    unsigned char utf8[4];
    const std::size_t length = encode(cp, utf8);
    std::array<utf8proc_int32_t, 8> buffer;  // room for the longest canonical decomposition
    const utf8proc_ssize_t count = normalizeInto(
        std::string_view(reinterpret_cast<const char*>(utf8), length), buffer.data(), buffer.size());
    if (count != 1 || static_cast<char32_t>(buffer[0]) != cp) {
      markFailing(cp);
      return;
    }
    utf8proc_int32_t decomposition[8];
    int boundClass = 0;
    const utf8proc_ssize_t parts = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(cp), decomposition, 8, UTF8PROC_DECOMPOSE, &boundClass);
    if (parts >= 2 && parts <= 8) {
      markFailing(static_cast<char32_t>(decomposition[parts - 1]));
    }
  }

  std::array<std::uint64_t, kCodePointLimit / 64> failing_{};
};

const QuickCheckTable& quickCheckTable() {
  static const QuickCheckTable table;
  return table;
}

bool hasHighBit(const unsigned char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return (word & 0x8080808080808080U) != 0;
}

// The length of the ASCII prefix, read eight bytes at a time where possible.
std::size_t asciiPrefix(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i + 8 <= size && !hasHighBit(bytes + i)) {
    i += 8;
  }
  while (i < size && bytes[i] < 0x80) {
    ++i;
  }
  return i;
}

// Scans the whole text once. With `checkNfc` false it only tells ASCII, valid and invalid apart
// (reporting valid non-ASCII as kMaybe) and never touches the quick-check table.
Form scan(std::string_view text, bool checkNfc) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = asciiPrefix(text);
  if (i == size) {
    return Form::kAscii;
  }
  const QuickCheckTable* table = checkNfc ? &quickCheckTable() : nullptr;
  Form form = checkNfc ? Form::kNfc : Form::kMaybe;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = decodeMultiByte(bytes + i, size - i, codePoint);
    if (length == 0) {
      return Form::kInvalid;
    }
    if (form == Form::kNfc && !table->passes(codePoint)) {
      form = Form::kMaybe;  // keep going: the rest must still be valid UTF-8
    }
    i += length;
  }
  return form;
}

// True when the UTF-8 encoding of `codePoints` is exactly `bytes`.
bool encodesTo(const utf8proc_int32_t* codePoints, std::size_t count, std::string_view bytes) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char utf8[4];
    const std::size_t length = encode(static_cast<char32_t>(codePoints[i]), utf8);
    if (bytes.size() - position < length ||
        std::memcmp(bytes.data() + position, utf8, length) != 0) {
      return false;
    }
    position += length;
  }
  return position == bytes.size();
}

// Code points a thread's normalisation buffer keeps between texts (16 KiB); a text that needs
// more gets a larger buffer that is given back once the text is handled.
constexpr std::size_t kKeptCapacity = 4096;

// One of the thread's two normalisation buffers for the duration of one operation.
class Buffer {
 public:
  enum Which { kFirst, kSecond };
  explicit Buffer(Which which) noexcept : buffer_(which == kFirst ? first() : second()) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (buffer_.capacity() > kKeptCapacity) {
      std::vector<utf8proc_int32_t>().swap(buffer_);
    }
  }

  std::vector<utf8proc_int32_t>& get() noexcept { return buffer_; }

 private:
  static std::vector<utf8proc_int32_t>& first() noexcept {
    thread_local std::vector<utf8proc_int32_t> buffer;
    return buffer;
  }
  static std::vector<utf8proc_int32_t>& second() noexcept {
    thread_local std::vector<utf8proc_int32_t> buffer;
    return buffer;
  }

  std::vector<utf8proc_int32_t>& buffer_;
};

}  // namespace

bool isAscii(std::string_view text) noexcept { return asciiPrefix(text) == text.size(); }

// simdjson's validator checks many bytes at a time, several times faster than the scan above.
bool isValidUtf8(std::string_view text) noexcept {
  return simdjson::validate_utf8(text.data(), text.size());
}

bool isNfcQuickCheck(std::string_view text) noexcept {
  const Form form = scan(text, true);
  return form == Form::kAscii || form == Form::kNfc;
}

std::optional<std::string> toNfc(std::string_view text) {
  switch (scan(text, true)) {
    case Form::kInvalid:
      return std::nullopt;
    case Form::kAscii:
    case Form::kNfc:
      return std::string(text);
    case Form::kMaybe:
      break;
  }
  Buffer lease(Buffer::kFirst);
  std::vector<utf8proc_int32_t>& buffer = lease.get();
  const utf8proc_ssize_t count = normalizeInto(text, buffer);
  if (count < 0) {
    return std::nullopt;
  }
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    unsigned char utf8[4];
    const std::size_t length = encode(static_cast<char32_t>(buffer[i]), utf8);
    result.append(reinterpret_cast<const char*>(utf8), length);
  }
  return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) {
    return true;
  }
  const Form formA = scan(a, true);
  const Form formB = scan(b, true);
  if (formA == Form::kInvalid || formB == Form::kInvalid) {
    return false;
  }
  if (formA != Form::kMaybe && formB != Form::kMaybe) {
    return false;  // both already NFC, and their bytes differ
  }
  if (formA != Form::kMaybe || formB != Form::kMaybe) {
    // One side is its own NFC form: normalise the other and compare against its bytes.
    const std::string_view ready = formA == Form::kMaybe ? b : a;
    const std::string_view other = formA == Form::kMaybe ? a : b;
    Buffer lease(Buffer::kFirst);
    std::vector<utf8proc_int32_t>& buffer = lease.get();
    const utf8proc_ssize_t count = normalizeInto(other, buffer);
    return count >= 0 && encodesTo(buffer.data(), static_cast<std::size_t>(count), ready);
  }
  Buffer leaseA(Buffer::kFirst);
  Buffer leaseB(Buffer::kSecond);
  std::vector<utf8proc_int32_t>& bufferA = leaseA.get();
  std::vector<utf8proc_int32_t>& bufferB = leaseB.get();
  const utf8proc_ssize_t countA = normalizeInto(a, bufferA);
  const utf8proc_ssize_t countB = normalizeInto(b, bufferB);
  if (countA < 0 || countB < 0) {
    return false;
  }
  return countA == countB &&
         std::memcmp(bufferA.data(), bufferB.data(),
                     static_cast<std::size_t>(countA) * sizeof(utf8proc_int32_t)) == 0;
}

void hashCanonical(Hasher& hasher, std::string_view text) {
  const Form form = scan(text, true);
  if (form != Form::kMaybe) {
    hasher.combineBytes(text.data(), text.size());
    hasher.combineUInt64(text.size());
    return;
  }
  Buffer lease(Buffer::kFirst);
  std::vector<utf8proc_int32_t>& buffer = lease.get();
  const utf8proc_ssize_t count = normalizeInto(text, buffer);
  if (count < 0) {
    hasher.combineBytes(text.data(), text.size());
    hasher.combineUInt64(text.size());
    return;
  }
  // Encode in chunks so the NFC bytes never need a buffer of their own.
  std::array<unsigned char, 128> chunk;
  std::size_t used = 0;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    if (chunk.size() - used < 4) {
      hasher.combineBytes(chunk.data(), used);
      length += used;
      used = 0;
    }
    used += encode(static_cast<char32_t>(buffer[i]), chunk.data() + used);
  }
  hasher.combineBytes(chunk.data(), used);
  length += used;
  hasher.combineUInt64(length);
}

}  // namespace vornix::text
