// One first sync in a process of its own, so that the sync's peak memory can be read from the
// resource usage of a child (the benchmark process holds the rest of the suite's data).
//
//   vornix_sync_rss [--peak] ENDPOINT TOKEN ndjson|bson ROWS DATABASE_PATH
//
// Exits 0 after a first sync that brought exactly ROWS rows of `files`; otherwise prints why.
// With --peak it runs the sync in a child of its own and prints that child's peak resident
// memory in kilobytes (getrusage(RUSAGE_CHILDREN) ru_maxrss). The extra process is there because
// Linux carries the high-water mark of the memory a process replaces with execve into its
// ru_maxrss: a child started straight from the benchmark would count the benchmark's memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench/first_sync.h"

namespace {

int peak(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--peak") {
    argv[1] = argv[0];
    return peak(argv + 1);
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s [--peak] ENDPOINT TOKEN ndjson|bson ROWS DATABASE_PATH\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::string core = vornix::bench::benchEngineCore();
    if (core.empty()) throw std::runtime_error("no engine core (set VORNIX_ENGINE_CORE)");
    const std::string format = argv[3];
    vornix::bench::firstSync({argv[1], argv[2]},
                             format == "bson" ? vornix::SyncWireFormat::preferBson
                                              : vornix::SyncWireFormat::ndjson,
                             argv[5], core, std::strtoul(argv[4], nullptr, 10));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornix_sync_rss: %s\n", error.what());
    return 1;
  }
  return 0;
}
