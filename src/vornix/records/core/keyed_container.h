// The keyed-container interfaces that every record decodes from and encodes into.
//
// Record decoding and encoding are generated once against these two interfaces, so a host can plug
// in a container of its own. The library ships three: a Boost.JSON object (json_container.h), the
// current row of a SQLite statement (sqlite_container.h) and the key-value object of
// `asDictionary()` (key_value_object.h).
//
// Contract for implementers:
// - `decodeText` reads a required text: a missing key is keyNotFound, null is valueNotFound.
// - `decode...IfPresent` give std::nullopt for a missing key and for null; a value of another
//   type is typeMismatch. Nothing is converted silently: a number is no text, a fraction or a
//   number beyond int64 is no integer.
// - Errors are `DecodingError`/`EncodingError` naming the record type and key of the CodingKeyRef.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/records/core/coding_error.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/date.h"
#include "vornix/records/core/column_type.h"

namespace vornix {

class KeyedDecodingContainer {
 public:
  virtual ~KeyedDecodingContainer() = default;

  virtual std::string decodeText(CodingKeyRef key) const = 0;
  virtual std::optional<std::string> decodeTextIfPresent(CodingKeyRef key) const = 0;
  virtual std::optional<bool> decodeBoolIfPresent(CodingKeyRef key) const = 0;
  virtual std::optional<std::int64_t> decodeInt64IfPresent(CodingKeyRef key) const = 0;
  virtual std::optional<double> decodeDoubleIfPresent(CodingKeyRef key) const = 0;
  virtual std::optional<Date> decodeDateIfPresent(CodingKeyRef key) const = 0;
  // Any value the container holds (text, number, boolean, array, object); null gives nullopt.
  virtual std::optional<VornModels::AnyValue> decodeAnyIfPresent(CodingKeyRef key) const = 0;

 protected:
  KeyedDecodingContainer() = default;
  KeyedDecodingContainer(const KeyedDecodingContainer&) = default;
  KeyedDecodingContainer& operator=(const KeyedDecodingContainer&) = default;
};

class KeyedEncodingContainer {
 public:
  virtual ~KeyedEncodingContainer() = default;

  virtual void encodeText(CodingKeyRef key, std::string_view value) = 0;
  virtual void encodeBool(CodingKeyRef key, bool value) = 0;
  virtual void encodeInt64(CodingKeyRef key, std::int64_t value) = 0;
  virtual void encodeDouble(CodingKeyRef key, double value) = 0;
  virtual void encodeDate(CodingKeyRef key, Date value) = 0;
  virtual void encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) = 0;

 protected:
  KeyedEncodingContainer() = default;
  KeyedEncodingContainer(const KeyedEncodingContainer&) = default;
  KeyedEncodingContainer& operator=(const KeyedEncodingContainer&) = default;
};

}  // namespace vornix
