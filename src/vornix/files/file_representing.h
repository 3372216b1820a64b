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
// `stringValue` reads the record's `asDictionary()` entry under the key's column name and gives
// it only when it is text; a missing entry, a value of another kind or a failure gives nullopt.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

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

// The text under `key` in the record's key-value object, or std::nullopt.
template <FileRepresenting T>
std::optional<std::string> stringValue(const T& record, typename T::CodingKeys key) noexcept {
  try {
    const KeyValueObject object = asDictionary(record);
    const KeyValue* value = object.find(rawValue(key));
    if (value == nullptr) {
      return std::nullopt;
    }
    if (const std::string* text = std::get_if<std::string>(value)) {
      return *text;
    }
    return std::nullopt;
  } catch (...) {
    // A record whose key-value object cannot be built has no readable file id.
    return std::nullopt;
  }
}

}  // namespace vornix
