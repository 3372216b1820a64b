/*
 * Stores typed values under text keys and moves records in and out of that store through the keyed
 * container interface. The encoder hands each value to KeyValueObject::set(), and the decoder
 * finds it again by the same key text and checks that the held type is the one asked for. Nothing
 * is converted between types on the way, except that a JSON value can be read from an entry of
 * another type. Decoder and encoder hold only a reference to the object, so it must outlive them.
 */
#include "vornix/containers/key_value_object.h"

#include <algorithm>

#include "vornix/containers/internal/value_description.h"

namespace vornix {
namespace {

// The case numbers follow the order of the alternatives in KeyValue, starting at 0 for
// std::monostate. Reordering or inserting alternatives there without changing this switch makes
// type-mismatch messages name the wrong kind.
std::string_view kindName(const KeyValue& value) noexcept {
  switch (value.index()) {
    case 0: return "null";
    case 1: return "text";
    case 2: return "a boolean";
    case 3: return "an integer";
    case 4: return "a real number";
    case 5: return "a date";
    default: return "a JSON value";
  }
}

}  // namespace

// A linear scan, so the cost grows with the number of entries. The result points into entries_: a
// later set() that appends can reallocate the vector and leave the pointer dangling.
const KeyValue* KeyValueObject::find(std::string_view key) const noexcept {
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [key](const Entry& candidate) { return candidate.first == key; });
  return entry == entries_.end() ? nullptr : &entry->second;
}

// Searching before appending keeps each key unique. Setting a, b and then a again leaves the order
// a, b with the new value under a.
void KeyValueObject::set(std::string_view key, KeyValue value) {
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [key](const Entry& candidate) { return candidate.first == key; });
  if (entry != entries_.end()) {
    entry->second = std::move(value);
  } else {
    entries_.emplace_back(std::string(key), std::move(value));
  }
}

// Folds a missing key and a stored null into nullptr, so the optional decoders report both as
// absent.
const KeyValue* KeyValueObjectDecoder::present(CodingKeyRef key) const noexcept {
  const KeyValue* value = object_.find(key.text());
  if (value == nullptr || std::holds_alternative<std::monostate>(*value)) {
    return nullptr;
  }
  return value;
}

template <class T>
std::optional<T> KeyValueObjectDecoder::typed(CodingKeyRef key, std::string_view expected) const {
  const KeyValue* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The match is exact, as std::get_if converts nothing: an integer 3 asked for as a double throws
  // a type mismatch instead of giving 3.0.
  if (const T* held = std::get_if<T>(value)) {
    return *held;
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      internal::expectedFound(expected, kindName(*value)));
}

std::string KeyValueObjectDecoder::decodeText(CodingKeyRef key) const {
  // Looks the key up directly because present() would hide whether it is missing or null, and the
  // two are reported as different errors.
  const KeyValue* value = object_.find(key.text());
  if (value == nullptr) {
    throw DecodingError(DecodingErrorKind::keyNotFound, key, "the key is missing");
  }
  if (std::holds_alternative<std::monostate>(*value)) {
    throw DecodingError(DecodingErrorKind::valueNotFound, key, "expected text, found null");
  }
  // Both absent cases have thrown by now, so typed() returns a filled optional or throws on
  // another type; the dereference never meets an empty one.
  return *typed<std::string>(key, "text");
}

std::optional<std::string> KeyValueObjectDecoder::decodeValue(CodingKeyRef key,
                                                              ValueTag<std::string>) const {
  return typed<std::string>(key, "text");
}

std::optional<bool> KeyValueObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<bool>) const {
  return typed<bool>(key, "a boolean");
}

std::optional<std::int64_t> KeyValueObjectDecoder::decodeValue(CodingKeyRef key,
                                                               ValueTag<std::int64_t>) const {
  return typed<std::int64_t>(key, "an integer");
}

std::optional<double> KeyValueObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<double>) const {
  return typed<double>(key, "a real number");
}

std::optional<Date> KeyValueObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<Date>) const {
  return typed<Date>(key, "a date");
}

std::optional<VornModels::AnyValue> KeyValueObjectDecoder::decodeValue(
    CodingKeyRef key, ValueTag<VornModels::AnyValue>) const {
  const KeyValue* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // std::visit compiles the lambda for each alternative, so std::monostate needs a branch although
  // present() has already filtered it out.
  return std::visit(
      [key](const auto& held) -> VornModels::AnyValue {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, VornModels::AnyValue>) {
          return held;
        } else if constexpr (std::is_same_v<Held, Date>) {
          // JSON has no date type, so a date is handed over as text.
          return VornModels::AnyValue(boost::json::value(internal::formatDateOrThrow(key, held)));
        } else if constexpr (std::is_same_v<Held, std::string>) {
          return VornModels::AnyValue(boost::json::value(boost::json::string(held)));
        } else if constexpr (std::is_same_v<Held, std::monostate>) {
          return VornModels::AnyValue();
        } else {
          return VornModels::AnyValue(boost::json::value(held));
        }
      },
      *value);
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<std::string>,
                                        std::string_view value) {
  target_.set(key.text(), std::string(value));
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) {
  target_.set(key.text(), value);
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<std::int64_t>,
                                        std::int64_t value) {
  target_.set(key.text(), value);
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<double>, double value) {
  target_.set(key.text(), value);
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) {
  target_.set(key.text(), value);
}

void KeyValueObjectEncoder::encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                                        const VornModels::AnyValue& value) {
  // Stored whole, even when its JSON is null: present() tests only for std::monostate, so such an
  // entry still reads back as a value.
  target_.set(key.text(), value);
}

}  // namespace vornix
