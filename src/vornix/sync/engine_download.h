// Rows written as the engine applies a download from its sync service, so that they arrive as
// backend data: visible through the views, queued for no upload, and recorded as a completed
// sync. Core 0.5.3 takes a download only through its sync client, `powersync_control(op,
// payload)`: this feeds it what a sync service would send, a checkpoint, the data lines and
// `checkpoint_complete`, with checksums that match.
//
//   vornix::SqliteTransaction transaction(db.database());
//   vornix::EngineDownload download(db.get());
//   download.put("faq", "q1", R"({"question":"why?"})");
//   download.apply();          // throws EngineCoreError when the engine does not apply it
//   transaction.commit();
//
// A checkpoint names every bucket the database keeps; the engine deletes the rows of a bucket it
// leaves out. So the checkpoint lists the buckets already there with their checksums, and the
// new rows go into one bucket of their own (kImportBucket by default). The engine applies no
// download while local changes wait for upload in `ps_crud`: apply() then fails and the caller's
// transaction rolls back.
#pragma once

#include "vornix/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>

#include "vornix/sync/record_registry.h"

namespace vornix {

inline constexpr std::string_view kImportBucket = "vornix-import";

class EngineDownload {
 public:
  explicit EngineDownload(sqlite3* db, std::string bucket = std::string(kImportBucket));

  // A row as the backend sends it: `data` is the JSON object text of its columns, without "id".
  // Every 20,000 operations are applied at once (apply()), so a put may throw what apply throws.
  void put(std::string_view table, std::string_view id, std::string_view data);
  // Decodes a record of `type` from `from` (throwing what decoding throws) and puts it as its
  // JSON encoding.
  void put(const RecordType& type, const KeyedDecodingContainer& from);
  // Removes the row from the bucket (and from the view when no other bucket holds it).
  void remove(std::string_view table, std::string_view id);
  std::size_t size() const noexcept { return operations_.size(); }

  // Feeds the operations to the engine's sync client and checks that it applied them (none: does
  // nothing). Call it inside a write transaction; throws EngineCoreError (the engine's answer in
  // the message) or SqliteError. The operations are cleared either way.
  void apply();

 private:
  void add(std::string_view op, std::string_view table, std::string_view id,
           const std::string* data);

  sqlite3* db_;
  std::string bucket_;
  boost::json::array operations_;
  std::uint32_t checksum_ = 0;  // of the operations, wrapping as the engine adds them
};

}  // namespace vornix
