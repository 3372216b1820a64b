// The benchmark suite's entry point. The first reads of the table definitions are timed before
// anything else runs, since they happen once per process. Unless the command line says otherwise,
// every benchmark runs ten repetitions of at least 0.25 s, interleaved in random order, so load
// that comes and goes on the machine spreads over all comparisons instead of skewing one (the
// summary takes medians); the console shows the aggregates, the JSON output keeps every
// repetition. The versions of the baselines go into the JSON context.
#include "vornix/sqlite.h"

#include <string>
#include <vector>

#include <boost/version.hpp>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench/benchmarks.h"

namespace {

std::string version(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace

int main(int argc, char** argv) {
  vornix::bench::measureFirstTableReads();

  // Defaults first, so that the same flags given on the command line win.
  static char repetitions[] = "--benchmark_repetitions=10";
  static char minTime[] = "--benchmark_min_time=0.25";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> arguments = {argv[0], repetitions, minTime, interleaving, aggregates};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
    return 1;
  }

  benchmark::AddCustomContext("sqlite", sqlite3_libversion());
  benchmark::AddCustomContext("boost", BOOST_LIB_VERSION);
  benchmark::AddCustomContext("nlohmann_json",
                              version(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                                      NLOHMANN_JSON_VERSION_PATCH));
  benchmark::AddCustomContext("simdjson", version(simdjson::SIMDJSON_VERSION_MAJOR,
                                                  simdjson::SIMDJSON_VERSION_MINOR,
                                                  simdjson::SIMDJSON_VERSION_REVISION));
  benchmark::AddCustomContext("simdjson_kernel",
                              std::string(simdjson::get_active_implementation()->name()));

  vornix::bench::registerTableBenchmarks();
  vornix::bench::registerJsonBenchmarks();
  vornix::bench::registerSqliteBenchmarks();
  vornix::bench::registerTransactionBenchmarks();
  vornix::bench::registerEqualityBenchmarks();
  vornix::bench::registerProjectTreeBenchmarks();
  vornix::bench::registerSyncBenchmarks();
  vornix::bench::registerImportBenchmarks();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
