/*
 * Supplies the sync client with credentials and hands queued transactions to a user's shell
 * command. A credentials fetch either uses the fixed token or runs the token command, whose output
 * is checked before use and whose failures are counted for other threads to read. An upload reads
 * its queue entries back from the database, builds one JSON line and passes it on standard input;
 * a normal return confirms the transaction, an exception leaves it queued. One mutex guards the
 * failure record and the stop flag, and is not held while a command runs.
 */
#include "cli/sync_connector.h"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vornix/host/transaction.h"

namespace vornix::cli {
namespace {

// Strips spaces, tabs and line breaks at both ends only, so "abc\n" from a shell command gives
// "abc", while "a b" keeps its inner space.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string jsonString(std::string_view text) {
  return boost::json::serialize(boost::json::string(text));
}

}  // namespace

ToolConnector::ToolConnector(std::shared_ptr<LocalDatabase> db, Options options)
    : db_(std::move(db)),
      options_(std::move(options)),
      commands_(std::vector<std::string>{kSyncTokenVariable}) {}

Task<std::optional<SyncCredentials>> ToolConnector::fetchCredentials() {
  if (!options_.tokenCommand) {
    co_return SyncCredentials{options_.endpoint, options_.fixedToken.value_or(""), std::nullopt};
  }
  try {
    std::string token = runTokenCommand();
    {
      std::lock_guard lock(mutex_);
      failedTokenRuns_ = 0;
    }
    co_return SyncCredentials{options_.endpoint, std::move(token), std::nullopt};
  } catch (const std::exception& e) {
    // The message is stored before the throw below, so a caller that sees the exception can also
    // read the count and the cause.
    std::lock_guard lock(mutex_);
    ++failedTokenRuns_;
    lastTokenFailure_ = e.what();
  }
  throw std::runtime_error(lastTokenFailure());
}

std::string ToolConnector::runTokenCommand() {
  const ShellResult result = commands_.run(*options_.tokenCommand, nullptr, kMaxTokenBytes);
  if (result.exitCode != 0) {
    throw std::runtime_error("the token command exited with status " +
                             std::to_string(result.exitCode));
  }
  if (result.outputTooLong) {
    throw std::runtime_error("the token command printed more than " +
                             std::to_string(kMaxTokenBytes) + " bytes");
  }
  std::string token = trimmed(result.output);
  if (token.empty()) {
    throw std::runtime_error("the token command printed no token");
  }
  // The token goes into an HTTP header: a line break or other control character would end it.
  if (std::any_of(token.begin(), token.end(), [](char c) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there, and
        // so be taken for a control character.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    throw std::runtime_error("the token command printed a token with a control character");
  }
  return token;
}

int ToolConnector::failedTokenRuns() const {
  std::lock_guard lock(mutex_);
  return failedTokenRuns_;
}

std::string ToolConnector::lastTokenFailure() const {
  std::lock_guard lock(mutex_);
  return lastTokenFailure_;
}

std::string ToolConnector::uploadText(const UploadTransaction& transaction) const {
  std::string operations;
  // One read transaction covers the whole loop, so all entries come from the same state of the
  // database.
  db_->read([&](ReadTransaction& tx) {
    for (const QueuedChange& change : transaction.changes) {
      // The entry as the engine wrote it: its data object is taken as text, so that every value
      // reaches the command exactly as it was written.
      const std::vector<QueryRow> entry = tx.rows(
          "SELECT json_extract(\"data\", '$.op') AS \"op\", json_extract(\"data\", '$.type') AS "
          "\"type\", json_extract(\"data\", '$.id') AS \"id\", json_extract(\"data\", '$.data') "
          "AS \"data\" FROM \"ps_crud\" WHERE \"id\" = ?1",
          change.id);
      // Throwing here drops the text built so far, so the command never gets part of a
      // transaction.
      if (entry.empty()) {
        throw std::runtime_error("queue entry " + std::to_string(change.id) +
                                 " was removed before its upload");
      }
      const QueryRow& row = entry.front();
      operations += operations.empty() ? "{" : ",{";
      operations += "\"op\":" + jsonString(row.text("op").value_or("")) +
                    ",\"type\":" + jsonString(row.text("type").value_or("")) +
                    ",\"id\":" + jsonString(row.text("id").value_or(""));
      if (const std::optional<std::string> data = row.text("data")) {
        // Appended without jsonString: the column already holds JSON text, and quoting it would
        // turn the object {"a":1} into a string.
        operations += ",\"data\":" + *data;
      }
      operations += "}";
    }
  });
  const std::string id = transaction.transactionId ? std::to_string(*transaction.transactionId)
                                                   : std::string("null");
  return "{\"transaction\":" + id + ",\"operations\":[" + operations + "]}\n";
}

Task<void> ToolConnector::uploadData(UploadTransaction transaction) {
  if (!options_.uploadCommand) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a stop() that came before the wait, and spurious wakeups. The wait
    // blocks the calling thread; it does not suspend the coroutine.
    stopped_.wait(lock, [&] { return stopping_; });
    // Returning normally would confirm a transaction that went nowhere.
    throw std::runtime_error("no upload command: the local writes stay queued");
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      throw std::runtime_error("the sync is stopping");
    }
  }
  const std::string text = uploadText(transaction);
  const ShellResult result = commands_.run(*options_.uploadCommand, &text, 0);
  if (result.exitCode != 0) {
    throw std::runtime_error("the upload command exited with status " +
                             std::to_string(result.exitCode) + " for transaction " +
                             (transaction.transactionId
                                  ? std::to_string(*transaction.transactionId)
                                  : std::string("without an id")));
  }
  co_return;
}

void ToolConnector::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
    // sleep on. Nothing resets it, so a stopped connector takes no more uploads.
    stopping_ = true;
  }
  stopped_.notify_all();
  commands_.terminateRunning();
}

}  // namespace vornix::cli
