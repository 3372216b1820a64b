// The sorted form of the project-tree walk (see project_tree_forms.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <boost/sort/spreadsort/integer_sort.hpp>

#include "vornix/records/erp/internal/project_tree_forms.h"
#include "vornix/records/erp/internal/project_tree_walk.h"

namespace VornErpCore::internal {
namespace {

using Index = std::uint32_t;
constexpr Index kNone = std::numeric_limits<Index>::max();

// How many steps ahead the passes that read projects out of list order ask for them.
constexpr std::size_t kAhead = 8;

// Asks the cache for a project the copy loop reaches a few steps later, so that the misses of
// several copies overlap instead of each one stalling the loop in turn.
void prefetch(const Project& project) noexcept {
  const char* bytes = reinterpret_cast<const char*>(&project);
  for (std::size_t offset = 0; offset < sizeof(Project); offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}

// The canonical forms of the texts the grouping compares: every project's parent key, every
// project's id and the id the walk starts from. A text is named by its number: parent key of
// project n, then id of project n at count + n, then the starting id at 2 * count.
class Texts {
 public:
  Texts(std::span<const Project> projects, std::string_view start)
      : projectCount_(projects.size()), texts_(2 * projects.size() + 1) {
    // Both texts of a project in one visit, so the list is read once.
    for (std::size_t project = 0; project < projectCount_; ++project) {
      texts_[project] = keys_.keep(parentKey(projects[project]));
      texts_[projectCount_ + project] = keys_.keep(projects[project].id());
    }
    texts_.back() = keys_.keep(start);
  }

  std::size_t projectCount() const noexcept { return projectCount_; }
  std::size_t count() const noexcept { return texts_.size(); }
  bool isParentKey(std::size_t number) const noexcept { return number < projectCount_; }
  Index project(std::size_t number) const noexcept {
    return static_cast<Index>(isParentKey(number) ? number : number - projectCount_);
  }

  // Reading a text out of list order misses the cache twice: once for its view, once for its
  // bytes. A pass asks for the view first and, some steps later, when the view has arrived, for
  // the bytes it points to.
  void prefetchField(std::size_t number) const noexcept { __builtin_prefetch(&texts_[number]); }
  void prefetchBytes(std::size_t number) const noexcept { __builtin_prefetch(text(number).data()); }

  std::string_view text(std::size_t number) const noexcept { return texts_[number]; }

 private:
  std::size_t projectCount_;
  CanonicalKeys keys_;
  std::vector<std::string_view> texts_;
};

// The projects grouped by parent key: every distinct parent key is a group, holding its projects
// in list order, and every project knows the group whose key equals its id (its children). A
// grouping for walkTree.
//
// Keys are matched without a hash table. Each text becomes one 64-bit sort key: the low half of
// its hash above its number. Sorting those keys brings equal texts together, parent keys first
// and each kind in list order, and one pass over the sorted keys confirms equal texts byte by
// byte. Hashing and sorting read memory in order, and the confirming pass knows the texts it
// reads next, so it asks for them ahead; the grouping stays linear in practice once the list far
// outgrows the caches, where a hash table's random probes wait on memory twice for every project
// (measured here: six times the time per project at a million projects as at ten thousand).
class ChildGroups {
 public:
  using Group = Index;
  struct Cursor {
    Index at;  // a position in children_
    Index end;
  };

  ChildGroups(std::span<const Project> projects, std::string_view start)
      : childGroup_(projects.size() + 1, kNone) {
    const Texts texts(projects, start);
    std::vector<std::uint64_t> keys = sortedKeys(texts);
    start_.push_back(0);
    children_.reserve(projects.size());

    const auto number = [&](std::size_t at) -> std::size_t { return keys[at] & 0xffff'ffffu; };
    const auto sameHash = [&](std::size_t a, std::size_t b) {
      return b < keys.size() && (keys[a] ^ keys[b]) >> 32 == 0;
    };
    std::vector<std::size_t> run;
    for (std::size_t first = 0; first < keys.size();) {
      run.clear();
      std::size_t end = first;
      do {
        if (end + 2 * kAhead < keys.size()) {
          texts.prefetchField(number(end + 2 * kAhead));
        }
        if (end + kAhead < keys.size()) {
          texts.prefetchBytes(number(end + kAhead));
        }
        run.push_back(number(end++));
      } while (sameHash(first, end));
      addRun(texts, run);
      first = end;
    }

    // The walk reads each child's own group right after the child: side by side, in the order
    // of the children, that read is sequential.
    childGroupAt_.reserve(children_.size());
    for (const Index child : children_) {
      childGroupAt_.push_back(childGroup_[child]);
    }
    onPath_.assign(groupCount(), 0);
  }

  Group start() const noexcept { return childGroup_.back(); }
  static bool isGroup(Group group) noexcept { return group != kNone; }
  Cursor first(Group group) const noexcept { return Cursor{start_[group], start_[group + 1]}; }
  static bool atEnd(const Cursor& child) noexcept { return child.at == child.end; }
  static void advance(Cursor& child) noexcept { ++child.at; }
  std::size_t project(const Cursor& child) const noexcept { return children_[child.at]; }
  Group below(const Cursor& child) const noexcept { return childGroupAt_[child.at]; }
  bool onPath(Group group) const noexcept { return onPath_[group] != 0; }
  void setOnPath(Group group, bool on) noexcept { onPath_[group] = on ? 1 : 0; }

 private:
  std::size_t groupCount() const noexcept { return start_.size() - 1; }

  static std::vector<std::uint64_t> sortedKeys(const Texts& texts) {
    std::vector<std::uint64_t> keys(texts.count());
    const std::hash<std::string_view> hash;
    for (std::size_t number = 0; number < keys.size(); ++number) {
      keys[number] = (static_cast<std::uint64_t>(hash(texts.text(number))) << 32) | number;
    }
    boost::sort::spreadsort::integer_sort(keys.begin(), keys.end());
    return keys;
  }

  // `run` holds text numbers with one hash, ascending. Equal texts are nearly always the whole
  // run; otherwise a stable sort by text splits it and keeps each kind in list order.
  void addRun(const Texts& texts, std::vector<std::size_t>& run) {
    const std::string_view first = texts.text(run.front());
    const bool allEqual = std::all_of(run.begin() + 1, run.end(), [&](std::size_t number) {
      return texts.text(number) == first;
    });
    if (!allEqual) {
      std::stable_sort(run.begin(), run.end(),
                       [&](std::size_t a, std::size_t b) { return texts.text(a) < texts.text(b); });
    }
    for (std::size_t from = 0; from < run.size();) {
      const std::string_view text = texts.text(run[from]);
      std::size_t to = from + 1;
      while (to < run.size() && (allEqual || texts.text(run[to]) == text)) {
        ++to;
      }
      addGroup(texts, std::span(run).subspan(from, to - from));
      from = to;
    }
  }

  // One text, all its numbers: parent keys first. Without a parent key no project is a child of
  // this text, and its ids keep kNone.
  void addGroup(const Texts& texts, std::span<const std::size_t> numbers) {
    if (!texts.isParentKey(numbers.front())) {
      return;
    }
    const auto group = static_cast<Index>(groupCount());
    std::size_t at = 0;
    for (; at < numbers.size() && texts.isParentKey(numbers[at]); ++at) {
      children_.push_back(texts.project(numbers[at]));
    }
    start_.push_back(static_cast<Index>(children_.size()));
    for (; at < numbers.size(); ++at) {
      childGroup_[texts.project(numbers[at])] = group;
    }
  }

  std::vector<Index> childGroup_;  // per project, and the starting id last
  std::vector<Index> start_;       // children of group g: children_[start_[g]] to start_[g + 1]
  std::vector<Index> children_;
  std::vector<Index> childGroupAt_;  // per position in children_, the group of its children
  std::vector<char> onPath_;         // per group
};

// Runs `walk` over the groups of a list the sorted form can number: text numbers take the low
// 32 bits of a sort key, and kNone must stay free. A longer list takes the plain form.
template <class Walk, class Plain>
auto inSortedForm(std::span<const Project> projects, std::string_view id, Walk walk, Plain plain)
    -> decltype(plain(projects, id)) {
  if (projects.empty()) {
    return {};
  }
  if (projects.size() >= kSortedFormLimit) {
    return plain(projects, id);
  }
  ChildGroups groups(projects, id);
  return walk(groups);
}

}  // namespace

std::vector<Project> allChildrenBySortedHashes(std::span<const Project> projects,
                                               std::string_view id) {
  return inSortedForm(
      projects, id,
      [&](ChildGroups& groups) {
        const std::vector<std::size_t> listed = listedInBlocks(groups);
        // Results are in walk order, which has nothing to do with the order of the list.
        std::vector<Project> result;
        result.reserve(listed.size());
        for (std::size_t k = 0; k < listed.size(); ++k) {
          if (k + kAhead < listed.size()) {
            prefetch(projects[listed[k + kAhead]]);
          }
          result.push_back(projects[listed[k]]);
        }
        return result;
      },
      allChildrenByHashMap);
}

std::vector<ProjectTreeEntry> projectTreeBySortedHashes(std::span<const Project> projects,
                                                        std::string_view id) {
  return inSortedForm(
      projects, id, [&](ChildGroups& groups) { return treeEntries(groups, projects); },
      projectTreeByHashMap);
}

}  // namespace VornErpCore::internal
