// Canonical text equality and hashing. Record texts compare by Unicode canonical equivalence:
// two UTF-8 texts are equal when their NFC forms are the same, so a precomposed "é" (U+00E9)
// equals "e" followed by U+0301. Most texts are ASCII or already in NFC, which a per-code-point
// quick check proves without normalising; only the rest go through the normaliser. A text that
// is not valid UTF-8 never fails: it compares and hashes by its raw bytes.
//
// Memory: ASCII, NFC and invalid texts are compared and hashed without allocating. Normalising
// uses a buffer per thread that is kept up to 16 KiB and given back after any larger text; when
// it cannot be had, the operation throws std::bad_alloc to its caller.
//
//   text::canonicallyEqual("\u00e9", "e\u0301");   // true
//   hasher.combineText(title);                     // same hash for both spellings
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vornix/platform/hasher.h"

namespace vornix::text {

bool isAscii(std::string_view text) noexcept;

// Well-formed UTF-8: no stray continuation bytes, truncated or overlong sequences, encoded
// surrogates or code points above U+10FFFF. NUL bytes are valid code points.
bool isValidUtf8(std::string_view text) noexcept;

// True only when the text is valid UTF-8 and certainly in NFC; false may mean "maybe". Each code
// point must be ASCII, or have combining class 0, be unable to be the second of a canonical
// composition pair (this includes the Hangul V and T jamo), and survive NFC on its own (which
// rules out composition exclusions, singletons and decompositions that start with a non-starter).
bool isNfcQuickCheck(std::string_view text) noexcept;

// The NFC form; std::nullopt for invalid UTF-8. Throws std::bad_alloc.
std::optional<std::string> toNfc(std::string_view text);

// Unicode canonical equivalence. Byte-equal texts are equal; texts that both pass the quick check
// and differ in bytes are unequal without normalising; otherwise the NFC forms are compared. A
// text that is not valid UTF-8 equals only the identical bytes. Throws std::bad_alloc only when
// a text that needs normalising finds no memory for it.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Feeds the NFC form (the raw bytes when the text passes the quick check or is not valid UTF-8),
// then its byte length as a 64-bit word, so canonically equal texts hash alike.
// Hasher::combineText calls this. Throws std::bad_alloc only when a text that needs normalising
// finds no memory for it.
void hashCanonical(Hasher& hasher, std::string_view text);

}  // namespace vornix::text
