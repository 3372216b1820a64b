// A child process of the tests whose standard input and output are pipes of ours: the test
// servers in Python, which print their port first and end when their standard input closes.
//
//   testing::PipedChild child = testing::spawnPiped({"/usr/bin/python3", "server.py"});
//   ... read(child.fromChild, ...) ...
//   close(child.toChild);             // the server ends
//   waitpid(child.pid, nullptr, 0);
//
// Thread safety: spawnPiped may be called from any thread; the descriptors are the caller's.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vornix::testing {

struct PipedChild {
  pid_t pid = -1;
  int toChild = -1;    // its standard input
  int fromChild = -1;  // its standard output
};

// The null-terminated pointers posix_spawn takes for `strings` (an argv, an environment); valid
// while `strings` lives unchanged.
inline std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& each : strings) {
    pointers.push_back(each.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv[0] with `argv`; throws std::runtime_error naming it when it cannot.
inline PipedChild spawnPiped(std::vector<std::string> argv) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
  }
  const std::vector<char*> pointers = nullTerminated(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  PipedChild child;
  const int spawned =
      ::posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  child.toChild = in[1];
  child.fromChild = out[0];
  return child;
}

}  // namespace vornix::testing
