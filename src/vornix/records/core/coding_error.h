// Errors of the keyed containers. A decoding failure says what went wrong (its kind), in which
// record type and under which key, with a sentence a person understands; records pass these on
// unchanged and never produce a partial value.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "vornix/records/core/column_type.h"

namespace vornix {

enum class DecodingErrorKind {
  keyNotFound,    // a required key is missing
  valueNotFound,  // a required key holds null
  typeMismatch,   // the value is not of the attribute's type (or does not fit it)
  dataCorrupted,  // the value has the right type but cannot be read (a malformed date, ...)
};

std::string_view decodingErrorKindName(DecodingErrorKind kind) noexcept;

class DecodingError : public std::runtime_error {
 public:
  DecodingError(DecodingErrorKind kind, std::string recordType, std::string key,
                std::string message);
  DecodingError(DecodingErrorKind kind, CodingKeyRef key, std::string message);
  // The same error with where it happened (`table "files", row 2 (id "f2")`) before its text.
  DecodingError(std::string_view where, const DecodingError& error);

  DecodingErrorKind kind() const noexcept { return kind_; }
  const std::string& recordType() const noexcept { return recordType_; }
  const std::string& key() const noexcept { return key_; }  // empty when no key is involved
  const std::string& message() const noexcept { return message_; }  // without type and key

 private:
  DecodingErrorKind kind_;
  std::string recordType_;
  std::string key_;
  std::string message_;
};

class EncodingError : public std::runtime_error {
 public:
  EncodingError(CodingKeyRef key, std::string message);
  // The same error with where it happened before its text.
  EncodingError(std::string_view where, const EncodingError& error);

  const std::string& recordType() const noexcept { return recordType_; }
  const std::string& key() const noexcept { return key_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string recordType_;
  std::string key_;
  std::string message_;
};

}  // namespace vornix
