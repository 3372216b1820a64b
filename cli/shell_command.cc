/*
 * Starts a command under /bin/sh, passes it input, collects its output and waits for its end.
 * run() prepares the environment and pipes, spawns the child, serves the pipes in a poll loop and
 * then turns the wait status into an exit code. running_, guarded by mutex_, is shared with
 * terminateRunning, which may be called from another thread while run() waits. A pid stays in that
 * set from the spawn until the child has ended, and leaves it before the child is reaped.
 */
#include "cli/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <system_error>
#include <utility>

extern char** environ;

namespace vornix::cli {
namespace {

// Reads errno, so it must directly follow the failed call, or errno must be set first.
[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One end of a pipe, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // The source is left with -1, so exactly one object closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  // O_CLOEXEC keeps these descriptors out of other children, where a stray write end would hold
  // back end-of-file. The dup2 copies made for the child do not carry the flag, so its standard
  // streams survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throwErrno("cannot create a pipe for the command");
  }
  Pipe made;
  made.read = Fd(fds[0]);
  made.write = Fd(fds[1]);
  return made;
}

// posix_spawn's file actions and attributes, released when they go.
class SpawnSetup {
 public:
  // Blocked and ignored signals are inherited through exec. Without this reset a child would start
  // with SIGTERM blocked and SIGPIPE ignored while a StopSignals object is alive.
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

int exitCodeOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // A child ended by SIGTERM, signal 15, gives 143, as a shell would report it.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

ShellCommands::ShellCommands(std::vector<std::string> hiddenVariables)
    : hiddenVariables_(std::move(hiddenVariables)) {}

ShellResult ShellCommands::run(const std::string& command, const std::string* input,
                               std::size_t captureBytes) {
  std::vector<char*> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    bool hidden = false;
    for (const std::string& name : hiddenVariables_) {
      // The '=' must follow the name directly: hiding TOKEN drops "TOKEN=x" but keeps
      // "TOKEN_FILE=y".
      hidden = hidden || (variable.size() > name.size() && variable.starts_with(name) &&
                          variable[name.size()] == '=');
    }
    if (!hidden) {
      environment.push_back(*entry);
    }
  }
  environment.push_back(nullptr);

  SpawnSetup setup;
  Pipe in;
  Pipe out;
  if (input != nullptr) {
    in = makePipe();
    ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (captureBytes > 0) {
    out = makePipe();
    ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  }

  std::string shell = "sh";
  std::string flag = "-c";
  std::string text = command;
  char* const argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = 0;
  {
    // Held over both the spawn and the insert, so that terminateRunning cannot run in between and
    // miss a child that has already started.
    std::lock_guard lock(mutex_);
    const int spawned =
        ::posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv, environment.data());
    if (spawned != 0) {
      // posix_spawn returns its error instead of setting errno, which throwErrno reads.
      errno = spawned;
      throwErrno("cannot start /bin/sh");
    }
    running_.insert(pid);
  }
  // The parent gives up the child's ends. If it kept the write end of `out`, the read below would
  // never see end-of-file.
  in.read.reset();
  out.write.reset();

  // Feed the input and drain the output side by side, so that neither end waits on the other.
  ShellResult result;
  std::size_t written = 0;
  // With nothing to write, closing at once gives the child end-of-file. When `input` is null there
  // is no pipe and the descriptor is already -1.
  if (input != nullptr && input->empty()) {
    in.write.reset();
  }
  while (in.write.get() >= 0 || out.read.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (in.write.get() >= 0) {
      fds[count++] = pollfd{in.write.get(), POLLOUT, 0};
    }
    if (out.read.get() >= 0) {
      fds[count++] = pollfd{out.read.get(), POLLIN, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors count as events too; the read or write that follows finds out what
      // happened and closes the end.
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == in.write.get()) {
        // A closed reader shows up as EPIPE only while SIGPIPE is ignored, as StopSignals
        // arranges; by default the signal would end this process.
        const ssize_t n =
            ::write(in.write.get(), input->data() + written, input->size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        // A child that stops reading (EPIPE) is judged by its exit status alone.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size()) {
          in.write.reset();
        }
      } else {
        char buffer[4096];
        const ssize_t n = ::read(out.read.get(), buffer, sizeof buffer);
        if (n > 0) {
          // With a limit of 4096 and 4000 bytes held, a read of 200 keeps 96 and sets
          // outputTooLong. Output that fills the limit exactly does not set it.
          const std::size_t room = captureBytes - result.output.size();
          const auto got = static_cast<std::size_t>(n);
          result.output.append(buffer, std::min(got, room));
          if (got > room) {
            result.outputTooLong = true;
            out.read.reset();  // the child gets SIGPIPE if it keeps writing
          }
        } else if (n == 0 || errno != EINTR) {
          out.read.reset();
        }
      }
    }
  }

  // Wait without reaping first, so that terminateRunning never signals a reused pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = exitCodeOf(status);
  return result;
}

void ShellCommands::terminateRunning() {
  // The lock keeps run() from removing and reaping a child while it is being signalled. The set is
  // left as it is, since each run() erases its own pid.
  std::lock_guard lock(mutex_);
  for (const pid_t pid : running_) {
    ::kill(pid, SIGTERM);
  }
}

}  // namespace vornix::cli
