// PLACEHOLDER until the libcurl transport lands: the interface the sync client uses.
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

namespace vornix {

struct HttpHeader {
  std::string name;
  std::string value;
  bool secret = false;
};
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};
struct HttpResponseHead {
  long status = 0;
  std::string contentType;
};
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual void stream(const HttpRequest& request,
                      const std::function<void(const HttpResponseHead&)>& onHead,
                      const std::function<void(std::string_view)>& onBody,
                      std::stop_token stop) = 0;
  struct Response {
    long status = 0;
    std::string contentType;
    std::string body;
  };
  Response fetch(const HttpRequest& request, std::stop_token stop, std::size_t maxBody = 1 << 20);
};
struct CurlTransportOptions {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds stallTimeout{60000};
  std::optional<std::string> caBundle;
  std::string userAgent = "vornix";
};
std::unique_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions options = {});

}  // namespace vornix
