// allChildren: every project below a given project id in a caller's list of projects.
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
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "vornix/records/erp/project.h"

namespace VornErpCore {

std::vector<Project> allChildren(std::span<const Project> projects, std::string_view id);

}  // namespace VornErpCore
