#include "vornix/host/http_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.h"

namespace vornix {
namespace {

using std::chrono::milliseconds;
using testing::TestConnection;
using testing::TestHttpServer;
using testing::TestRequest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kSecret = "s3cr3t-t0ken";

HttpRequest withSecret(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + std::string(kSecret), true},
                     {"Accept", "application/x-ndjson", false}};
  return request;
}

CurlTransportOptions timeouts(milliseconds connect, milliseconds stall) {
  CurlTransportOptions options;
  options.connectTimeout = connect;
  options.stallTimeout = stall;
  return options;
}

std::string gzip(std::string_view text) {
  z_stream z{};
  // 15 + 16: a gzip wrapper, not zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Runs `run` with stdout and stderr captured; gives what was printed.
template <typename Run>
std::string printedBy(Run&& run) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run();
  std::string printed = ::testing::internal::GetCapturedStdout();
  printed += ::testing::internal::GetCapturedStderr();
  return printed;
}

// Counts bytes the client received, so the server can wait for them before sending more.
class Progress {
 public:
  void add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    changed_.notify_all();
  }
  bool waitFor(std::size_t bytes, milliseconds limit = milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return bytes_ >= bytes; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
};

TEST(CurlTransport, StreamsEachPieceBeforeTheServerSendsTheNext) {
  TestHttpServer server;
  Progress received;
  const std::vector<std::string> lines = {"{\"a\":1}\n", "{\"b\":2}\n", "{\"token_expires_in\":9}\n"};
  server.route("/sync/stream", [&](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/x-ndjson", "x-accel-buffering: no\r\n");
    std::size_t sent = 0;
    for (const std::string& line : lines) {
      out.sendChunk(line);
      sent += line.size();
      // A transport that held pieces back would never let this wait end.
      if (!received.waitFor(sent)) return;
    }
    out.endChunks();
  });
  auto transport = makeCurlTransport();
  HttpRequest request = withSecret(server.url("/sync/stream"), "POST");
  request.body = R"({"buckets":[],"client_id":"c1"})";
  std::vector<std::string> events;
  transport->stream(
      request,
      [&](const HttpResponseHead& head) {
        events.push_back("head " + std::to_string(head.status) + " " + head.contentType);
      },
      [&](std::string_view piece) {
        events.emplace_back(piece);
        received.add(piece.size());
      },
      {});
  EXPECT_THAT(events, ::testing::ElementsAre("head 200 application/x-ndjson", lines[0],
                                             lines[1], lines[2]));

  const std::vector<TestRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, request.body);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kSecret));
  EXPECT_EQ(requests[0].header("Accept"), "application/x-ndjson");
  EXPECT_THAT(requests[0].header("Accept-Encoding"), HasSubstr("gzip"));
  EXPECT_THAT(requests[0].header("User-Agent"), StartsWith("vornix/"));
  EXPECT_EQ(requests[0].header("Expect"), "");
  // HTTP/2 only where TLS offers it: no h2c upgrade asked of a plain-http server.
  EXPECT_EQ(requests[0].header("Upgrade"), "");
}

TEST(CurlTransport, DeliversStatusTypeAndExactBodyOfEveryResponse) {
  // Varied bytes, with a zero byte and bytes of every value, so a text-only path would show.
  std::string bytes;
  for (std::size_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 251));
  const std::string compressed = gzip(bytes);
  struct Case {
    const char* path;
    int status;
    const char* contentType;
    std::string sent;  // what goes on the wire
    const char* extraHeaders;
    bool chunked;
    std::string body;  // what the caller must get
  };
  const std::string unauthorized = R"({"error":{"code":"PSYNC_S2106","description":"expired"}})";
  const Case kCases[] = {
      {"/unauthorized", 401, "application/json", unauthorized, "", false, unauthorized},
      {"/failing", 500, "text/plain", "internal error", "", true, "internal error"},
      {"/gzip", 200, "application/octet-stream", compressed, "Content-Encoding: gzip\r\n", true,
       bytes},
      {"/plain", 200, "application/octet-stream", bytes, "", false, bytes},
      {"/empty", 204, "", "", "", false, ""},
  };
  TestHttpServer server;
  for (const Case& c : kCases) {
    server.route(c.path, [&c](const TestRequest&, TestConnection& out) {
      if (c.chunked) {
        out.sendHead(c.status, c.contentType, c.extraHeaders);
        // Pieces of uneven size, a gzip stream cut anywhere.
        for (std::size_t at = 0; at < c.sent.size(); at += 7777) {
          out.sendChunk(std::string_view(c.sent).substr(at, 7777));
        }
        out.endChunks();
      } else {
        out.sendHead(c.status, c.contentType, c.extraHeaders, c.sent.size());
        out.send(c.sent);
      }
    });
  }
  auto transport = makeCurlTransport();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const HttpTransport::Response response =
        transport->fetch(withSecret(server.url(c.path)), {}, std::size_t{1} << 20);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.contentType, c.contentType);
    EXPECT_EQ(response.body.size(), c.body.size());
    EXPECT_TRUE(response.body == c.body);
    EXPECT_FALSE(response.stopped);
  }
}

