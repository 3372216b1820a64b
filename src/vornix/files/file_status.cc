/*
 * Reads the bytes out of a status value and builds a file error's text, in which the kind's name
 * comes before the message.
 */
#include "vornix/files/file_status.h"

namespace VornModels {

const FileBytes* FileStatus::bytes() const noexcept {
  const Data* data = std::get_if<Data>(&value_);
  return data != nullptr ? &data->bytes : nullptr;
}

// Points into the variant itself, so the pointer is good only while the status lives and keeps its
// data case.
FileBytes* FileStatus::bytes() noexcept {
  Data* data = std::get_if<Data>(&value_);
  return data != nullptr ? &data->bytes : nullptr;
}

FileError::FileError(Kind kind, std::string message)
    : std::runtime_error("file error (" + std::string(kindName(kind)) + "): " + message),
      kind_(kind),
      message_(std::move(message)) {}

std::string_view kindName(FileError::Kind kind) noexcept {
  switch (kind) {
    case FileError::Kind::notFound:
      return "notFound";
    case FileError::Kind::accessDenied:
      return "accessDenied";
    case FileError::Kind::transferFailed:
      return "transferFailed";
    case FileError::Kind::cancelled:
      return "cancelled";
    case FileError::Kind::finishedWithoutData:
      return "finishedWithoutData";
    case FileError::Kind::other:
      return "other";
  }
  // Reached only by a value cast from outside the enumeration.
  return "other";
}

}  // namespace VornModels
