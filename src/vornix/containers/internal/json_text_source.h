// The text that JsonRecordReader reads: a whole text in memory, or pieces read from a source
// into a buffer as reading needs them, with the lines counted only as far as a line is asked for
// and the limit on how long one record's text may grow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/json_container.h"

namespace vornix::internal {

// Lines of a text counted from its start as far as asked, so that each character is looked at
// once however often a line is asked for.
class LineCounter {
 public:
  // The line (from 1) at `offset` of `text`.
  std::size_t lineAt(std::string_view text, std::size_t offset) noexcept {
    if (offset > counted_) {
      line_ += static_cast<std::size_t>(
          std::count(text.data() + counted_, text.data() + offset, '\n'));
      counted_ = offset;
    }
    return line_;
  }
  // The text up to where the lines are counted is gone: that place is now the text's start.
  void dropCounted() noexcept { counted_ = 0; }

 private:
  std::size_t line_ = 1;     // the line at counted_
  std::size_t counted_ = 0;  // where in the text the newlines are counted up to
};

// The text in view is the whole input, or for a source the part of the buffer not yet read, with
// more to come until done(). position() is where reading goes on. More is read only while the
// record at position() (the line, element or value being read) has not ended, so what is kept is
// that record's text so far; a record longer than the limit ends the input.
class JsonTextSource {
 public:
  // Reads `whole` when `read` is empty, else pieces from `read`.
  JsonTextSource(JsonRecordReader::ReadSome read, std::string_view whole,
                 std::size_t maxRecordBytes);

  std::string_view view() const noexcept { return text_; }
  std::size_t position() const noexcept { return position_; }
  // What is in view from position() on.
  std::string_view rest() const noexcept { return text_.substr(position_); }
  char current() const noexcept { return text_[position_]; }
  // Nothing more is to be read behind the view.
  bool done() const noexcept { return done_; }

  void advance(std::size_t characters) noexcept { position_ += characters; }
  void moveTo(std::size_t offset) noexcept { position_ = offset; }

  // Reads more of the source behind what is in view, moving the view to the front of the buffer
  // (so offsets into the view change); false when there is no more. Throws
  // JsonRecordTooLongError when the record at position() has grown past the limit.
  bool refill();
  // True when a character is in view at position(), reading more if need be.
  bool available() {
    while (position_ == text_.size()) {
      if (!refill() && done_) {
        return position_ < text_.size();
      }
    }
    return true;
  }
  void skipBlanks() {
    while (available() && isJsonBlank(text_[position_])) {
      advance(1);
    }
  }

  // Marks position() as the start of the next value, whose line valueLine() gives.
  void markValue() noexcept {
    valueStart_ = position_;
    valueLine_.reset();
  }
  std::size_t valueLine() noexcept {
    if (!valueLine_) {
      valueLine_ = lineAt(valueStart_);
    }
    return *valueLine_;
  }
  // The line at `offset` of the view.
  std::size_t lineAt(std::size_t offset) noexcept { return lines_.lineAt(text_, offset); }

  std::size_t maxRecordBytes() const noexcept { return maxRecordBytes_; }
  // The line of a record that was longer than the limit, once one was.
  const std::optional<std::size_t>& tooLongLine() const noexcept { return tooLongLine_; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  JsonRecordReader::ReadSome read_;
  std::string buffer_;
  std::string_view text_;
  std::size_t position_ = 0;
  bool done_;
  std::size_t maxRecordBytes_;
  LineCounter lines_;
  std::size_t valueStart_ = 0;            // where the current value starts, while in view
  std::optional<std::size_t> valueLine_;  // its line, once counted
  std::optional<std::size_t> tooLongLine_;
};

}  // namespace vornix::internal
