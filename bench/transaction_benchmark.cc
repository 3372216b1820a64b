// Typed transactions against the connection bodies they wrap: the same 100 000 messages written
// in one write transaction and read back in one read transaction of an in-memory plain-table
// LocalDatabase, through Transaction/ReadTransaction and through a `sqlite3*` body with the
// connection-level writeAll/readAll. Only the typed layer differs.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "vornix/host/local_database.h"
#include "vornix/sync/record_rows.h"

namespace vornix::bench {
namespace {

using VornErpCore::Message;

// Every call opens a separate in-memory database, so rows written to one are never seen in
// another. The Message table is applied here because callers write to it straight away.
std::shared_ptr<LocalDatabase> emptyDatabase() {
  LocalDatabaseOptions options;
  options.plainTables = true;
  auto db = LocalDatabase::open(":memory:", options);
  db->applyTables(std::vector{Message::table()});
  return db;
}

// `data` is a reference, so what messageData() returns must outlive the fixture, which is static.
// An empty `parityError` means both reads gave back the original records.
struct TransactionFixture {
  const MessageData& data;
  std::shared_ptr<LocalDatabase> source;  // the table both reads read
  std::string parityError;
};

// Built once, on the first call, and then shared by the write and read benchmarks. The records are
// written through the typed layer and read back both ways.
const TransactionFixture& fixture() {
  static const TransactionFixture f = [] {
    TransactionFixture built{messageData(), emptyDatabase(), {}};
    built.source->write([&](Transaction& tx) { tx.writeAll(built.data.records); });
    const std::vector<Message> typed =
        built.source->read([](ReadTransaction& tx) { return tx.readAll<Message>(); });
    std::vector<Message> raw;
    built.source->read([&](sqlite3* connection) { raw = readAll<Message>(connection); });
    // Vector equality also compares order, so both reads must return the rows in the order of
    // `data.records`. Only the first mismatch is kept.
    if (typed != built.data.records) {
      built.parityError = "the typed transaction reads other values";
    } else if (raw != built.data.records) {
      built.parityError = "the connection body reads other values";
    }
    return built;
  }();
  return f;
}

// Each iteration writes into a fresh, empty database; making and closing it is not timed.
template <class Write>
void timeWrites(benchmark::State& state, Write&& write) {
  // Fetched before the loop, so that building the fixture in the first benchmark to run stays
  // outside the timed iterations.
  const TransactionFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<LocalDatabase> db = emptyDatabase();
    state.ResumeTiming();
    write(*db, f.data.records);
    state.PauseTiming();
    // Dropped while timing is paused; left to the end of the scope, the database would be
    // destroyed after ResumeTiming and its teardown would count.
    db.reset();
    state.ResumeTiming();
  }
  countRecords(state, f.data.records.size());
}

void writeTyped(benchmark::State& state) {
  timeWrites(state, [](LocalDatabase& db, const std::vector<Message>& records) {
    db.write([&](Transaction& tx) { tx.writeAll(records); });
  });
}

void writeConnectionBody(benchmark::State& state) {
  timeWrites(state, [](LocalDatabase& db, const std::vector<Message>& records) {
    // The lambda's parameter type selects the kind of body: `sqlite3*` here, `Transaction&` in
    // writeTyped.
    db.write([&](sqlite3* connection) { writeAll(connection, records); });
  });
}

// Iterations share the fixture's database, since reading leaves its rows as they are.
template <class Read>
void timeReads(benchmark::State& state, Read&& read) {
  const TransactionFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // The vector is destroyed inside the timed loop, so freeing the records counts equally for
    // both variants.
    std::vector<Message> messages = read(*f.source);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.records.size());
}

void readTyped(benchmark::State& state) {
  timeReads(state, [](const LocalDatabase& db) {
    return db.read([](ReadTransaction& tx) { return tx.readAll<Message>(); });
  });
}

void readConnectionBody(benchmark::State& state) {
  timeReads(state, [](const LocalDatabase& db) {
    std::vector<Message> messages;
    db.read([&](sqlite3* connection) { messages = readAll<Message>(connection); });
    // Returning the local vector moves it or builds it in place, so this variant pays for no extra
    // copy of the records.
    return messages;
  });
}

}  // namespace

void registerTransactionBenchmarks() {
  // Real time makes the wall clock, not CPU time, decide the iteration count and the rates.
  const auto add = [](const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("transaction_write/ours", writeTyped);
  add("transaction_write/connection_body", writeConnectionBody);
  add("transaction_read/ours", readTyped);
  add("transaction_read/connection_body", readConnectionBody);
}

}  // namespace vornix::bench
