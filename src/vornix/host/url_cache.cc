/*
 * Keeps URLs by key in a database table, each with an optional expiry. Instants are stored and
 * compared as fixed-width UTC text, so plain SQL text comparison decides what has expired.
 * cachedURL merely skips expired rows; they are deleted when cacheURL next stores something. Both
 * take the time from the injected clock, read before the database call. The constructor creates
 * the table unless the database is read-only, which is why reads there must check that it exists.
 */
#include "vornix/host/url_cache.h"

#include <chrono>
#include <stdexcept>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/internal/bind_text.h"

namespace vornix {
namespace {

// Fixed-width UTC text, so that comparing the texts compares the instants.
std::string instantText(const Date& date, std::string_view what) {
  // No text means a year that does not fit four digits, which would break the fixed width that the
  // comparisons rely on.
  std::optional<std::string> text = date.toRfc3339();
  if (!text) {
    throw std::invalid_argument("URL cache: " + std::string(what) +
                                " lies outside the years 0000-9999");
  }
  return *text;
}

bool hasTable(sqlite3* connection, const std::string& name) {
  SqliteStatement select(connection,
                         "SELECT 1 FROM \"sqlite_master\" WHERE \"type\" = 'table' AND "
                         "\"name\" = ?1");
  internal::bindText(select.get(), 1, name);
  return select.step();
}

}  // namespace

const TableDefinition& URLCache::table() {
  // Built once on first use and kept for the life of the program, so the reference stays valid.
  // The statements below also use an "id" column that is not listed here, and their ON CONFLICT
  // clause needs it to be unique.
  static const TableDefinition definition = makeTableDefinition(
      "vornix_url_cache", {{"url", ColumnType::text}, {"expires_at", ColumnType::text}},
      /*localOnly=*/true);
  return definition;
}

Date URLCache::systemClock() {
  return Date(std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now()));
}

URLCache::URLCache(std::shared_ptr<LocalDatabase> db, Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {
  if (!db_->readOnly()) {  // a read-only database without the table has no URL cached
    db_->write([](sqlite3* connection) { executeSql(connection, createTableSql(table())); });
  }
}

void URLCache::cacheURL(std::string_view key, std::string url, std::optional<Date> expiresAt) {
  // Both instants are turned into text before the write starts, so a date out of range throws
  // without touching the database.
  const std::string now = instantText(clock_(), "the current time");
  std::optional<std::string> expiry;
  if (expiresAt) {
    expiry = instantText(*expiresAt, "expiresAt");
  }
  const std::string name = quoteIdentifier(table().name);
  db_->write([&](sqlite3* connection) {
    // Purges expired rows of all keys, in the same write as the insert. An expiry equal to `now`
    // counts as expired, which matches the strict `>` in cachedURL; rows with a NULL expiry stay.
    SqliteStatement purge(connection, "DELETE FROM " + name +
                                          " WHERE \"expires_at\" IS NOT NULL AND "
                                          "\"expires_at\" <= ?1");
    internal::bindText(purge.get(), 1, now);
    purge.stepDone();
    // For a key already stored, both URL and expiry are replaced, so caching it again without an
    // expiry makes it permanent.
    SqliteStatement store(connection,
                          "INSERT INTO " + name +
                              " (\"id\", \"url\", \"expires_at\") VALUES (?1, ?2, ?3) "
                              "ON CONFLICT (\"id\") DO UPDATE SET \"url\" = excluded.\"url\", "
                              "\"expires_at\" = excluded.\"expires_at\"");
    internal::bindText(store.get(), 1, key);
    internal::bindText(store.get(), 2, url);
    // A parameter left unbound is NULL in SQLite, which here means that the URL does not expire.
    if (expiry) {
      internal::bindText(store.get(), 3, *expiry);
    }
    store.stepDone();
  });
}

std::optional<std::string> URLCache::cachedURL(std::string_view key) {
  const std::string now = instantText(clock_(), "the current time");
  std::optional<std::string> url;
  db_->read([&](sqlite3* connection) {
    // The constructor could not create the table in a read-only database, and the select below
    // would fail to prepare without it. Returning here leaves `url` empty, the same result as an
    // unknown key.
    if (db_->readOnly() && !hasTable(connection, table().name)) {
      return;
    }
    SqliteStatement select(connection, "SELECT \"url\" FROM " + quoteIdentifier(table().name) +
                                           " WHERE \"id\" = ?1 AND (\"expires_at\" IS NULL OR "
                                           "\"expires_at\" > ?2)");
    internal::bindText(select.get(), 1, key);
    internal::bindText(select.get(), 2, now);
    if (select.step()) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
      // Copied while the statement is alive, because SQLite's text pointer does not outlast it.
      url = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
    }
  });
  return url;
}

// Deleting a key that is not there matches no row and is no error.
void URLCache::removeCachedURL(std::string_view key) {
  db_->write([&](sqlite3* connection) {
    SqliteStatement remove(connection,
                           "DELETE FROM " + quoteIdentifier(table().name) + " WHERE \"id\" = ?1");
    internal::bindText(remove.get(), 1, key);
    remove.stepDone();
  });
}

}  // namespace vornix
