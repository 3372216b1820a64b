// Splits a byte stream that arrives in arbitrary pieces into its frames: lines of JSON
// (NdjsonFrames) or length-prefixed BSON documents (BsonFrames). The sync client feeds each piece
// the HTTP transport hands it and gets every complete frame once, whatever the piece boundaries.
//
//   internal::NdjsonFrames lines([&](std::string_view line) { apply(parseJson(line)); });
//   transport.stream(request, onHead, [&](std::string_view piece) { lines.feed(piece); }, stop);
//   lines.finish();  // throws TruncatedFrameError when the connection was cut mid-line
//
// Memory stays bounded by the limit: a frame that fits in one piece is handed on as a view into
// that piece, only a frame split across pieces is copied, and one that grows past the limit is
// refused as soon as it does. A frame view is valid only during the callback.
//
// Not thread-safe: one object per stream, fed from one thread at a time. After an error (from the
// framing or from the callback) the object is spent and every further call throws FrameError.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vornix::internal {

// The stream is not well framed: a frame over the limit, a bad BSON length, or use after an error.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stream ended inside a frame: the connection was cut, the data is not corrupt.
class TruncatedFrameError : public FrameError {
 public:
  using FrameError::FrameError;
};

inline constexpr std::size_t kDefaultMaxFrame = std::size_t{64} << 20;

// Lines ended by "\n" or "\r\n"; empty lines (keepalive blanks) are skipped.
class NdjsonFrames {
 public:
  using OnLine = std::function<void(std::string_view line)>;

  // `maxLine` counts the line's bytes without its line end.
  explicit NdjsonFrames(OnLine onLine, std::size_t maxLine = kDefaultMaxFrame);

  void feed(std::string_view piece);
  // At the end of the stream: throws TruncatedFrameError when a line was left without its end.
  void finish();

 private:
  void deliver(std::string_view line);
  void fail(const std::string& message);

  OnLine onLine_;
  std::size_t maxLine_;
  std::string partial_;  // the start of a line split across pieces
  bool failed_ = false;
};

// BSON documents, each starting with its int32 little-endian total length (prefix included). A
// document is handed on whole, prefix included, as a BSON reader expects it.
class BsonFrames {
 public:
  using OnDocument = std::function<void(std::string_view document)>;

  explicit BsonFrames(OnDocument onDocument, std::size_t maxDocument = kDefaultMaxFrame);

  void feed(std::string_view piece);
  // At the end of the stream: throws TruncatedFrameError when a document was left incomplete.
  void finish();

 private:
  // The document's length from its first four bytes, checked against the limits.
  std::size_t documentLength(std::string_view prefix);
  void deliver(std::string_view document);
  void fail(const std::string& message);

  OnDocument onDocument_;
  std::size_t maxDocument_;
  std::string partial_;  // the start of a document split across pieces
  std::size_t expected_ = 0;  // its length, once its prefix is in
  bool failed_ = false;
};

}  // namespace vornix::internal
