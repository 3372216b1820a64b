#include "integration/sync_service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <stdexcept>
#include <stop_token>

#include "vornix/host/http_transport.h"

extern char** environ;

namespace vornix::testing {

SyncServiceProcess::SyncServiceProcess(const std::vector<std::string>& tokens)
    : transport_(makeCurlTransport()) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("sync service: cannot create pipes");
  }
  std::vector<std::string> args = {VORNIX_PYTHON, VORNIX_SYNC_SERVICE, "--port", "0",
                                   "--exit-on-stdin-eof"};
  for (const std::string& token : tokens) {
    args.insert(args.end(), {"--token", token});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  if (spawned != 0) {
    ::close(out[0]);
    ::close(stdin_);
    throw std::runtime_error("sync service: cannot start " + args[0]);
  }
  // The first line is "PORT <n>"; the rest of its output is not read.
  std::string line;
  char c = 0;
  while (line.size() < 64 && ::read(out[0], &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  ::close(out[0]);
  if (!line.starts_with("PORT ")) {
    ::close(stdin_);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("sync service did not start: \"" + line + "\"");
  }
  port_ = std::stoi(line.substr(5));
}

SyncServiceProcess::~SyncServiceProcess() {
  ::close(stdin_);  // it exits once its stdin closes
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string SyncServiceProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

boost::json::value SyncServiceProcess::post(const std::string& path,
                                            const boost::json::value& body) {
  return request("POST", path, boost::json::serialize(body));
}

boost::json::value SyncServiceProcess::get(const std::string& path) {
  return request("GET", path, {});
}

boost::json::value SyncServiceProcess::request(const std::string& method, const std::string& path,
                                               const std::string& body) {
  HttpRequest request{.method = method,
                      .url = url() + path,
                      .headers = {{"Content-Type", "application/json"}},
                      .body = body};
  const HttpTransport::Response response =
      transport_->fetch(request, std::stop_token(), std::size_t{64} << 20);
  if (response.status != 200) {
    throw std::runtime_error("sync service: " + method + " " + path + " answered " +
                             std::to_string(response.status) + ": " + response.body);
  }
  return boost::json::parse(response.body);
}

}  // namespace vornix::testing
