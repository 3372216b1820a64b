// The first sync of a fresh database from the test sync service (tests/sync_service), against
// the transport floor: the same stream request through the same libcurl transport, its bytes
// discarded once the first checkpoint_complete has gone by. The service runs as a child process,
// started once on first use, its stdin a pipe of ours so that it ends with the benchmark.
//
// Each iteration is one floor read and then one first sync (connect, waitForFirstSync,
// disconnect on a fresh database file with the user schema connected); the iteration's time is
// ours, and the counters hold both times and their ratio ours/floor. A third, untimed side
// (replay_s) runs the same first sync from the recorded stream in memory: the client's own work
// without the service or the network (the client reads its stream on a thread of its own, so
// how long the transport takes to hand the bytes on says nothing of that work). Peak memory of a
// first sync is read once per format and size from a process of its own (vornix_sync_rss), as the
// benchmark process holds the rest of the suite's data.
//
// 100 000 rows always; 1 000 000 only with VORNIX_BENCH_SYNC_1M=1 (minutes per repetition).
// VORNIX_BENCH_SYNC_REPETITIONS sets the repetitions (default 5, and 3 at a million rows).
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "bench/benchmarks.h"
#include "bench/first_sync.h"
#include "vornix/host/http_transport.h"

extern char** environ;

namespace vornix::bench {
namespace {

constexpr std::string_view kToken = "bench-token";
constexpr std::string_view kBsonType = "application/vnd.powersync.bson-stream";

std::string formatName(SyncWireFormat format) {
  return format == SyncWireFormat::preferBson ? "bson" : "ndjson";
}

std::string temporaryPath(std::string_view name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(getpid()) + ".db"))
      .string();
}

// Runs `argv` with the given descriptors as its stdin and stdout (-1: inherited).
pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

struct FloorRead {
  double seconds = 0;
  std::size_t bytes = 0;
};

FloorRead readFloor(const SyncTarget& target, SyncWireFormat format, const std::string& body,
                    std::string* recording = nullptr);

// What a fresh client sends and the service answers, up to the first checkpoint_complete.
struct Warm {
  std::string body;
  std::shared_ptr<const std::string> stream;
};

// The test sync service, started on first use and ended when the process exits (its stdin
// closes).
class Service {
 public:
  static Service& get() {
    static Service service;
    return service;
  }

  const SyncTarget& target() const { return target_; }

  // Makes the data set `rows` generated rows of `files`; nothing when it already is.
  void load(std::size_t rows) {
    if (rows == rows_) return;
    rows_ = 0;
    warm_.clear();
    boost::json::object generate{{"table", "files"}, {"rows", rows}};
    control("POST", "/test/data",
            boost::json::serialize(boost::json::object{{"generate", generate}, {"fresh", true}}));
    rows_ = rows;
  }

