/*
 * Writes the SELECT and count statements of a typed query and binds their values. A QueryWriter
 * gathers the SQL text and the parameter list side by side, and the two statement functions call
 * it in clause order: head, WHERE, ORDER BY, LIMIT. Placeholders are plain question marks numbered
 * by position, so each value must be added to the list in the same order as its mark enters the
 * text. bindQueryParameters later relies on exactly that order.
 */
#include "vornix/sync/internal/query_sql.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/internal/bind_text.h"

namespace vornix::internal {
namespace {

// Holds the source by reference, so the source must outlive the writer. take() moves the text and
// the values out, which makes it the last call.
class QueryWriter {
 public:
  explicit QueryWriter(const QuerySource& source) : source_(source) {}

  // The value of `key` in a row: its column, or its member of the engine's JSON. A boolean is
  // read as 1, 0 or NULL from every form a row may hold it in (0/1, 1.0, "0"/"1", "true"/"false",
  // JSON true/false), so both storage modes compare and order it alike.
  void appendValueOf(CodingKeyRef key) {
    if (key.valueType() != ValueType::boolean) {
      appendStored(key);
      return;
    }
    // The stored value is written twice, so over the engine's JSON its path is also bound twice.
    // Comparing such a boolean key with true binds path, path, 1. With no ELSE, a value in neither
    // list becomes NULL and counts as null in conditions and ordering.
    sql_ += "(CASE WHEN ";
    appendStored(key);
    sql_ += " IN (1, '1', 'true') THEN 1 WHEN ";
    appendStored(key);
    sql_ += " IN (0, '0', 'false') THEN 0 END)";
  }

  // Walks the condition tree depth first. Each group and each comparison brings its own
  // parentheses, so an OR nested in an AND keeps its meaning without regard to SQL precedence.
  void appendCondition(const ConditionNode& node) {
    if (node.kind != ConditionNode::Kind::comparison) {
      const char* joint = node.kind == ConditionNode::Kind::allOf ? " AND " : " OR ";
      sql_ += '(';
      for (std::size_t index = 0; index < node.children.size(); ++index) {
        if (index > 0) {
          sql_ += joint;
        }
        appendCondition(*node.children[index]);
      }
      sql_ += ')';
      return;
    }
    appendComparison(node);
  }

  void appendOrder(const QueryTerms& query) {
    // The sort can be dropped only when all rows are returned. With a limit or offset the order
    // decides which rows are chosen, so it is written even if the query accepts any order.
    if (query.anyOrder && !query.limit && query.offset == 0) {
      return;
    }
    sql_ += " ORDER BY ";
    // Each term ends in a comma because the id term always follows: one descending ordering on
    // score gives ORDER BY "score" DESC, "id" ASC.
    for (const QueryOrdering& ordering : query.orderings) {
      appendValueOf(ordering.key);
      sql_ += ordering.descending ? " DESC, " : " ASC, ";
    }
    sql_ += "\"id\" ASC";  // ties, and no order at all, in id order in both modes
  }

  void appendLimit(const QueryTerms& query) {
    if (!query.limit && query.offset == 0) {
      return;
    }
    // A negative limit is SQLite's "no limit", which OFFSET needs.
    sql_ += " LIMIT ? OFFSET ?";
    // Both values are bound even if only one was given: a limit of 10 alone binds 10 and 0, an
    // offset of 20 alone binds -1 and 20.
    parameters_.emplace_back(query.limit ? clamped(*query.limit) : std::int64_t{-1});
    parameters_.emplace_back(clamped(query.offset));
  }

  void append(std::string_view text) { sql_ += text; }

  QueryStatement take() { return {std::move(sql_), std::move(parameters_)}; }

 private:
  // A count above the int64 maximum would turn negative in the cast, and SQLite would read a
  // negative limit as no limit. Such a count becomes the maximum instead.
  static std::int64_t clamped(std::size_t count) {
    constexpr auto kMost = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count < kMost ? count : kMost);
  }

  // The id is a real column in both storage modes, so it is never looked up in the JSON.
  void appendStored(CodingKeyRef key) {
    if (key.text() == "id" || source_.engineStorage.empty()) {
      sql_ += quoteIdentifier(key.text());
      return;
    }
    sql_ += "json_extract(\"data\", ?)";
    parameters_.emplace_back(quotedJsonPath(key.text()));
  }

  // The quotes make the key one member name: a key a.b gives $."a.b", where the unquoted path
  // would look for b inside a.
  static std::string quotedJsonPath(std::string_view key) {
    std::string path = "$.\"";
    path += key;
    path += '"';
    return path;
  }

