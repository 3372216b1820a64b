#include "vornix/host/backend_connector.h"

#include <utility>

namespace vornix {

Task<void> RecordingConnector::upload(std::vector<QueuedChange> changes) {
  std::lock_guard lock(mutex_);
  if (refusal_) {
    throw UploadRefused(std::exchange(refusal_, std::nullopt).value());
  }
  uploads_.push_back(std::move(changes));
  co_return;
}

Task<Download> RecordingConnector::fetch() {
  std::lock_guard lock(mutex_);
  ++fetches_;
  Download download;
  if (!downloads_.empty()) {
    download = std::move(downloads_.front());
    downloads_.pop_front();
  }
  co_return download;
}

void RecordingConnector::addDownload(Download download) {
  std::lock_guard lock(mutex_);
  downloads_.push_back(std::move(download));
}

void RecordingConnector::refuseNextUpload(std::string message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

std::vector<std::vector<QueuedChange>> RecordingConnector::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::size_t RecordingConnector::fetchCount() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

}  // namespace vornix
