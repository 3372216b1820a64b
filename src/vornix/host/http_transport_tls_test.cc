// The transport over real TLS connections on 127.0.0.1: a Python server
// (tests/support/tls_test_server.py) presents certificates that openssl makes for this run, one
// server per certificate, and one more offers HTTP/2 by ALPN. Its record of each request says
// which protocol the transport spoke.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/host/http_transport.h"
#include "vornix/host/internal/stream_frames.h"

extern char** environ;

namespace vornix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "s3cr3t-t0ken";

// Runs a shell command of the setup, failing the test with its output when it fails.
void run(const std::string& command) {
  const std::string quiet = command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(quiet.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  const int status = pclose(pipe.release());
  ASSERT_EQ(status, 0) << command << "\n" << output;
}

// One tls_test_server.py process; it ends when its standard input closes. Its standard output
// gives the port, then one record a request.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key, bool offerHttp2) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {VORNIX_TLS_TEST_PYTHON, VORNIX_TLS_TEST_SERVER,
                                     cert.string(), key.string()};
    if (offerHttp2) args.emplace_back("--h2");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toServer_ = in[1];
    fromServer_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    // No port line means the server could not start.
    if (const std::optional<std::string> line = nextLine()) port_ = std::atoi(line->c_str());
  }
  ~TlsServer() {
    if (toServer_ >= 0) close(toServer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (fromServer_ >= 0) close(fromServer_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const noexcept { return port_; }

  // The server's record of the next request: "PROTOCOL METHOD PATH CODING"; nullopt when none
  // comes within a few seconds.
  std::optional<std::string> nextLine() {
    for (;;) {
      if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{fromServer_, POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1) return std::nullopt;
      char chunk[256];
      const ssize_t got = read(fromServer_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  int port_ = 0;
  std::string buffered_;
};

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
    char pattern[] = "/tmp/vornix-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string d = dir_.string() + "/";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    run("openssl req -x509 " + key + "-keyout " + d + "ca.key -out " + d +
        "ca.pem -subj /CN=vornix-test-ca -days 2");
    run("openssl req " + key + "-keyout " + d + "leaf.key -out " + d +
        "leaf.csr -subj /CN=vornix-test");
    // -days -1 ends the validity a day before it begins: expired from the start.
    const struct {
      const char* name;
      const char* san;
      const char* days;
    } leaves[] = {{"good", "IP:127.0.0.1", "2"},
                  {"other-host", "DNS:other.example", "2"},
                  {"expired", "IP:127.0.0.1", "-1"}};
    for (const auto& leaf : leaves) {
      const std::string ext = d + leaf.name + ".ext";
      run(std::string("printf 'subjectAltName=") + leaf.san + "\\n' > " + ext);
      run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "ca.pem -CAkey " + d +
          "ca.key -CAcreateserial -days " + leaf.days + " -extfile " + ext + " -out " + d +
          leaf.name + ".pem");
    }
    for (const auto& leaf : leaves) {
      servers_.push_back(std::make_unique<TlsServer>(dir_ / (std::string(leaf.name) + ".pem"),
                                                     dir_ / "leaf.key", false));
      ASSERT_NE(servers_.back()->port(), 0) << "tls_test_server.py did not start";
    }
    if (VORNIX_TLS_TEST_H2) {
      servers_.push_back(std::make_unique<TlsServer>(dir_ / "good.pem", dir_ / "leaf.key", true));
      ASSERT_NE(servers_.back()->port(), 0) << "tls_test_server.py --h2 did not start";
    }
  }

  static void TearDownTestSuite() {
    servers_.clear();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  static TlsServer& server(Server which) { return *servers_[static_cast<std::size_t>(which)]; }
  static std::string caBundle() { return (dir_ / "ca.pem").string(); }

  static inline fs::path dir_;
  static inline std::vector<std::unique_ptr<TlsServer>> servers_;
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

constexpr const char* kNoH2 =
    "no Python 3 with the h2 module was found when the build was configured (Debian's "
    "python3-h2, which scripts/deps.sh installs; configure again after installing it)";

TEST_F(CurlTransportTls, SpeaksHttp2WhereOfferedAndGivesTheSameBytesEitherWay) {
  if (!VORNIX_TLS_TEST_H2) GTEST_SKIP() << kNoH2;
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
  if (!VORNIX_TLS_TEST_H2) GTEST_SKIP() << kNoH2;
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
