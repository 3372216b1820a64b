// ReadMode: where a read of table rows may be served from. `localOnly` answers from the local
// database as it stands; `forceRemote` asks the backend first. It has no text form and is never
// decoded or encoded; the data-access contracts (data_access_contracts.h) take it.
//
//   Task<std::unordered_set<Project>> rows = reader.readRows(vornix::ReadMode::forceRemote);
//   if (mode == vornix::ReadMode::localOnly) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vornix/platform/hasher.h"

namespace vornix {

class ReadMode {
 public:
  static const ReadMode localOnly;    // position 0
  static const ReadMode forceRemote;  // position 1

  friend constexpr bool operator==(ReadMode, ReadMode) noexcept = default;

  // Feeds the case's position as one 64-bit word.
  void hashInto(Hasher& hasher) const noexcept { hasher.combineUInt64(position_); }

 private:
  constexpr explicit ReadMode(std::uint64_t position) noexcept : position_(position) {}

  std::uint64_t position_;
};

inline constexpr ReadMode ReadMode::localOnly{0};
inline constexpr ReadMode ReadMode::forceRemote{1};

}  // namespace vornix

template <>
struct std::hash<vornix::ReadMode> {
  std::size_t operator()(vornix::ReadMode mode) const noexcept {
    vornix::Hasher hasher;
    mode.hashInto(hasher);
    return static_cast<std::size_t>(hasher.finalize());
  }
};
