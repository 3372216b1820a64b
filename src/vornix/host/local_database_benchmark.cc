// Measures how the local database's connections serve threads: reads of a 1000-row table from
// 4 threads, with and without one thread writing single-row transactions, on one connection
// that every thread takes its turn on (readers = 0) and on a writer with 4 WAL readers beside it.
//
//   export VORNIX_ENGINE_CORE=build/engine-core/libpowersync.so
//   build/gcc/src/vornix/host/vornix_host_bench [SECONDS_PER_RUN [nomemstatus]]
//
// Prints one line per storage mode, design and load: reads and writes per second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vornix/host/table_rows.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/record_rows.h"

namespace {

using VornUserCore::Faq;

constexpr int kRows = 1000;
constexpr int kReaderThreads = 4;

Faq faq(int n) {
  // Appended rather than "q" + to_string(n): g++ 12 at -O3 warns about the latter (-Wrestrict).
  std::string id = "q";
  id += std::to_string(n);
  std::string question = "question ";
  question += std::to_string(n);
  return Faq({.id = std::move(id),
              .module = "module",
              .question = std::move(question),
              .answer = "answer"});
}

struct Result {
  double readsPerSecond;
  double writesPerSecond;
};

Result run(const std::string& path, vornix::LocalDatabaseOptions options, bool withWriter,
           std::chrono::duration<double> length) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  auto db = vornix::LocalDatabase::open(path, options);
  db->applyTables(std::vector{Faq::table()});
  db->write([](sqlite3* connection) {
    std::vector<Faq> faqs;
    for (int n = 0; n < kRows; ++n) {
      faqs.push_back(faq(n));
    }
    vornix::writeAll(connection, faqs);
  });

  vornix::TableRows<Faq> rows(db);
  std::atomic<bool> running{true};
  std::atomic<long> reads{0};
  std::atomic<long> writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaderThreads; ++t) {
    threads.emplace_back([&] {
      while (running.load(std::memory_order_relaxed)) {
        if (vornix::syncWait(rows.readRows(vornix::ReadMode::localOnly)).size() <
            std::size_t{kRows}) {
          std::abort();
        }
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  if (withWriter) {
    threads.emplace_back([&] {
      for (int n = kRows; running.load(std::memory_order_relaxed); ++n) {
        db->write([&](sqlite3* connection) { vornix::writeAll(connection, std::vector{faq(n)}); });
        writes.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(length);
  running = false;
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double seconds = length.count();
  return {static_cast<double>(reads.load()) / seconds,
          static_cast<double>(writes.load()) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // "nomemstatus": SQLite without its allocation statistics, which take one process-wide mutex
  // on every allocation, to see how much of the readers' time goes there.
  if (argc > 2 && std::string(argv[2]) == "nomemstatus") {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / "vornix-host-bench.db").string();
  std::optional<std::string> core = vornix::engineCoreFromEnvironment();
  std::printf("%-13s %-26s %-22s %12s %12s\n", "storage", "connections", "load", "reads/s",
              "writes/s");
  for (const bool engine : {true, false}) {
    if (engine && !core) {
      std::printf("engine core: skipped (VORNIX_ENGINE_CORE is not set)\n");
      continue;
    }
    for (const std::size_t readers : {std::size_t{0}, std::size_t{4}}) {
      for (const bool withWriter : {false, true}) {
        vornix::LocalDatabaseOptions options;
        options.readers = readers;
        if (engine) {
          options.engineCore = core;
        } else {
          options.plainTables = true;
        }
        const Result result =
            run(path, options, withWriter, std::chrono::duration<double>(seconds));
        std::printf("%-13s %-26s %-22s %12.0f %12.0f\n", engine ? "engine core" : "plain tables",
                    readers == 0 ? "one, taking turns" : "writer + 4 WAL readers",
                    withWriter ? "4 readers + 1 writer" : "4 readers", result.readsPerSecond,
                    result.writesPerSecond);
      }
    }
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  return 0;
}
