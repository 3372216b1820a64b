// Conditions on the attributes of one record type, built from its typed coding keys: every
// generated record nests `struct Keys`, one `TypedKey` per coding key, which knows its attribute's
// value type, so comparing a key with a value of another type does not compile.
//
//   using Keys = VornErpCore::Project::Keys;
//   auto children = Keys::parentId == "p1" && Keys::name != "Archive";
//   auto named = Keys::name.startsWith("Gar") || Keys::name.in({"Shed", "Pond"});
//   auto roots = Keys::parentId.isNull();                 // also: Keys::parentId == std::nullopt
//   // Keys::name == 3;                                   // does not compile: name is text
//
// Conditions are read by vornix/records/core/query.h and run by readAll/findFirst/count in
// vornix/sync/record_rows.h. What each comparison means for absent attributes:
// - `==` and `!=` compare as std::optional does: an absent attribute equals no value and differs
//   from every value (`!=` matches it), `== std::nullopt` matches only absent ones;
// - `<`, `<=`, `>`, `>=`, `in` and `startsWith` never match an absent attribute.
// Texts compare byte by byte (UTF-8, no canonical equivalence, case-sensitive); `startsWith`
// takes its prefix literally (`%`, `_` and `*` are ordinary characters). Booleans order false
// before true; dates compare as the text this library stores (see query.h).
//
// Thread safety: Condition and TypedKey are immutable values; copies share their tree, and may be
// used from any threads at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vornix/platform/date.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/query_value.h"

namespace vornix {

enum class Comparison : std::uint8_t {
  equal,
  notEqual,
  less,
  lessOrEqual,
  greater,
  greaterOrEqual,
  isNull,
  isNotNull,
  in,
  startsWith,
};

namespace internal {

// One node of a condition tree: a comparison of one key, or all / any of its children.
struct ConditionNode {
  enum class Kind : std::uint8_t { comparison, allOf, anyOf };
  Kind kind = Kind::comparison;
  CodingKeyRef key{};
  Comparison comparison = Comparison::equal;
  std::vector<QueryValue> values;  // none for isNull/isNotNull, one for the others but `in`
  std::vector<std::shared_ptr<const ConditionNode>> children;
};
using ConditionPtr = std::shared_ptr<const ConditionNode>;

// A comparison node, checked: throws std::invalid_argument naming the record type and the key
// when a value does not fit the key's value type, a real is NaN, a date has no stored form, or
// the comparison takes another number of values.
ConditionPtr makeComparison(CodingKeyRef key, Comparison comparison,
                            std::vector<QueryValue> values);
// `a` and `b` under one allOf / anyOf node; nested nodes of the same kind are flattened.
ConditionPtr combine(ConditionNode::Kind kind, ConditionPtr a, ConditionPtr b);

}  // namespace internal

// A condition on the attributes of the record type whose coding keys are E.
template <CodingKeyEnumeration E>
class Condition {
 public:
  // A comparison with values checked when the program runs, for a key chosen at run time:
  //   `auto sameModule = Condition<Keys>::compare(key, Comparison::equal, {value});`
  // Throws std::invalid_argument naming the record type and the key when a value does not fit.
  static Condition compare(E key, Comparison comparison, std::vector<QueryValue> values = {}) {
    return Condition(internal::makeComparison(keyRef(key), comparison, std::move(values)));
  }

  friend Condition operator&&(const Condition& a, const Condition& b) {
    return Condition(internal::combine(internal::ConditionNode::Kind::allOf, a.node_, b.node_));
  }
  friend Condition operator||(const Condition& a, const Condition& b) {
    return Condition(internal::combine(internal::ConditionNode::Kind::anyOf, a.node_, b.node_));
  }

  const internal::ConditionPtr& node() const noexcept { return node_; }

