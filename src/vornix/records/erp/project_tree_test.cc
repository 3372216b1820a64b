// The project-tree walks, allChildren and projectTree: their order (and projectTree's depths and
// parents), lists that name unknown or shared ids, ids that match by canonical equivalence, the
// cycle guard and a chain far deeper than the call stack could follow.
#include "vornix/records/erp/project_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/record_printers.h"
#include "vornix/platform/text.h"
#include "vornix/records/erp/internal/project_tree_forms.h"

namespace {

using VornErpCore::allChildren;
using VornErpCore::Project;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// allChildren and both of the forms behind it, which must agree everywhere.
struct Form {
  const char* name;
  std::vector<Project> (*walk)(std::span<const Project>, std::string_view);
};
const Form kForms[] = {
    {"allChildren", allChildren},
    {"byHashMap", VornErpCore::internal::allChildrenByHashMap},
    {"bySortedHashes", VornErpCore::internal::allChildrenBySortedHashes},
};

// projectTree and both of its forms, likewise.
struct TreeForm {
  const char* name;
  std::vector<VornErpCore::ProjectTreeEntry> (*walk)(std::span<const Project>, std::string_view);
};
const TreeForm kTreeForms[] = {
    {"projectTree", VornErpCore::projectTree},
    {"byHashMap", VornErpCore::internal::projectTreeByHashMap},
    {"bySortedHashes", VornErpCore::internal::projectTreeBySortedHashes},
};

// One entry of projectTree's result as list indexes: the project, its depth and its parent
// (-1 for none), which tell pointers to projects that share an id apart.
struct TreeLine {
  std::ptrdiff_t project;
  std::size_t depth;
  std::ptrdiff_t parent;

