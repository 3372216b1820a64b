// SQLite rows to messages and messages to rows: the library's row decoder and encoder against raw
// sqlite3_column_* / sqlite3_bind_* loops, on the same table of 100 000 messages in an in-memory
// database.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "bench/sqlite_baselines.h"
#include "vornix/containers/sqlite/sqlite_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/record_rows.h"

namespace vornix::bench {
namespace {

using VornErpCore::Message;

// What the four benchmarks share, built once by fixture(). The SQL texts come from one table
// definition, so both sides run the same statements; parityError stays empty when both sides
// agree.
struct SqliteFixture {
  const MessageData& data;
  std::string createSql;
  std::string selectSql;
  std::string insertSql;
  std::unique_ptr<SqliteDatabase> source;  // the table the read comparison reads
  std::string parityError;
};

// Each ":memory:" connection has a database of its own, so tables made here never mix, even with
// the same name.
std::unique_ptr<SqliteDatabase> emptyDatabase(const SqliteFixture& f) {
  auto db = std::make_unique<SqliteDatabase>(":memory:");
  db->execute(f.createSql);
  return db;
}

// The library's own read of a table (the rows of Message::table()).
std::vector<Message> readOurs(const SqliteDatabase& db) { return readAll<Message>(db.get()); }

// Mirrors insertMessagesRaw, with one transaction and one reused statement, so that the two
// timings differ in encoding and binding rather than in commits.
void insertOurs(SqliteDatabase& db, const std::string& insertSql,
                const std::vector<Message>& messages) {
  db.execute("BEGIN");
  {
    SqliteStatement insert(db, insertSql);
    SqliteRowEncoder row(insert.get());
    for (const Message& message : messages) {
      // Bindings outlast a row, so they are cleared before encoding to keep a value of the message
      // before out of this row.
      row.clearBindings();
      message.encode(row);
      insert.stepDone();
    }
  }
  db.execute("COMMIT");
}

// Returns the first disagreement, or an empty string. The order matters: the raw read is checked
// against the expected values first, then used to read back what each writer stored. A difference
// in the later checks therefore points to the writer and not to the reader.
std::string checkParity(const SqliteFixture& f) {
  const std::vector<PlainMessage>& expected = f.data.plain;
  std::vector<PlainMessage> ours;
  for (const Message& message : readOurs(*f.source)) {
    ours.push_back(toPlain(message));
  }
  if (ours != expected) return "ours reads other values";
  if (readMessagesRaw(f.source->get(), f.selectSql) != expected) {
    return "the raw loop reads other values";
  }
  const std::unique_ptr<SqliteDatabase> writtenByOurs = emptyDatabase(f);
  insertOurs(*writtenByOurs, f.insertSql, f.data.records);
  if (readMessagesRaw(writtenByOurs->get(), f.selectSql) != expected) {
    return "ours writes other values";
  }
  const std::unique_ptr<SqliteDatabase> writtenByRaw = emptyDatabase(f);
  insertMessagesRaw(writtenByRaw->get(), f.insertSql, expected);
  if (readMessagesRaw(writtenByRaw->get(), f.selectSql) != expected) {
    return "the raw loop writes other values";
  }
  return {};
}

// The static is built on the first call and shared afterwards. Benchmarks call this before their
// timed loop, so loading and checking the table stay out of the figures.
const SqliteFixture& fixture() {
  static const SqliteFixture f = [] {
    const TableDefinition& table = Message::table();
    // The source starts as null because emptyDatabase needs createSql from this same struct. The
    // table must then be filled before checkParity reads it.
    SqliteFixture built{messageData(), createTableSql(table), selectAllSql(table),
                        insertSql(table), nullptr, {}};
    built.source = emptyDatabase(built);
    loadMessageSources(built.source->get(), built.insertSql, built.data);
    built.parityError = checkParity(built);
    return built;
  }();
  return f;
}

void rowsToRecordsOurs(benchmark::State& state) {
  const SqliteFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // The vector dies at the end of the loop body, so freeing the messages is part of the time,
    // here and in the raw form alike.
    std::vector<Message> messages = readOurs(*f.source);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void rowsToRecordsRaw(benchmark::State& state) {
  const SqliteFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<PlainMessage> messages = readMessagesRaw(f.source->get(), f.selectSql);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

// Each iteration inserts into a fresh, empty table; creating and dropping it is not timed.
template <class Insert>
void timeInserts(benchmark::State& state, const SqliteFixture& f, Insert&& insert) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SqliteDatabase> db = emptyDatabase(f);
    state.ResumeTiming();
    insert(*db);
    state.PauseTiming();
    // Dropped by hand while the clock is paused; left to the end of the scope, the database would
    // be freed after ResumeTiming and counted.
    db.reset();
    state.ResumeTiming();
  }
  countRecords(state, f.data.plain.size());
}

// Starts from library records, while the raw form starts from plain messages, so neither side pays
// for converting between the two.
void recordsToRowsOurs(benchmark::State& state) {
  const SqliteFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  timeInserts(state, f, [&f](SqliteDatabase& db) { insertOurs(db, f.insertSql, f.data.records); });
}

void recordsToRowsRaw(benchmark::State& state) {
  const SqliteFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  timeInserts(state, f, [&f](SqliteDatabase& db) {
    insertMessagesRaw(db.get(), f.insertSql, f.data.plain);
  });
}

}  // namespace

// Registers the benchmarks in pairs, ours and raw under a common prefix, timed by wall clock. Only
// function pointers are stored here, so the fixture is not built until a benchmark runs.
void registerSqliteBenchmarks() {
  const auto add = [](const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("sqlite_rows_to_records/ours", rowsToRecordsOurs);
  add("sqlite_rows_to_records/raw_sqlite", rowsToRecordsRaw);
  add("sqlite_records_to_rows/ours", recordsToRowsOurs);
  add("sqlite_records_to_rows/raw_sqlite", recordsToRowsRaw);
}

}  // namespace vornix::bench
