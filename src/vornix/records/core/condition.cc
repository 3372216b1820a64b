/*
 * Builds the immutable trees behind Condition: checked comparison leaves, joined by allOf and
 * anyOf nodes. Every comparison goes through makeComparison, which turns null tests into their own
 * kinds, then checks the number of values, then each value against the key's type. A comparison
 * that fails throws std::invalid_argument before a node exists, so combine only joins leaves that
 * have passed.
 */
#include "vornix/records/core/condition.h"

#include <cmath>
#include <stdexcept>

namespace vornix {

std::string_view kindName(const QueryValue& value) noexcept {
  // Indexed by the variant's index, so the order must follow the alternatives of
  // QueryValue::Value.
  static constexpr std::string_view kNames[] = {"NULL",   "text",      "an integer",
                                                "a real", "a boolean", "a date"};
  return kNames[value.value().index()];
}

namespace internal {
namespace {

// NULL fits no type, so a NULL inside `in` or after `<` is refused.
bool fitsKey(const QueryValue::Value& value, ValueType type) {
  switch (type) {
    case ValueType::text: return std::holds_alternative<std::string>(value);
    case ValueType::boolean: return std::holds_alternative<bool>(value);
    case ValueType::integer: return std::holds_alternative<std::int64_t>(value);
    case ValueType::real:
      // Integers widen to a real key, but a real never fits an integer key.
      return std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value);
    case ValueType::date: return std::holds_alternative<Date>(value);
  }
  return false;
}

std::string_view comparisonName(Comparison comparison) {
  switch (comparison) {
    case Comparison::equal: return "==";
    case Comparison::notEqual: return "!=";
    case Comparison::less: return "<";
    case Comparison::lessOrEqual: return "<=";
    case Comparison::greater: return ">";
    case Comparison::greaterOrEqual: return ">=";
    case Comparison::isNull: return "is null";
    case Comparison::isNotNull: return "is not null";
    case Comparison::in: return "in";
    case Comparison::startsWith: return "starts with";
  }
  return "?";
}

[[noreturn]] void refuse(CodingKeyRef key, const std::string& why) {
  throw std::invalid_argument(std::string(key.recordType()) + ", key \"" + std::string(key.text()) +
                              "\": " + why);
}

std::size_t expectedValueCount(Comparison comparison) {
  switch (comparison) {
    case Comparison::isNull:
    case Comparison::isNotNull: return 0;
    default: return 1;
  }
}

}  // namespace

ConditionPtr makeComparison(CodingKeyRef key, Comparison comparison,
                            std::vector<QueryValue> values) {
  // == NULL and != NULL are the null tests, which read the same in SQL.
  if ((comparison == Comparison::equal || comparison == Comparison::notEqual) &&
      values.size() == 1 && values.front().isNull()) {
    // Dropping the NULL leaves no values, the count that the null tests require below.
    comparison = comparison == Comparison::equal ? Comparison::isNull : Comparison::isNotNull;
    values.clear();
  }
  // `in` takes any number of values, none included.
  if (comparison != Comparison::in && values.size() != expectedValueCount(comparison)) {
    refuse(key, std::string(comparisonName(comparison)) + " takes " +
                    std::to_string(expectedValueCount(comparison)) + " value(s), not " +
                    std::to_string(values.size()));
  }
  // TypedKey rules this out at compile time, but Condition::compare does not. Without this check
  // an integer prefix on an integer key would pass fitsKey.
  if (comparison == Comparison::startsWith && key.valueType() != ValueType::text) {
    refuse(key,
           "starts with needs text; the key holds " + std::string(valueTypeName(key.valueType())));
  }
  for (const QueryValue& value : values) {
    if (!fitsKey(value.value(), key.valueType())) {
      refuse(key, "it holds " + std::string(valueTypeName(key.valueType())) +
                      ", which cannot compare with " + std::string(kindName(value)));
    }
    if (const auto* real = std::get_if<double>(&value.value()); real && std::isnan(*real)) {
      refuse(key, "NaN equals and orders with nothing");
    }
    if (const auto* date = std::get_if<Date>(&value.value()); date && !date->toRfc3339()) {
      refuse(key, "the date is outside the years 0000-9999 that rows store");
    }
  }
  auto node = std::make_shared<ConditionNode>();
  node->kind = ConditionNode::Kind::comparison;
  node->key = key;
  node->comparison = comparison;
  node->values = std::move(values);
  return node;
}

// Neither pointer may be null. Joining allOf(x, y) with z gives allOf(x, y, z), while an anyOf
// joined by allOf stays a single child, which keeps the grouping.
ConditionPtr combine(ConditionNode::Kind kind, ConditionPtr a, ConditionPtr b) {
  auto node = std::make_shared<ConditionNode>();
  node->kind = kind;
  for (ConditionPtr* part : {&a, &b}) {
    if ((*part)->kind == kind) {
      // The children are copied, not moved, because other conditions may share this node. Only the
      // pointers are copied, and a's stay before b's.
      node->children.insert(node->children.end(), (*part)->children.begin(),
                            (*part)->children.end());
    } else {
      node->children.push_back(std::move(*part));
    }
  }
  return node;
}

}  // namespace internal
}  // namespace vornix
