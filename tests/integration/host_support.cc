/*
 * Builds the databases that host tests run on and plays the server side of sync inside the test
 * process. The fixture settles its storage options first, then opens the main file and applies the
 * record tables; later handles on that file rely on those tables being there. The in-process
 * service keeps a growing list of operations under one mutex: a change appends to it, moves a
 * generation number on and wakes open streams, which build their lines under the lock and send
 * them with it released. The replaying service has no such state and serves lines loaded from a
 * file.
 */
#include "integration/host_support.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <boost/json.hpp>
#include <utility>

#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/upload_queue.h"
#include "vornix/sync/internal/bind_text.h"
#include "vornix/sync/record_rows.h"

namespace vornix::testing {

VornUserCore::Faq faq(std::string id, std::string question, std::optional<std::string> module) {
  return VornUserCore::Faq(
      {.id = std::move(id), .module = std::move(module), .question = std::move(question)});
}

LocalDatabaseOptions localOptions(StorageMode mode) {
  LocalDatabaseOptions options;
  if (mode == StorageMode::engineCore) {
    options.engineCore = availableEngineCore();
  } else {
    options.plainTables = true;
  }
  return options;
}

// The busy timeout makes this connection wait up to five seconds for a lock that another
// connection holds; with no timeout SQLite would report SQLITE_BUSY at once and tests that write
// from two connections would fail at random.
std::unique_ptr<SyncDatabase> openSyncDatabase(StorageMode mode, const std::string& path) {
  SyncDatabaseOptions options;
  options.engineCore = localOptions(mode).engineCore;
  options.create = false;
  auto db = std::make_unique<SyncDatabase>(path, options);
  sqlite3_busy_timeout(db->get(), 5000);
  return db;
}

std::int64_t count(const std::shared_ptr<LocalDatabase>& db, const std::string& sql) {
  std::int64_t result = 0;
  db->read([&](sqlite3* connection) {
    SqliteStatement statement(connection, sql);
    statement.step();
    result = sqlite3_column_int64(statement.get(), 0);
  });
  return result;
}

std::vector<QueuedChange> queuedChanges(const std::shared_ptr<LocalDatabase>& db) {
  std::vector<QueuedChange> changes;
  db->read([&](sqlite3* connection) {
    forEachQueuedChange(connection, [&](const QueuedChange& change) { changes.push_back(change); });
  });
  return changes;
}

// The cap is measured from the file's size at the time of the call: with 20 pages now and `pages`
// at 4 the limit becomes 24, and a later call counts afresh from the size then.
void limitWriterGrowth(const std::shared_ptr<LocalDatabase>& db, std::optional<long> pages) {
  db->withWriter([&](sqlite3* connection) {
    long limit = 4294967294;  // SQLite's largest
    if (pages) {
      SqliteStatement count(connection, "PRAGMA page_count");
      count.step();
      limit = static_cast<long>(sqlite3_column_int64(count.get(), 0)) + *pages;
    }
    SqliteStatement set(connection, "PRAGMA max_page_count = " + std::to_string(limit));
    set.step();
  });
}

// The second way keeps a reference to `disk`, so the FullDiskVfs must outlive the returned list.
// The first leaves four pages of growth, so a case has to write more than that to meet the limit.
std::vector<FullDiskWay> fullDiskWays(FullDiskVfs& disk) {
  return {{"no page past the limit",
           [](const std::shared_ptr<LocalDatabase>& db, bool full) {
             limitWriterGrowth(db, full ? std::optional<long>(4) : std::nullopt);
           }},
          {"no room for the WAL",
           [&disk](const std::shared_ptr<LocalDatabase>&, bool full) { disk.fill(full); }}};
}

void HostFixture::setUpDatabase(StorageMode mode) {
  if (mode == StorageMode::engineCore) {
    VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
  }
  // Must come before open(), which reads options_; openWatched() later copies the same options.
  options_ = localOptions(mode);
  path_ = folder_.path("local.db");
  db_ = open(path_);
}

std::shared_ptr<LocalDatabase> HostFixture::open(const std::string& path) const {
  auto db = LocalDatabase::open(path, options_);
  std::vector<TableDefinition> tables;
  for (const RecordType& type : allRecordTypes().types()) {
    tables.push_back(type.table());
  }
  db->applyTables(tables);
  return db;
}

// Applies no tables itself: it counts on setUpDatabase having applied them to the same file.
std::shared_ptr<LocalDatabase> HostFixture::openWatched(std::chrono::milliseconds interval) const {
  LocalDatabaseOptions options = options_;
  options.watchExternalChanges = interval;
  return LocalDatabase::open(path_, options);
}

void HostFixture::writeFaqs(const std::vector<VornUserCore::Faq>& faqs) const {
  db_->write([&](sqlite3* connection) { writeAll(connection, faqs); });
}

// Plain SQL gets round the record encoder, so the bad text reaches the column and trouble shows
// only when the row is decoded.
void HostFixture::corruptFaq(const std::string& id) const {
  db_->write([&](sqlite3* connection) {
    SqliteStatement insert(connection,
                           "INSERT INTO \"faq\" (\"id\", \"created_at\") VALUES (?1, 'someday')");
    internal::bindText(insert.get(), 1, id);
    insert.stepDone();
  });
}

}  // namespace vornix::testing

