// The contracts through which feature modules read and observe sets of table rows and cache
// URLs. The host implements them; this library implements and calls none. A value type or a
// reference type may implement any of them.
//
// The row contracts are templates over the row type `Value`, which must be hashable (with value
// equality) and identifiable: every record type qualifies, so a reader of projects is a
// `TableRowSetReading<VornErpCore::Project>`.
//
//   class ProjectReader : public vornix::TableRowSetReading<VornErpCore::Project> { ... };
//   std::unordered_set<VornErpCore::Project> projects =
//       vornix::syncWait(reader.readRows(vornix::ReadMode::localOnly));
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vornix/contracts/read_mode.h"
#include "vornix/platform/async/publisher.h"
#include "vornix/platform/async/task.h"
#include "vornix/platform/date.h"

namespace vornix {

// A row type the row contracts accept: `std::hash<V>` and `==` (which agree), and an `id()`
// giving the row's identity as text.
template <class V>
concept HashableIdentifiable = std::equality_comparable<V> && requires(const V& value) {
  { std::hash<V>{}(value) } -> std::convertible_to<std::size_t>;
  { value.id() } -> std::convertible_to<std::string_view>;
};

// Reads the current set of rows of one query (a table, or the rows of it a module cares about).
template <HashableIdentifiable Value>
class TableRowSetReading {
 public:
  using ValueType = Value;

  virtual ~TableRowSetReading() = default;

  // The rows as `mode` allows: from the local database, or after asking the backend.
  virtual Task<std::unordered_set<Value>> readRows(ReadMode mode) = 0;

 protected:
  TableRowSetReading() = default;
  TableRowSetReading(const TableRowSetReading&) = default;
  TableRowSetReading& operator=(const TableRowSetReading&) = default;
};

// Observes the set of rows of one query as the local database changes.
template <HashableIdentifiable Value>
class TableRowSetObserving {
 public:
  using ValueType = Value;
  // A failed stream carries the exception the query or the decoding of a row ended with.
  using RowSetPublisher = AnyPublisher<std::unordered_set<Value>, std::exception_ptr>;

  virtual ~TableRowSetObserving() = default;

  // A stream that gives the whole set on subscription and again after every change to it.
  virtual RowSetPublisher rowSets() const = 0;

 protected:
  TableRowSetObserving() = default;
  TableRowSetObserving(const TableRowSetObserving&) = default;
  TableRowSetObserving& operator=(const TableRowSetObserving&) = default;
};

// Keeps URLs that are expensive to get (signed download links, resolved redirects) under a key,
// until they expire.
class URLCaching {
 public:
  virtual ~URLCaching() = default;

  // Stores `url` under `key`, replacing what was there; absent `expiresAt` keeps it until removed.
  virtual void cacheURL(std::string_view key, std::string url, std::optional<Date> expiresAt) = 0;
  // The URL stored under `key`, or absent when there is none or it has expired.
  virtual std::optional<std::string> cachedURL(std::string_view key) = 0;
  // Forgets the URL stored under `key`, if any.
  virtual void removeCachedURL(std::string_view key) = 0;

 protected:
  URLCaching() = default;
  URLCaching(const URLCaching&) = default;
  URLCaching& operator=(const URLCaching&) = default;
};

}  // namespace vornix
