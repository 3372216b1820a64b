// The keyed decoder over one element that the JSON record reader collected (ParsedObject), by
// the JSON object decoder's rules (json_decoding.h), so that a record read from text and one
// decoded from a parsed tree meet the same checks and errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/containers/internal/parsed_object.h"
#include "vornix/containers/json_container.h"

namespace vornix::internal {

// Holds a reference: the element must outlive the decoder, which reset() readies for the next.
class ParsedObjectDecoder final : public KeyedDecodingContainer {
 public:
  ParsedObjectDecoder(const ParsedObject& element, JsonDecodingOptions options) noexcept
      : element_(element), options_(options) {}

  // A new element: the index is built again on the first lookup.
  void reset() noexcept {
    indexed_ = nullptr;
    unknown_.clear();
    known_ = 0;
  }
  // Known once a record has been decoded: the members whose keys are no coding keys, in object
  // order, and how many are.
  std::span<const std::string_view> unknownKeys() const noexcept { return unknown_; }
  std::size_t knownKeyCount() const noexcept { return known_; }

  std::string decodeText(CodingKeyRef key) const override;
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override;
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override;
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override;
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override;
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override;
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override;

 private:
  static constexpr std::size_t kIndexedKeys = 64;

  const ParsedValue* find(CodingKeyRef key) const;
  // Maps every member to its coding key, noting (or, by the options, refusing) unknown keys.
  void index(const RecordKeys& keys) const;

  const ParsedObject& element_;
  JsonDecodingOptions options_;
  mutable const RecordKeys* indexed_ = nullptr;
  mutable std::array<const ParsedValue*, kIndexedKeys> slots_;  // by coding-key index
  mutable std::vector<std::string_view> unknown_;
  mutable std::size_t known_ = 0;
};

}  // namespace vornix::internal
