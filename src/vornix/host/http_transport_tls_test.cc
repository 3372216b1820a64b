// The transport over real TLS connections on 127.0.0.1: a Python server
// (tests/support/tls_test_server.py) presents certificates that openssl makes for this run, one
// server per certificate, and one more offers HTTP/2 by ALPN. Its record of each request says
// which protocol the transport spoke.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_test_server.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/internal/stream_frames.h"

namespace vornix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestCertificates;
using testing::TlsTestServer;

constexpr std::string_view kSecret = "s3cr3t-t0ken";

// The servers of the suite: one a certificate, and one that offers HTTP/2 by ALPN.
enum class Server { good, otherHost, expired, http2 };

class CurlTransportTls : public ::testing::Test {
 public:
  static std::string url(Server which, std::string_view pathAndQuery) {
    return "https://127.0.0.1:" + std::to_string(server(which).port()) +
           std::string(pathAndQuery);
  }
  static std::string url(Server which) {
    return url(which, "/items?token=" + std::string(kSecret));
  }

 protected:
  static void SetUpTestSuite() {
    const struct {
      const char* name;
      Server server;
    } kLeaves[] = {{"good", Server::good}, {"other-host", Server::otherHost},
                   {"expired", Server::expired}};
    try {
      certificates_ = std::make_unique<TestCertificates>(std::vector<TestCertificates::Leaf>{
          {"good", "IP:127.0.0.1", 2},
          {"other-host", "DNS:other.example", 2},
          {"expired", "IP:127.0.0.1", -1}});
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    for (const auto& leaf : kLeaves) {
      servers_.push_back(std::make_unique<TlsTestServer>(
          certificates_->leaf(leaf.name), certificates_->key(), std::vector<std::string>{}));
      ASSERT_NE(servers_.back()->port(), 0) << "tls_test_server.py did not start";
    }
    if (testing::tlsTestServerSpeaksHttp2()) {
      servers_.push_back(std::make_unique<TlsTestServer>(
          certificates_->leaf("good"), certificates_->key(), std::vector<std::string>{"--h2"}));
      ASSERT_NE(servers_.back()->port(), 0) << "tls_test_server.py --h2 did not start";
    }
  }

  static void TearDownTestSuite() {
    servers_.clear();
    certificates_.reset();
  }

  static TlsTestServer& server(Server which) {
    return *servers_[static_cast<std::size_t>(which)];
  }
  static std::string caBundle() { return certificates_->ca(); }

  static inline std::unique_ptr<TestCertificates> certificates_;
  static inline std::vector<std::unique_ptr<TlsTestServer>> servers_;
};

TEST_F(CurlTransportTls, VerifiesTheServersCertificateAndHostName) {
  const struct {
    const char* name;
    Server server;
    bool trustTestCa;    // caBundle is the test CA; otherwise the system's store
    const char* refusal;  // empty: the body arrives
  } kCases[] = {
      {"trusted through caBundle", Server::good, true, ""},
      {"unknown to the system store", Server::good, false, "local issuer"},
      {"for another host name", Server::otherHost, true, "host name"},
      {"expired", Server::expired, true, "expired"},
  };
  ASSERT_GE(servers_.size(), 3U) << "the suite's setup failed";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlTransportOptions options;
    if (c.trustTestCa) options.caBundle = caBundle();
    auto transport = makeCurlTransport(options);
    HttpRequest request;
    request.url = url(c.server);
    request.headers = {{"Authorization", "Bearer " + std::string(kSecret), true}};
    std::string refused;
    HttpTransport::Response response;
    try {
      response = transport->fetch(request, {});
    } catch (const HttpTransportError& e) {
      refused = e.what();
    }
    if (*c.refusal == '\0') {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, "hello over tls");
      EXPECT_EQ(server(c.server).nextLine(), "HTTP/1.1 GET /items identity");
      continue;
    }
    ASSERT_NE(refused, "") << "the transfer was not refused";
    EXPECT_THAT(refused, HasSubstr("certificate could not be verified"));
    EXPECT_THAT(refused, HasSubstr(c.refusal));
    EXPECT_THAT(refused, HasSubstr("GET " + redactUrl(request.url)));
    EXPECT_THAT(refused, Not(HasSubstr(kSecret)));
  }
}

HttpRequest getItems(Server which) {
  HttpRequest request;
  request.url = CurlTransportTls::url(which);
  return request;
}

// The sync stream's request: a JSON body posted, lines of JSON streamed back.
HttpRequest streamRequest(std::string url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Token " + std::string(kSecret), true},
                     {"Accept", "application/x-ndjson"}};
  request.body = R"({"buckets":[],"include_checksum":true,"client_id":"c1"})";
  return request;
}

// What a stream delivered: its lines as the sync session splits them, and its pieces' sizes.
struct Streamed {
  std::string body;
  std::vector<std::string> lines;
  std::vector<std::size_t> pieces;
  std::string contentType;
  std::string error;  // the HttpTransportError, if any
};

