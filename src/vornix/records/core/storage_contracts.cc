/*
 * Derives a table's schema and unprefixed name from a qualified type name, splitting at the last
 * dot and snake-casing each half.
 */
#include "vornix/records/core/storage_contracts.h"

namespace vornix::internal {
namespace {

// "VornErpCore.Project" -> {"VornErpCore", "Project"}; a name without "." is all type name.
std::pair<std::string_view, std::string_view> splitQualifiedName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return {std::string_view(), name};
  }
  // Only the segment next to the type name becomes the schema: "A.B.C" gives "B" and "C".
  const std::string_view outer = name.substr(0, dot);
  const std::size_t outerDot = outer.rfind('.');
  return {outerDot == std::string_view::npos ? outer : outer.substr(outerDot + 1),
          name.substr(dot + 1)};
}

}  // namespace

std::string schemaOfQualifiedName(std::string_view qualifiedName) {
  return camelCaseToSnakeCase(splitQualifiedName(qualifiedName).first).value_or(std::string());
}

std::string schemaLessTableNameOfQualifiedName(std::string_view qualifiedName) {
  std::string name =
      camelCaseToSnakeCase(splitQualifiedName(qualifiedName).second).value_or(std::string());
  // The empty check must come first, since back() on an empty string is undefined.
  if (!name.empty() && name.back() != 's') {
    name.push_back('s');
  }
  return name;
}

}  // namespace vornix::internal
