// The key-value object of a record: what `asDictionary()` gives. Entries keep the order in which
// they were written (coding-key order for records) and hold typed values, so a text attribute is
// held as text, a date as a Date, and so on. `KeyValueObjectDecoder` reads a record back from one.
//
//   vornix::KeyValueObject object = vornix::asDictionary(file);
//   if (const auto* name = object.find("original_filename")) { ... std::get<std::string>(*name) }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vornix/records/core/keyed_container.h"
#include "vornix/records/core/storage_contracts.h"

namespace vornix {

// std::monostate stands for null.
using KeyValue =
    std::variant<std::monostate, std::string, bool, std::int64_t, double, Date, VornModels::AnyValue>;

class KeyValueObject {
 public:
  using Entry = std::pair<std::string, KeyValue>;

  // The value under `key`, or nullptr.
  const KeyValue* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, or appends a new entry.
  void set(std::string_view key, KeyValue value);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  friend bool operator==(const KeyValueObject&, const KeyValueObject&) = default;

 private:
  std::vector<Entry> entries_;
};

class KeyValueObjectDecoder final : public KeyedDecodingContainer {
 public:
  explicit KeyValueObjectDecoder(const KeyValueObject& object) noexcept : object_(object) {}

  std::string decodeText(CodingKeyRef key) const override;
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override;
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override;
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override;
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override;
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override;
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override;

 private:
  const KeyValue* present(CodingKeyRef key) const noexcept;
  template <class T>
  std::optional<T> typed(CodingKeyRef key, std::string_view expected) const;

  const KeyValueObject& object_;
};

class KeyValueObjectEncoder final : public KeyedEncodingContainer {
 public:
  explicit KeyValueObjectEncoder(KeyValueObject& target) noexcept : target_(target) {}

  void encodeValue(CodingKeyRef key, ValueTag<std::string>, std::string_view value) override;
  void encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) override;
  void encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) override;
  void encodeValue(CodingKeyRef key, ValueTag<double>, double value) override;
  void encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) override;
  void encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                   const VornModels::AnyValue& value) override;

 private:
  KeyValueObject& target_;
};

// The record as a key-value object: its encoding into a KeyValueObject.
template <DatabaseStorable T>
KeyValueObject asDictionary(const T& record) {
  KeyValueObject object;
  KeyValueObjectEncoder encoder(object);
  record.encode(encoder);
  return object;
}

}  // namespace vornix
