/*
 * Checks both framings mainly by brute force: the same bytes are cut at every pair of positions
 * and must give the same frames each time. Further tests look at how errors surface: at the limit,
 * at a bad length, at a missing closing zero and at a stream that ends too early. Several of them
 * also call the object again after an error and expect it to refuse.
 */
#include "vornix/host/internal/stream_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::internal {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Feeds `input` cut at the given offsets (ascending), then finishes; gives the frames.
template <typename Frames>
std::vector<std::string> frameAt(std::string_view input, const std::vector<std::size_t>& cuts,
                                 std::size_t limit) {
  std::vector<std::string> frames;
  // Each frame is copied into a string, because the view is valid only during the callback.
  Frames framing([&](std::string_view frame) { frames.emplace_back(frame); }, limit);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // Cuts are absolute offsets, so the length is the distance from the previous one. Two equal
    // cuts feed an empty piece, which must change nothing.
    framing.feed(input.substr(at, cut - at));
    at = cut;
  }
  framing.feed(input.substr(at));
  framing.finish();
  return frames;
}

// Every split of `input` into one, two and three pieces gives the same frames.
template <typename Frames>
void expectFramesAtEverySplit(std::string_view input, const std::vector<std::string>& expected,
                              std::size_t limit = kDefaultMaxFrame) {
  // For n bytes this makes (n + 1)(n + 2) / 2 runs: the 8-byte "one line" case is framed 45 times.
  // Letting j start at i and reach the end brings in empty pieces at the start, middle and end.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    for (std::size_t j = i; j <= input.size(); ++j) {
      SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
      EXPECT_THAT(frameAt<Frames>(input, {i, j}, limit), ElementsAreArray(expected));
    }
  }
}

TEST(NdjsonFrames, LinesAreTheSameWhereverThePiecesAreCut) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"nothing", "", {}},
      {"one line", "{\"a\":1}\n", {"{\"a\":1}"}},
      {"crlf and lf mixed", "{\"a\":1}\r\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"empty lines skipped", "\n\r\n{}\n\n\r\n[]\r\n", {"{}", "[]"}},
      {"a lone cr inside a line stays", "a\rb\n", {"a\rb"}},
      {"a cr before the cr lf stays", "x\r\r\n", {"x\r"}},
      {"non-ASCII and escapes", "{\"\xc3\xa9\":\"\\n\"}\n", {"{\"\xc3\xa9\":\"\\n\"}"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectFramesAtEverySplit<NdjsonFrames>(c.input, c.lines);
  }
}

TEST(NdjsonFrames, LineOfTheLimitPassesAndOneByteMoreIsRefusedAsItArrives) {
  constexpr std::size_t kLimit = 8;
  const std::string atLimit(kLimit, 'x');
  // The first line takes 10 bytes with its line end and still passes a limit of 8, as the line end
  // is not counted.
  expectFramesAtEverySplit<NdjsonFrames>(atLimit + "\r\n" + atLimit + "\n", {atLimit, atLimit},
                                         kLimit);

  // One byte at a time: the byte past the limit is refused, before any line end comes.
  for (const std::string& prefix : {std::string(), std::string("ok\n")}) {
    SCOPED_TRACE("after '" + prefix + "'");
    NdjsonFrames lines([](std::string_view) {}, kLimit);
    lines.feed(prefix);
    for (std::size_t i = 0; i < kLimit; ++i) lines.feed("y");
    lines.feed("\r");  // may still be half of a line end
    try {
      // Nine bytes are held, the last a '\r' that now proves to be content, so the line counts as
      // 10 bytes against the limit of 8.
      lines.feed("y");
      FAIL() << "the ninth byte of a line was taken";
    } catch (const FrameError& e) {
      EXPECT_THAT(e.what(), HasSubstr("limit of 8 bytes"));
    }
    // Even a newline, which would end the line, is refused now.
    EXPECT_THROW(lines.feed("\n"), FrameError);  // spent
  }
}

TEST(NdjsonFrames, OverlongLineInLargePiecesIsRefusedWithoutHoldingIt) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  // Sixteen pieces of 64 KiB make exactly the 1 MiB limit, so the seventeenth must throw.
  const std::string piece(std::size_t{64} << 10, 'z');
  std::size_t fed = 0;
  NdjsonFrames lines([](std::string_view) { FAIL() << "no line should come out"; }, kLimit);
  try {
    for (;;) {
      lines.feed(piece);
      // Reached only when feed returned, so the refused piece is not counted.
      fed += piece.size();
      ASSERT_LE(fed, kLimit) << "took more than the limit";
    }
  } catch (const FrameError& e) {
    EXPECT_THAT(e.what(), HasSubstr("limit of 1048576 bytes"));
  }
  EXPECT_EQ(fed, kLimit);  // refused by the piece that passed the limit
}

