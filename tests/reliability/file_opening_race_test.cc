// FileOpening::open called from many threads at once on one conformer, each call's stream
// delivering from two threads of its own that race each other and the call: one sends the bytes,
// the other fails the stream. Every call must end exactly once, with its own bytes or with the
// stream's error, and cancel its subscription at most once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vornix/files/file.h"
#include "vornix/files/file_opening.h"
#include "vornix/platform/async/sync_wait.h"

namespace {

using VornModels::FileBytes;
using VornModels::FileError;
using VornModels::FileStatus;
using VornUserCore::File;
using StatusSubscriber = vornix::Subscriber<FileStatus, FileError>;

FileBytes bytesOf(const std::string& text) {
  FileBytes bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

File fileRow(std::string id) {
  return File({.id = std::move(id)});
}

// Streams that, once subscribed, send the row id's bytes from one thread and fail from another.
class RacingFiles : public vornix::FileOpening<RacingFiles> {
 public:
  RacingFiles() = default;
  RacingFiles(const RacingFiles&) = delete;
  RacingFiles& operator=(const RacingFiles&) = delete;
  ~RacingFiles() { joinStreams(); }

  template <vornix::FileRepresenting T>
  vornix::Task<vornix::FileStatusPublisher> fileStatusPublisher(const T& owningRow,
                                                                typename T::CodingKeys) {
    const std::string id = owningRow.id();
    co_return vornix::FileStatusPublisher([this, id](StatusSubscriber subscriber) {
      subscriber.onCancel([this] { cancellations_.fetch_add(1); });
      std::lock_guard lock(mutex_);
      streams_.emplace_back([subscriber, id] {
        subscriber.send(FileStatus::downloading(0.5));
        subscriber.send(FileStatus::data(bytesOf(id)));
      });
      streams_.emplace_back([subscriber, id] {
        subscriber.fail(FileError(FileError::Kind::transferFailed, id));
      });
    });
  }

  vornix::Task<std::string> uploadFile(FileBytes, std::string, std::string) { co_return "unused"; }

  void joinStreams() {
    std::vector<std::thread> streams;
    {
      std::lock_guard lock(mutex_);
      streams.swap(streams_);
    }
    for (std::thread& stream : streams) {
      stream.join();
    }
  }

  int cancellations() const { return cancellations_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> streams_;
  std::atomic<int> cancellations_{0};
};

TEST(FileOpeningRace, ManyCallersAtOnceEachEndOnceWithTheirOwnBytesOrTheirStreamsError) {
  constexpr std::size_t kCallers = 16;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    RacingFiles files;
    std::atomic<bool> go{false};
    std::vector<std::optional<FileBytes>> bytes(kCallers);
    std::vector<std::optional<FileError>> errors(kCallers);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        while (!go.load(std::memory_order_acquire)) {
          std::this_thread::yield();  // the starter thread needs a core too
        }
        try {
          bytes[i] = vornix::syncWait(files.open(fileRow("f-" + std::to_string(i)),
                                                 File::CodingKeys::id));
        } catch (const FileError& error) {
          errors[i] = error;
        }
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& caller : callers) {
      caller.join();
    }
    files.joinStreams();

    int withBytes = 0;
    for (std::size_t i = 0; i < kCallers; ++i) {
      const std::string id = "f-" + std::to_string(i);
      ASSERT_NE(bytes[i].has_value(), errors[i].has_value()) << id << " ended once";
      if (bytes[i]) {
        EXPECT_EQ(*bytes[i], bytesOf(id));
        ++withBytes;
      } else {
        EXPECT_EQ(*errors[i], FileError(FileError::Kind::transferFailed, id));
      }
    }
    // Only bytes cancel, and at most once per call.
    EXPECT_LE(files.cancellations(), withBytes);
  }
}

}  // namespace
