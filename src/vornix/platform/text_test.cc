/*
 * Checks the UTF-8 predicates, the NFC quick check, normalisation, canonical equality and
 * canonical hashing, partly against hand-written tables and partly against utf8proc's own mapping.
 * One loop walks the code points outside the surrogate range and holds the quick check to what
 * utf8proc says. Equality and hashing draw on the same equivalence groups, where two texts must
 * match exactly when they come from one group. Expected hashes are rebuilt by feeding a second
 * Hasher by hand, which works only while both sides start from the same key words.
 */
#include "vornix/platform/text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/platform/hasher.h"

namespace vornix::text {
namespace {

using namespace std::string_view_literals;

std::uint64_t canonicalHash(std::string_view text) {
  Hasher hasher(0x0123456789abcdefU, 0xfedcba9876543210U);
  hashCanonical(hasher, text);
  return hasher.finalize();
}

// What hashCanonical must feed for a text that it takes as it is.
std::uint64_t rawHash(std::string_view text) {
  // Must be the same two key words as in canonicalHash, or the two results could not be compared.
  Hasher hasher(0x0123456789abcdefU, 0xfedcba9876543210U);
  hasher.combineBytes(text.data(), text.size());
  hasher.combineUInt64(text.size());
  return hasher.finalize();
}

// Encodes with utf8proc rather than the encoder in text.cc, so a mistake there cannot hide in the
// test's input. Four bytes are enough for a code point up to U+10FFFF.
std::string utf8(char32_t codePoint) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t length =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// utf8proc's own whole-string mapping, as an oracle independent of the quick check.
std::string referenceMap(std::string_view text, int options) {
  // utf8proc_map allocates the result with malloc and hands it over, hence std::free below. On an
  // error it stays null, which std::free accepts.
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
  EXPECT_GE(length, 0) << text;
  // The length is checked again because EXPECT_GE does not stop the function, and a negative
  // length cast to size_t would become a huge one.
  std::string result = length >= 0 ? std::string(reinterpret_cast<const char*>(mapped),
                                                 static_cast<std::size_t>(length))
                                   : std::string();
  std::free(mapped);
  return result;
}

TEST(TextTest, ClassifiesAsciiAndValidUtf8) {
  struct Case {
    std::string_view text;
    bool ascii;
    bool valid;
  };
  // The sv suffix keeps embedded NULs: "a\0b"sv has three bytes, where a plain literal would end
  // after "a". In the fifteen-letter row the first eight bytes pass as one word, the next word
  // contains 0xC3, and the byte loop then stops at 15 of 17 bytes.
  const Case kCases[] = {
      {""sv, true, true},
      {"plain text \x7f"sv, true, true},
      {"a\0b"sv, true, true},                      // NUL is a code point like any other
      {"fifteen ascii b\xc3\xa9"sv, false, true},  // non-ASCII after the 8-byte stride
      {"\xc2\x80"sv, false, true},                 // U+0080, smallest 2-byte
      {"\xed\x9f\xbf"sv, false, true},             // U+D7FF, just below the surrogates
      {"\xee\x80\x80"sv, false, true},             // U+E000, just above them
      {"\xef\xbf\xbf"sv, false, true},             // U+FFFF, a noncharacter but valid
      {"\xf4\x8f\xbf\xbf"sv, false, true},         // U+10FFFF
      {"\x80"sv, false, false},                    // lone continuation byte
      {"abc\xbf"sv, false, false},
      {"\xc3"sv, false, false},          // truncated 2-byte sequence
      {"\xe2\x82"sv, false, false},      // truncated 3-byte sequence
      {"\xf0\x9f\x98"sv, false, false},  // truncated 4-byte sequence
      {"\xc3\x28"sv, false, false},      // lead byte without continuation
      {"\xc0\xaf"sv, false, false},      // overlong '/'
      {"\xc1\xbf"sv, false, false},
      {"\xe0\x80\xaf"sv, false, false},      // overlong 3-byte
      {"\xf0\x80\x80\xaf"sv, false, false},  // overlong 4-byte
      {"\xed\xa0\x80"sv, false, false},      // surrogate U+D800
      {"\xed\xbf\xbf"sv, false, false},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80"sv, false, false},  // U+110000
      {"\xf5\x80\x80\x80"sv, false, false},
      {"\xff"sv, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(isAscii(c.text), c.ascii);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

TEST(TextTest, QuickCheckTable) {
  struct Case {
    std::string_view name;
    std::string text;
    bool passes;
  };
  // False covers "maybe" as well as "no". U+0301 alone is already its own NFC form, yet it must
  // fail because it could compose with a letter before it. The last row shows that the scan reads
  // on after a code point that passes.
  const Case kCases[] = {
      {"empty", "", true},
      {"ASCII", "Hello, world", true},
      {"precomposed e acute", "caf\u00e9", true},
      {"decomposed e acute", "cafe\u0301", false},
      {"CJK", "\u65e5\u672c\u8a9e", true},
      {"emoji", "\U0001F600", true},
      {"A ring U+00C5", "\u00c5", true},
      {"angstrom sign U+212B, a singleton", "\u212b", false},
      {"ohm sign U+2126, a singleton", "\u2126", false},
      {"U+0958, a composition exclusion", "\u0958", false},
      {"U+0F73, decomposition starts with a non-starter", "\u0f73", false},
      {"U+0344, non-starter decomposition", "\u0344", false},
      {"combining acute U+0301", "\u0301", false},
      {"Hangul syllable", "\uac00\ud55c", true},
      {"Hangul leading jamo", "\u1100", true},
      {"Hangul vowel jamo", "\u1161", false},
      {"Hangul trailing jamo", "\u11a8", false},
      {"Kannada U+0CD5, second of a pair with class 0", "\u0cd5", false},
      {"Kannada U+0CC2, second of a pair with class 0", "\u0cc2", false},
      {"invalid UTF-8", "\xc3", false},
      {"valid prefix, invalid tail", "caf\u00e9\xff", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNfcQuickCheck(c.text), c.passes);
  }
}

// Soundness against utf8proc over every code point alone and every canonical decomposition
// (which covers the second of each composition pair and the Hangul L+V and LV+T sequences):
// whatever passes the quick check must already be its own NFC form.
TEST(TextTest, QuickCheckNeverPassesTextThatNormalisationChanges) {
  int failures = 0;
  // Stops after about ten failures so that one broad mistake does not flood the log. The limit is
  // tested per code point, and each can add two, so eleven are possible.
  for (char32_t cp = 0; cp < 0x110000 && failures < 10; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    const std::string single = utf8(cp);
    const std::string decomposed = referenceMap(single, UTF8PROC_DECOMPOSE);
    for (const std::string& text : {single, decomposed}) {
      // Tests one direction only: a text that fails the quick check is skipped, since failing is
      // allowed for NFC text too. For U+00C5 the single form passes and must map to itself, while
      // "A" plus U+030A fails and is not compared.
      if (isNfcQuickCheck(text) && referenceMap(text, UTF8PROC_COMPOSE) != text) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp)
                      << ": passes the quick check but is not in NFC";
        ++failures;
      }
    }
  }
}

TEST(TextTest, ToNfc) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // In the reordering row U+0323 (class 220) sorts before U+0307 (class 230), so "a" composes with
  // it to U+1EA1 and U+0307 is left over. The excluded U+0958 grows from three bytes to six. In
  // the last row the NUL stands between "e" and the accent and keeps them from composing.
  const Case kCases[] = {
      {"ASCII unchanged", "abc", "abc"},
      {"composes e acute", "cafe\u0301", "caf\u00e9"},
      {"composes Hangul jamo", "\u1112\u1161\u11ab", "\ud55c"},
      {"singleton replaced", "\u212b", "\u00c5"},
      {"A + ring composes", "A\u030a", "\u00c5"},
      {"exclusion stays decomposed", "\u0958", "\u0915\u093c"},
      {"marks reordered by class", "a\u0307\u0323", "\u1ea1\u0307"},
      {"NUL kept", std::string("e\0\u0301", 4), std::string("e\0\u0301", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toNfc(c.input), std::optional<std::string>(c.expected));
  }
  EXPECT_EQ(toNfc("\xed\xa0\x80"), std::nullopt);
  // U+0301 already calls for normalising, but the stray byte after it must still turn the whole
  // text invalid.
  EXPECT_EQ(toNfc("e\u0301\x80"), std::nullopt);
}

// Texts grouped by canonical equivalence: texts in one group are equal, texts in different
// groups are not. Long texts exercise the normaliser's growing buffer and the chunked hashing.
std::vector<std::vector<std::string>> equivalenceGroups() {
  std::string longDecomposed;
  std::string longPrecomposed;
  // The decomposed text has 600 code points, the composed one 300, or 600 bytes. hashCanonical
  // flushes its 128-byte chunk at 126 bytes here, so the decomposed text is fed as four chunks of
  // 126 and one of 96, the other in a single call. Their hashes agree only if the way bytes are
  // split does not matter.
  for (int i = 0; i < 300; ++i) {
    longDecomposed += "e\u0301";
    longPrecomposed += "\u00e9";
  }
  // A new text must join the group of its equivalents, because every pair is compared. Texts with
  // a NUL need an explicit byte length. The literal after \x80 is split because the "e" would
  // otherwise be read as another hex digit.
  return {
      {
          "",
      },
      {"e"},
      {"E"},
      {"\u00e9", "e\u0301"},
      {"\u00e8", "e\u0300"},
      {"caf\u00e9 au lait", "cafe\u0301 au lait"},
      {"\ud55c", "\u1112\u1161\u11ab"},
      {"\u00c5", "\u212b", "A\u030a"},
      {"\u1ea1\u0307", "a\u0323\u0307", "a\u0307\u0323", "\u0227\u0323"},
      {"\u0915\u093c", "\u0958"},
      {std::string("\0\u00e9", 3), std::string("\0e\u0301", 4)},
      {std::string("\0", 1)},
      {longPrecomposed, longDecomposed},
      {longPrecomposed + "x"},
      // Invalid UTF-8 equals only its own bytes, even where normalising would change the rest.
      {"\x80"
       "e\u0301"},
      {"\x80\u00e9"},
      {"\xc0\xaf"},
      {"/"},
      {"\xed\xa0\x80"},
  };
}

TEST(TextTest, CanonicalEqualityFollowsEquivalence) {
  const auto groups = equivalenceGroups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t h = 0; h < groups.size(); ++h) {
      for (const std::string& a : groups[g]) {
        for (const std::string& b : groups[h]) {
          // Each pair is met in both orders, so either argument can be the one that needs
          // normalising. U+212B against "A" plus U+030A needs it on both sides and uses both
          // thread buffers.
          EXPECT_EQ(canonicallyEqual(a, b), g == h) << "groups " << g << " and " << h;
        }
      }
    }
  }
}

TEST(TextTest, HashAgreesWithCanonicalEquality) {
  const auto groups = equivalenceGroups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t h = 0; h < groups.size(); ++h) {
      for (const std::string& a : groups[g]) {
        for (const std::string& b : groups[h]) {
          // Equal texts must hash alike. Different hashes across groups are not something a hash
          // can promise in general, only what is expected of these texts under the fixed key.
          EXPECT_EQ(canonicalHash(a) == canonicalHash(b), g == h) << "groups " << g << " and " << h;
        }
      }
    }
  }
}

TEST(TextTest, HashFeedsNfcBytesThenLength) {
  const std::string_view kTexts[] = {"plain",  "caf\u00e9", "cafe\u0301",
                                     "\u212b", "\x80\xff",  "e\u0301\xc3"};
  for (const std::string_view text : kTexts) {
    SCOPED_TRACE(std::string(text));
    const std::optional<std::string> nfc = toNfc(text);
    // Invalid texts have no NFC form and fall back to their raw bytes. For "cafe" plus U+0301, six
    // bytes long, the hash must take the five NFC bytes and the length 5.
    EXPECT_EQ(canonicalHash(text), rawHash(nfc.value_or(std::string(text))));
  }
}

TEST(TextTest, HasherCombineTextUsesCanonicalHashing) {
  Hasher viaHasher(1, 2);
  // The two sides get different spellings on purpose: feeding the raw bytes would give different
  // input and fail the comparison.
  viaHasher.combineText("cafe\u0301");
  Hasher direct(1, 2);
  hashCanonical(direct, "caf\u00e9");
  EXPECT_EQ(viaHasher.finalize(), direct.finalize());
}

}  // namespace
}  // namespace vornix::text
