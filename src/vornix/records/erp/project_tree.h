// The project tree below a given project id in a caller's list of projects: `allChildren`, every
// project below it, and `projectTree`, the same projects ready to print as a tree.
//
// The project tree is not stored anywhere; it lives in the `parentId` values of the list. A
// project's parent key is its `parentId`, or the empty text when `parentId` is absent, so the walk
// from "" starts at the roots. Parent keys match ids as record texts compare, by canonical
// equivalence: a `parentId` "cafe\u0301" names the project "caf\u00e9". The result lists all
// direct children of `id` in list order, then, child by child, that child's own result:
//
//   // A; B, C under A; D, G under B; E under D; F under C; listed A B C D E F G
//   allChildren(projects, "A");  // B C D G E F
//   allChildren(projects, "B");  // D G E
//
// The project named `id` is not part of the result, and `id` need not name any project. Two
// projects sharing an id are both listed, and the descendants of that id then appear once for
// each of them. The walk uses its own stack, so a deep tree cannot overflow the call stack.
//
// Cycles: where a child's id repeats a key already on the current path from `id` down (a project
// that is its own ancestor, one whose id equals its own parent key, or a root whose id is the
// empty text), that child is listed but its children are not looked up again. So the walk always
// ends; walking from an id on a cycle lists that id's own project too, as the child that closes
// the cycle.
//
// Linear in the number of projects plus the size of the result: one pass groups the projects in a
// hash map by parent key, and the walk finds each child's own children by one lookup. Results are
// copies; the input is only read. The walk has no limit of its own on the size of the list.
//
// `projectTree` walks the same tree with the same matching and cycle guard, and lists the same
// projects, but each one followed by its own subtree (depth-first, children in list order), with
// its depth and the project it was reached from:
//
//   for (const ProjectTreeEntry& entry : projectTree(projects, "A")) {
//     std::cout << std::string(2 * (entry.depth - 1), ' ') << entry.project->id() << "\n";
//   }  // B, D (depth 2), E (3), G (2), C, F (2)
//
// Thread-safety: both are free functions that only read the list; any number of threads may walk
// one list at once, as long as none changes it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vornix/records/erp/project.h"

namespace VornErpCore {

std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id);

// One project of `projectTree`'s result. The pointers point into the list walked, and are valid
// as long as it is.
struct ProjectTreeEntry {
  const Project* project;
  std::size_t depth;      // 1 for the children of the starting id, 2 for theirs, and so on
  const Project* parent;  // the project whose id its parent key matched; nullptr at depth 1
};

std::vector<ProjectTreeEntry> projectTree(std::span<const Project> projects, std::string_view id);

}  // namespace VornErpCore
