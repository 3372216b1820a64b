// The record that JsonRecordReader::nextRecord reads a flat object straight into, through the
// generated readJsonMember of its type, and what the last such read found. Reading is declined
// (and left to the general decoder, which names the error) for an unknown key the options
// refuse, a missing required key, and whatever the flat reader declines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/json_container.h"

namespace vornix::internal {

class RecordTarget {
 public:
  // Reads one member's value from `from` into the attribute of `codingKey` of `record`.
  using ReadMember = bool (*)(void* record, FlatObjectReader& from, std::size_t codingKey);

  // The keys read into the record are noted as bits of one word, so it serves record types of up
  // to this many coding keys.
  static constexpr std::size_t kKeyBits = 64;

  // For the record type `keys`, which must outlive the target.
  RecordTarget(const RecordKeys& keys, UnknownKeys unknownKeys) noexcept;

  // The record the next reads go into, until release(); nullptr reads into none.
  void aim(void* record, ReadMember readMember) noexcept {
    record_ = record;
    readMember_ = readMember;
  }
  void release() noexcept { record_ = nullptr; }

  // Reads the flat object at the start of `view` into the record, setting `used` to the
  // characters it took; false when there is no record or reading it this way is declined, and
  // then the record holds some of the object.
  bool read(std::string_view view, std::size_t& used);

  // A new element is being read: it is in the record only once read() succeeds for it.
  void newElement() noexcept { holdsElement_ = false; }
  bool holdsElement() const noexcept { return holdsElement_; }

  // Of the last object read into the record: its coding keys (bits by index), the keys it has
  // that the type does not, in object order, and how many of its keys the type has.
  std::uint64_t keysRead() const noexcept { return seen_; }
  std::span<const std::string_view> unknownKeys() const noexcept { return unknown_; }
  std::size_t knownKeyCount() const noexcept { return known_; }

 private:
  const RecordKeys& keys_;
  UnknownKeys unknownKeys_;
  std::uint64_t requiredKeys_;  // by coding-key index
  void* record_ = nullptr;
  ReadMember readMember_ = nullptr;
  bool holdsElement_ = false;
  std::uint64_t seen_ = 0;
  std::vector<std::string_view> unknown_;
  std::size_t known_ = 0;
};

}  // namespace vornix::internal
