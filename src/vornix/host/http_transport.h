// The HTTP transport of the host's sync client: sends one request and streams the response body
// to the caller piece by piece as it arrives, so a live sync stream that stays open for hours
// holds no more memory than one piece. makeCurlTransport() gives the implementation over libcurl
// (HTTP/2 where the server offers it over TLS, else HTTP/1.1; TLS verified against the system's
// CA store; gzip and deflate decoded; proxies from the environment: http_proxy, HTTPS_PROXY,
// no_proxy); tests give one of their own.
// A proxy that tunnels https sees none of the request's headers.
//
//   auto transport = vornix::makeCurlTransport();
//   vornix::HttpRequest request{.method = "POST", .url = "https://sync.example.com/sync/stream",
//                               .headers = {{"Authorization", "Token " + token, true}},
//                               .body = requestJson};
//   transport->stream(request, [&](const vornix::HttpResponseHead& head) { check(head); },
//                     [&](std::string_view piece) { lines.feed(piece); }, stop);
//
// Thread safety: a transport may be used from several threads at once; each call runs its own
// transfer on the calling thread. The callbacks run on that thread, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/version.h"

namespace vornix {

struct HttpHeader {
  std::string name;
  std::string value;
  bool secret = false;  // never printed (Authorization); the transport prints no header anyway
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty, or always for POST
};

struct HttpResponseHead {
  long status = 0;
  std::string contentType;  // empty when the response has none
};

// A failure to reach the service or a connection that broke (DNS, refused, reset, TLS, timeout,
// stalled): retryable. The message names the method and the URL (see redactUrl) and what failed,
// never a header's value; a server whose certificate fails the checks (unknown CA, another host
// name, expired) gives "the server's TLS certificate could not be verified (...)".
class HttpTransportError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends `request` and streams the (decompressed) body: onHead once the status and headers are
  // in, then onBody for each piece as it arrives, until the response ends (returns normally), the
  // connection fails (HttpTransportError), or `stop` is requested (returns promptly, within about
  // 100 ms, without error; also while connecting or waiting for data). A status of 4xx or 5xx is
  // no error: its body is delivered like any other. An exception thrown by onHead or onBody ends
  // the transfer and is rethrown. A request whose header holds a line break throws
  // std::invalid_argument.
  virtual void stream(const HttpRequest& request,
                      const std::function<void(const HttpResponseHead&)>& onHead,
                      const std::function<void(std::string_view)>& onBody,
                      std::stop_token stop) = 0;

  struct Response {
    long status = 0;
    std::string contentType;
    std::string body;
    bool stopped = false;  // `stop` ended the transfer first: the body may be partial
  };
  // The same, collecting the body; one longer than maxBody is refused with HttpTransportError.
  Response fetch(const HttpRequest& request, std::stop_token stop,
                 std::size_t maxBody = std::size_t{1} << 20);
};

struct CurlTransportOptions {
  std::chrono::milliseconds connectTimeout{10000};
  // A transfer that receives no byte for this long counts as broken (the sync service sends a
  // keepalive line about every 20 s).
  std::chrono::milliseconds stallTimeout{60000};
  std::optional<std::string> caBundle;  // a PEM file of CAs; default: the system's CA store
  std::string userAgent = "vornix/" VORNIX_VERSION_STRING;
};

// Keeps up to a few idle connections between calls for reuse. Throws HttpTransportError when
// libcurl cannot be initialised.
std::unique_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions options = {});

// `url` as errors and logs may show it: scheme, host, explicit port and path; no user name or
// password, no fragment, and of the query only its keys, with the value of client_id (which is
// no secret) and "***" for every other value. A URL that cannot be parsed gives "(malformed URL)".
std::string redactUrl(std::string_view url);

}  // namespace vornix
