// FileStatus and FileError: what a host's file fetch reports. A fetch reports a stream of
// `FileStatus` values (queued, downloading with the fraction received so far, and finally the
// data case that carries the file's bytes) and, when it cannot deliver the file, fails with a
// `FileError`. File bytes are `FileBytes`, raw bytes with no text meaning.
//
//   stream.sink(onCompletion, [](VornModels::FileStatus status) {
//     if (const VornModels::FileBytes* bytes = status.bytes()) { ... }
//   });
//
// `FileError` is both the stream's error value and an exception (it derives from
// std::runtime_error), so an asynchronous operation that fails with it throws it unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace VornModels {

using FileBytes = std::vector<std::byte>;

class FileStatus {
 public:
  // Accepted by the file store, not started yet.
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  // Transfer under way. `fraction` is the part received, from 0 to 1; absent when the size of
  // the file is not known.
  struct Downloading {
    std::optional<double> fraction;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  // The whole file.
  struct Data {
    FileBytes bytes;
    friend bool operator==(const Data&, const Data&) = default;
  };
  using Case = std::variant<Queued, Downloading, Data>;

  static FileStatus queued() { return FileStatus(Queued{}); }
  static FileStatus downloading(std::optional<double> fraction) {
    return FileStatus(Downloading{fraction});
  }
  static FileStatus data(FileBytes bytes) { return FileStatus(Data{std::move(bytes)}); }

  explicit FileStatus(Case value) : value_(std::move(value)) {}

  const Case& value() const noexcept { return value_; }

  // The file's bytes when this is the data case, else nullptr. The non-const form lets a
  // receiver move the bytes out.
  const FileBytes* bytes() const noexcept;
  FileBytes* bytes() noexcept;

  friend bool operator==(const FileStatus&, const FileStatus&) = default;

 private:
  Case value_;
};

class FileError : public std::runtime_error {
 public:
  enum class Kind {
    notFound,             // no file with the id, or the field holds no file id
    accessDenied,         // the user may not read the file
    transferFailed,       // network or storage failure during the fetch
    cancelled,            // the fetch was stopped on the host's side
    finishedWithoutData,  // the status stream finished normally without delivering bytes
    other,
  };

  FileError(Kind kind, std::string message);

  Kind kind() const noexcept { return kind_; }
  // The message as given; what() prefixes it with the kind's name.
  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const FileError& a, const FileError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  Kind kind_;
  std::string message_;
};

// The kind's name as written in the enumeration, such as "notFound".
std::string_view kindName(FileError::Kind kind) noexcept;

}  // namespace VornModels
