// SIGINT and SIGTERM as requests to stop, for a command that runs until interrupted: they are
// blocked in every thread started after construction and taken by wait() on the caller's
// thread, so no work happens in a signal handler. SIGPIPE is ignored meanwhile, so that a
// child that closes its input early is an error of that write, not the end of the tool.
//
//   vornix::cli::StopSignals signals;     // before any thread starts
//   startWorkers();
//   while (!done()) {
//     if (signals.wait(std::chrono::milliseconds(100))) break;  // interrupted
//   }
//
// The mask and SIGPIPE's disposition are restored on destruction.
#pragma once

#include <signal.h>

#include <chrono>

namespace vornix::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that came within `timeout` (SIGINT or SIGTERM), or 0.
  int wait(std::chrono::milliseconds timeout);

 private:
  sigset_t stopSignals_;
  sigset_t previousMask_;
  struct sigaction previousPipe_ {};
};

}  // namespace vornix::cli
