// Raw SQLite loops over the messages table: the baselines that the library's row decoder and
// encoder are measured against. They run the same SELECT and INSERT texts as the library, reach
// columns and parameters by position, and apply the library's checks: NULL is absent; a text
// must be TEXT; a boolean INTEGER 0 or 1 or TEXT "1", "0", "true", "false"; a date TEXT read by
// vornix::Date::parse. Texts are bound as SQLITE_TRANSIENT, so SQLite copies each one (the
// library copies them too, into buffers its encoder keeps). Failures throw std::runtime_error.
//
//   const TableDefinition& table = VornErpCore::Message::table();
//   insertMessagesRaw(db, insertSql(table), data.plain);  // one transaction
//   std::vector<PlainMessage> rows = readMessagesRaw(db, selectAllSql(table));
#pragma once

#include "vornix/sqlite.h"

#include <span>
#include <string>
#include <vector>

#include "bench/bench_data.h"

namespace vornix::bench {

std::vector<PlainMessage> readMessagesRaw(sqlite3* db, const std::string& selectSql);

// Inserts every message inside one transaction.
void insertMessagesRaw(sqlite3* db, const std::string& insertSql,
                       std::span<const PlainMessage> messages);

// Fills the table as the sync engine would: dates as the texts of the message sources, in their
// several forms, booleans as INTEGER. One transaction.
void loadMessageSources(sqlite3* db, const std::string& insertSql, const MessageData& data);

}  // namespace vornix::bench
