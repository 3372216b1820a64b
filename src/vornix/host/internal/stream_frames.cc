/*
 * Cuts pieces into frames in two ways, by searching for a newline or by reading a length prefix.
 * While nothing is pending, a whole frame goes to the callback straight from the piece; otherwise
 * bytes gather in partial_ until the frame is complete. Each error path sets failed_, which feed
 * and finish test first, except for a truncated end, which finish reports without setting it.
 * finish has to follow the last feed, since only it can tell that bytes were left over.
 */
#include "vornix/host/internal/stream_frames.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

namespace vornix::internal {
namespace {

// A buffer grown for one large frame is given back afterwards rather than kept for the stream's
// life; small ones keep their capacity.
constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

// Empties the buffer either way. clear() alone would keep the capacity, so a large buffer is
// swapped with a temporary that frees it.
void release(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) {
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

// Runs a frame callback; an exception from it spends the framing object.
template <typename Callback>
void runCallback(const Callback& callback, std::string_view frame, bool& failed) {
  try {
    callback(frame);
  } catch (...) {
    // Set before the rethrow: the caller gets the callback's own exception, and the rest of the
    // piece is never delivered.
    failed = true;
    throw;
  }
}

constexpr std::string_view kSpent = "stream framing used after an error";

}  // namespace

NdjsonFrames::NdjsonFrames(OnLine onLine, std::size_t maxLine)
    : onLine_(std::move(onLine)), maxLine_(maxLine) {}

void NdjsonFrames::fail(const std::string& message) {
  failed_ = true;
  // Callers build the message beforehand, so emptying the buffer here cannot disturb text derived
  // from it.
  release(partial_);
  throw FrameError(message);
}

// Strips one '\r' at most, so "x\r\r" before the newline gives "x\r". The limit and the blank test
// apply to what remains, which makes a line of just "\r" blank.
void NdjsonFrames::deliver(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > maxLine_) {
    fail("a line of the stream is longer than the limit of " + std::to_string(maxLine_) +
         " bytes");
  }
  if (line.empty()) return;
  runCallback(onLine_, line, failed_);
}

void NdjsonFrames::feed(std::string_view piece) {
  if (failed_) throw FrameError(std::string(kSpent));
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      // A trailing '\r' may still turn out to be half of a "\r\n".
      const std::size_t length = partial_.size() + piece.size() - (piece.back() == '\r' ? 1 : 0);
      // With a limit of 8, eight bytes and a '\r' count as 8 and are kept, so partial_ can hold
      // one byte more than the limit. If another ordinary byte follows, the '\r' counts as content
      // and the line is refused.
      if (length > maxLine_) {
        fail("a line of the stream is longer than the limit of " + std::to_string(maxLine_) +
             " bytes (no line end after " + std::to_string(length) + " bytes)");
      }
      partial_.append(piece);
      return;
    }
    const std::string_view head = piece.substr(0, end);
    piece.remove_prefix(end + 1);
    if (partial_.empty()) {
      // Nothing is pending, so the line is a view into the caller's piece and is not copied.
      deliver(head);
      continue;
    }
    // Checked before appending, so the buffer never holds more than a line of the limit.
    const char last = head.empty() ? partial_.back() : head.back();
    if (partial_.size() + head.size() - (last == '\r' ? 1 : 0) > maxLine_) {
      fail("a line of the stream is longer than the limit of " + std::to_string(maxLine_) +
           " bytes");
    }
    partial_.append(head);
    deliver(partial_);
    // Only after the callback, because the delivered view points into this buffer.
    release(partial_);
  }
}

// A single '\r' left over counts as a blank line whose newline never came, not as a cut line:
// "{}\n\r" ends cleanly, while "{}\n\r\r" is reported with 1 byte left.
void NdjsonFrames::finish() {
  if (failed_) throw FrameError(std::string(kSpent));
  std::size_t left = partial_.size();
  if (left > 0 && partial_.back() == '\r') --left;
  release(partial_);
  if (left > 0) {
    throw TruncatedFrameError("the stream ended inside a line (" + std::to_string(left) +
                              " bytes without a line end)");
  }
}

