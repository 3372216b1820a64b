/*
 * Keeps credentials and uploaded transactions in memory behind one mutex, so a test can set what
 * later calls give and read back what was sent.
 */
#include "vornix/host/backend_connector.h"

#include <utility>

namespace vornix {

RecordingConnector::RecordingConnector(SyncCredentials credentials)
    : credentials_(std::move(credentials)) {}

Task<std::optional<SyncCredentials>> RecordingConnector::fetchCredentials() {
  // No co_await follows, so the lock is released on the thread that took it.
  std::lock_guard lock(mutex_);
  ++fetches_;
  co_return credentials_;
}

Task<void> RecordingConnector::uploadData(UploadTransaction transaction) {
  std::lock_guard lock(mutex_);
  if (refusal_) {
    // The exchange clears the refusal as it throws, so a retry of the same transaction is
    // recorded.
    throw UploadRefused(std::exchange(refusal_, std::nullopt).value());
  }
  uploads_.push_back(std::move(transaction));
  co_return;
}

void RecordingConnector::setCredentials(std::optional<SyncCredentials> credentials) {
  std::lock_guard lock(mutex_);
  credentials_ = std::move(credentials);
}

void RecordingConnector::refuseNextUpload(std::string message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

std::vector<UploadTransaction> RecordingConnector::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::size_t RecordingConnector::credentialFetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

}  // namespace vornix