 private:
  explicit Condition(internal::ConditionPtr node) : node_(std::move(node)) {}
  internal::ConditionPtr node_;
};

// One key of an ordering, ascending or descending.
template <CodingKeyEnumeration E>
struct Ordering {
  E key;
  bool descending = false;
};

namespace internal {

template <class V>
concept IntegerValue = std::signed_integral<V> && !std::same_as<V, bool> &&
                       !std::same_as<V, char> && !std::same_as<V, wchar_t>;

}  // namespace internal

// The C++ values a key of value type T compares with: texts for text, signed integers for
// integers, integers and floating point for reals, exactly bool for booleans, Date for dates.
template <class V, class T>
concept QueryValueFor = (std::same_as<T, std::string> &&
                         std::convertible_to<const V&, std::string_view> &&
                         !std::is_arithmetic_v<V>) ||
                        (std::same_as<T, std::int64_t> && internal::IntegerValue<V>) ||
                        (std::same_as<T, double> &&
                         (internal::IntegerValue<V> || std::floating_point<V>)) ||
                        (std::same_as<T, bool> && std::same_as<V, bool>) ||
                        (std::same_as<T, Date> && std::same_as<V, Date>);

// A container (std::vector, std::array, ...) of values for a key of value type T.
namespace internal {
template <class Range>
using ElementOf = std::iter_value_t<decltype(std::begin(std::declval<const Range&>()))>;
}  // namespace internal

template <class Range, class T>
concept QueryValuesFor = QueryValueFor<internal::ElementOf<Range>, T>;

// A coding key of E whose attribute holds a T. Converts to E, so it serves wherever a coding key
// does (keyRef, rawValue, readWhere, ...).
template <CodingKeyEnumeration E, class T>
struct TypedKey {
  using Value = T;
  E codingKey;

  constexpr operator E() const noexcept { return codingKey; }  // NOLINT: implicit

  Condition<E> isNull() const { return Condition<E>::compare(codingKey, Comparison::isNull); }
  Condition<E> isNotNull() const { return Condition<E>::compare(codingKey, Comparison::isNotNull); }

  // The attribute is one of `values`; an empty list matches no row.
  Condition<E> in(std::initializer_list<T> values) const { return inRange(values); }
  template <QueryValueFor<T> V>
  Condition<E> in(std::initializer_list<V> values) const {
    return inRange(values);
  }
  template <QueryValuesFor<T> Range>
  Condition<E> in(const Range& values) const {
    return inRange(values);
  }

  // The text starts with `prefix`, taken literally.
  Condition<E> startsWith(std::string_view prefix) const requires std::same_as<T, std::string> {
    return Condition<E>::compare(codingKey, Comparison::startsWith, {QueryValue(prefix)});
  }

  Ordering<E> ascending() const noexcept { return {codingKey, false}; }
  Ordering<E> descending() const noexcept { return {codingKey, true}; }

  template <QueryValueFor<T> V>
  friend Condition<E> operator==(TypedKey key, const V& value) {
    return key.compareWith(Comparison::equal, value);
  }
  template <QueryValueFor<T> V>
  friend Condition<E> operator!=(TypedKey key, const V& value) {
    return key.compareWith(Comparison::notEqual, value);
  }
  template <QueryValueFor<T> V>
  friend Condition<E> operator<(TypedKey key, const V& value) {
    return key.compareWith(Comparison::less, value);
  }
  template <QueryValueFor<T> V>
  friend Condition<E> operator<=(TypedKey key, const V& value) {
    return key.compareWith(Comparison::lessOrEqual, value);
  }
  template <QueryValueFor<T> V>
  friend Condition<E> operator>(TypedKey key, const V& value) {
    return key.compareWith(Comparison::greater, value);
  }
  template <QueryValueFor<T> V>
  friend Condition<E> operator>=(TypedKey key, const V& value) {
    return key.compareWith(Comparison::greaterOrEqual, value);
  }
  friend Condition<E> operator==(TypedKey key, std::nullopt_t) { return key.isNull(); }
  friend Condition<E> operator!=(TypedKey key, std::nullopt_t) { return key.isNotNull(); }

 private:
  template <class V>
  static QueryValue valueOf(const V& value) {
    if constexpr (std::same_as<T, std::string>) {
      return QueryValue(std::string_view(value));
    } else {
      return QueryValue(value);
    }
  }
  template <class V>
  Condition<E> compareWith(Comparison comparison, const V& value) const {
    return Condition<E>::compare(codingKey, comparison, {valueOf(value)});
  }
  template <class Range>
  Condition<E> inRange(const Range& values) const {
    std::vector<QueryValue> bound;
    for (const auto& value : values) {
      bound.push_back(valueOf(value));
    }
    return Condition<E>::compare(codingKey, Comparison::in, std::move(bound));
  }
};

}  // namespace vornix