  // One untimed first sync per format and data set: it fills the service's caches of the ops'
  // encodings, checks the rows, and gives the stream request's body that a fresh client sends
  // and the stream that the service answers it with.
  const Warm& warm(SyncWireFormat format) {
    auto found = warm_.find(format);
    if (found != warm_.end()) return found->second;
    control("DELETE", "/test/requests", "");
    const std::string path = temporaryPath("vornix-first-sync-warm");
    firstSync(target_, format, path, benchEngineCore(), rows_);
    const boost::json::value log = boost::json::parse(control("GET", "/test/requests", ""));
    std::string body;
    for (const boost::json::value& request : log.at("requests").as_array()) {
      if (request.at("path").as_string() == "/sync/stream") {
        body = boost::json::serialize(request.at("body"));
      }
    }
    if (body.empty()) throw std::runtime_error("the service logged no stream request");
    auto stream = std::make_shared<std::string>();
    readFloor(target_, format, body, stream.get());
    return warm_.emplace(format, Warm{std::move(body), std::move(stream)}).first->second;
  }

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  Service() : transport_(makeCurlTransport()) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = spawn({VORNIX_BENCH_PYTHON, VORNIX_BENCH_SYNC_SERVICE, "--port", "0",
                  "--exit-on-stdin-eof", "--token", std::string(kToken)},
                 in[0], out[1]);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);  // the service prints nothing after its port
    if (!line.starts_with("PORT ")) {
      throw std::runtime_error("the sync service did not start: \"" + line + "\"");
    }
    target_ = {"http://127.0.0.1:" + line.substr(5), std::string(kToken)};
  }

  ~Service() {
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  std::string control(const std::string& method, const std::string& path, std::string body) {
    HttpRequest request{.method = method, .url = target_.endpoint + path, .headers = {},
                        .body = std::move(body)};
    if (!request.body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    HttpTransport::Response response =
        transport_->fetch(request, std::stop_token{}, std::size_t{64} << 20);
    if (response.status != 200) {
      throw std::runtime_error(method + " " + path + " answered " +
                               std::to_string(response.status) + ": " + response.body);
    }
    return std::move(response.body);
  }

  std::unique_ptr<HttpTransport> transport_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  SyncTarget target_;
  std::size_t rows_ = 0;
  std::map<SyncWireFormat, Warm> warm_;
};


struct CheckpointSeen {};

// The stream request as the sync client sends it, through a fresh libcurl transport; reads
// until the first checkpoint_complete and drops the connection. Keeps the bytes in `recording`
// when given.
FloorRead readFloor(const SyncTarget& target, SyncWireFormat format, const std::string& body,
                    std::string* recording) {
  const bool bson = format == SyncWireFormat::preferBson;
  // The key as its line or document carries it (not partial_checkpoint_complete's).
  const std::string needle = bson ? std::string("\x03" "checkpoint_complete", 20) + '\0'
                                  : std::string("{\"checkpoint_complete\"");
  FloorRead result;
  std::string tail;  // the last bytes read, fewer than the needle's
  std::size_t found = std::string::npos;  // where the needle starts in `recording`
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<HttpTransport> transport = makeCurlTransport();
  HttpRequest request{
      .method = "POST",
      .url = target.endpoint + "/sync/stream",
      .headers = {{"Content-Type", "application/json", false},
                  {"Authorization", "Token " + target.token, true},
                  {"Accept",
                   bson ? std::string(kBsonType) + ";q=0.9,application/x-ndjson;q=0.8"
                        : std::string("application/x-ndjson"),
                   false},
                  {"x-user-agent", "vornix-host", false}},
      .body = body};
  try {
    transport->stream(
        request,
        [&](const HttpResponseHead& head) {
          if (head.status != 200 || head.contentType.starts_with(kBsonType) != bson) {
            throw std::runtime_error("floor: status " + std::to_string(head.status) + ", " +
                                     head.contentType);
          }
        },
        [&](std::string_view piece) {
          result.bytes += piece.size();
          if (recording != nullptr) {
            // Recorded up to the end of the checkpoint_complete line or document (untimed);
            // only the new bytes and the needle's length before them are searched.
            const std::size_t from = recording->size() - std::min(recording->size(), needle.size());
            recording->append(piece);
            if (found == std::string::npos) found = recording->find(needle, from);
            const std::size_t at = found;
            if (at == std::string::npos) return;
            if (const std::size_t end = recording->find('\n', at);
                !bson && end != std::string::npos) {
              recording->resize(end + 1);
              throw CheckpointSeen{};
            }
            // In BSON the key is the document's first element, after its int32 length.
            if (bson && at >= 4 && recording->size() >= at + 1) {
              std::uint32_t length = 0;
              std::memcpy(&length, recording->data() + at - 4, sizeof length);
              if (recording->size() >= at - 4 + length) {
                recording->resize(at - 4 + length);
                throw CheckpointSeen{};
              }
            }
            return;
          }
          // A needle split between pieces: the end of the last pieces joined to this start.
          const std::size_t overlap = needle.size() - 1;
          std::string window = tail;
          window.append(piece.substr(0, std::min(piece.size(), overlap)));
          if (window.find(needle) != std::string::npos ||
              piece.find(needle) != std::string_view::npos) {
            throw CheckpointSeen{};
          }
          if (piece.size() >= overlap) {
            tail.assign(piece.substr(piece.size() - overlap));
          } else {
            tail.append(piece);
            tail.erase(0, tail.size() - std::min(tail.size(), overlap));
          }
        },
        std::stop_token{});
  } catch (const CheckpointSeen&) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    result.seconds = elapsed.count();
    return result;
  }
  throw std::runtime_error("floor: the stream ended before checkpoint_complete");
}

