// How the sync client talks to the engine's sync service: the parameters its sync rules see,
// the wire format, how long it waits before trying again, where its log lines go and which HTTP
// transport carries it.
//
//   vornix::SyncOptions options;
//   options.parameters = {{"organization_id", "org-1"}};
//   options.logger = [](vornix::SyncLogLevel level, std::string_view line) { log(level, line); };
//   sync.connect(connector, options);
//
// A plain value; its functions are called from the sync client's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/json/object.hpp>

namespace vornix {

class HttpTransport;

enum class SyncLogLevel { debug, info, warning };

enum class SyncWireFormat {
  preferBson,  // asks for BSON and takes NDJSON when the service offers only that
  ndjson,
};

struct SyncOptions {
  // The client parameters that the service's sync rules see.
  boost::json::object parameters;
  SyncWireFormat wireFormat = SyncWireFormat::preferBson;
  // The first wait after a failure; it doubles with each failure in a row up to maxRetryDelay,
  // less a random part of up to a half so that many devices do not come back at once.
  std::chrono::milliseconds retryDelay{1000};
  std::chrono::milliseconds maxRetryDelay{30000};
  // Credentials that expire within this time are fetched again before a connection.
  std::chrono::seconds credentialsMargin{30};
  // The longest line (or BSON document) the stream may carry.
  std::size_t maxLineBytes = std::size_t{64} << 20;
  // The engine's log lines and the client's own (failures it retries after), on the client's
  // threads. Empty: none are kept. Lines never hold a token.
  std::function<void(SyncLogLevel, std::string_view)> logger;
  // The transport; empty: libcurl's, with the system's CA store and proxies from the
  // environment.
  std::shared_ptr<HttpTransport> transport;
};

}  // namespace vornix
