#include "vornix/sync/engine_download.h"

#include <algorithm>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/sync/engine_control.h"
#include "vornix/sync/engine_core.h"

namespace vornix {
namespace {

// Data lines of at most this many operations each.
constexpr std::size_t kOperationsPerLine = 1000;
// A download this large is applied as it grows, one checkpoint each, so that the operations held
// in memory stay few; the caller's transaction still makes all of them one change.
constexpr std::size_t kOperationsPerCheckpoint = 20000;

// The engine adds bucket checksums as unsigned 32-bit numbers, wrapping.
std::uint32_t wrap(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// An operation's checksum: any 32-bit value will do as long as the bucket's is their sum; FNV-1a
// of the operation's text gives each a different one.
std::uint32_t checksumOf(std::string_view table, std::string_view id, std::string_view data) {
  std::uint32_t hash = 2166136261u;
  for (const std::string_view part :
       {table, std::string_view("/"), id, std::string_view("/"), data}) {
    for (const char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
  }
  return hash;
}

std::string control(sqlite3* db, std::string_view op, const std::string* payload) {
  return payload != nullptr ? engineControl(db, op, *payload) : engineControl(db, op);
}

std::string line(sqlite3* db, const boost::json::object& message) {
  const std::string text = boost::json::serialize(message);
  return control(db, "line_text", &text);
}

// Ends the sync client's iteration after a failed call. A failure that made SQLite roll the
// transaction back (a full disk) took the client's state with it, and the call could only fail
// in turn: the first error is the one the caller gets.
void stopAfterFailure(sqlite3* db) noexcept {
  if (sqlite3_get_autocommit(db) != 0) {
    return;
  }
  try {
    control(db, "stop", nullptr);
  } catch (...) {
    // the first error is rethrown
  }
}

struct Bucket {
  std::string name;
  std::uint32_t checksum = 0;
};

// The buckets the database keeps (the engine's own, named with '$', aside) and the highest
// operation id it has seen.
std::vector<Bucket> existingBuckets(sqlite3* db, std::int64_t& lastOp) {
  SqliteStatement statement(
      db,
      "SELECT \"name\", \"add_checksum\" + \"op_checksum\", \"last_op\" FROM \"ps_buckets\" "
      "WHERE \"name\" NOT LIKE '$%'");
  std::vector<Bucket> buckets;
  lastOp = 0;
  while (statement.step()) {
    buckets.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                       wrap(sqlite3_column_int64(statement.get(), 1))});
    lastOp = std::max<std::int64_t>(lastOp, sqlite3_column_int64(statement.get(), 2));
  }
  return buckets;
}

std::int64_t queuedChanges(sqlite3* db) {
  SqliteStatement queued(db, "SELECT count(*) FROM \"ps_crud\"");
  return queued.step() ? sqlite3_column_int64(queued.get(), 0) : 0;
}

// The write checkpoint that a loaded download carries.
constexpr long long kLoadedCheckpointRequest = 1;

}  // namespace

EngineDownload::EngineDownload(sqlite3* db, std::string bucket)
    : db_(db), bucket_(std::move(bucket)) {}

void EngineDownload::put(std::string_view table, std::string_view id, std::string_view data) {
  const std::string text(data);
  add("PUT", table, id, &text);
}

void EngineDownload::put(const RecordType& type, const KeyedDecodingContainer& from) {
  boost::json::object data;
  JsonObjectEncoder encoder(data);
  type.transcode(from, encoder);
  const std::string id(data.at("id").as_string());
  data.erase("id");
  put(type.tableName(), id, boost::json::serialize(data));
}

void EngineDownload::remove(std::string_view table, std::string_view id) {
  add("REMOVE", table, id, nullptr);
}

void EngineDownload::add(std::string_view op, std::string_view table, std::string_view id,
                         const std::string* data) {
  const std::uint32_t checksum = checksumOf(table, id, data != nullptr ? *data : "");
  checksum_ += checksum;
  boost::json::object operation{
      {"op", op}, {"object_type", table}, {"object_id", id}, {"checksum", checksum}};
  if (data != nullptr) {
    operation["data"] = *data;
  }
  operations_.push_back(std::move(operation));
  if (operations_.size() >= kOperationsPerCheckpoint) {
    apply();
  }
}

void EngineDownload::apply() {
  boost::json::array operations = std::exchange(operations_, {});
  const std::uint32_t added = std::exchange(checksum_, 0);
  if (operations.empty()) {
    return;  // nothing to download, and no sync to record
  }

  std::int64_t lastOp = 0;
  std::vector<Bucket> buckets = existingBuckets(db_, lastOp);
  auto ours = std::find_if(buckets.begin(), buckets.end(),
                           [&](const Bucket& bucket) { return bucket.name == bucket_; });
  if (ours == buckets.end()) {
    ours = buckets.insert(buckets.end(), Bucket{bucket_, 0});
  }
  ours->checksum += added;
  for (boost::json::value& operation : operations) {
    operation.as_object()["op_id"] = std::to_string(++lastOp);
  }
  const std::string lastOpId = std::to_string(lastOp);

  boost::json::array checkpointBuckets;
  for (const Bucket& bucket : buckets) {
    checkpointBuckets.push_back(
        {{"bucket", bucket.name}, {"checksum", bucket.checksum}, {"priority", 3}});
  }
  boost::json::object checkpoint{{"last_op_id", lastOpId}, {"buckets", checkpointBuckets}};
  // Uploaded local writes hold downloads back until a write checkpoint covers them; rows that
  // are loaded as the backend's stand for one.
  if (engineTargetCheckpointRequest(db_) == kNoCheckpointRequest && queuedChanges(db_) == 0) {
    setEngineTargetCheckpointRequest(db_, kLoadedCheckpointRequest);
    checkpoint["write_checkpoint"] = std::to_string(kLoadedCheckpointRequest);
  }
  control(db_, "start", nullptr);
  std::string answer;
  try {
    line(db_, {{"checkpoint", std::move(checkpoint)}});
    for (std::size_t first = 0; first < operations.size(); first += kOperationsPerLine) {
      const std::size_t end = std::min(operations.size(), first + kOperationsPerLine);
      boost::json::array data(operations.begin() + static_cast<std::ptrdiff_t>(first),
                              operations.begin() + static_cast<std::ptrdiff_t>(end));
      line(db_, {{"data", {{"bucket", bucket_}, {"data", std::move(data)}}}});
    }
    answer = line(db_, {{"checkpoint_complete", {{"last_op_id", lastOpId}}}});
  } catch (...) {
    stopAfterFailure(db_);
    throw;
  }
  control(db_, "stop", nullptr);
  if (answer.find("\"DidCompleteSync\"") == std::string::npos) {
    if (const std::int64_t waiting = queuedChanges(db_); waiting > 0) {
      throw EngineCoreError("the engine applies no downloaded rows while " +
                            std::to_string(waiting) + " local changes wait for upload in ps_crud");
    }
    throw EngineCoreError("the engine did not apply the download: " + answer);
  }
}

}  // namespace vornix
