// Name rules: snake_case of identifiers, the qualified names of types and the module name that
// `ModuleModelRepresentable` types derive from theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornix {

// "featureActionId" -> "feature_action_id", "deviceID" -> "device_id", "appleIDFA" -> "apple_idfa",
// "isRTL" -> "is_rtl". An upper-case letter that follows a lower-case letter or a digit starts a new
// word; a run of upper-case letters is one word; every letter is lower-cased. Gives std::nullopt
// for the empty text and for text with anything but ASCII letters, digits and '_'.
std::optional<std::string> camelCaseToSnakeCase(std::string_view text);

// The module name of a qualified type name ("Module.Namespace.Type" or "Namespace.Type"): the
// snake_case form of its second-to-last part. std::nullopt for fewer than two non-empty parts.
std::optional<std::string> moduleNameFromQualifiedName(std::string_view qualifiedName);

namespace internal {
// The compiler's spelling of a type's name, from the signature of this function template.
std::string qualifiedNameFromSignature(std::string_view signature, std::string_view marker);
}  // namespace internal

// The fully qualified name of T with "." between its parts: the type's `kTypeName` constant
// when it carries one, otherwise the compiler's name with "::" read as ".".
template <class T>
std::string qualifiedTypeName() {
  if constexpr (requires { T::kTypeName; }) {
    return std::string(T::kTypeName);
  } else {
    return internal::qualifiedNameFromSignature(__PRETTY_FUNCTION__, "T = ");
  }
}

}  // namespace vornix
