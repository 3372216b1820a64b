#include "vornix/host/backend_connector.h"

#include <utility>

namespace vornix {

std::string_view uploadOperationKindName(UploadOperationKind kind) noexcept {
  switch (kind) {
    case UploadOperationKind::put:
      return "PUT";
    case UploadOperationKind::patch:
      return "PATCH";
    case UploadOperationKind::remove:
      return "DELETE";
  }
  return "PUT";
}

boost::json::object UploadOperation::recordObject() const {
  boost::json::object object;
  object["id"] = id;
  for (const auto& [key, value] : data) {
    if (!value.is_null()) {
      object[key] = value;
    }
  }
  return object;
}

boost::json::object UploadOperation::toJson() const {
  boost::json::object json;
  json["op"] = uploadOperationKindName(kind);
  json["type"] = type != nullptr ? type->tableName() : std::string();
  json["id"] = id;
  if (kind != UploadOperationKind::remove) {
    json["data"] = data;
  }
  return json;
}

Task<void> RecordingConnector::upload(std::vector<UploadOperation> operations) {
  std::lock_guard lock(mutex_);
  if (refusal_) {
    throw UploadRefused(std::exchange(refusal_, std::nullopt).value());
  }
  uploads_.push_back(std::move(operations));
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

std::vector<std::vector<UploadOperation>> RecordingConnector::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::size_t RecordingConnector::fetchCount() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

}  // namespace vornix
