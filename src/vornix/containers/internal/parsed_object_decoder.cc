// Lookups in a collected element: an index from coding key to member, built once per element on
// the first lookup, from the coding keys the flat reader matched or by matching the keys here.
#include "vornix/containers/internal/parsed_object_decoder.h"

#include <algorithm>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/internal/json_decoding.h"

namespace vornix::internal {

std::string ParsedObjectDecoder::decodeText(CodingKeyRef key) const {
  return requiredText(key, find(key));
}
std::optional<std::string> ParsedObjectDecoder::decodeValue(CodingKeyRef key,
                                                            ValueTag<std::string>) const {
  return optionalText(key, find(key));
}
std::optional<bool> ParsedObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<bool>) const {
  return optionalBool(key, find(key));
}
std::optional<std::int64_t> ParsedObjectDecoder::decodeValue(CodingKeyRef key,
                                                             ValueTag<std::int64_t>) const {
  return optionalInt64(key, find(key));
}
std::optional<double> ParsedObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<double>) const {
  return optionalReal(key, find(key));
}
std::optional<Date> ParsedObjectDecoder::decodeValue(CodingKeyRef key, ValueTag<Date>) const {
  return optionalDate(key, find(key));
}
std::optional<VornModels::AnyValue> ParsedObjectDecoder::decodeValue(
    CodingKeyRef key, ValueTag<VornModels::AnyValue>) const {
  return optionalAny(key, find(key));
}

const ParsedValue* ParsedObjectDecoder::find(CodingKeyRef key) const {
  if (key.record->keys.size() > kIndexedKeys) {
    // Not indexed, so unknown keys go unnoticed; no record type has this many keys. Of repeated
    // keys the last one counts, as in a parsed object.
    const std::vector<ParsedMember>& members = element_.members;
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (member->key == key.text()) {
        return &member->value;
      }
    }
    return nullptr;
  }
  if (indexed_ != key.record) {
    index(*key.record);
  }
  return slots_[key.index];
}

void ParsedObjectDecoder::index(const RecordKeys& keys) const {
  const std::vector<ParsedMember>& members = element_.members;
  unknown_.clear();
  const auto noteUnknown = [&](std::string_view unknown) {
    if (options_.unknownKeys == UnknownKeys::reject) {
      throwUnknownKey(keys, unknown);
    }
    unknown_.push_back(unknown);
  };
  if (const std::vector<std::uint32_t>* codingKeys = element_.codingKeysFor(keys)) {
    // Matched while the object was read.
    std::fill_n(slots_.data(), keys.keys.size(), nullptr);
    known_ = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::uint32_t codingKey = (*codingKeys)[i];
      if (codingKey == kUnknownKey) {
        noteUnknown(members[i].key);
      } else {
        slots_[codingKey] = &members[i].value;
        ++known_;
      }
    }
  } else {
    known_ = indexMembers(
        keys, members, [](const ParsedMember& member) { return member.key; },
        [](const ParsedMember& member) { return &member.value; }, slots_.data(), noteUnknown);
  }
  indexed_ = &keys;
}

}  // namespace vornix::internal
