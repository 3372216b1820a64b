// FileOpening: the interface of a host component that can fetch files, and the opening of a
// file's bytes that every such component gets from it. A conformer derives from
// `FileOpening<Self>` and supplies two asynchronous operations:
//
//   - `fileStatusPublisher(owningRow, fileField)`, for any record type that meets
//     `FileRepresenting`: gives the stream of `FileStatus` values of fetching the file whose id
//     the field holds; the stream may fail with a `FileError`, and the operation itself may fail
//     by throwing.
//   - `uploadFile(bytes, originalFilename, mimeType)`: stores a new file in the backend's file
//     store and gives its file id. Nothing in this library calls it.
//
// In return it gets `open(owningRow, fileField)` and `open(fileId)`, which subscribe to the
// status stream and give the bytes of the first data status:
//
//   class HostFiles : public vornix::FileOpening<HostFiles> {
//    public:
//     template <vornix::FileRepresenting T>
//     vornix::Task<vornix::FileStatusPublisher> fileStatusPublisher(const T& row,
//                                                                    typename T::CodingKeys field);
//     vornix::Task<std::string> uploadFile(VornModels::FileBytes bytes, std::string name,
//                                          std::string mimeType);
//   };
//   VornModels::FileBytes bytes = co_await hostFiles.open(profile, Keys::profilePictureFileId);
//
// `open` fails with the exception of `fileStatusPublisher` unchanged (and then subscribes to
// nothing), or with the stream's `FileError` unchanged. A stream that finishes without having
// delivered bytes fails the call with a `FileError` of kind `finishedWithoutData`; one that is
// dropped without any completion fails it with `vornix::AbandonedContinuationError`. Events
// after the bytes are dropped. The subscription is cancelled as soon as the bytes arrive, before
// the call goes on; when they arrive while `sink` is still subscribing there is no handle to
// cancel yet, and the subscription lasts until the stream ends by itself.
//
// `open` subscribes on the thread that gave it the stream. After the wait it goes on on a thread
// of `GeneralPool::shared()`, never inside the stream's callback, so the code after
// `co_await open(...)` holds no lock of the stream and finds the subscription already cancelled;
// it may wait for the stream's next delivery. (Like any task that is done before the await that
// started it has returned, that code may instead go on on the thread that started the call.)
// Nothing cancels a call that has begun waiting; it ends only with bytes or a failure. The
// conformer must outlive the calls of `open`.
#pragma once

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vornix/files/file_id.h"
#include "vornix/files/file_representing.h"
#include "vornix/files/file_status.h"
#include "vornix/platform/async/continuation.h"
#include "vornix/platform/async/general_pool.h"
#include "vornix/platform/async/publisher.h"
#include "vornix/platform/async/task.h"
#include "vornix/records/core/coding_keys.h"

namespace vornix {

using FileStatusPublisher = AnyPublisher<VornModels::FileStatus, VornModels::FileError>;

// `Opener` supplies the status stream for fields of record type `T`.
template <class Opener, class T>
concept FileStatusPublishing =
    FileRepresenting<T> &&
    requires(Opener& opener, const T& owningRow, typename T::CodingKeys fileField) {
      { opener.fileStatusPublisher(owningRow, fileField) } -> std::same_as<Task<FileStatusPublisher>>;
    };

// `Opener` stores new files: `uploadFile(bytes, originalFilename, mimeType)` gives the file id.
template <class Opener>
concept FileUploading = requires(Opener& opener, VornModels::FileBytes bytes, std::string text) {
  { opener.uploadFile(std::move(bytes), text, text) } -> std::same_as<Task<std::string>>;
};

namespace file_opening_internal {

// The label of the continuation each call of `open` waits on.
inline constexpr const char* kOpenLabel = "open(owningRow:fileField:)";

// Holds the subscription handle of one call of `open`. The call stores the handle after `sink`
// returns; the value callback, on whichever thread the stream delivers, takes the first bytes,
// then cancels and empties.
class SubscriptionCell {
 public:
  // True for the first call only: the first bytes are the call's, later ones are dropped.
  bool takeFirstBytes() noexcept { return !bytesTaken_.exchange(true, std::memory_order_acq_rel); }

