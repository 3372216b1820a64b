// A small HTTP/1.1 server on 127.0.0.1 for tests of the HTTP transport: each route's handler
// writes its answer by hand (slow chunks, a cut connection, silence), so the faults a real network
// has can be made on purpose. One thread accepts, one thread serves each connection; every answer
// closes its connection.
//
//   vornix::testing::TestHttpServer server;
//   server.route("/hello", [](const TestRequest&, TestConnection& out) {
//     out.sendHead(200, "text/plain", "", 5);
//     out.send("hello");
//   });
//   transport->fetch({.url = server.url("/hello")}, {});
//
// Thread safety: route() before the first request; the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vornix::testing {

struct TestRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or empty.
  std::string header(std::string_view name) const;
};

// The server's end of one connection.
class TestConnection {
 public:
  TestConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Raw bytes; false once the client has gone.
  bool send(std::string_view bytes);
  // The status line and headers, with "Connection: close"; `extraHeaders` are whole lines, each
  // ending in "\r\n". Without a content length the body is chunked.
  bool sendHead(int status, std::string_view contentType, std::string_view extraHeaders = {},
                std::optional<std::size_t> contentLength = std::nullopt);
  bool sendChunk(std::string_view data);
  bool endChunks();
  // Waits, sending nothing, until the client closes the connection (true) or `limit` passes or
  // the server stops (false).
  bool waitForClientClose(std::chrono::milliseconds limit);

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const TestRequest&, TestConnection&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // A path without its query; other paths get 404.
  void route(std::string path, Handler handler);
  std::string url(std::string_view target) const;
  int port() const noexcept { return port_; }
  std::vector<TestRequest> requests() const;

  // A port of 127.0.0.1 that nothing listens on.
  static int refusedPort();

 private:
  void acceptLoop();
  void serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<TestRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace vornix::testing