namespace vornix::testing {
namespace {

// FNV-1a over the table, the id and the data, run together without separators; absent data hashes
// like empty data. The cast to unsigned char matters where char is signed: a byte such as 0xC3
// would otherwise be sign-extended and flip the upper bits of the hash.
std::uint32_t operationChecksum(const std::string& table, const std::string& id,
                                const std::optional<std::string>& data) {
  std::uint32_t hash = 2166136261u;
  for (const std::string* part : {&table, &id}) {
    for (const char c : *part) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
  }
  for (const char c : data.value_or("")) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// A client with no buckets yet starts from 0, which is below the first operation id and so asks
// for everything. Op ids travel as decimal strings, hence the stoll.
std::int64_t afterOf(const std::string& body) {
  const boost::json::value request = boost::json::parse(body);
  const boost::json::array& buckets = request.at("buckets").as_array();
  return buckets.empty() ? 0 : std::stoll(std::string(buckets[0].at("after").as_string()));
}

}  // namespace

void InProcessSyncService::add(Operation operation) {
  {
    std::lock_guard lock(mutex_);
    // Ids run 1, 2, 3 without gaps, so the size of operations_ is also the last op id; linesAfter
    // and stream both rely on that, and nothing may be erased from the list.
    operation.opId = static_cast<std::int64_t>(operations_.size()) + 1;
    operation.checksum = operationChecksum(operation.table, operation.id, operation.data);
    operations_.push_back(std::move(operation));
    ++generation_;
  }
  changed_.notify_all();
}

void InProcessSyncService::put(const std::string& table, const std::string& id,
                               boost::json::object data) {
  // The zero id and checksum are placeholders that add() overwrites under the lock.
  add({0, "PUT", table, id, boost::json::serialize(data), 0});
}

void InProcessSyncService::remove(const std::string& table, const std::string& id) {
  add({0, "REMOVE", table, id, std::nullopt, 0});
}

// Used up by the next request of either kind, a write checkpoint included; a second call before
// then replaces the first status.
void InProcessSyncService::refuseNext(long status) {
  std::lock_guard lock(mutex_);
  refusal_ = status;
}

std::vector<HttpRequest> InProcessSyncService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t InProcessSyncService::openStreams() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// The caller must hold mutex_. With three operations and `after` at 1, the data line carries
// operations 2 and 3, while the checksum and count still cover all three, because they describe
// the whole bucket.
std::vector<std::string> InProcessSyncService::linesAfter(
    std::int64_t after, bool diff, std::optional<std::int64_t> writeCheckpoint) const {
  std::uint32_t checksum = 0;
  boost::json::array data;
  for (const Operation& operation : operations_) {
    checksum += operation.checksum;  // the bucket's: every operation it ever had, wrapping
    if (operation.opId <= after) {
      continue;
    }
    boost::json::object sent{{"op_id", std::to_string(operation.opId)},
                             {"op", operation.op},
                             {"object_type", operation.table},
                             {"object_id", operation.id},
                             {"checksum", operation.checksum}};
    if (operation.data) {
      sent["data"] = *operation.data;
    }
    data.push_back(std::move(sent));
  }
  // A client already ahead of the list keeps its own position: `after` 7 with three operations
  // gives "7", so last_op_id does not go backwards.
  const std::string last = std::to_string(std::max<std::int64_t>(
      after, static_cast<std::int64_t>(operations_.size())));
  boost::json::object bucket{{"bucket", "global"},
                             {"checksum", static_cast<std::int32_t>(checksum)},
                             {"count", operations_.size()},
                             {"priority", 3}};
  boost::json::object checkpoint{{"last_op_id", last}};
  if (writeCheckpoint) {
    checkpoint["write_checkpoint"] = std::to_string(*writeCheckpoint);
  }
  std::vector<std::string> lines;
  if (diff) {
    checkpoint["updated_buckets"] = boost::json::array{bucket};
    checkpoint["removed_buckets"] = boost::json::array{};
    lines.push_back(boost::json::serialize(boost::json::object{{"checkpoint_diff", checkpoint}}));
  } else {
    checkpoint["buckets"] = boost::json::array{bucket};
    lines.push_back(boost::json::serialize(boost::json::object{{"checkpoint", checkpoint}}));
  }
  // Without new operations, as when just a write checkpoint moved, the checkpoint is followed
  // directly by its completion.
  if (!data.empty()) {
    lines.push_back(boost::json::serialize(boost::json::object{
        {"data", {{"bucket", "global"}, {"after", std::to_string(after)}, {"data", data}}}}));
  }
  lines.push_back(boost::json::serialize(
      boost::json::object{{"checkpoint_complete", {{"last_op_id", last}}}}));
  return lines;
}

void InProcessSyncService::stream(const HttpRequest& request,
                                  const std::function<void(const HttpResponseHead&)>& onHead,
                                  const std::function<void(std::string_view)>& onBody,
                                  std::stop_token stop) {
  std::optional<long> refusal;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    refusal = std::exchange(refusal_, std::nullopt);
  }
  if (refusal) {
    onHead({*refusal, "application/json"});
    onBody(R"({"error":{"status":)" + std::to_string(*refusal) + "}}");
    return;
  }
  if (request.url.find("/write-checkpoint2.json?client_id=") != std::string::npos) {
    std::int64_t checkpoint = 0;
    {
      std::lock_guard lock(mutex_);
      checkpoint = ++writeCheckpoint_;
      // Moving the generation wakes an open stream, which carries the new checkpoint to the client
      // even though no row changed.
      ++generation_;
    }
    changed_.notify_all();
    onHead({200, "application/json"});
    onBody(R"({"data":{"write_checkpoint":")" + std::to_string(checkpoint) + "\"}}");
    return;
  }
  // Parsed before the head is sent and the stream counted, so a malformed body throws without
  // leaving open_ raised.
  std::int64_t after = afterOf(request.body);
  onHead({200, "application/x-ndjson"});
  std::unique_lock lock(mutex_);
  ++open_;
  bool diff = false;
  while (!stop.stop_requested()) {
    std::optional<std::int64_t> writeCheckpoint;
    // Requests made between two rounds collapse into one: if the number went from 1 to 3, just 3
    // is sent.
    if (writeCheckpoint_ > sentWriteCheckpoint_) {
      writeCheckpoint = sentWriteCheckpoint_ = writeCheckpoint_;
    }
    const std::vector<std::string> lines = linesAfter(after, diff, writeCheckpoint);
    after = std::max<std::int64_t>(after, static_cast<std::int64_t>(operations_.size()));
    // Taken under the same lock as the lines. A change that arrives while they are being sent
    // makes generation_ differ, so the wait below returns at once instead of missing it.
    const std::uint64_t sent = generation_;
    // onBody runs unlocked so that it may call back into this service, for example put(), without
    // deadlock, and a slow receiver does not block other threads.
    lock.unlock();
    try {
      for (const std::string& line : lines) {
        onBody(line + "\n");
      }
    } catch (...) {
      // open_ is guarded by mutex_, so the lock is taken again before the count drops and the
      // exception goes on.
      lock.lock();
      --open_;
      throw;
    }
    lock.lock();
    diff = true;
    // A stop request also ends this wait, and the loop condition then leaves without sending
    // another round.
    changed_.wait(lock, stop, [&] { return generation_ != sent; });
  }
  --open_;
}

ReplayedSyncService::ReplayedSyncService(const std::string& captureFile) {
  std::ifstream in(captureFile);
  if (!in) {
    throw std::runtime_error("cannot read " + captureFile);
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines_.push_back(line);
    }
  }
}

// The request's body is not looked at: each connection to the stream gets the full recording from
// its first line, whatever position the client reports.
void ReplayedSyncService::stream(const HttpRequest& request,
                                 const std::function<void(const HttpResponseHead&)>& onHead,
                                 const std::function<void(std::string_view)>& onBody,
                                 std::stop_token stop) {
  if (request.url.find("/sync/stream") == std::string::npos) {
    onHead({404, "text/plain"});
    return;
  }
  onHead({200, "application/x-ndjson"});
  for (const std::string& line : lines_) {
    onBody(line + "\n");
  }
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  // The predicate is never true, so nothing but the stop token ends the wait; returning earlier
  // would look to the client like a closed connection.
  stopped.wait(lock, stop, [] { return false; });
}

std::string captureFile(const std::string& name) {
  return std::string(VORNIX_SYNC_CAPTURES_DIR) + "/" + name;
}

}  // namespace vornix::testing
