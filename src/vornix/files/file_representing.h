// FileRepresenting: record types that name their file-id fields, the attributes whose text is
// the id of a file in the backend's file store.
//
// A conforming record type supplies `static std::unordered_set<CodingKeys> fileKeys()`. Every
// conformer gets the same provided operations, as free functions here and as the generated
// members that call them:
//
//   VornUserCore::App::fileKeyStrings();                      // {"file_id"}
//   app.stringValue(VornUserCore::App::CodingKeys::fileId);   // the file id, or std::nullopt
//
// `stringValue` reads the attribute of the key through `forEachField` and gives it only when it
// is text; an absent attribute or one of another type gives nullopt.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <unordered_set>
#include <string_view>
#include <type_traits>

#include "vornix/containers/key_value_object.h"
#include "vornix/records/core/record_support.h"
#include "vornix/records/core/storage_contracts.h"

namespace vornix {

template <class T>
concept FileRepresenting = DatabaseStorable<T> && requires(const T& record) {
  { T::fileKeys() } -> std::same_as<std::unordered_set<typename T::CodingKeys>>;
  { record.id() } -> std::convertible_to<const std::string&>;
};

// The column names of the type's file-id fields, computed on each call.
template <FileRepresenting T>
std::unordered_set<std::string> fileKeyStrings() {
  return keyStrings(T::fileKeys());
}

// The text under `key`, read straight from the attribute; std::nullopt when the attribute is
// absent or not text.
template <FileRepresenting T>
std::optional<std::string> stringValue(const T& record, typename T::CodingKeys key) {
  std::optional<std::string> found;
  forEachField(record, [&](std::string_view, std::optional<typename T::CodingKeys> fieldKey,
                           const auto& value) {
    using Value = std::remove_cvref_t<decltype(value)>;
    if (fieldKey != key) {
      return;
    }
    if constexpr (std::is_same_v<Value, std::string> ||
                  std::is_same_v<Value, std::optional<std::string>>) {
      found = value;
    }
  });
  return found;
}

}  // namespace vornix
