// The two forms of the project-tree walk behind `allChildren` and `projectTree`, and what they
// share. They differ only in how they group the projects by parent key; the walk over the groups
// is one (project_tree_walk.h). Both give the same result for every list; the tests hold them to
// that and to the walk as defined.
//
// - `...ByHashMap`: the plain form. A hash map from canonical parent key to the children, and a
//   walk that looks each child's id up in it.
// - `...BySortedHashes`: the form the public functions use up to kSortedFormLimit projects,
//   about twice as fast at 100 000 projects in the benchmark suite. It groups by sorting 64-bit
//   keys (32 bits of a text's hash above its 32-bit number), so it reads memory in order and asks
//   for what it reads next ahead of time, where a hash map waits on memory at random.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/records/erp/project.h"
#include "vornix/records/erp/project_tree.h"

namespace VornErpCore::internal {

// The sorted form numbers its texts (parent key and id of every project, and the starting id) in
// 32 bits and keeps the largest number free.
inline constexpr std::size_t kSortedFormLimit = (std::size_t{1} << 31) - 1;

std::vector<Project> allChildrenByHashMap(std::span<const Project> projects, std::string_view id);
std::vector<Project> allChildrenBySortedHashes(std::span<const Project> projects,
                                               std::string_view id);
std::vector<ProjectTreeEntry> projectTreeByHashMap(std::span<const Project> projects,
                                                   std::string_view id);
std::vector<ProjectTreeEntry> projectTreeBySortedHashes(std::span<const Project> projects,
                                                        std::string_view id);

inline std::string_view parentKey(const Project& project) noexcept {
  const std::optional<std::string>& parent = project.parentId();
  return parent.has_value() ? std::string_view(*parent) : std::string_view();
}

// The bytes by which a parent key or id matches: ASCII and NFC texts (nearly every id) as they
// are, other UTF-8 as its NFC form, and text that is not UTF-8 as its own bytes, which equal only
// the same bytes.
class CanonicalKeys {
 public:
  // A view of the canonical form of `text` that lives as long as this object.
  std::string_view keep(std::string_view text);

  // The canonical form of `text`, in `scratch` when it needs normalising.
  static std::string_view of(std::string_view text, std::string& scratch);

 private:
  // The NFC form when `text` needs normalising to match; nothing when it matches as it is.
  static std::optional<std::string> normalised(std::string_view text);

  std::deque<std::string> normalised_;  // a deque: views of its texts stay valid as it grows
};

}  // namespace VornErpCore::internal