  friend bool operator==(const TreeLine&, const TreeLine&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TreeLine& line) {
    return out << "{" << line.project << ", depth " << line.depth << ", parent " << line.parent
               << "}";
  }
};

std::vector<TreeLine> linesOf(std::span<const Project> projects,
                              const std::vector<VornErpCore::ProjectTreeEntry>& entries) {
  std::vector<TreeLine> lines;
  for (const VornErpCore::ProjectTreeEntry& entry : entries) {
    lines.push_back(TreeLine{entry.project - projects.data(), entry.depth,
                             entry.parent == nullptr ? -1 : entry.parent - projects.data()});
  }
  return lines;
}

Project project(std::string id, std::optional<std::string> parentId,
                std::optional<std::string> name = std::nullopt,
                std::optional<bool> isTopLevel = std::nullopt) {
  return Project({.id = std::move(id),
                  .name = std::move(name),
                  .parentId = std::move(parentId),
                  .isTopLevel = isTopLevel});
}

std::vector<std::string> idsOf(const std::vector<Project>& projects) {
  std::vector<std::string> ids;
  for (const Project& p : projects) {
    ids.push_back(p.id());
  }
  return ids;
}

// projectTree as defined: the same walk, each child listed right before its own subtree.
void treeAsDefined(const std::vector<Project>& projects, const std::string& key,
                   std::ptrdiff_t parent, std::size_t depth, std::vector<std::string>& path,
                   std::vector<TreeLine>& result) {
  path.push_back(key);
  for (std::size_t index = 0; index < projects.size(); ++index) {
    const Project& child = projects[index];
    if (!vornix::text::canonicallyEqual(child.parentId().value_or(""), key)) {
      continue;
    }
    result.push_back(TreeLine{static_cast<std::ptrdiff_t>(index), depth, parent});
    if (std::none_of(path.begin(), path.end(), [&](const std::string& onPath) {
          return vornix::text::canonicallyEqual(onPath, child.id());
        })) {
      treeAsDefined(projects, child.id(), static_cast<std::ptrdiff_t>(index), depth + 1, path,
                    result);
    }
  }
  path.pop_back();
}

std::vector<TreeLine> treeAsDefined(const std::vector<Project>& projects, const std::string& from) {
  std::vector<std::string> path;
  std::vector<TreeLine> result;
  treeAsDefined(projects, from, -1, 1, path, result);
  return result;
}

// One project of a case: its id and parent key; nullptr is an absent parentId.
struct Node {
  const char* id;
  const char* parent;
};

struct WalkCase {
  const char* name;
  std::vector<Node> projects;
  const char* from;
  std::vector<std::string> expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// A; B, C under A; D, G under B; E under D; F under C; listed A B C D E F G.
const std::vector<Node> kExample = {{"A", nullptr}, {"B", "A"}, {"C", "A"}, {"D", "B"},
                                    {"E", "D"},     {"F", "C"}, {"G", "B"}};

class ProjectTreeWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ProjectTreeWalk, GivesChildrenThenEachChildsOwnResult) {
  const WalkCase& c = GetParam();
  std::vector<Project> projects;
  for (const Node& node : c.projects) {
    projects.push_back(
        project(node.id, node.parent ? std::optional<std::string>(node.parent) : std::nullopt));
  }
  for (const Form& form : kForms) {
    EXPECT_THAT(idsOf(form.walk(projects, c.from)), ElementsAreArray(c.expected)) << form.name;
  }
  // projectTree lists the same projects, each followed by its own subtree.
  const std::vector<TreeLine> tree = treeAsDefined(projects, c.from);
  for (const TreeForm& form : kTreeForms) {
    EXPECT_EQ(linesOf(projects, form.walk(projects, c.from)), tree) << form.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectTreeWalk,
    ::testing::Values(
        WalkCase{"FromTheTop", kExample, "A", {"B", "C", "D", "G", "E", "F"}},
        WalkCase{"FromAnInnerProject", kExample, "B", {"D", "G", "E"}},
        WalkCase{"FromALeaf", kExample, "E", {}}, WalkCase{"EmptyList", {}, "A", {}},
        WalkCase{"EmptyListFromTheEmptyText", {}, "", {}},
        WalkCase{"IdThatNoProjectNames", kExample, "Z", {}},
        // Roots are projects without parentId or with the empty text as parentId, in list order.
        WalkCase{"FromTheEmptyTextGivesEveryRootFirst",
                 {{"R1", nullptr}, {"X", "R1"}, {"R2", ""}, {"Y", "R2"}, {"Z", "X"}},
                 "",
                 {"R1", "R2", "X", "Z", "Y"}},
        WalkCase{"OrphanIsOnlyReachedFromItsParentKey",
                 {{"A", nullptr}, {"O", "missing"}, {"P", "O"}},
                 "",
                 {"A"}},
        WalkCase{"OrphanFromItsParentKey",
                 {{"A", nullptr}, {"O", "missing"}, {"P", "O"}},
                 "missing",
                 {"O", "P"}},
        WalkCase{"SharedIdListsBothAndTheirDescendantsTwice",
                 {{"A", nullptr}, {"B", "A"}, {"B", "A"}, {"D", "B"}},
                 "A",
                 {"B", "B", "D", "D"}},
        // Keys match ids by canonical equivalence: "é" precomposed or decomposed is one id.
        WalkCase{"DecomposedParentKeyNamesAPrecomposedId",
                 {{"r\u00e9", nullptr}, {"child", "re\u0301"}, {"grandchild", "child"}},
                 "r\u00e9",
                 {"child", "grandchild"}},
        WalkCase{"PrecomposedChildIdHasDecomposedParentKeysBelow",
                 {{"top", nullptr}, {"r\u00e9", "top"}, {"child", "re\u0301"}},
                 "top",
                 {"r\u00e9", "child"}},
        WalkCase{"DecomposedStartingId",
                 {{"child", "r\u00e9"}, {"other", "r\u00e8"}},
                 "re\u0301",
                 {"child"}},
        // Text that is not UTF-8 names only the same bytes.
        WalkCase{"InvalidUtf8MatchesOnlyItsOwnBytes",
                 {{"a", "\xff"}, {"b", "\xfe"}, {"c", "\xff"}},
                 "\xff",
                 {"a", "c"}},
        WalkCase{"CycleThroughCanonicallyEqualIds",
                 {{"r\u00e9", "re\u0301"}, {"B", "r\u00e9"}},
                 "r\u00e9",
                 {"r\u00e9", "B"}},
        // Cycle guard: a child whose id is already on the path is listed, not descended into.
        WalkCase{"RootWithTheEmptyTextAsId", {{"", nullptr}, {"A", ""}}, "", {"", "A"}},
        WalkCase{"ProjectThatIsItsOwnParent", {{"A", "A"}, {"B", "A"}}, "A", {"A", "B"}},
        WalkCase{"TwoProjectsThatAreEachOthersParent", {{"A", "B"}, {"B", "A"}}, "A", {"B", "A"}},
        WalkCase{"CycleBelowAProperRoot",
                 {{"A", nullptr}, {"B", "A"}, {"C", "B"}, {"B", "C"}, {"D", "C"}},
                 "A",
                 {"B", "C", "B", "D"}},
        WalkCase{"ThreeStepCycleIsListedOnce",
                 {{"A", "C"}, {"B", "A"}, {"C", "B"}},
                 "A",
                 {"B", "C", "A"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The example list, and the lists whose walks close cycles or share ids, with every line spelt
// out: the reference walk is checked here against what a reader expects.
TEST(ProjectTree, EachProjectComesWithItsDepthAndParentAboveItsSubtree) {
  struct Case {
    const char* name;
    std::vector<Node> projects;
    const char* from;
    std::vector<TreeLine> expected;  // list indexes
  };
  const Case kCases[] = {
      // A0 B1 C2 D3 E4 F5 G6: B, D, E, G below B, then C, F.
      {"FromTheTop", kExample, "A", {{1, 1, -1}, {3, 2, 1}, {4, 3, 3}, {6, 2, 1}, {2, 1, -1},
                                     {5, 2, 2}}},
      {"FromTheRoots", kExample, "", {{0, 1, -1}, {1, 2, 0}, {3, 3, 1}, {4, 4, 3}, {6, 3, 1},
                                      {2, 2, 0}, {5, 3, 2}}},
      {"FromALeaf", kExample, "E", {}},
      {"DecomposedParentKeys", {{"r\u00e9", nullptr}, {"c", "re\u0301"}, {"d", "c"}}, "",
       {{0, 1, -1}, {1, 2, 0}, {2, 3, 1}}},
      {"TwoProjectsThatAreEachOthersParent", {{"A", "B"}, {"B", "A"}}, "A",
       {{1, 1, -1}, {0, 2, 1}}},
      {"ProjectThatIsItsOwnParent", {{"A", "A"}, {"B", "A"}}, "A", {{0, 1, -1}, {1, 1, -1}}},
      {"OrphanFromItsParentKey", {{"O", "missing"}, {"P", "O"}}, "missing",
       {{0, 1, -1}, {1, 2, 0}}},
      {"SharedIdHasItsChildrenUnderEach", {{"B", "A"}, {"B", "A"}, {"D", "B"}}, "A",
       {{0, 1, -1}, {2, 2, 0}, {1, 1, -1}, {2, 2, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Project> projects;
    for (const Node& node : c.projects) {
      projects.push_back(
          project(node.id, node.parent ? std::optional<std::string>(node.parent) : std::nullopt));
    }
    EXPECT_THAT(treeAsDefined(projects, c.from), ElementsAreArray(c.expected));
    for (const TreeForm& form : kTreeForms) {
      EXPECT_THAT(linesOf(projects, form.walk(projects, c.from)), ElementsAreArray(c.expected))
          << form.name;
    }
  }
}

TEST(ProjectTree, ResultHoldsWholeCopiesAndLeavesTheInputAsItWas) {
  const std::vector<Project> projects = {project("A", std::nullopt, "top"),
                                         project("B", "A", "middle"), project("C", "B", "bottom")};
  const std::vector<Project> before = projects;
  const std::vector<Project> result = allChildren(projects, "A");
  EXPECT_THAT(result, ElementsAreArray({projects[1], projects[2]}));
  EXPECT_EQ(projects, before);
}

TEST(ProjectTree, IsTopLevelPlaysNoPart) {
  const std::vector<Project> plain = {project("A", std::nullopt), project("B", "A"),
                                      project("C", "B")};
  const std::vector<Project> flagged = {project("A", std::nullopt, std::nullopt, false),
                                        project("B", "A", std::nullopt, true),
                                        project("C", "B", std::nullopt, true)};
  EXPECT_EQ(idsOf(allChildren(flagged, "A")), idsOf(allChildren(plain, "A")));
  EXPECT_EQ(idsOf(allChildren(flagged, "")), idsOf(allChildren(plain, "")));
  EXPECT_EQ(idsOf(allChildren(flagged, "")), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ProjectTree, MillionDeepChainCompletesInOrder) {
  constexpr std::size_t kDepth = 1'000'000;
  std::vector<Project> projects;
  projects.reserve(kDepth);
  projects.push_back(project("p0", std::nullopt));
  for (std::size_t i = 1; i < kDepth; ++i) {
    projects.push_back(project("p" + std::to_string(i), "p" + std::to_string(i - 1)));
  }
  for (const Form& form : kForms) {
    const std::vector<Project> result = form.walk(projects, "p0");
    ASSERT_EQ(result.size(), kDepth - 1) << form.name;
    for (std::size_t i = 0; i < result.size(); ++i) {
      if (result[i].id() != projects[i + 1].id()) {
        FAIL() << form.name << ": position " << i << " holds " << result[i].id();
      }
    }
  }
  for (const TreeForm& form : kTreeForms) {
    const std::vector<TreeLine> lines = linesOf(projects, form.walk(projects, "p0"));
    ASSERT_EQ(lines.size(), kDepth - 1) << form.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto at = static_cast<std::ptrdiff_t>(i);
      if (lines[i] != TreeLine{at + 1, i + 1, i == 0 ? -1 : at}) {
        FAIL() << form.name << ": position " << i << " holds " << lines[i];
      }
    }
  }
}

TEST(ProjectTree, DeepTreeKeepsTheOrderAfterReturningFromDepth) {
  // c<i> has the children c<i+1> and l<i+1>, and each l<i> one child m<i>. The walk lists both
  // children of every c before anything below them, and reaches each m only after returning from
  // the whole chain below its level, deepest first.
  constexpr std::size_t kDepth = 100'000;
  std::vector<Project> projects;
  projects.push_back(project("c0", std::nullopt));
  std::vector<std::string> expected;
  for (std::size_t i = 1; i <= kDepth; ++i) {
    const std::string level = std::to_string(i);
    projects.push_back(project("c" + level, "c" + std::to_string(i - 1)));
    projects.push_back(project("l" + level, "c" + std::to_string(i - 1)));
    projects.push_back(project("m" + level, "l" + level));
    expected.push_back("c" + level);
    expected.push_back("l" + level);
  }
  for (std::size_t i = kDepth; i >= 1; --i) {
    expected.push_back("m" + std::to_string(i));
  }
  for (const Form& form : kForms) {
    EXPECT_EQ(idsOf(form.walk(projects, "c0")), expected) << form.name;
  }
}

// The walk as defined: recursive, each key's children found by scanning the whole list, texts
// compared by canonical equivalence, the keys on the current path in a plain list. Slow and
// plainly right.
void walkAsDefined(const std::vector<Project>& projects, const std::string& key,
                   std::vector<std::string>& path, std::vector<std::string>& result) {
  std::vector<std::string> children;
  for (const Project& p : projects) {
    if (vornix::text::canonicallyEqual(p.parentId().value_or(""), key)) {
      children.push_back(p.id());
    }
  }
  if (children.empty()) {
    return;
  }
  path.push_back(key);
  result.insert(result.end(), children.begin(), children.end());
  for (const std::string& child : children) {
    if (std::none_of(path.begin(), path.end(), [&](const std::string& onPath) {
          return vornix::text::canonicallyEqual(onPath, child);
        })) {
      walkAsDefined(projects, child, path, result);
    }
  }
  path.pop_back();
}

// Two texts whose hashes agree in their low 32 bits, which is as far as the sorted form sorts them;
// found by a birthday search, so a few hundred thousand candidates are plenty.
std::pair<std::string, std::string> textsWithCollidingHashes() {
  std::unordered_map<std::uint32_t, std::string> seen;
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0;; ++i) {
    std::string text = "k" + std::to_string(i);
    const auto low = static_cast<std::uint32_t>(hash(text));
    const auto [entry, inserted] = seen.try_emplace(low, text);
    if (!inserted) {
      return {entry->second, text};
    }
  }
}

TEST(ProjectTree, RandomListsWalkAsDefined) {
  // Few distinct ids, so lists share ids, close cycles and name missing parents; two of the ids
  // share their hash, so only a byte-wise comparison tells them apart.
  const auto [collidingA, collidingB] = textsWithCollidingHashes();
  const std::vector<std::string> ids = {"",         "a",        "b",        "c",
                                        "d",        "e",        "r\u00e9",  "re\u0301",
                                        "\xffx",    collidingA, collidingB};
  std::mt19937 random(20261223);
  const auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<Project> projects;
    const std::size_t size = pick(14);
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t parent = pick(ids.size() + 2);
      projects.push_back(project(ids[pick(ids.size())],
                                 parent < ids.size()    ? std::optional<std::string>(ids[parent])
                                 : parent == ids.size() ? std::optional<std::string>("missing")
                                                        : std::nullopt));
    }
    const std::string& from = ids[pick(ids.size())];
    std::vector<std::string> path;
    std::vector<std::string> expected;
    walkAsDefined(projects, from, path, expected);
    for (const Form& form : kForms) {
      ASSERT_EQ(idsOf(form.walk(projects, from)), expected) << form.name << ", round " << round;
    }
    const std::vector<TreeLine> expectedTree = treeAsDefined(projects, from);
    for (const TreeForm& form : kTreeForms) {
      ASSERT_EQ(linesOf(projects, form.walk(projects, from)), expectedTree)
          << form.name << ", round " << round;
    }
  }
}

}  // namespace