  void appendComparison(const ConditionNode& node) {
    // Indexed by the numeric value of Comparison, so the entries must stay in the order of its
    // first six enumerators. IS NOT, unlike <>, also holds for a row whose value is NULL when the
    // bound value is not.
    static constexpr const char* kOperators[] = {" = ?",  " IS NOT ?", " < ?",
                                                 " <= ?", " > ?",      " >= ?"};
    switch (node.comparison) {
      case Comparison::isNull:
      case Comparison::isNotNull:
        sql_ += '(';
        appendValueOf(node.key);
        sql_ += node.comparison == Comparison::isNull ? " IS NULL)" : " IS NOT NULL)";
        return;
      case Comparison::in:
        if (node.values.empty()) {
          sql_ += "(0)";  // in no value: no row
          return;
        }
        sql_ += '(';
        appendValueOf(node.key);
        sql_ += " IN (";
        // Three values give ?, ?, ? and three parameters, added after any path that appendValueOf
        // has bound.
        for (std::size_t index = 0; index < node.values.size(); ++index) {
          sql_ += index > 0 ? ", ?" : "?";
          parameters_.push_back(node.values[index]);
        }
        sql_ += "))";
        return;
      case Comparison::startsWith:
        // instr is exact and takes no pattern characters, where LIKE and GLOB would need
        // escaping and LIKE ignores ASCII case. The texts start alike iff the first match is at 1.
        sql_ += "(instr(";
        appendValueOf(node.key);
        sql_ += ", ?) = 1)";
        parameters_.push_back(node.values.front());
        return;
      default:
        sql_ += '(';
        appendValueOf(node.key);
        sql_ += kOperators[static_cast<std::size_t>(node.comparison)];
        sql_ += ')';
        parameters_.push_back(node.values.front());
        return;
    }
  }

  const QuerySource& source_;
  std::string sql_;
  std::vector<QueryValue> parameters_;
};

void appendWhere(QueryWriter& writer, const QueryTerms& query) {
  if (query.condition) {
    writer.append(" WHERE ");
    writer.appendCondition(*query.condition);
  }
}

// In the engine's storage the columns exist only inside the JSON, so the whole data text is
// selected for the caller to decode.
std::string selectHead(const QuerySource& source) {
  return source.engineStorage.empty()
             ? selectAllSql(source.table)  // "id" first
             : "SELECT \"id\", \"data\" FROM " + quoteIdentifier(source.engineStorage);
}

}  // namespace

QueryStatement selectQuerySql(const QuerySource& source, const QueryTerms& query) {
  QueryWriter writer(source);
  writer.append(selectHead(source));
  appendWhere(writer, query);
  writer.appendOrder(query);
  writer.appendLimit(query);
  return writer.take();
}

QueryStatement countQuerySql(const QuerySource& source, const QueryTerms& query) {
  const std::string from =
      quoteIdentifier(source.engineStorage.empty() ? source.table.name : source.engineStorage);
  QueryWriter writer(source);
  // Without limit and offset, rows are counted directly and no order is written, since it cannot
  // change the count.
  if (!query.limit && query.offset == 0) {
    writer.append("SELECT count(*) FROM " + from);
    appendWhere(writer, query);
    return writer.take();
  }
  // count(*) gives a single row, so a LIMIT beside it would cut that row and not the rows counted.
  // The subquery applies it first: 50 matching rows with limit 10 and offset 45 count as 5.
  writer.append("SELECT count(*) FROM (SELECT 1 FROM " + from);
  appendWhere(writer, query);
  writer.appendOrder(query);
  writer.appendLimit(query);
  writer.append(")");
  return writer.take();
}

void bindQueryParameters(sqlite3_stmt* statement, const std::vector<QueryValue>& parameters) {
  // SQLite numbers parameters from 1, hence the increment before each bind.
  int index = 0;
  for (const QueryValue& parameter : parameters) {
    ++index;
    std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, NullValue>) {
            sqlite3_bind_null(statement, index);
          } else if constexpr (std::is_same_v<V, std::string>) {
            bindText(statement, index, value);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            sqlite3_bind_int64(statement, index, value);
          } else if constexpr (std::is_same_v<V, double>) {
            sqlite3_bind_double(statement, index, value);
          } else if constexpr (std::is_same_v<V, bool>) {
            sqlite3_bind_int(statement, index, value ? 1 : 0);
          } else {
            // Conditions refuse dates without a stored form, so this one has one.
            char text[Date::kRfc3339Size];
            // The buffer lives only in this branch, which is enough because bindText has SQLite
            // copy the text.
            value.writeRfc3339(text);
            bindText(statement, index, std::string_view(text, Date::kRfc3339Size));
          }
        },
        parameter.value());
  }
}

}  // namespace vornix::internal
