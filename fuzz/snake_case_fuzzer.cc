// camelCaseToSnakeCase over any bytes. It gives a result exactly for non-empty ASCII
// identifiers; the result holds no upper-case letter, differs from the input only by letter case
// and inserted '_', leaves text without upper-case letters unchanged, and so is its own
// snake_case form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vornix/records/core/names.h"

namespace {

using vornix::fuzz::require;

bool isIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lower-cased, with every '_' removed.
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown(text);
  const std::optional<std::string> snake = vornix::camelCaseToSnakeCase(text);

  bool identifier = !text.empty();
  bool hasUpper = false;
  for (char c : text) {
    identifier = identifier && isIdentifierByte(c);
    hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
  }
  require(snake.has_value() == identifier, "converts exactly the non-empty identifiers", shown);
  if (snake) {
    for (char c : *snake) {
      require(isIdentifierByte(c) && !(c >= 'A' && c <= 'Z'), "writes no upper-case letter",
              *snake);
    }
    require(folded(*snake) == folded(text), "changes only letter case and '_'", *snake);
    require(snake->size() < 2 * text.size() + 1, "inserts at most one '_' per letter", *snake);
    require(hasUpper || *snake == text, "leaves text without upper-case letters as it is",
            *snake);
    require(vornix::camelCaseToSnakeCase(*snake) == snake, "is its own snake_case form", *snake);
  }
  return 0;
}
