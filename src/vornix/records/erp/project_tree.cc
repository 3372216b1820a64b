/*
 * Chooses between two interchangeable forms of each walk by the length of the list, and implements
 * the form that groups projects in a hash map. Parent keys and looked-up ids are first brought to
 * one canonical spelling, so the map's plain byte comparison also matches canonically equal texts.
 * The grouping is built completely before a walk goes through it by groups and cursors. The
 * on-path marks live in the grouping itself, so each call builds a fresh one.
 */
#include "vornix/records/erp/project_tree.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vornix/platform/text.h"
#include "vornix/records/erp/internal/project_tree_forms.h"
#include "vornix/records/erp/internal/project_tree_walk.h"

namespace VornErpCore {

// A list of exactly kSortedFormLimit projects already takes the hash map. Both forms must return
// the same result, or the answer would change as a list grows past the limit.
std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id) {
  return projects.size() < internal::kSortedFormLimit
             ? internal::allChildrenBySortedHashes(projects, id)
             : internal::allChildrenByHashMap(projects, id);
}

std::vector<ProjectTreeEntry> projectTree(std::span<const Project> projects, std::string_view id) {
  return projects.size() < internal::kSortedFormLimit
             ? internal::projectTreeBySortedHashes(projects, id)
             : internal::projectTreeByHashMap(projects, id);
}

namespace internal {

// An empty result tells the caller to use the text as it stands: it passed the quick check, or it
// is not UTF-8 and so matches only its own bytes.
std::optional<std::string> CanonicalKeys::normalised(std::string_view text) {
  if (vornix::text::isNfcQuickCheck(text)) {
    return std::nullopt;
  }
  return vornix::text::toNfc(text);  // nothing for text that is not UTF-8
}

// The view returned points into the caller's text or into a string held by normalised_, so both
// must stay in place for as long as the view is used as a key.
std::string_view CanonicalKeys::keep(std::string_view text) {
  std::optional<std::string> nfc = normalised(text);
  return nfc ? std::string_view(normalised_.emplace_back(std::move(*nfc))) : text;
}

// For lookups only: the result may view `scratch`, so the next call with the same scratch can
// invalidate it.
std::string_view CanonicalKeys::of(std::string_view text, std::string& scratch) {
  std::optional<std::string> nfc = normalised(text);
  if (!nfc) {
    return text;
  }
  scratch = std::move(*nfc);
  return scratch;
}

namespace {

// The projects that have each parent key, in list order, under the canonical form of the key.
// Each group's children are a list threaded through one array, so grouping allocates per key
// only its map entry. A grouping for walkTree.
class ChildrenByParent {
 public:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

  struct Children {
    std::size_t first = kEnd;  // the first child, an index into the list
    std::size_t last = kEnd;
    bool onPath = false;
  };
  using Group = Children*;
  using Cursor = std::size_t;  // a child, or kEnd

  // For the header's list A to G, the group of "A" gets first 1 and last 2, and nextSibling_[1] is
  // 2; the group of "B" chains 3 to 6. Appending at `last` keeps list order.
  ChildrenByParent(std::span<const Project> projects, std::string_view start)
      : projects_(projects), nextSibling_(projects.size(), kEnd) {
    groups_.reserve(projects.size());
    for (std::size_t index = 0; index < projects.size(); ++index) {
      Children& group = groups_[keys_.keep(parentKey(projects[index]))];
      (group.last == kEnd ? group.first : nextSibling_[group.last]) = index;
      group.last = index;
    }
    // Looked up only once every group exists; stays nullptr when no project has `start` as its
    // parent key.
    start_ = find(start);
  }

  Group start() const noexcept { return start_; }
  static bool isGroup(Group group) noexcept { return group != nullptr; }
  static Cursor first(Group group) noexcept { return group->first; }
  static bool atEnd(Cursor child) noexcept { return child == kEnd; }
  void advance(Cursor& child) const noexcept { child = nextSibling_[child]; }
  static std::size_t project(Cursor child) noexcept { return child; }
  // Projects whose ids are canonically equal get the same group, so a mark set through one is seen
  // through the others.
  Group below(Cursor child) { return find(projects_[child].id()); }
  static bool onPath(Group group) noexcept { return group->onPath; }
  static void setOnPath(Group group, bool on) noexcept { group->onPath = on; }

 private:
  // The group whose key is canonically equal to `id`, or nullptr.
  Group find(std::string_view id) {
    // The map never moves its elements, so the pointer stays valid while the grouping lives.
    const auto found = groups_.find(CanonicalKeys::of(id, scratch_));
    return found == groups_.end() ? nullptr : &found->second;
  }

  std::span<const Project> projects_;
  std::vector<std::size_t> nextSibling_;
  CanonicalKeys keys_;
  std::string scratch_;
  std::unordered_map<std::string_view, Children> groups_;
  Group start_ = nullptr;
};

}  // namespace

std::vector<Project> allChildrenByHashMap(std::span<const Project> projects, std::string_view id) {
  ChildrenByParent byParent(projects, id);
  // The walk yields indexes, so each listed project is copied just once, into storage reserved at
  // its final size.
  const std::vector<std::size_t> listed = listedInBlocks(byParent);
  std::vector<Project> result;
  result.reserve(listed.size());
  for (const std::size_t index : listed) {
    result.push_back(projects[index]);
  }
  return result;
}

std::vector<ProjectTreeEntry> projectTreeByHashMap(std::span<const Project> projects,
                                                   std::string_view id) {
  // The entries point into `projects`, not into the grouping, so they outlive byParent.
  ChildrenByParent byParent(projects, id);
  return treeEntries(byParent, projects);
}

}  // namespace internal
}  // namespace VornErpCore