TEST(NdjsonFrames, FinishTellsACutLineFromACleanEnd) {
  struct Case {
    std::string input;
    bool truncated;
  };
  // The cases with '\r' mark the border: one left over may be half of a blank line's end and is
  // clean, while of two the first is content and makes the line a cut one.
  const Case kCases[] = {
      {"", false},          {"{}\n", false},         {"{}\n\r", false},
      {"{}\n{\"a\"", true}, {"{}\r\n{}", true},      {"{}\n\r\r", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> got;
    NdjsonFrames lines([&](std::string_view line) { got.emplace_back(line); });
    lines.feed(c.input);
    if (c.truncated) {
      EXPECT_THROW(lines.finish(), TruncatedFrameError);
    } else {
      EXPECT_NO_THROW(lines.finish());
    }
  }
}

TEST(NdjsonFrames, CallbackErrorPropagatesAndSpendsTheFraming) {
  int calls = 0;
  NdjsonFrames lines([&](std::string_view) {
    ++calls;
    throw std::runtime_error("bad line");
  });
  // Both lines arrive in one piece; a count of 1 shows that the second was not delivered after the
  // first one's callback threw.
  EXPECT_THROW(lines.feed("{}\n{}\n"), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(lines.feed("{}\n"), FrameError);
  EXPECT_THROW(lines.finish(), FrameError);
}

// A document of `total` bytes: its length, filler, and the closing zero.
std::string bsonDocument(std::uint32_t total, char filler = 'd') {
  std::string doc;
  for (int i = 0; i < 4; ++i) doc.push_back(static_cast<char>((total >> (8 * i)) & 0xff));
  doc.append(total - 5, filler);
  doc.push_back('\0');
  return doc;
}

// Only the four bytes, with no check of the value, so that tests can write lengths bsonDocument
// cannot build.
std::string lengthPrefix(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return bytes;
}

TEST(BsonFrames, DocumentsAreTheSameWhereverThePiecesAreCut) {
  const std::string smallest = bsonDocument(5);
  const std::string a = bsonDocument(12, 'a');
  // 0x0101 = 257: a length whose second byte counts.
  const std::string b = bsonDocument(257, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> docs;
  };
  const Case kCases[] = {
      {"nothing", {}},
      {"the smallest", {smallest}},
      {"three of different lengths", {a, smallest, b}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string input;
    for (const std::string& doc : c.docs) input += doc;
    // The limit of 300 lies above the longest document, 257 bytes. It applies to each document and
    // not to the whole input, which at 274 bytes is still cut at every pair of positions.
    expectFramesAtEverySplit<BsonFrames>(input, c.docs, 300);
  }
}

TEST(BsonFrames, BadLengthsAreRefusedAtThePrefix) {
  struct Case {
    const char* name;
    std::string prefix;
    const char* message;
  };
  const Case kCases[] = {
      {"zero", lengthPrefix(0), "length of 0"},
      {"four", lengthPrefix(4), "length of 4"},
      {"negative", lengthPrefix(0xffffffffu), "length of -1"},
      {"over the limit", lengthPrefix(101), "limit of 100 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cuts 1 to 3 split the prefix and exercise the path that gathers it in partial_; at 0 and 4
    // it arrives in one piece and is read directly. With cut 4 the first feed already throws.
    for (std::size_t cut = 0; cut <= 4; ++cut) {
      BsonFrames docs([](std::string_view) { FAIL() << "a document came out"; }, 100);
      try {
        docs.feed(c.prefix.substr(0, cut));
        docs.feed(c.prefix.substr(cut));
        FAIL() << "length taken, cut at " << cut;
      } catch (const FrameError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message));
      }
      // A valid document, so the refusal comes from the earlier error and not from these bytes.
      EXPECT_THROW(docs.feed(bsonDocument(5)), FrameError);  // spent
    }
  }
  // The limit itself passes.
  expectFramesAtEverySplit<BsonFrames>(bsonDocument(100), {bsonDocument(100)}, 100);
}

TEST(BsonFrames, DocumentWithoutItsClosingZeroIsRefused) {
  std::string doc = bsonDocument(9);
  // The length stays right and all 9 bytes arrive, so the document is complete and only the last
  // byte can be at fault.
  doc.back() = 'x';
  BsonFrames docs([](std::string_view) { FAIL() << "a document came out"; });
  try {
    docs.feed(doc);
    FAIL() << "taken";
  } catch (const FrameError& e) {
    EXPECT_THAT(e.what(), HasSubstr("does not end with a zero byte"));
  }
}

TEST(BsonFrames, FinishTellsACutDocumentFromACleanEnd) {
  const std::string doc = bsonDocument(20);
  struct Case {
    std::string input;
    const char* message;  // nullptr: a clean end
  };
  // Two leftover bytes are reported against the 4 of the prefix. From four on the length is known,
  // and the count is against the whole document with its prefix included: 4 of 20.
  const Case kCases[] = {
      {"", nullptr},
      {doc, nullptr},
      {doc + doc.substr(0, 2), "length (2 of 4 bytes)"},
      {doc.substr(0, 4), "document (4 of 20 bytes)"},
      {doc + doc.substr(0, 19), "document (19 of 20 bytes)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input.size());
    BsonFrames docs([](std::string_view) {});
    docs.feed(c.input);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(docs.finish());
      continue;
    }
    try {
      docs.finish();
      FAIL() << "a cut document ended cleanly";
    } catch (const TruncatedFrameError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

}  // namespace
}  // namespace vornix::internal