// Serves a recorded stream from memory in pieces as libcurl hands them on, then stays open and
// silent like a live stream: the client's own work without the service.
class ReplayTransport final : public HttpTransport {
 public:
  ReplayTransport(const Warm& warm, SyncWireFormat format)
      : stream_(warm.stream),
        contentType_(format == SyncWireFormat::preferBson ? std::string(kBsonType)
                                                          : std::string("application/x-ndjson")) {}

  void stream(const HttpRequest& request,
              const std::function<void(const HttpResponseHead&)>& onHead,
              const std::function<void(std::string_view)>& onBody,
              std::stop_token stop) override {
    if (!request.url.ends_with("/sync/stream")) {
      onHead({200, "application/json"});
      onBody(R"({"data":{"write_checkpoint":"1"}})");
      return;
    }
    onHead({200, contentType_});
    constexpr std::size_t kPiece = 16384;  // CURL_MAX_WRITE_SIZE
    const std::string_view all = *stream_;
    for (std::size_t at = 0; at < all.size() && !stop.stop_requested(); at += kPiece) {
      onBody(all.substr(at, kPiece));
    }
    std::mutex mutex;
    std::condition_variable_any open;
    std::unique_lock lock(mutex);
    open.wait(lock, stop, [] { return false; });
  }

 private:
  std::shared_ptr<const std::string> stream_;
  std::string contentType_;
};

// Peak resident memory (MB) of one first sync in a process of its own.
double peakRssMb(const SyncTarget& target, SyncWireFormat format, std::size_t rows) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string path = temporaryPath("vornix-first-sync-rss");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn({(self.parent_path() / "vornix_sync_rss").string(), "--peak",
                           target.endpoint, target.token, formatName(format),
                           std::to_string(rows), path},
                          -1, out[1]);
  close(out[1]);
  std::string printed;
  char buffer[64];
  for (ssize_t n = 0; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      printed.empty()) {
    throw std::runtime_error("vornix_sync_rss failed");
  }
  return std::strtod(printed.c_str(), nullptr) / 1024.0;  // kilobytes on Linux
}

void firstSyncBenchmark(benchmark::State& state, SyncWireFormat format, std::size_t rows) {
  static std::map<std::pair<SyncWireFormat, std::size_t>, double> rssMb;
  try {
    const std::string core = benchEngineCore();
    if (core.empty()) throw std::runtime_error("no engine core (set VORNIX_ENGINE_CORE)");
    Service& service = Service::get();
    service.load(rows);
    const Warm& warm = service.warm(format);
    const auto key = std::make_pair(format, rows);
    if (!rssMb.contains(key)) rssMb[key] = peakRssMb(service.target(), format, rows);
    const std::string path = temporaryPath("vornix-first-sync");
    double floorSeconds = 0;
    double oursSeconds = 0;
    double replaySeconds = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
      const FloorRead floor = readFloor(service.target(), format, warm.body);
      const double ours = firstSync(service.target(), format, path, core, rows);
      state.SetIterationTime(ours);
      floorSeconds += floor.seconds;
      oursSeconds += ours;
      bytes = floor.bytes;
      replaySeconds += firstSync(service.target(), format, path, core, rows,
                                 std::make_shared<ReplayTransport>(warm, format));
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["floor_s"] = floorSeconds / iterations;
    state.counters["ours_s"] = oursSeconds / iterations;
    state.counters["ratio"] = oursSeconds / floorSeconds;
    state.counters["replay_s"] = replaySeconds / iterations;
    state.counters["stream_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_mb"] = rssMb[key];
    countRecords(state, rows);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

int repetitions(int fallback) {
  const char* value = std::getenv("VORNIX_BENCH_SYNC_REPETITIONS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

}  // namespace

void registerSyncBenchmarks() {
  std::vector<std::pair<std::size_t, int>> sizes = {{100'000, repetitions(5)}};
  if (const char* large = std::getenv("VORNIX_BENCH_SYNC_1M"); large && std::string(large) == "1") {
    sizes.emplace_back(1'000'000, repetitions(3));
  }
  for (const auto& [rows, count] : sizes) {
    for (const SyncWireFormat format : {SyncWireFormat::ndjson, SyncWireFormat::preferBson}) {
      benchmark::RegisterBenchmark(
          ("first_sync_" + formatName(format) + "/" + std::to_string(rows)).c_str(),
          [format, rows = rows](benchmark::State& state) {
            firstSyncBenchmark(state, format, rows);
          })
          ->Iterations(1)
          ->Repetitions(count)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace vornix::bench
