#include "vornix/records/erp/project_tree.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

namespace VornErpCore {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::string_view parentKey(const Project& project) noexcept {
  const std::optional<std::string>& parent = project.parentId();
  return parent.has_value() ? std::string_view(*parent) : std::string_view();
}

// The projects grouped by parent key, built in one pass. Each key's children form a list in input
// order, linked through `next_` by index, so grouping allocates nothing per key beyond its map
// entry. Keys are views into the projects, which outlive the grouping.
class ChildLists {
 public:
  struct Group {
    std::size_t first;
    std::size_t last;
    bool onPath = false;  // the walk is below this key right now
  };

  explicit ChildLists(std::span<const Project> projects) : next_(projects.size(), kNone) {
    groups_.reserve(projects.size());
    for (std::size_t index = 0; index < projects.size(); ++index) {
      const auto [entry, inserted] =
          groups_.try_emplace(parentKey(projects[index]), Group{index, index});
      if (!inserted) {
        next_[entry->second.last] = index;
        entry->second.last = index;
      }
    }
  }

  // The children of `key`, or nullptr when no project has it as parent key.
  Group* find(std::string_view key) {
    const auto entry = groups_.find(key);
    return entry == groups_.end() ? nullptr : &entry->second;
  }

  // The sibling after `index`, or kNone.
  std::size_t next(std::size_t index) const { return next_[index]; }

 private:
  // Open addressing: no allocation per key, and a probe touches one group of slots instead of a
  // chain of nodes, which matters once the map outgrows the caches.
  boost::unordered_flat_map<std::string_view, Group, boost::hash<std::string_view>> groups_;
  std::vector<std::size_t> next_;
};

}  // namespace

std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id) {
  if (projects.empty()) {
    return {};
  }
  ChildLists children(projects);

  // The walk is recursive by nature (children, then each child's own result); it keeps its own
  // stack instead, one frame per key on the current path, holding the next child whose children
  // are still to be listed.
  struct Frame {
    ChildLists::Group* group;
    std::size_t pending;
  };
  std::vector<Frame> path;
  std::vector<std::size_t> listed;  // indexes into `projects`, in result order

  const auto listChildren = [&](ChildLists::Group& group) {
    for (std::size_t child = group.first; child != kNone; child = children.next(child)) {
      listed.push_back(child);
    }
    group.onPath = true;
    path.push_back(Frame{&group, group.first});
  };

  if (ChildLists::Group* top = children.find(id)) {
    listChildren(*top);
  }
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.pending == kNone) {
      top.group->onPath = false;
      path.pop_back();
      continue;
    }
    const std::size_t child = top.pending;
    top.pending = children.next(child);
    ChildLists::Group* group = children.find(projects[child].id());
    // A key already on the path closes a cycle: the child is listed, its children are not.
    if (group != nullptr && !group->onPath) {
      listChildren(*group);  // may grow `path`; `top` is not used again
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
