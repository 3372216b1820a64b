/*
 * Serves input in pieces from one of two backends: a raw descriptor, or the caller's stream when
 * stream_ is set. The choice is made once on opening, and readSome follows it at each call. Only a
 * descriptor opened here from a path is closed again.
 */
#include "cli/input_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace vornix::cli {
namespace {

// Takes errno by value, before building the message can change it.
[[noreturn]] void fail(const std::string& name, const char* action, int error) {
  throw InputError(name + ": cannot " + action + ": " + std::strerror(error));
}

}  // namespace

InputSource InputSource::open(const std::string& file, std::istream& in) {
  if (file != "-") {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      fail(file, "open", errno);
    }
    return InputSource(file, descriptor, nullptr, true);
  }
  const std::string name = "<stdin>";
  if (&in != &std::cin) {
    return InputSource(name, -1, &in, false);
  }
  // A closed standard input must be found now: the next file the process opens would take its
  // number, and reading it would read that file.
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    fail(name, "read", errno);
  }
  return InputSource(name, STDIN_FILENO, nullptr, false);
}

// Clearing owned_ in the source leaves one object to close the descriptor.
InputSource::InputSource(InputSource&& other) noexcept
    : name_(std::move(other.name_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      stream_(other.stream_),
      owned_(std::exchange(other.owned_, false)) {}

InputSource::~InputSource() {
  if (owned_) {
    ::close(descriptor_);
  }
}

std::size_t InputSource::readSome(char* buffer, std::size_t size) {
  if (stream_ != nullptr) {
    stream_->read(buffer, static_cast<std::streamsize>(size));
    // Hitting the end sets failbit, not badbit, so a short read is no error: 10 characters with
    // size 4 give 4, 4, 2, then 0.
    if (stream_->bad()) {
      throw InputError(name_ + ": cannot read");
    }
    return static_cast<std::size_t>(stream_->gcount());
  }
  while (true) {
    const ssize_t got = ::read(descriptor_, buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    // EINTR means a signal came before any data, so the read is repeated.
    if (errno != EINTR) {
      fail(name_, "read", errno);
    }
  }
}

}  // namespace vornix::cli
