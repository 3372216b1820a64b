// The one walk behind `allChildren` and `projectTree`, over either grouping of the projects by
// parent key (project_tree_forms.h). The two results differ only in when a project is listed:
// `allChildren` lists a key's children as one block when the walk enters the key, `projectTree`
// lists each child as the walk steps onto it, right before the child's own subtree.
//
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

#include "vornix/records/erp/project_tree.h"

namespace VornErpCore::internal {

// What the walk asks of a grouping: a key's children (Group) and a position among them (Cursor),
// in list order; `start()` the children of the starting id; `isGroup` false for a key that no
// project has as its parent key; `project` a child as an index into the list; `below` the
// children of a child (its id as a parent key); `onPath` the walk is below this key right now.
template <class G>
concept ProjectGrouping = requires(G groups, const G& constGroups, typename G::Group group,
                                   typename G::Cursor cursor) {
  { constGroups.start() } -> std::same_as<typename G::Group>;
  { constGroups.isGroup(group) } -> std::same_as<bool>;
  { constGroups.first(group) } -> std::same_as<typename G::Cursor>;
  { constGroups.atEnd(cursor) } -> std::same_as<bool>;
  constGroups.advance(cursor);
  { constGroups.project(cursor) } -> std::same_as<std::size_t>;
  { groups.below(cursor) } -> std::same_as<typename G::Group>;
  { constGroups.onPath(group) } -> std::same_as<bool>;
  groups.setOnPath(group, true);
};

// The parent of a child of the starting id: none, the walk came down from no project.
inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// Calls `entered(group)` each time the walk enters a key, and `reached(child, depth, parent)` for
// each child in list order before the child's own subtree (`depth` 1 below the starting id,
// `parent` the index of the project whose id the child's key matched, or kNoParent). A child
// whose id is already a key on the path is reached but not entered, which closes a cycle. The
// walk keeps its own stack, one frame per key on the path, so depth costs no call stack.
template <ProjectGrouping Groups, class Entered, class Reached>
void walkTree(Groups& groups, Entered&& entered, Reached&& reached) {
  using Group = typename Groups::Group;
  using Cursor = typename Groups::Cursor;
  struct Frame {
    Group group;
    Cursor next;
    std::size_t parent;
  };
  std::vector<Frame> path;
  const auto enter = [&](Group group, std::size_t parent) {
    groups.setOnPath(group, true);
    entered(group);
    path.push_back(Frame{group, groups.first(group), parent});
  };

  if (const Group start = groups.start(); groups.isGroup(start)) {
    enter(start, kNoParent);
  }
  while (!path.empty()) {
    Frame& top = path.back();
    if (groups.atEnd(top.next)) {
      groups.setOnPath(top.group, false);
      path.pop_back();
      continue;
    }
    const Cursor child = top.next;
    groups.advance(top.next);
    const std::size_t childProject = groups.project(child);
    reached(childProject, path.size(), top.parent);
    const Group below = groups.below(child);
    // A key already on the path closes a cycle: the child is listed, its children are not.
    if (groups.isGroup(below) && !groups.onPath(below)) {
      enter(below, childProject);  // may grow `path`; `top` is not used again
    }
  }
}

// The list indexes of `allChildren`'s result: each key's children as one block when entered.
template <ProjectGrouping Groups>
std::vector<std::size_t> listedInBlocks(Groups& groups) {
  std::vector<std::size_t> listed;
  walkTree(
      groups,
      [&](typename Groups::Group group) {
        for (auto child = groups.first(group); !groups.atEnd(child); groups.advance(child)) {
          listed.push_back(groups.project(child));
        }
      },
      [](std::size_t, std::size_t, std::size_t) {});
  return listed;
}

// `projectTree`'s result: each child as reached, followed by its own subtree.
template <ProjectGrouping Groups>
std::vector<ProjectTreeEntry> treeEntries(Groups& groups, std::span<const Project> projects) {
  std::vector<ProjectTreeEntry> entries;
  walkTree(
      groups, [](typename Groups::Group) {},
      [&](std::size_t child, std::size_t depth, std::size_t parent) {
        entries.push_back(
            ProjectTreeEntry{.project = &projects[child],
                             .depth = depth,
                             .parent = parent == kNoParent ? nullptr : &projects[parent]});
      });
  return entries;
}

}  // namespace VornErpCore::internal