  void store(Subscription subscription) {
    std::lock_guard lock(mutex_);
    subscription_.emplace(std::move(subscription));
  }

  // Cancels the held subscription, if any, and leaves the cell empty.
  void cancelAndEmpty() noexcept {
    std::optional<Subscription> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(subscription_);
    }
    // Cancelling outside the lock: it releases the stream's callbacks, which own this cell.
    if (taken) {
      taken->cancel();
    }
  }

 private:
  std::mutex mutex_;
  std::optional<Subscription> subscription_;
  std::atomic<bool> bytesTaken_{false};
};

}  // namespace file_opening_internal

template <class Derived>
class FileOpening {
 public:
  // Subscribes to `fileStatusPublisher(owningRow, fileField)` and gives the bytes of its first
  // data status. `fileField` need not be one of `T::fileKeys()`; the conformer decides.
  template <FileRepresenting T>
  Task<VornModels::FileBytes> open(T owningRow, typename T::CodingKeys fileField);

  // The same as `open(fileId.owningRow(), fileId.fileField())`.
  template <FileRepresenting T>
  Task<VornModels::FileBytes> open(const FileId<T>& fileId) {
    return open(fileId.owningRow(), fileId.fileField());
  }

 protected:
  FileOpening() = default;
  FileOpening(const FileOpening&) = default;
  FileOpening& operator=(const FileOpening&) = default;
  ~FileOpening() = default;
};

template <class Derived>
template <FileRepresenting T>
Task<VornModels::FileBytes> FileOpening<Derived>::open(T owningRow, typename T::CodingKeys fileField) {
  static_assert(std::derived_from<Derived, FileOpening<Derived>>,
                "a FileOpening conformer derives from FileOpening<itself>");
  static_assert(FileStatusPublishing<Derived, T>,
                "a FileOpening conformer supplies Task<FileStatusPublisher> "
                "fileStatusPublisher(const T& owningRow, typename T::CodingKeys fileField)");
  static_assert(FileUploading<Derived>,
                "a FileOpening conformer supplies Task<std::string> uploadFile("
                "VornModels::FileBytes bytes, std::string originalFilename, std::string mimeType)");
  using VornModels::FileBytes;
  using VornModels::FileError;
  using VornModels::FileStatus;

  Derived& self = static_cast<Derived&>(*this);
  const FileStatusPublisher stream = co_await self.fileStatusPublisher(owningRow, fileField);

  auto cell = std::make_shared<file_opening_internal::SubscriptionCell>();
  const std::string noDataMessage = "the status stream of field \"" +
                                    std::string(rawValue(fileField)) + "\" of record \"" +
                                    std::string(owningRow.id()) +
                                    "\" finished without delivering the file's bytes";

  co_return co_await withContinuationOn<FileBytes>(
      GeneralPool::shared(), file_opening_internal::kOpenLabel,
      [&](Continuation<FileBytes> continuation) {
        Subscription subscription = stream.sink(
            [continuation, noDataMessage](Completion<FileError> completion) {
              if (const FileError* error = completion.failure()) {
                continuation.resumeThrowing(*error);
              } else {
                // Dropped by the continuation when the bytes came first.
                continuation.resumeThrowing(
                    FileError(FileError::Kind::finishedWithoutData, noDataMessage));
              }
            },
            [continuation, cell](FileStatus status) {
              FileBytes* bytes = status.bytes();
              if (bytes == nullptr) {
                return;
              }
              if (!cell->takeFirstBytes()) {
                return;  // bytes after the first: dropped
              }
              // Cancelled first, so the awaiter, which goes on on the general pool once the
              // continuation completes, never sees the subscription live.
              cell->cancelAndEmpty();
              continuation.resume(std::move(*bytes));
            });
        cell->store(std::move(subscription));
      });
}

}  // namespace vornix
