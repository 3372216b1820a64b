/*
 * Answers HTTP requests over loopback sockets, one request per connection. The constructor binds
 * and listens, then starts the accept thread, which gives each accepted socket a thread of its
 * own. That thread parses the request, records it, looks up the handler for its path and lets it
 * write the answer through a TestConnection. One mutex guards the routes, the recorded requests
 * and the list of connection threads. The stop flag ends the accept loop and a handler's wait for
 * the client to close, so that the destructor can join the threads.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vornix::testing {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values, which a plain char above 0x7f can be, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

int boundLoopbackSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throwErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throwErrno("bind");
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throwErrno("getsockname");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Reads one request: its head up to the blank line, then a body of its Content-Length.
std::optional<TestRequest> readRequest(int fd) {
  std::string data;
  std::size_t headEnd = std::string::npos;
  char buffer[4096];
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the client closed before its head was complete, a negative value an error; serve
    // then closes the socket without recording a request.
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  TestRequest request;
  std::string_view head(data.data(), headEnd);
  // The head stops before the blank line, so its last line has no "\r\n" and find gives npos; min
  // turns that into the rest of the text.
  const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
  const std::string_view requestLine = head.substr(0, lineEnd);
  const std::size_t space1 = requestLine.find(' ');
  const std::size_t space2 = requestLine.find(' ', space1 + 1);
  request.method = std::string(requestLine.substr(0, space1));
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
  // characters from index 4, "/a?b=1".
  request.target = std::string(requestLine.substr(space1 + 1, space2 - space1 - 1));
  head.remove_prefix(std::min(lineEnd + 2, head.size()));
  while (!head.empty()) {
    const std::size_t end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Clamped because removing more than the view holds is undefined, as it would be after the
    // last line.
    head.remove_prefix(std::min(end + 2, head.size()));
  }
  // The 4 skips "\r\n\r\n". The recv that completed the head may have brought the start of the
  // body too, so those bytes are kept and only the remainder is read below.
  request.body = data.substr(headEnd + 4);
  const std::string length = request.header("Content-Length");
  const std::size_t expected = length.empty() ? 0 : std::stoul(length);
  while (request.body.size() < expected) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::string TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, so the loop goes on with the rest. Without
    // MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by default end the
    // whole test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool TestConnection::sendHead(int status, std::string_view contentType,
                              std::string_view extraHeaders,
                              std::optional<std::size_t> contentLength) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                     "\r\nConnection: close\r\n";
  if (!contentType.empty()) head += "Content-Type: " + std::string(contentType) + "\r\n";
  head += contentLength ? "Content-Length: " + std::to_string(*contentLength) + "\r\n"
                        : std::string("Transfer-Encoding: chunked\r\n");
  head.append(extraHeaders);
  head += "\r\n";
  return send(head);
}

bool TestConnection::sendChunk(std::string_view data) {
  char size[32];
  // Chunk sizes are hexadecimal: 26 bytes are announced as "1a". Empty data would produce
  // "0\r\n\r\n", the same bytes as endChunks, and so end the body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return send(size) && send(data) && send("\r\n");
}

bool TestConnection::endChunks() { return send("0\r\n\r\n"); }

bool TestConnection::waitForClientClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    // Polls in slices of 20 ms so that the stop flag and the deadline are noticed while the client
    // is silent. Bytes that do arrive are read and dropped; only end of stream or an error counts
    // as the close.
    if (::poll(&waiting, 1, 20) > 0) {
      char byte;
      if (::recv(fd_, &byte, 1, 0) <= 0) return true;
    }
  }
  return false;
}

TestHttpServer::TestHttpServer() {
  listener_ = boundLoopbackSocket(port_);
  if (::listen(listener_, 64) != 0) {
    ::close(listener_);
    throwErrno("listen");
  }
  // Started last, since the accept loop uses the listener as soon as it runs.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  // The acceptor is joined first, so no connection thread can be added after the list is taken
  // below.
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock: serve takes the same mutex, and
    // joining while holding it could deadlock.
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
}

void TestHttpServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

std::string TestHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<TestRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestHttpServer::refusedPort() {
  int port = 0;
  ::close(boundLoopbackSocket(port));  // bound, never listened on, closed
  return port;
}

void TestHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // A bare accept would block without seeing the stop flag; the 20 ms timeout bounds how long
    // the destructor waits for this loop.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  if (std::optional<TestRequest> request = readRequest(fd)) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a client that has its answer finds the request in
      // requests(), even one answered with 404.
      requests_.push_back(*request);
      const std::string_view target = request->target;
      // "/items?page=2" has its '?' at 6 and is looked up as "/items"; without a query find gives
      // npos and substr keeps the whole target.
      const auto found = routes_.find(target.substr(0, target.find('?')));
      // Copied so that it runs outside the lock; a slow handler then does not hold up other
      // connections or requests().
      if (found != routes_.end()) handler = found->second;
    }
    TestConnection connection(fd, stopping_);
    if (handler) {
      handler(*request, connection);
    } else {
      connection.sendHead(404, "text/plain", {}, 9);
      connection.send("not found");
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace vornix::testing
