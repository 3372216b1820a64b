// A typed query over one record type's table: a condition on its attributes (condition.h), an
// order by one or more keys, a limit and an offset. Run it with readAll / findFirst / count, on a
// connection (vornix/sync/record_rows.h) or a LocalDatabase (vornix/host/record_queries.h), or
// observe it with TableRows (vornix/host/table_rows.h).
//
//   using VornErpCore::Project;
//   const auto page = vornix::Query<Project>()
//                         .where(Project::Keys::parentId == "p1" && Project::Keys::name != "Old")
//                         .orderBy(Project::Keys::name, Project::Keys::id.descending())
//                         .limit(20)
//                         .offset(40);
//   std::vector<Project> projects = vornix::readAll(db, page);
//
// Every value is bound as a parameter; no text of a query becomes SQL. A query gives the same
// rows in both storage modes: in the engine's mode a synced table is compared and ordered on the
// JSON values the engine keeps (the types the backend sent), in a plain table on its columns.
// Booleans are compared as 0/1 whichever of the forms 0/1, "0"/"1" or JSON false/true a row holds.
//
// Ordering: the keys in the order given, each ascending unless `.descending()`; absent
// attributes come first ascending and last descending; rows that tie on every key follow in
// ascending id order, so a page never depends on how the table is stored. Without orderBy the
// rows come in ascending id order too.
//
// Dates: rows hold dates as text. A query compares them as text with the date's stored form, RFC
// 3339 in UTC with six fraction digits ("2024-05-01T10:34:56.500000Z"), which is what this
// library writes and orders as time does. A row whose text has another form (a backend's
// "2024-05-01 12:34:56+02", no fraction, another zone) is compared by its text as it stands: it
// may miss an `==` on the same instant and sort by text, not by time. Decoding such a row still
// gives the right instant.
//
// Thread safety: Query is an immutable value; each call gives a new query, and one query may be
// run from any threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "vornix/records/core/condition.h"

namespace vornix {

namespace internal {

struct QueryOrdering {
  CodingKeyRef key;
  bool descending = false;
};

// A query without its record type, as the SQL side reads it.
struct QueryTerms {
  ConditionPtr condition;  // null: every row
  std::vector<QueryOrdering> orderings;
  std::optional<std::size_t> limit;
  std::size_t offset = 0;
  // The rows in any order, for a reader that keeps them as a set: no ORDER BY unless a limit or
  // an offset needs one.
  bool anyOrder = false;
};

}  // namespace internal

template <class Record>
class Query {
 public:
  using Keys = typename Record::CodingKeys;

  // Every row of the table, in id order.
  Query() = default;
  explicit Query(const Condition<Keys>& condition) { terms_.condition = condition.node(); }

  // The rows that match `condition` too (and with any condition given before).
  Query where(const Condition<Keys>& condition) const {
    Query query = *this;
    query.terms_.condition = terms_.condition
                                 ? internal::combine(internal::ConditionNode::Kind::allOf,
                                                     terms_.condition, condition.node())
                                 : condition.node();
    return query;
  }

  // Orders by these keys (a TypedKey ascending, or key.ascending() / key.descending()), after
  // those of an earlier orderBy.
  template <class... Orders>
  requires(sizeof...(Orders) > 0) Query orderBy(const Orders&... orders)
  const {
    Query query = *this;
    (query.terms_.orderings.push_back(orderingOf(orders)), ...);
    return query;
  }

  // At most `count` rows.
  Query limit(std::size_t count) const {
    Query query = *this;
    query.terms_.limit = count;
    return query;
  }
  // Leaves out the first `count` rows of the order.
  Query offset(std::size_t count) const {
    Query query = *this;
    query.terms_.offset = count;
    return query;
  }

  const internal::QueryTerms& terms() const noexcept { return terms_; }

 private:
  static internal::QueryOrdering orderingOf(const Ordering<Keys>& ordering) {
    return {keyRef(ordering.key), ordering.descending};
  }
  template <class T>
  static internal::QueryOrdering orderingOf(const TypedKey<Keys, T>& key) {
    return {keyRef(key.codingKey), false};
  }

  internal::QueryTerms terms_;
};

}  // namespace vornix
