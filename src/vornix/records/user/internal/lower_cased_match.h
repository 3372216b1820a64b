// Classification of free text into an enumeration with lower-case raw values: the whole text is
// lower-cased (not trimmed) and matched exactly against the raw values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vornix/records/core/coding_keys.h"

namespace VornUserCore::internal {

// Only ASCII letters are lower-cased; every other byte is kept. That classifies exactly like full
// Unicode lower-casing here: the raw values are ASCII, and the only non-ASCII character whose
// lower case is ASCII, the Kelvin sign (to "k"), can only complete "unknown", which is also what
// a text that matches nothing yields.
template <vornix::RawValueEnumeration E>
std::optional<E> fromLowerCasedText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return vornix::fromRawValue<E>(lower);
}

}  // namespace VornUserCore::internal
