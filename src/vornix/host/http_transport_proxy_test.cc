// The transport takes its proxy from the environment (http_proxy, HTTPS_PROXY, no_proxy), as
// libcurl reads them for each transfer. A recording proxy on 127.0.0.1 shows where each request
// went.
//
// Changing the environment is safe here because this binary is its own process and each change
// happens between transfers: the servers' threads only accept, read and write sockets (no
// getenv), every transfer runs on the test's thread and has ended when stream() returns, and the
// only host libcurl resolves is an IP literal (the proxy's or the origin's), so no resolver
// thread outlives a call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"
#include "vornix/host/http_transport.h"

namespace vornix {
namespace {

using testing::TestConnection;
using testing::TestHttpServer;
using testing::TestRequest;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kSecret = "s3cr3t-t0ken";

// Sets the proxy variables for one case and puts back what the process had.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  // Every name libcurl reads for http and https, so a proxy set where the tests run is no part
  // of any case.
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",   "no_proxy",
                                           "NO_PROXY"};
  std::vector<std::optional<std::string>> saved_;
};

HttpRequest withSecret(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + std::string(kSecret), true}};
  return request;
}

void answer(const char* body, TestConnection& out) {
  out.sendHead(200, "text/plain", {}, std::char_traits<char>::length(body));
  out.send(body);
}

TEST(CurlTransportProxy, PlainHttpGoesThroughHttpProxyUnlessNoProxyNamesTheHost) {
  TestHttpServer origin;
  origin.route("/items", [](const TestRequest&, TestConnection& out) { answer("origin", out); });
  const std::string originUrl = origin.url("/items");
  // A name that resolves nowhere: only a proxy can answer for it.
  const std::string elsewhereUrl = "http://sync.example.invalid/items";

  const struct {
    const char* name;
    std::string url;
    const char* noProxy;  // nullptr: unset
    bool viaProxy;
  } kCases[] = {
      {"a host no_proxy does not name", elsewhereUrl, nullptr, true},
      {"127.0.0.1, no_proxy names another host", originUrl, "other.example", true},
      {"127.0.0.1, no_proxy names it", originUrl, "127.0.0.1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHttpServer proxy;
    proxy.route(c.url, [](const TestRequest&, TestConnection& out) { answer("proxy", out); });
    const std::size_t originBefore = origin.requests().size();
    ProxyEnvironment environment;
    environment.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    if (c.noProxy != nullptr) environment.set("no_proxy", c.noProxy);

    auto transport = makeCurlTransport();
    HttpRequest request = withSecret(c.url);
    request.headers.push_back({"Accept", "text/plain", false});
    const HttpTransport::Response response = transport->fetch(request, {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.viaProxy ? "proxy" : "origin");

    const std::vector<TestRequest> proxied = proxy.requests();
    if (!c.viaProxy) {
      EXPECT_THAT(proxied, IsEmpty());
      EXPECT_EQ(origin.requests().size(), originBefore + 1);
      continue;
    }
    EXPECT_EQ(origin.requests().size(), originBefore);
    ASSERT_EQ(proxied.size(), 1U);
    // The absolute form, with the app's headers as they are.
    EXPECT_EQ(proxied[0].method, "GET");
    EXPECT_EQ(proxied[0].target, c.url);
    EXPECT_EQ(proxied[0].header("Authorization"), "Bearer " + std::string(kSecret));
    EXPECT_EQ(proxied[0].header("Accept"), "text/plain");
    EXPECT_EQ(proxied[0].header("Host"), c.url.substr(7, c.url.find('/', 7) - 7));
  }
}

TEST(CurlTransportProxy, HttpsTunnelsThroughHttpsProxyWithoutShowingItTheAppsHeaders) {
  TestHttpServer proxy;
  // The proxy declines the tunnel: what matters is what it was asked.
  proxy.route("sync.example.invalid:443", [](const TestRequest&, TestConnection& out) {
    out.sendHead(403, "text/plain", {}, 0);
  });
  ProxyEnvironment environment;
  environment.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));

  auto transport = makeCurlTransport();
  const HttpRequest request = withSecret("https://sync.example.invalid/items");
  EXPECT_THROW(transport->fetch(request, {}), HttpTransportError);

  const std::vector<TestRequest> proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 1U);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  EXPECT_EQ(proxied[0].target, "sync.example.invalid:443");
  // The token is for the service at the tunnel's end, never for the proxy.
  EXPECT_EQ(proxied[0].header("Authorization"), "");
}

}  // namespace
}  // namespace vornix
