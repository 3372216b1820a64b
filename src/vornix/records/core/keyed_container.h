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
// - A container overrides `decodeValue(key, ValueTag<T>)` and `encodeValue(key, ValueTag<T>,
// value)`
//   once per type of KeyedValueTypes (value_types.h), plus `decodeText` for the required text.
//   Callers use the templates `decodeIfPresent<T>`/`encode` or the named functions
//   (`decodeBoolIfPresent`, `encodeDate`, ...), which call the same overloads.
//
// A container is as thread-safe as what it reads or writes; the library's are not to be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/platform/any_value.h"
#include "vornix/platform/date.h"
#include "vornix/records/core/coding_error.h"
#include "vornix/records/core/column_type.h"
#include "vornix/records/core/value_types.h"

namespace vornix {

namespace internal {

// One pure virtual decodeValue (encodeValue) per value type, stacked in a single chain so that
// the interface keeps one vtable pointer and every call stays one indirect call.
template <class List>
class ValueDecoders;
template <class Value>
class ValueDecoders<ValueList<Value>> {
 public:
  // A missing key and null give std::nullopt; a value of another type is typeMismatch.
  virtual std::optional<Value> decodeValue(CodingKeyRef key, ValueTag<Value>) const = 0;

 protected:
  ValueDecoders() = default;
  ValueDecoders(const ValueDecoders&) = default;
  ValueDecoders& operator=(const ValueDecoders&) = default;
  virtual ~ValueDecoders() = default;
};
template <class Value, class Next, class... Rest>
class ValueDecoders<ValueList<Value, Next, Rest...>>
    : public ValueDecoders<ValueList<Next, Rest...>> {
 public:
  using ValueDecoders<ValueList<Next, Rest...>>::decodeValue;
  virtual std::optional<Value> decodeValue(CodingKeyRef key, ValueTag<Value>) const = 0;
};

template <class List>
class ValueEncoders;
template <class Value>
class ValueEncoders<ValueList<Value>> {
 public:
  virtual void encodeValue(CodingKeyRef key, ValueTag<Value>, EncodedValue<Value> value) = 0;

 protected:
  ValueEncoders() = default;
  ValueEncoders(const ValueEncoders&) = default;
  ValueEncoders& operator=(const ValueEncoders&) = default;
  virtual ~ValueEncoders() = default;
};
template <class Value, class Next, class... Rest>
class ValueEncoders<ValueList<Value, Next, Rest...>>
    : public ValueEncoders<ValueList<Next, Rest...>> {
 public:
  using ValueEncoders<ValueList<Next, Rest...>>::encodeValue;
  virtual void encodeValue(CodingKeyRef key, ValueTag<Value>, EncodedValue<Value> value) = 0;
};

}  // namespace internal

class KeyedDecodingContainer : public internal::ValueDecoders<KeyedValueTypes> {
 public:
  ~KeyedDecodingContainer() override = default;

  // A required text: a missing key is keyNotFound, null is valueNotFound.
  virtual std::string decodeText(CodingKeyRef key) const = 0;

  template <KeyedValue Value>
  std::optional<Value> decodeIfPresent(CodingKeyRef key) const {
    return decodeValue(key, ValueTag<Value>{});
  }

  std::optional<std::string> decodeTextIfPresent(CodingKeyRef key) const {
    return decodeIfPresent<std::string>(key);
  }
  std::optional<bool> decodeBoolIfPresent(CodingKeyRef key) const {
    return decodeIfPresent<bool>(key);
  }
  std::optional<std::int64_t> decodeInt64IfPresent(CodingKeyRef key) const {
    return decodeIfPresent<std::int64_t>(key);
  }
  std::optional<double> decodeDoubleIfPresent(CodingKeyRef key) const {
    return decodeIfPresent<double>(key);
  }
  std::optional<Date> decodeDateIfPresent(CodingKeyRef key) const {
    return decodeIfPresent<Date>(key);
  }
  // Any value the container holds (text, number, boolean, array, object); null gives nullopt.
  std::optional<VornModels::AnyValue> decodeAnyIfPresent(CodingKeyRef key) const {
    return decodeIfPresent<VornModels::AnyValue>(key);
  }

 protected:
  KeyedDecodingContainer() = default;
  KeyedDecodingContainer(const KeyedDecodingContainer&) = default;
  KeyedDecodingContainer& operator=(const KeyedDecodingContainer&) = default;
};

class KeyedEncodingContainer : public internal::ValueEncoders<KeyedValueTypes> {
 public:
  ~KeyedEncodingContainer() override = default;

  // The value type is the argument's own, exactly: a literal "text" or an int does not compile.
  template <KeyedValue Value>
  void encode(CodingKeyRef key, const Value& value) {
    encodeValue(key, ValueTag<Value>{}, value);
  }

  void encodeText(CodingKeyRef key, std::string_view value) {
    encodeValue(key, ValueTag<std::string>{}, value);
  }
  void encodeBool(CodingKeyRef key, bool value) { encodeValue(key, ValueTag<bool>{}, value); }
  void encodeInt64(CodingKeyRef key, std::int64_t value) {
    encodeValue(key, ValueTag<std::int64_t>{}, value);
  }
  void encodeDouble(CodingKeyRef key, double value) { encodeValue(key, ValueTag<double>{}, value); }
  void encodeDate(CodingKeyRef key, Date value) { encodeValue(key, ValueTag<Date>{}, value); }
  void encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
    encodeValue(key, ValueTag<VornModels::AnyValue>{}, value);
  }

 protected:
  KeyedEncodingContainer() = default;
  KeyedEncodingContainer(const KeyedEncodingContainer&) = default;
  KeyedEncodingContainer& operator=(const KeyedEncodingContainer&) = default;
};

}  // namespace vornix
