/*
 * Blocks the stop signals so that they stay pending until wait() takes one. The mask belongs to
 * the calling thread, so construct and destroy the object on the same one.
 */
#include "cli/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vornix::cli {

StopSignals::StopSignals() {
  sigemptyset(&stopSignals_);
  sigaddset(&stopSignals_, SIGINT);
  sigaddset(&stopSignals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals_, &previousMask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe_);
}

StopSignals::~StopSignals() {
  sigaction(SIGPIPE, &previousPipe_, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds.count());
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
  wait.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
  const int signal = sigtimedwait(&stopSignals_, nullptr, &wait);
  // A timeout and an interruption by another signal's handler both return -1, so 0 can come early.
  return signal > 0 ? signal : 0;
}

}  // namespace vornix::cli
