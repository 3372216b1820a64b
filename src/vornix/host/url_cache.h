// URLCaching over a table of the local database that never syncs: "vornix_url_cache", a plain
// SQLite table beside the records' tables (in either storage mode; the engine neither queues
// nor clears it), with the key as its id, the URL and the expiry as RFC 3339 UTC text.
//
//   vornix::URLCache cache(db);
//   cache.cacheURL("avatar/u1", signedUrl, vornix::Date(now + std::chrono::minutes(10)));
//   std::optional<std::string> url = cache.cachedURL("avatar/u1");   // absent once expired
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/contracts/data_access_contracts.h"
#include "vornix/host/local_database.h"
#include "vornix/platform/date.h"

namespace vornix {

class URLCache final : public URLCaching {
 public:
  using Clock = std::function<Date()>;

  // Creates the table when it is missing. `clock` gives the current time (the system clock by
  // default); a URL whose expiry is at or before it is expired.
  explicit URLCache(std::shared_ptr<LocalDatabase> db, Clock clock = systemClock);

  // Also forgets the URLs that have expired. Throws std::invalid_argument for an expiry outside
  // the years 0000-9999.
  void cacheURL(std::string_view key, std::string url, std::optional<Date> expiresAt) override;
  std::optional<std::string> cachedURL(std::string_view key) override;
  void removeCachedURL(std::string_view key) override;

  static const TableDefinition& table();  // "vornix_url_cache": url, expires_at
  static Date systemClock();

 private:
  std::shared_ptr<LocalDatabase> db_;
  Clock clock_;
};

}  // namespace vornix