TEST(CurlTransport, BrokenConnectionsAreTransportErrorsThatKeepSecretsOut) {
  TestHttpServer server;
  server.route("/cut-chunked", [](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/x-ndjson");
    out.sendChunk("{\"partial\":");
  });
  server.route("/cut-sized", [](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/json", {}, 100);
    out.send("{\"partial\":");
  });
  server.route("/no-answer", [](const TestRequest&, TestConnection&) {});
  server.route("/stall", [](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/x-ndjson");
    out.sendChunk("{\"first\":1}\n");
    out.waitForClientClose(milliseconds(10000));
  });
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort());
  struct Case {
    std::string base;
    const char* path;
    const char* failure;  // in the message
  };
  const Case kCases[] = {
      {server.url(""), "/cut-chunked", ""},
      {server.url(""), "/cut-sized", ""},
      {server.url(""), "/no-answer", "reply"},
      {server.url(""), "/stall", "no data for 300 ms"},
      {refused, "/sync/stream", "onnect"},
  };
  auto transport = makeCurlTransport(timeouts(milliseconds(10000), milliseconds(300)));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // The URL's password and its query's token must stay out as well as the header's value.
    std::string url = c.base + c.path + "?client_id=c1&token=" + std::string(kSecret);
    url.insert(url.find("//") + 2, "user:pa55w0rd@");
    std::string message;
    std::vector<std::string> pieces;
    const auto started = std::chrono::steady_clock::now();
    const std::string printed = printedBy([&] {
      try {
        transport->stream(withSecret(url), [](const HttpResponseHead&) {},
                          [&](std::string_view piece) { pieces.emplace_back(piece); }, {});
      } catch (const HttpTransportError& e) {
        message = e.what();
      }
    });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(message.empty()) << "no HttpTransportError";
    const std::string shown = c.base + c.path + "?client_id=c1&token=***";
    EXPECT_THAT(message, StartsWith("GET " + shown + ": "));
    EXPECT_THAT(message, HasSubstr(c.failure));
    for (const std::string& text : {message, printed}) {
      EXPECT_THAT(text, Not(HasSubstr(kSecret)));
      EXPECT_THAT(text, Not(HasSubstr("pa55w0rd")));
    }
    if (std::string_view(c.path) == "/stall") {
      EXPECT_GE(took, milliseconds(300));
      EXPECT_LT(took, milliseconds(5000));
      EXPECT_EQ(pieces, std::vector<std::string>{"{\"first\":1}\n"});
    }
  }
}