Streamed streamLines(HttpTransport& transport, const HttpRequest& request) {
  Streamed out;
  internal::NdjsonFrames lines([&](std::string_view line) { out.lines.emplace_back(line); });
  try {
    transport.stream(
        request, [&](const HttpResponseHead& head) { out.contentType = head.contentType; },
        [&](std::string_view piece) {
          out.body.append(piece);
          out.pieces.push_back(piece.size());
          lines.feed(piece);
        },
        {});
    lines.finish();
  } catch (const HttpTransportError& e) {
    out.error = e.what();
  }
  return out;
}

// The test server's stream: 3000 lines after the first, blank keepalive lines among them.
constexpr std::size_t kStreamLines = 3001;
// libcurl hands the body on in pieces of at most this size (CURL_MAX_WRITE_SIZE).
constexpr std::size_t kLargestPiece = 16384;

TEST_F(CurlTransportTls, SpeaksHttp2WhereOfferedAndGivesTheSameBytesEitherWay) {
  if (!testing::tlsTestServerSpeaksHttp2()) GTEST_SKIP() << testing::kNoHttp2TestServer;
  const struct {
    const char* name;
    Server server;
    const char* protocol;  // as the server recorded the request
  } kServers[] = {{"offering h2 and http/1.1", Server::http2, "HTTP/2"},
                  {"offering no ALPN", Server::good, "HTTP/1.1"}};
  const struct {
    const char* query;
    const char* coding;
  } kCodings[] = {{"", "identity"}, {"?gzip=1", "gzip"}};
  CurlTransportOptions options;
  options.caBundle = caBundle();
  auto transport = makeCurlTransport(options);
  std::optional<std::string> firstBody;
  for (const auto& s : kServers) {
    SCOPED_TRACE(s.name);
    const HttpTransport::Response plain = transport->fetch(getItems(s.server), {});
    EXPECT_EQ(plain.body, "hello over tls");
    EXPECT_EQ(server(s.server).nextLine(), std::string(s.protocol) + " GET /items identity");
    for (const auto& c : kCodings) {
      SCOPED_TRACE(c.coding);
      const HttpRequest request = streamRequest(url(s.server, std::string("/stream") + c.query));
      const Streamed got = streamLines(*transport, request);
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(server(s.server).nextLine(),
                std::string(s.protocol) + " POST /stream " + c.coding);
      EXPECT_EQ(got.contentType, "application/x-ndjson");
      ASSERT_EQ(got.lines.size(), kStreamLines);
      EXPECT_EQ(got.lines.front(), R"({"request":)" + request.body + "}");
      EXPECT_THAT(got.lines.back(), HasSubstr(R"("object_id":"row-02999")"));
      // Streamed as it came, never collected whole first.
      EXPECT_GT(got.pieces.size(), 10U);
      EXPECT_LE(*std::max_element(got.pieces.begin(), got.pieces.end()), kLargestPiece);
      if (!firstBody) firstBody = got.body;
      EXPECT_TRUE(got.body == *firstBody) << "the decoded body differs from the first one";
    }
  }
}

TEST_F(CurlTransportTls, ACutMidBodyIsAnErrorAndTheNextRequestConnectsAgain) {
  if (!testing::tlsTestServerSpeaksHttp2()) GTEST_SKIP() << testing::kNoHttp2TestServer;
  const struct {
    const char* name;
    Server server;
    const char* query;
    const char* protocol;
  } kCases[] = {
      {"HTTP/2 GOAWAY and close", Server::http2, "?cut=1", "HTTP/2"},
      {"HTTP/2 stream reset", Server::http2, "?reset=1", "HTTP/2"},
      {"HTTP/2 GOAWAY of a gzip body", Server::http2, "?cut=1&gzip=1", "HTTP/2"},
      {"HTTP/1.1 close inside a chunked body", Server::good, "?cut=1", "HTTP/1.1"},
  };
  CurlTransportOptions options;
  options.caBundle = caBundle();
  auto transport = makeCurlTransport(options);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A kept connection first, so the cut one is reused and the next must be new.
    EXPECT_EQ(transport->fetch(getItems(c.server), {}).body, "hello over tls");
    const HttpRequest request =
        streamRequest(url(c.server, std::string("/stream") + c.query + "&token=" +
                                        std::string(kSecret)));
    const Streamed got = streamLines(*transport, request);
    EXPECT_THAT(got.error, HasSubstr("POST " + redactUrl(request.url) + ": "));
    EXPECT_THAT(got.error, Not(HasSubstr(kSecret)));
    EXPECT_GT(got.lines.size(), 1U) << "the cut came before the body";
    EXPECT_LT(got.lines.size(), kStreamLines) << "the whole body arrived";
    EXPECT_EQ(transport->fetch(getItems(c.server), {}).body, "hello over tls");
    for (const char* record : {" GET /items", " POST /stream", " GET /items"}) {
      EXPECT_THAT(server(c.server).nextLine(),
                  ::testing::Optional(::testing::StartsWith(c.protocol + std::string(record))));
    }
  }
}

}  // namespace
}  // namespace vornix
