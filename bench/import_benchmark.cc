// `vornix import` of generated messages (bench_data.h, writeMessageLines), run in process
// through the tool's own command (cli::importCommand): into a fresh file set up by the engine core,
// where every row goes through the engine's view and its trigger and is queued for upload
// ("import_<rows>/ours"), against the same rows into a fresh file of plain tables
// ("import_<rows>/plain_tables"). The files are made by `init` before each iteration, untimed, in
// the system's temporary folder; the input is written there once per size.
//
// 100 000 rows always; 1 000 000 only with VORNIX_BENCH_IMPORT_1M=1 (about half a minute per
// repetition through the engine). Without an engine core the engine side is skipped.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "bench/first_sync.h"
#include "cli/commands.h"
#include "vornix/containers/sqlite/sqlite_handle.h"

namespace vornix::bench {
namespace {

constexpr const char* kTable = "vorn_erp_core_messages";

std::string temporaryPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("vornix_bench_" + std::to_string(getpid()) + "_" + name))
      .string();
}

// The input file of `rows` messages, written on first use and removed at exit.
class InputFiles {
 public:
  ~InputFiles() {
    for (const auto& [rows, path] : paths_) {
      std::filesystem::remove(path);
    }
  }

  const std::string& of(std::size_t rows) {
    auto [place, added] = paths_.try_emplace(rows);
    if (added) {
      place->second = temporaryPath("messages_" + std::to_string(rows) + ".jsonl");
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(place->second.c_str(), "wb"),
                                                           &std::fclose);
      if (!file || !writeMessageLines(rows, file.get())) {
        throw std::runtime_error("cannot write " + place->second);
      }
    }
    return place->second;
  }

 private:
  std::map<std::size_t, std::string> paths_;
};

InputFiles& inputFiles() {
  static InputFiles files;
  return files;
}

// Runs one command of the tool; its error text, empty when it succeeded.
template <class Command>
std::string runCommand(Command&& command) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  cli::Streams streams{in, out, err, false};
  return command(streams) == 0 ? std::string() : err.str() + " ";
}

// The rows of the messages table (through the engine's view, which reads without the core).
std::size_t importedRows(const std::string& path) {
  SqliteDatabase db(path, SQLITE_OPEN_READONLY);
  SqliteStatement count(db, std::string("SELECT count(*) FROM \"") + kTable + "\"");
  count.step();
  return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

void importMessages(benchmark::State& state, std::size_t rows, bool engine) {
  const std::string core = engine ? benchEngineCore() : std::string();
  if (engine && core.empty()) {
    state.SkipWithError("no engine core (set VORNIX_ENGINE_CORE)");
    return;
  }
  const std::string& input = inputFiles().of(rows);
  const cli::DatabaseArguments database{
      temporaryPath(engine ? "engine.db" : "plain.db"),
      engine ? std::optional<std::string>(core) : std::nullopt};
  for (auto _ : state) {
    state.PauseTiming();
    removeDatabase(database.path);
    std::filesystem::remove(database.path + "-journal");
    std::string error = runCommand(
        [&](cli::Streams& streams) { return cli::initCommand(database, !engine, streams); });
    state.ResumeTiming();
    if (error.empty()) {
      error = runCommand([&](cli::Streams& streams) {
        return cli::importCommand(database, kTable, input, streams);
      });
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  // The last iteration's file, after the timed loop: an import that wrote nothing is no figure.
  try {
    if (!state.error_occurred() && importedRows(database.path) != rows) {
      state.SkipWithError((database.path + " does not hold the rows imported").c_str());
    }
  } catch (const SqliteError& e) {
    state.SkipWithError(e.what());
  }
  removeDatabase(database.path);
  countRecords(state, rows);
}

}  // namespace

void registerImportBenchmarks() {
  std::vector<std::size_t> sizes = {100000};
  if (const char* large = std::getenv("VORNIX_BENCH_IMPORT_1M"); large && std::string(large) == "1") {
    sizes.push_back(1000000);
  }
  for (const std::size_t rows : sizes) {
    const std::string name = "import_" + std::to_string(rows) + "/";
    for (const bool engine : {true, false}) {
      benchmark::RegisterBenchmark((name + (engine ? "ours" : "plain_tables")).c_str(),
                                   [rows, engine](benchmark::State& state) {
                                     importMessages(state, rows, engine);
                                   })
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  }
}

}  // namespace vornix::bench