TEST(CurlTransport, StopEndsATransferPromptlyWhereverItWaits) {
  TestHttpServer server;
  std::atomic<int> closedByClient = 0;
  Progress arrived;  // requests that reached a handler
  server.route("/silent", [&](const TestRequest&, TestConnection& out) {
    arrived.add(1);
    if (out.waitForClientClose(milliseconds(10000))) ++closedByClient;
  });
  server.route("/stalled", [&](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/x-ndjson");
    out.sendChunk("{\"first\":1}\n");
    arrived.add(1);
    if (out.waitForClientClose(milliseconds(10000))) ++closedByClient;
  });
  // Stall and connect timeouts far beyond the test: only the stop can end these transfers.
  auto transport = makeCurlTransport(timeouts(milliseconds(60000), milliseconds(60000)));
  std::size_t arrivals = 0;
  for (const char* path : {"/silent", "/stalled"}) {
    SCOPED_TRACE(path);
    ++arrivals;
    std::stop_source stop;
    const int before = closedByClient;
    std::chrono::steady_clock::time_point stopAt;
    std::thread stopper([&] {
      ASSERT_TRUE(arrived.waitFor(arrivals));
      std::this_thread::sleep_for(milliseconds(50));  // the client is waiting in its poll now
      stopAt = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    EXPECT_NO_THROW(transport->stream(withSecret(server.url(path)), [](const HttpResponseHead&) {},
                                      [](std::string_view) {}, stop.get_token()));
    const auto took = std::chrono::steady_clock::now() - stopAt;
    stopper.join();
    // The wait is woken at once; without the wake it would last until libcurl's next timer.
    EXPECT_LT(took, milliseconds(100));
    // The connection is closed, not left open.
    for (int i = 0; i < 250 && closedByClient == before; ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(closedByClient, before + 1);
  }

  // Stopped before it starts: nothing is sent.
  std::stop_source stopped;
  stopped.request_stop();
  const std::size_t requests = server.requests().size();
  EXPECT_NO_THROW(transport->fetch(withSecret(server.url("/silent")), stopped.get_token()));
  EXPECT_EQ(server.requests().size(), requests);
}

TEST(CurlTransport, CallbackExceptionEndsTheTransferAndIsRethrown) {
  struct AppError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  TestHttpServer server;
  std::atomic<int> closedByClient = 0;
  server.route("/stream", [&](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/x-ndjson");
    out.sendChunk("{}\n");
    if (out.waitForClientClose(milliseconds(10000))) ++closedByClient;
  });
  auto transport = makeCurlTransport();
  for (const bool inHead : {true, false}) {
    SCOPED_TRACE(inHead ? "onHead" : "onBody");
    const int before = closedByClient;
    EXPECT_THROW(transport->stream(
                     withSecret(server.url("/stream")),
                     [&](const HttpResponseHead&) {
                       if (inHead) throw AppError("head refused");
                     },
                     [](std::string_view) { throw AppError("body refused"); }, {}),
                 AppError);
    for (int i = 0; i < 250 && closedByClient == before; ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(closedByClient, before + 1);
  }
}

TEST(CurlTransport, FetchRefusesABodyOverItsLimit) {
  TestHttpServer server;
  server.route("/big", [](const TestRequest&, TestConnection& out) {
    out.sendHead(200, "application/json");
    for (int i = 0; i < 4; ++i) out.sendChunk(std::string(250, 'x'));
    out.endChunks();
  });
  auto transport = makeCurlTransport();
  EXPECT_EQ(transport->fetch(withSecret(server.url("/big")), {}, 1000).body.size(), 1000U);
  try {
    transport->fetch(withSecret(server.url("/big")), {}, 999);
    FAIL() << "a body over the limit was taken";
  } catch (const HttpTransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr(server.url("/big")));
    EXPECT_THAT(e.what(), HasSubstr("limit of 999 bytes"));
  }
}

TEST(CurlTransport, HeaderWithALineBreakIsRefusedBeforeSending) {
  TestHttpServer server;
  auto transport = makeCurlTransport();
  HttpRequest request = withSecret(server.url("/x"));
  request.headers.push_back({"X-Injected", "a\r\nHost: elsewhere", false});
  EXPECT_THROW(transport->fetch(request, {}), std::invalid_argument);
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlTransport, CallsFromManyThreadsAtOnceEachGetTheirOwnBody) {
  TestHttpServer server;
  server.route("/numbers", [](const TestRequest& request, TestConnection& out) {
    const std::string id = request.target.substr(request.target.find('=') + 1);
    out.sendHead(200, "application/x-ndjson");
    for (int i = 0; i < 20; ++i) {
      out.sendChunk("{\"id\":" + id + ",\"n\":" + std::to_string(i) + "}\n");
      std::this_thread::sleep_for(milliseconds(2));
    }
    out.endChunks();
  });
  auto transport = makeCurlTransport();
  constexpr int kThreads = 6;
  constexpr int kCallsEach = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string expected;
      for (int i = 0; i < 20; ++i) {
        expected += "{\"id\":" + std::to_string(t) + ",\"n\":" + std::to_string(i) + "}\n";
      }
      for (int call = 0; call < kCallsEach; ++call) {
        std::string body;
        try {
          transport->stream(withSecret(server.url("/numbers?client_id=" + std::to_string(t))),
                            [](const HttpResponseHead&) {},
                            [&](std::string_view piece) { body.append(piece); }, {});
        } catch (const std::exception& e) {
          failures[static_cast<std::size_t>(t)] += e.what();
        }
        if (body != expected) failures[static_cast<std::size_t>(t)] += " wrong body: " + body;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(server.requests().size(), std::size_t{kThreads * kCallsEach});
}

TEST(RedactUrl, KeepsWhereAndDropsWhatCouldBeSecret) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case kCases[] = {
      {"https://sync.example.com/sync/stream", "https://sync.example.com/sync/stream"},
      {"https://sync.example.com", "https://sync.example.com/"},
      {"http://127.0.0.1:8080/write-checkpoint2.json?client_id=c-1",
       "http://127.0.0.1:8080/write-checkpoint2.json?client_id=c-1"},
      {"https://u:p4ss@host.example:8443/a?token=abc&client_id=c1#frag",
       "https://host.example:8443/a?token=***&client_id=c1"},
      {"https://host.example/a?abcdef-bare-token&x=", "https://host.example/a?***&x=***"},
      {"http://[::1]:9/p", "http://[::1]:9/p"},
      {"not a url at all", "(malformed URL)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace vornix
