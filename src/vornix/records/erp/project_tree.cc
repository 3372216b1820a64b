#include "vornix/records/erp/project_tree.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vornix/platform/text.h"

namespace VornErpCore {
namespace {

std::string_view parentKey(const Project& project) noexcept {
  const std::optional<std::string>& parent = project.parentId();
  return parent.has_value() ? std::string_view(*parent) : std::string_view();
}

// The NFC form of a text that needs normalising to be matched by canonical equivalence; nothing
// for ASCII and NFC texts (nearly every id), which match by their bytes as they are, and for
// texts that are not UTF-8, which match only the same bytes.
std::optional<std::string> normalisedForMatching(std::string_view text) {
  if (vornix::text::isNfcQuickCheck(text)) {
    return std::nullopt;
  }
  return vornix::text::toNfc(text);
}

// The projects that have each parent key, in list order, under the canonical form of the key.
class ChildrenByParent {
 public:
  struct Group {
    std::vector<std::size_t> children;  // indexes into the list
    bool onPath = false;                // the walk is below this key right now
  };

  explicit ChildrenByParent(std::span<const Project> projects) {
    for (std::size_t index = 0; index < projects.size(); ++index) {
      groups_[keep(parentKey(projects[index]))].children.push_back(index);
    }
  }

  // The group whose key is canonically equal to `id`, or nullptr.
  Group* find(std::string_view id) {
    std::optional<std::string> normalised = normalisedForMatching(id);
    const auto found = groups_.find(normalised ? std::string_view(*normalised) : id);
    return found == groups_.end() ? nullptr : &found->second;
  }

 private:
  // A view of the canonical form of `text` that lives as long as this object.
  std::string_view keep(std::string_view text) {
    std::optional<std::string> normalised = normalisedForMatching(text);
    return normalised ? std::string_view(normalised_.emplace_back(std::move(*normalised))) : text;
  }

  std::deque<std::string> normalised_;  // a deque: views of its texts stay valid as it grows
  std::unordered_map<std::string_view, Group> groups_;
};

}  // namespace

std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id) {
  ChildrenByParent byParent(projects);

  // The walk is recursive by nature (children, then each child's own result); it keeps its own
  // stack instead, one frame per key on the current path, with the next child to descend into.
  struct Frame {
    ChildrenByParent::Group* group;
    std::size_t next;
  };
  std::vector<Frame> path;
  std::vector<std::size_t> listed;  // indexes into `projects`, in result order
  const auto enter = [&](ChildrenByParent::Group* group) {
    listed.insert(listed.end(), group->children.begin(), group->children.end());
    group->onPath = true;
    path.push_back(Frame{group, 0});
  };

  if (ChildrenByParent::Group* start = byParent.find(id)) {
    enter(start);
  }
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.group->children.size()) {
      top.group->onPath = false;
      path.pop_back();
      continue;
    }
    const Project& child = projects[top.group->children[top.next++]];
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

}  // namespace VornErpCore
