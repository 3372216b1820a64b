/*
 * Runs a Python service as a child process and turns calls into HTTP requests to it. The
 * constructor spawns the script, waits for the port on its stdout and keeps the pid and the pipe
 * ends; the requests need that port for their URL. Both kinds of control request share one sender,
 * and the request-log readers build on it. The destructor and a failed start share one shutdown,
 * which does nothing when run again.
 */
#include "integration/sync_service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include "support/piped_child.h"

namespace vornix::testing {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads the first line from `fd` within `timeout`; empty when none came.
std::string firstLine(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms: the deadline can pass after the loop's check, and a negative timeout would
    // make poll wait forever. A timeout or an interrupted poll goes back to that check.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
      continue;
    }
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) {
      // End of output or a read error: a line without its newline is dropped and the caller gets
      // an empty string.
      break;
    }
    if (c == '\n') {
      return line;
    }
    line += c;
  }
  return {};
}

}  // namespace

SyncServiceProcess::SyncServiceProcess(const std::vector<std::string>& arguments)
    : transport_(makeCurlTransport()) {
  std::vector<std::string> argv = {VORNIX_PYTHON3, VORNIX_SYNC_SERVICE_SCRIPT, "--port", "0",
                                   "--exit-on-stdin-eof"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const PipedChild child = spawnPiped(std::move(argv));
  pid_ = child.pid;
  stdin_ = child.toChild;
  stdout_ = child.fromChild;
  const std::string line = firstLine(stdout_, std::chrono::seconds(20));
  if (!line.starts_with("PORT ")) {
    // The destructor does not run when a constructor throws, so the child and the pipes are
    // released here.
    terminate();
    throw std::runtime_error("the sync service printed no port (\"" + line + "\")");
  }
  // "PORT 40123" gives 40123.
  port_ = std::stoi(line.substr(5));
}

SyncServiceProcess::~SyncServiceProcess() { terminate(); }

// Asks first, then forces: SIGTERM, up to 200 checks 10 ms apart (about 2 s), then SIGKILL and a
// blocking wait, so that no zombie stays behind.
void SyncServiceProcess::terminate() noexcept {
  closeFd(stdin_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // Keeps a second call from signalling a pid the system may have given to another process.
    pid_ = -1;
  }
  closeFd(stdout_);
}

std::string SyncServiceProcess::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

boost::json::value SyncServiceProcess::send(const std::string& method, const std::string& path,
                                            const std::string& body) const {
  HttpRequest request;
  request.method = method;
  request.url = url() + path;
  request.body = body;
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
  }
  const HttpTransport::Response response =
      transport_->fetch(request, std::stop_token(), std::size_t{64} << 20);
  if (response.status != 200) {
    throw std::runtime_error(method + " " + path + " answered " +
                             std::to_string(response.status) + ": " + response.body);
  }
  return boost::json::parse(response.body);
}

boost::json::value SyncServiceProcess::post(const std::string& path,
                                            const boost::json::value& body) const {
  // A null body still goes out as the text null, so a POST always carries a Content-Type.
  return send("POST", path, boost::json::serialize(body));
}

boost::json::value SyncServiceProcess::get(const std::string& path) const {
  return send("GET", path, "");
}

boost::json::array SyncServiceProcess::requests() const {
  return get("/test/requests").at("requests").as_array();
}

std::vector<boost::json::object> SyncServiceProcess::streamRequests() const {
  std::vector<boost::json::object> bodies;
  for (const boost::json::value& entry : requests()) {
    const boost::json::object& request = entry.as_object();
    // Entries without a body are skipped, so positions here need not match those in requests().
    if (request.at("path").as_string() == "/sync/stream" && request.contains("body")) {
      bodies.push_back(request.at("body").as_object());
    }
  }
  return bodies;
}

}  // namespace vornix::testing
