/*
 * Derives module names from type names by plain text work, with no state kept between calls. A
 * type's spelling is cut out of a function signature and dotted, the dotted name is split into
 * parts, and the second-to-last part goes through the snake_case conversion. A part that
 * conversion rejects therefore yields no module name either.
 */
#include "vornix/records/core/names.h"

#include <vector>

namespace vornix {
namespace {

bool isUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> camelCaseToSnakeCase(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::string snake;
  snake.reserve(text.size() + 4);
  char previous = '\0';
  for (const char c : text) {
    if (!isUpper(c) && !isLower(c) && !isDigit(c) && c != '_') {
      return std::nullopt;
    }
    if (isUpper(c)) {
      if (isLower(previous) || isDigit(previous)) {
        snake.push_back('_');
      }
      snake.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      snake.push_back(c);
    }
    previous = c;
  }
  return snake;
}

std::optional<std::string> moduleNameFromQualifiedName(std::string_view qualifiedName) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // An end without a dot sets start to size + 1, which ends the loop; an empty part is skipped.
  while (start <= qualifiedName.size()) {
    std::size_t end = qualifiedName.find('.', start);
    if (end == std::string_view::npos) {
      end = qualifiedName.size();
    }
    if (end > start) {
      parts.push_back(qualifiedName.substr(start, end - start));
    }
    start = end + 1;
  }
  if (parts.size() < 2) {
    return std::nullopt;
  }
  return camelCaseToSnakeCase(parts[parts.size() - 2]);
}

namespace internal {

std::string qualifiedNameFromSignature(std::string_view signature, std::string_view marker) {
  // g++: "... qualifiedTypeName() [with T = Ns::Type; ...]", clang: "... [T = Ns::Type]".
  std::size_t begin = signature.find(marker);
  if (begin == std::string_view::npos) {
    return std::string();
  }
  begin += marker.size();
  // The type ends at the first ';' (g++ with further entries) or ']', whichever comes first.
  std::size_t end = signature.find_first_of(";]", begin);
  if (end == std::string_view::npos) {
    end = signature.size();
  }
  const std::string_view name = signature.substr(begin, end - begin);
  std::string dotted;
  dotted.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      dotted.push_back('.');
      ++i;
    } else {
      dotted.push_back(name[i]);
    }
  }
  return dotted;
}

}  // namespace internal
}  // namespace vornix
