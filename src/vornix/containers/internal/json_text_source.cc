// Refilling the buffer of a JsonTextSource from its source.
#include "vornix/containers/internal/json_text_source.h"

#include <algorithm>
#include <utility>

namespace vornix::internal {

JsonTextSource::JsonTextSource(JsonRecordReader::ReadSome read, std::string_view whole,
                               std::size_t maxRecordBytes)
    : read_(std::move(read)), text_(whole), done_(!read_), maxRecordBytes_(maxRecordBytes) {}

bool JsonTextSource::refill() {
  if (done_) {
    return false;
  }
  // What is read already goes; what is in view moves to the front, and a value longer than the
  // buffer makes it grow. Lines are counted before the text they are in goes.
  if (!valueLine_) {
    valueLine_ = lineAt(valueStart_);
  }
  const std::size_t lineOfPosition = lineAt(position_);
  const std::size_t limit = maxRecordBytes_;
  if (buffer_.size() - position_ > limit) {
    tooLongLine_ = lineOfPosition;
    throw JsonRecordTooLongError(lineOfPosition, limit);
  }
  buffer_.erase(0, position_);
  lines_.dropCounted();  // counted up to position_ just above
  position_ = 0;
  const std::size_t kept = buffer_.size();
  // Reading one character past the limit is enough to know.
  buffer_.resize(kept + std::min(std::max(kPiece, kept), limit - kept + 1));
  std::size_t got = 0;
  try {
    got = read_(buffer_.data() + kept, buffer_.size() - kept);
  } catch (...) {
    buffer_.resize(kept);
    text_ = buffer_;
    throw;
  }
  buffer_.resize(kept + got);
  text_ = buffer_;
  if (got == 0) {
    done_ = true;
  }
  return got > 0;
}

}  // namespace vornix::internal
