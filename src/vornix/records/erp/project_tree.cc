#include "vornix/records/erp/project_tree.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vornix/platform/text.h"
#include "vornix/records/erp/internal/project_tree_forms.h"

namespace VornErpCore {

std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id) {
  return projects.size() < internal::kSortedFormLimit
             ? internal::allChildrenBySortedHashes(projects, id)
             : internal::allChildrenByHashMap(projects, id);
}

namespace internal {

std::optional<std::string> CanonicalKeys::normalised(std::string_view text) {
  if (vornix::text::isNfcQuickCheck(text)) {
    return std::nullopt;
  }
  return vornix::text::toNfc(text);  // nothing for text that is not UTF-8
}

std::string_view CanonicalKeys::keep(std::string_view text) {
  std::optional<std::string> nfc = normalised(text);
  return nfc ? std::string_view(normalised_.emplace_back(std::move(*nfc))) : text;
}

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
// only its map entry.
class ChildrenByParent {
 public:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

  struct Group {
    std::size_t first = kEnd;  // the first child, an index into the list
    std::size_t last = kEnd;
    bool onPath = false;  // the walk is below this key right now
  };

  explicit ChildrenByParent(std::span<const Project> projects) : nextSibling_(projects.size(), kEnd) {
    groups_.reserve(projects.size());
    for (std::size_t index = 0; index < projects.size(); ++index) {
      Group& group = groups_[keys_.keep(parentKey(projects[index]))];
      (group.last == kEnd ? group.first : nextSibling_[group.last]) = index;
      group.last = index;
    }
  }

  // The group whose key is canonically equal to `id`, or nullptr.
  Group* find(std::string_view id) {
    const auto found = groups_.find(CanonicalKeys::of(id, scratch_));
    return found == groups_.end() ? nullptr : &found->second;
  }

  // The child after `child` in its group, or kEnd.
  std::size_t nextSibling(std::size_t child) const noexcept { return nextSibling_[child]; }

 private:
  std::vector<std::size_t> nextSibling_;
  CanonicalKeys keys_;
  std::string scratch_;
  std::unordered_map<std::string_view, Group> groups_;
};

}  // namespace

std::vector<Project> allChildrenByHashMap(std::span<const Project> projects, std::string_view id) {
  ChildrenByParent byParent(projects);

  // The walk is recursive by nature (children, then each child's own result); it keeps its own
  // stack instead, one frame per key on the current path, with the next child to descend into.
  struct Frame {
    ChildrenByParent::Group* group;
    std::size_t next;
  };
  constexpr std::size_t kEnd = ChildrenByParent::kEnd;
  std::vector<Frame> path;
  std::vector<std::size_t> listed;  // indexes into `projects`, in result order
  const auto enter = [&](ChildrenByParent::Group* group) {
    for (std::size_t child = group->first; child != kEnd; child = byParent.nextSibling(child)) {
      listed.push_back(child);
    }
    group->onPath = true;
    path.push_back(Frame{group, group->first});
  };

  if (ChildrenByParent::Group* start = byParent.find(id)) {
    enter(start);
  }
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == kEnd) {
      top.group->onPath = false;
      path.pop_back();
      continue;
    }
    const Project& child = projects[top.next];
    top.next = byParent.nextSibling(top.next);
    ChildrenByParent::Group* below = byParent.find(child.id());
    // A key already on the path closes a cycle: the child is listed, its children are not.
    if (below != nullptr && !below->onPath) {
      enter(below);  // may grow `path`; `top` is not used again
    }
  }

  std::vector<Project> result;
  result.reserve(listed.size());
  for (const std::size_t index : listed) {
    result.push_back(projects[index]);
  }
  return result;
}

}  // namespace internal
}  // namespace VornErpCore
