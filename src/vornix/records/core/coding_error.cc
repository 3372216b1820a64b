/*
 * Builds the text of decoding and encoding errors once, at construction, and keeps its parts
 * beside it for callers that need them separately. Both error types pass through one formatter, so
 * their texts share the form "type, key: kind: message". The constructors that take a place put it
 * before the finished text and copy the parts unchanged.
 */
#include "vornix/records/core/coding_error.h"

#include <utility>

namespace vornix {
namespace {

// "VornUserCore.File, key "file_size": type mismatch: expected an integer, found text"
std::string describe(std::string_view recordType, std::string_view key, std::string_view kind,
                     std::string_view message) {
  std::string text(recordType.empty() ? std::string_view("record") : recordType);
  // An empty key or kind drops its part with its punctuation: type "A" and message "bad" alone
  // give "A: bad".
  if (!key.empty()) {
    text.append(", key \"").append(key).append("\"");
  }
  text.append(": ");
  if (!kind.empty()) {
    text.append(kind).append(": ");
  }
  text.append(message);
  return text;
}

}  // namespace

std::string_view decodingErrorKindName(DecodingErrorKind kind) noexcept {
  switch (kind) {
    case DecodingErrorKind::keyNotFound: return "key not found";
    case DecodingErrorKind::valueNotFound: return "value not found";
    case DecodingErrorKind::typeMismatch: return "type mismatch";
    case DecodingErrorKind::dataCorrupted: return "data corrupted";
  }
  // Reached only by a value cast from outside the enumerators.
  return "decoding error";
}

// The base class is initialised first, so the text is built before the moves below empty the
// strings.
DecodingError::DecodingError(DecodingErrorKind kind, std::string recordType, std::string key,
                             std::string message)
    : std::runtime_error(describe(recordType, key, decodingErrorKindName(kind), message)),
      kind_(kind),
      recordType_(std::move(recordType)),
      key_(std::move(key)),
      message_(std::move(message)) {}

DecodingError::DecodingError(DecodingErrorKind kind, CodingKeyRef key, std::string message)
    : DecodingError(kind, std::string(key.recordType()), std::string(key.text()),
                    std::move(message)) {}

// Wrapping twice puts the outer place first in what(), while message() stays the bare sentence.
DecodingError::DecodingError(std::string_view where, const DecodingError& error)
    : std::runtime_error(std::string(where) + ": " + error.what()),
      kind_(error.kind_),
      recordType_(error.recordType_),
      key_(error.key_),
      message_(error.message_) {}

EncodingError::EncodingError(std::string_view where, const EncodingError& error)
    : std::runtime_error(std::string(where) + ": " + error.what()),
      recordType_(error.recordType_),
      key_(error.key_),
      message_(error.message_) {}

EncodingError::EncodingError(CodingKeyRef key, std::string message)
    : std::runtime_error(describe(key.recordType(), key.text(), "cannot encode", message)),
      recordType_(key.recordType()),
      key_(key.text()),
      message_(std::move(message)) {}

}  // namespace vornix