BsonFrames::BsonFrames(OnDocument onDocument, std::size_t maxDocument)
    : onDocument_(std::move(onDocument)), maxDocument_(maxDocument) {}

void BsonFrames::fail(const std::string& message) {
  failed_ = true;
  release(partial_);
  expected_ = 0;
  throw FrameError(message);
}

// Needs at least four bytes in the prefix; both callers see to that.
std::size_t BsonFrames::documentLength(std::string_view prefix) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Lowest byte first: 01 01 00 00 gives 1 + 256 = 257. Without the cast to unsigned char, a
    // byte from 0x80 up could be sign-extended and spill into the higher bits.
    bits |= std::uint32_t{static_cast<unsigned char>(prefix[i])} << (8 * i);
  }
  const auto length = static_cast<std::int32_t>(bits);
  // Four length bytes and the closing zero make 5. The test is on the signed value, so ff ff ff ff
  // is refused as -1 before the conversion to size_t could make it huge.
  if (length < 5) {
    fail("a BSON document length of " + std::to_string(length) + " (the least is 5)");
  }
  const auto size = static_cast<std::size_t>(length);
  if (size > maxDocument_) {
    fail("a BSON document of " + std::to_string(size) + " bytes is longer than the limit of " +
         std::to_string(maxDocument_) + " bytes");
  }
  return size;
}

void BsonFrames::deliver(std::string_view document) {
  // The length has already been checked to be at least 5, so back() has a byte to read.
  if (document.back() != '\0') {
    fail("a BSON document of " + std::to_string(document.size()) +
         " bytes does not end with a zero byte");
  }
  runCallback(onDocument_, document, failed_);
}

// The pending state is partial_ and expected_ together: both empty between documents, expected_
// still 0 while the prefix is incomplete, and otherwise the full length with fewer bytes than that
// in partial_.
void BsonFrames::feed(std::string_view piece) {
  if (failed_) throw FrameError(std::string(kSpent));
  while (!piece.empty()) {
    if (partial_.empty()) {
      // Whole documents inside the piece are handed on without a copy.
      if (piece.size() < 4) {
        partial_.assign(piece);
        return;
      }
      const std::size_t length = documentLength(piece);
      if (piece.size() >= length) {
        deliver(piece.substr(0, length));
        piece.remove_prefix(length);
        continue;
      }
      expected_ = length;
      partial_.assign(piece);
      return;
    }
    if (expected_ == 0) {
      // Takes just what the prefix lacks: with 3 bytes held and 10 arriving, 1 byte is taken and 9
      // stay for the body.
      const std::size_t take = std::min(4 - partial_.size(), piece.size());
      partial_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (partial_.size() < 4) return;
      expected_ = documentLength(partial_);
    }
    // Stops at the document's end, so bytes of the next one stay in the piece for another turn of
    // the loop. The subtraction cannot wrap, as partial_ is shorter than expected_ here.
    const std::size_t take = std::min(expected_ - partial_.size(), piece.size());
    partial_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (partial_.size() == expected_) {
      deliver(partial_);
      release(partial_);
      expected_ = 0;
    }
  }
}

void BsonFrames::finish() {
  if (failed_) throw FrameError(std::string(kSpent));
  if (partial_.empty()) return;
  // Built before the reset below, which clears the two values it reports.
  const std::string message =
      expected_ == 0
          ? "the stream ended inside a BSON document's length (" +
                std::to_string(partial_.size()) + " of 4 bytes)"
          : "the stream ended inside a BSON document (" + std::to_string(partial_.size()) +
                " of " + std::to_string(expected_) + " bytes)";
  release(partial_);
  expected_ = 0;
  throw TruncatedFrameError(message);
}

}  // namespace vornix::internal
