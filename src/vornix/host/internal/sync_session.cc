#include "vornix/host/internal/sync_session.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <utility>

#include <boost/json.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/internal/frame_queue.h"
#include "vornix/host/internal/stream_frames.h"
#include "vornix/platform/async/general_pool.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/sync/engine_control.h"
#include "vornix/sync/upload_queue.h"

namespace vornix::internal {
namespace {

// The service refused the credentials: fetch new ones before the next try.
class Unauthorized : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stream was closed while its reader waited for room in the queue: not a failure.
struct ReadingStopped {};

// At most this much of the stream waits to be fed to the core, and at most about this much
// goes into one write transaction: a few data lines of the service (up to 1000 operations,
// some 600 KB each), so that a first sync commits a few times a second rather than for every
// line, while memory stays bounded and disconnect() waits for one transaction at the most.
constexpr std::size_t kQueuedBytes = std::size_t{16} << 20;
constexpr std::size_t kBatchBytes = std::size_t{16} << 20;

// The first key of a line (a JSON object) or of a BSON document: which line it is.
std::string_view lineKind(const StreamFrame& frame) {
  const std::string_view payload = frame.payload;
  if (frame.binary) {
    // int32 length, the element's type byte, then its name up to a NUL.
    if (payload.size() < 6) {
      return {};
    }
    const std::string_view rest = payload.substr(5);
    return rest.substr(0, std::min(rest.find('\0'), rest.size()));
  }
  const std::size_t open = payload.find_first_not_of(" \t\r\n{");
  if (open == std::string_view::npos || payload[open] != '"') {
    return {};
  }
  const std::size_t close = payload.find('"', open + 1);
  return close == std::string_view::npos ? std::string_view{}
                                         : payload.substr(open + 1, close - open - 1);
}

// The line makes the rows of a checkpoint (or of one priority of it) visible.
bool appliesCheckpoint(const StreamFrame& frame) {
  const std::string_view kind = lineKind(frame);
  return kind == "checkpoint_complete" || kind == "partial_checkpoint_complete";
}

// Instructions that are followed before any further line is fed: a completed sync (its
// observers and waiters), a new token, a stream to close or open.
bool endsBatch(const boost::json::value& instructions) {
  if (!instructions.is_array()) {
    return false;
  }
  return std::any_of(instructions.get_array().begin(), instructions.get_array().end(),
                     [](const boost::json::value& entry) {
                       const boost::json::object* object = entry.if_object();
                       return object != nullptr && (object->contains("DidCompleteSync") ||
                                                    object->contains("FetchCredentials") ||
                                                    object->contains("CloseSyncStream") ||
                                                    object->contains("EstablishSyncStream"));
                     });
}

constexpr std::string_view kBsonType = "application/vnd.powersync.bson-stream";

std::string trimmedEndpoint(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') {
    endpoint.pop_back();
  }
  return endpoint;
}

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

HttpHeader authorization(const SyncCredentials& credentials) {
  return {"Authorization", "Token " + credentials.token, true};
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

std::optional<std::chrono::system_clock::time_point> timeOfMicroseconds(
    const boost::json::value* value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  const auto micros = value->to_number<std::int64_t>();
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

// Reads the core's status object into `status` (the connection, download and sync state; the
// errors and uploads are the client's own).
void readEngineStatus(const boost::json::object& engine, SyncStatus& status) {
  if (const auto* connected = engine.if_contains("connected")) {
    status.connected = connected->is_bool() && connected->get_bool();
  }
  if (const auto* connecting = engine.if_contains("connecting")) {
    status.connecting = connecting->is_bool() && connecting->get_bool();
  }
  status.downloadProgress.clear();
  status.downloading = false;
  if (const auto* downloading = engine.if_contains("downloading");
      downloading != nullptr && downloading->is_object()) {
    status.downloading = true;
    if (const auto* buckets = downloading->get_object().if_contains("buckets");
        buckets != nullptr && buckets->is_object()) {
      for (const auto& [name, entry] : buckets->get_object()) {
        if (!entry.is_object()) {
          continue;
        }
        const boost::json::object& bucket = entry.get_object();
        const auto number = [&](std::string_view key) -> std::int64_t {
          const auto* value = bucket.if_contains(key);
          return value != nullptr && value->is_number() ? value->to_number<std::int64_t>() : 0;
        };
        // at_last: what the database held of the checkpoint already; since_last: what came.
        status.downloadProgress.push_back({static_cast<int>(number("priority")),
                                           number("since_last"),
                                           number("target_count") - number("at_last")});
      }
    }
    std::sort(status.downloadProgress.begin(), status.downloadProgress.end(),
              [](const PriorityProgress& a, const PriorityProgress& b) {
                return a.priority < b.priority;
              });
  }
  if (const auto* streams = engine.if_contains("streams");
      streams != nullptr && streams->is_array()) {
    status.streams.clear();
    for (const auto& entry : streams->get_array()) {
      if (!entry.is_object()) {
        continue;
      }
      const boost::json::object& stream = entry.get_object();
      const auto flag = [&](std::string_view key) {
        const auto* value = stream.if_contains(key);
        return value != nullptr && value->is_bool() && value->get_bool();
      };
      SyncStreamStatus state;
      if (const auto* name = stream.if_contains("name"); name && name->is_string()) {
        state.name = std::string(name->get_string());
      }
      if (const auto* parameters = stream.if_contains("parameters");
          parameters && parameters->is_object()) {
        state.parameters = parameters->get_object();
      }
      if (const auto* priority = stream.if_contains("priority");
          priority && priority->is_number()) {
        state.priority = priority->to_number<int>();
      }
      state.active = flag("active");
      state.isDefault = flag("is_default");
      state.hasExplicitSubscription = flag("has_explicit_subscription");
      state.expiresAt = timeOfMicroseconds(stream.if_contains("expires_at"));
      state.lastSyncedAt = timeOfMicroseconds(stream.if_contains("last_synced_at"));
      if (const auto* progress = stream.if_contains("progress");
          progress && progress->is_object()) {
        const auto* downloaded = progress->get_object().if_contains("downloaded");
        const auto* total = progress->get_object().if_contains("total");
        state.downloaded =
            downloaded && downloaded->is_number() ? downloaded->to_number<std::int64_t>() : 0;
        state.total = total && total->is_number() ? total->to_number<std::int64_t>() : 0;
      }
      status.streams.push_back(std::move(state));
    }
  }
  if (const auto* priorities = engine.if_contains("priority_status");
      priorities != nullptr && priorities->is_array()) {
    status.priorities.clear();
    for (const auto& entry : priorities->get_array()) {
      if (!entry.is_object()) {
        continue;
      }
      const boost::json::object& priority = entry.get_object();
      PrioritySyncState state;
      if (const auto* value = priority.if_contains("priority"); value && value->is_number()) {
        state.priority = value->to_number<int>();
      }
      state.lastSyncedAt = timeOfMicroseconds(priority.if_contains("last_synced_at"));
      if (const auto* value = priority.if_contains("has_synced"); value && value->is_bool()) {
        state.hasSynced = value->get_bool();
      }
      status.priorities.push_back(state);
      if (state.priority == kCompleteSyncPriority && state.hasSynced) {
        status.hasSynced = true;
        status.lastSyncedAt = state.lastSyncedAt;
      }
    }
  }
}

bool satisfies(const SyncStatus& status, std::optional<int> priority) {
  if (!priority) {
    return status.hasSynced;
  }
  // A complete sync of priority N covers every bucket of priority N and higher (smaller N).
  return std::any_of(status.priorities.begin(), status.priorities.end(),
                     [&](const PrioritySyncState& state) {
                       return state.hasSynced && state.priority >= *priority;
                     });
}

// The stream `key` was part of an applied checkpoint.
bool streamSynced(const SyncStatus& status, const StreamKey& key) {
  return std::any_of(status.streams.begin(), status.streams.end(),
                     [&](const SyncStreamStatus& stream) {
                       return stream.name == key.name && stream.parameters == key.parameters &&
                              stream.lastSyncedAt.has_value();
                     });
}

}  // namespace

// What one connection's lines have asked for so far.
struct SyncSession::StreamState {
  std::stop_source close;  // closes the HTTP stream
  bool closeRequested = false;
  std::optional<bool> credentialsWanted;  // did_expire of a FetchCredentials
  std::optional<std::string> establish;   // the request body of EstablishSyncStream
  std::optional<std::string> warning;     // the core's last warning, for the status
};

SyncSession::SyncSession(std::shared_ptr<LocalDatabase> db,
                         std::shared_ptr<BackendConnector> connector, SyncOptions options,
                         std::shared_ptr<StreamRegistry> streams)
    : db_(std::move(db)),
      connector_(std::move(connector)),
      options_(std::move(options)),
      transport_(std::move(options_.transport)),
      streams_(std::move(streams)) {
  // What the file says already: a complete sync recorded by an earlier run.
  db_->read([&](sqlite3* connection) {
    for (const int priority : engineSyncedPriorities(connection)) {
      status_.priorities.push_back({priority, std::nullopt, true});
      if (priority == kCompleteSyncPriority) {
        status_.hasSynced = true;
      }
    }
  });
}

SyncSession::~SyncSession() { stop(); }

void SyncSession::start() {
  if (!transport_) {
    transport_ = makeCurlTransport();
  }
  std::weak_ptr<SyncSession> weak = weak_from_this();
  observer_ = db_->addTableObserver("ps_crud", [weak] {
    if (const auto session = weak.lock()) {
      session->wakeUploads();
    }
  });
  updateStatus([](SyncStatus& status) { status.connecting = true; });
  downloads_ = std::jthread([this](std::stop_token stop) { runDownloads(stop); });
  uploads_ = std::jthread([this](std::stop_token stop) { runUploads(stop); });
}

void SyncSession::stop() noexcept {
  db_->removeTableObserver(observer_);
  for (std::jthread* thread : {&downloads_, &uploads_}) {
    if (!thread->joinable()) {
      continue;
    }
    thread->request_stop();
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();  // called from a connector call on this thread: it ends on its own
    } else {
      thread->join();
    }
  }
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
    status_.connected = false;
    status_.connecting = false;
    status_.downloading = false;
    status_.uploading = false;
  }
  for (Waiter& waiter : waiters) {
    // The temporary is gone before the waiter's thread holds the error: copies of a
    // runtime_error share its text by a count inside libstdc++, where TSan sees no ordering.
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error(
        "the sync client of " + db_->path() + " was disconnected before it synced"));
    waiter.continuation.resumeThrowing(std::move(error));
  }
  publish(status());
}

SyncStatus SyncSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void SyncSession::subscribe(StatusSubscriber subscriber) {
  SyncStatus current;
  {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    current = status_;
  }
  db_->runCallback([subscriber, current] { subscriber.send(current); });
}

void SyncSession::publish(const SyncStatus& status) {
  std::vector<StatusSubscriber> targets;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const StatusSubscriber& s) { return !s.isActive(); });
    targets = subscribers_;
  }
  if (!targets.empty()) {
    db_->runCallback([targets = std::move(targets), status] {
      for (const StatusSubscriber& target : targets) {
        target.send(status);
      }
    });
  }
}

void SyncSession::updateStatus(const std::function<void(SyncStatus&)>& change) {
  SyncStatus changed;
  {
    std::lock_guard lock(mutex_);
    SyncStatus before = status_;
    change(status_);
    if (status_ == before) {
      return;
    }
    changed = status_;
  }
  publish(changed);
  resolveWaiters();
}

void SyncSession::resolveWaiters() {
  std::vector<Continuation<void>> ready;
  {
    std::lock_guard lock(mutex_);
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
      const bool covered =
          !waiter->checkpointRequest ||
          (appliedCheckpointRequest_ && *appliedCheckpointRequest_ >= *waiter->checkpointRequest);
      const bool synced = waiter->stream ? streamSynced(status_, *waiter->stream)
                                         : satisfies(status_, waiter->priority);
      if ((!waiter->afterSync || completedSyncs_ > *waiter->afterSync) && covered && synced) {
        ready.push_back(std::move(waiter->continuation));
        waiter = waiters_.erase(waiter);
      } else {
        ++waiter;
      }
    }
  }
  for (Continuation<void>& continuation : ready) {
    continuation.resume();
  }
}

Task<void> SyncSession::waitForSync(std::optional<int> priority, bool afterNow) {
  std::optional<std::uint64_t> after;
  {
    std::lock_guard lock(mutex_);
    if (!afterNow && satisfies(status_, priority)) {
      co_return;
    }
    if (afterNow) {
      after = completedSyncs_;
    }
  }
  co_await withContinuationOn<void>(
      GeneralPool::shared(), "waitForSync", [&](Continuation<void> continuation) {
        {
          std::lock_guard lock(mutex_);
          waiters_.push_back(
              {priority, after, std::nullopt, std::nullopt, std::move(continuation)});
        }
        resolveWaiters();  // a sync may have come meanwhile
      });
}

Task<void> SyncSession::waitForStream(StreamKey key) {
  {
    std::lock_guard lock(mutex_);
    if (streamSynced(status_, key)) {
      co_return;
    }
  }
  co_await withContinuationOn<
      void>(GeneralPool::shared(), "waitForStream", [&](Continuation<void> continuation) {
    {
      std::lock_guard lock(mutex_);
      waiters_.push_back({std::nullopt, std::nullopt, std::nullopt, key, std::move(continuation)});
    }
    resolveWaiters();
  });
}

void SyncSession::subscriptionsChanged() {
  if (!streams_) {
    return;
  }
  std::string answer;
  try {
    answer = control("update_subscriptions", boost::json::serialize(streams_->heldJson()));
  } catch (const SqliteError&) {
    return;  // no iteration runs: the next one starts with the held streams
  }
  const boost::json::value instructions = answer.empty() ? boost::json::value() : parseJson(answer);
  if (!endsBatch(instructions)) {
    return;
  }
  // The core ended its iteration to ask for the new set: reopen the stream with it.
  std::lock_guard lock(mutex_);
  reopenWanted_ = true;
  if (streamClose_ != nullptr) {
    streamClose_->request_stop();
  }
}

void SyncSession::noteAppliedRequest(const boost::json::value* id) {
  // The engine writes the id as a number or as a text.
  std::optional<long long> value;
  if (id != nullptr && id->is_number()) {
    value = id->to_number<long long>();
  } else if (id != nullptr && id->is_string()) {
    try {
      value = std::stoll(std::string(id->get_string()));
    } catch (const std::exception&) {
    }
  }
  if (value && (!appliedCheckpointRequest_ || *value > *appliedCheckpointRequest_)) {
    appliedCheckpointRequest_ = value;
  }
}

Task<void> SyncSession::waitForUploadsCovered(std::stop_token stop) {
  co_await uploadQueue();
  // A write checkpoint asked for now, even when a target is set: the one set before (by the
  // upload thread, or stored by an earlier run) may be applied already, by a checkpoint that
  // holds neither this upload nor the backend's changes since. The service sends the new one
  // only with a checkpoint it makes after this request.
  const std::optional<long long> checkpoint = requestWriteCheckpoint(stop, true);
  if (!checkpoint) {
    // No credentials to ask with: the next complete sync from now on.
    co_await waitForSync(std::nullopt, true);
    co_return;
  }
  co_await withContinuationOn<void>(
      GeneralPool::shared(), "waitForUploadsCovered", [&](Continuation<void> continuation) {
        {
          std::lock_guard lock(mutex_);
          waiters_.push_back(
              {std::nullopt, std::nullopt, checkpoint, std::nullopt, std::move(continuation)});
        }
        resolveWaiters();
      });
}

void SyncSession::wakeUploads() {
  {
    std::lock_guard lock(mutex_);
    uploadsWanted_ = true;
  }
  wake_.notify_all();
}

void SyncSession::log(SyncLogLevel level, std::string_view line) const {
  if (!options_.logger) {
    return;
  }
  try {
    options_.logger(level, line);
  } catch (...) {
    // A logger that fails loses its line, not the sync.
  }
}

bool SyncSession::backOff(std::stop_token stop, int& failures) {
  using std::chrono::milliseconds;
  const int doublings = std::min(failures, 20);
  ++failures;
  const auto full = std::min<milliseconds::rep>(options_.maxRetryDelay.count(),
                                                options_.retryDelay.count() << doublings);
  thread_local std::mt19937 random{std::random_device{}()};
  const auto delay =
      milliseconds(full - std::uniform_int_distribution<milliseconds::rep>(0, full / 2)(random));
  std::mutex sleeping;
  std::condition_variable_any wake;
  std::unique_lock lock(sleeping);
  return !wake.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

std::string SyncSession::control(std::string_view op, std::optional<std::string_view> payload) {
  std::string answer;
  db_->write([&](sqlite3* connection) { answer = engineControl(connection, op, payload); });
  return answer;
}

void SyncSession::stopIteration() noexcept {
  try {
    control("stop", std::nullopt);
  } catch (...) {
    // Nothing to stop, or the database is unusable: the next start says so.
  }
}

std::string SyncSession::clientId() const {
  std::string id;
  // The readers have no engine core loaded: its functions live on the writer.
  db_->withWriter([&](sqlite3* connection) {
    SqliteStatement select(connection, "SELECT powersync_client_id()");
    if (select.step()) {
      id = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    }
  });
  return id;
}

std::optional<SyncCredentials> SyncSession::credentials(std::stop_token, bool fresh) {
  {
    std::lock_guard lock(mutex_);
    const bool expiring =
        credentials_ && credentials_->expiresAt &&
        *credentials_->expiresAt - options_.credentialsMargin <= std::chrono::system_clock::now();
    if (credentials_ && !fresh && !expiring) {
      return credentials_;
    }
  }
  std::optional<SyncCredentials> fetched = syncWait(connector_->fetchCredentials());
  if (fetched) {
    fetched->endpoint = trimmedEndpoint(std::move(fetched->endpoint));
  }
  std::lock_guard lock(mutex_);
  credentials_ = fetched;
  return fetched;
}

void SyncSession::invalidateCredentials() {
  std::lock_guard lock(mutex_);
  credentials_.reset();
}

void SyncSession::follow(StreamState* state, const std::string& instructions) {
  if (!instructions.empty()) {
    follow(state, parseJson(instructions));
  }
}

void SyncSession::follow(StreamState* state, const boost::json::value& parsed) {
  if (!parsed.is_array()) {
    return;
  }
  for (const boost::json::value& entry : parsed.get_array()) {
    if (!entry.is_object() || entry.get_object().empty()) {
      continue;
    }
    const auto& [name, body] = *entry.get_object().begin();
    if (name == "UpdateSyncStatus") {
      if (const auto* engine = body.is_object() ? body.get_object().if_contains("status") : nullptr;
          engine != nullptr && engine->is_object()) {
        {
          std::lock_guard lock(mutex_);
          noteAppliedRequest(
              engine->get_object().if_contains("internal_last_applied_checkpoint_request_id"));
        }
        updateStatus([&](SyncStatus& status) { readEngineStatus(engine->get_object(), status); });
      }
    } else if (name == "EstablishSyncStream") {
      if (state != nullptr && body.is_object()) {
        if (const auto* request = body.get_object().if_contains("request");
            request != nullptr && request->is_object()) {
          boost::json::object sent = request->get_object();
          sent["app_metadata"] = boost::json::object();
          state->establish = boost::json::serialize(sent);
        }
      }
    } else if (name == "FetchCredentials") {
      if (state != nullptr) {
        const auto* expired = body.is_object() ? body.get_object().if_contains("did_expire") : nullptr;
        state->credentialsWanted = expired != nullptr && expired->is_bool() && expired->get_bool();
      }
    } else if (name == "CloseSyncStream") {
      if (state != nullptr) {
        state->closeRequested = true;
        state->close.request_stop();
      }
    } else if (name == "LogLine") {
      const boost::json::object* line = body.if_object();
      const auto* text = line != nullptr ? line->if_contains("line") : nullptr;
      const auto* severity = line != nullptr ? line->if_contains("severity") : nullptr;
      if (text != nullptr && text->is_string()) {
        const std::string_view level =
            severity != nullptr && severity->is_string() ? std::string_view(severity->get_string())
                                                         : "";
        const SyncLogLevel ours = level == "WARNING" ? SyncLogLevel::warning
                                  : level == "INFO"  ? SyncLogLevel::info
                                                     : SyncLogLevel::debug;
        log(ours, text->get_string());
        if (ours == SyncLogLevel::warning && state != nullptr) {
          state->warning = std::string(text->get_string());
        }
      }
    } else if (name == "DidCompleteSync") {
      {
        std::lock_guard lock(mutex_);
        ++completedSyncs_;
        noteAppliedRequest(body.is_object() ? body.get_object().if_contains(
                                                  "applied_checkpoint_request_id")
                                            : nullptr);
      }
      updateStatus([](SyncStatus& status) { status.downloadError.reset(); });
      resolveWaiters();
    }
  }
}

void SyncSession::feedBatch(StreamState& state, StreamFrame first, FrameQueue& queue,
                            std::stop_token stop) {
  std::vector<boost::json::value> answers;
  db_->write([&](sqlite3* connection) {
    answers.clear();
    std::optional<StreamFrame> frame = std::move(first);
    std::size_t bytes = 0;
    while (frame) {
      bytes += frame->payload.size();
      const std::string answer =
          frame->binary ? engineControlBinary(
                              connection, frame->op,
                              std::span(reinterpret_cast<const std::byte*>(frame->payload.data()),
                                        frame->payload.size()))
                        : engineControl(connection, frame->op, frame->payload);
      answers.push_back(answer.empty() ? boost::json::value() : parseJson(answer));
      // A checkpoint the line applied is committed at once, so that observers see each one
      // whole and on its own; an instruction that needs this thread outside the transaction
      // (credentials, closing the stream) ends the batch too.
      if (bytes >= kBatchBytes || appliesCheckpoint(*frame) || endsBatch(answers.back()) ||
          stop.stop_requested()) {
        break;
      }
      frame = queue.tryPop();
    }
  });
  for (const boost::json::value& answer : answers) {
    follow(&state, answer);
  }
}

void SyncSession::readStream(const HttpRequest& request, const std::string& endpoint,
                             FrameQueue& queue, std::stop_token close) {
  try {
    std::optional<NdjsonFrames> lines;
    std::optional<BsonFrames> documents;
    const auto push = [&](std::string_view op, std::string_view payload, bool binary) {
      if (!queue.push({std::string(op), std::string(payload), binary}, close)) {
        throw ReadingStopped{};
      }
    };
    const auto onHead = [&](const HttpResponseHead& head) {
      if (head.status == 401) {
        throw Unauthorized("the sync service at " + endpoint + " refused the credentials (401)");
      }
      if (head.status != 200) {
        throw std::runtime_error("the sync service at " + endpoint + " answered " +
                                 std::to_string(head.status));
      }
      if (head.contentType.starts_with(kBsonType)) {
        documents.emplace([&](std::string_view document) { push("line_binary", document, true); },
                          options_.maxLineBytes);
      } else {
        lines.emplace([&](std::string_view line) { push("line_text", line, false); },
                      options_.maxLineBytes);
      }
      push("connection", "established", false);
    };
    const auto onBody = [&](std::string_view piece) {
      if (documents) {
        documents->feed(piece);
      } else if (lines) {
        lines->feed(piece);
      }
    };
    transport_->stream(request, onHead, onBody, close);
    if (!close.stop_requested()) {
      if (documents) {
        documents->finish();
      } else if (lines) {
        lines->finish();
      }
    }
    queue.close();
  } catch (const ReadingStopped&) {
    queue.close();
  } catch (...) {
    queue.close(std::current_exception());
  }
}

void SyncSession::streamOnce(const SyncCredentials& current, std::stop_token stop) {
  StreamState state;
  {
    std::lock_guard lock(mutex_);
    reopenWanted_ = false;
  }
  std::string started;
  db_->write([&](sqlite3* connection) {
    // The held streams are read under the writer, as subscriptionsChanged() tells the core
    // under it: a change either makes it into this start or reaches the iteration it starts.
    boost::json::object start{{"parameters", options_.parameters}};
    if (streams_) {
      start["active_streams"] = streams_->heldJson();
    }
    started = engineControl(connection, "start", boost::json::serialize(start));
  });
  follow(&state, started);
  if (!state.establish) {
    throw std::runtime_error("the engine core did not ask for a sync stream on start");
  }

  HttpRequest request;
  request.method = "POST";
  request.url = current.endpoint + "/sync/stream";
  request.headers = {
      {"Content-Type", "application/json"},
      authorization(current),
      {"Accept", options_.wireFormat == SyncWireFormat::preferBson
                     ? std::string(kBsonType) + ";q=0.9,application/x-ndjson;q=0.8"
                     : std::string("application/x-ndjson")},
      {"x-user-agent", "vornix-host"},
  };
  request.body = std::move(*state.establish);

  const std::stop_callback linked(stop, [&] { state.close.request_stop(); });
  // The connection is read on a thread of its own, so that the core applies what came while
  // the next lines arrive; leaving this function in any way closes the stream and joins it.
  FrameQueue queue(kQueuedBytes);
  std::jthread reader([&](std::stop_token own) {
    const std::stop_callback closing(own, [&] { state.close.request_stop(); });
    readStream(request, current.endpoint, queue, state.close.get_token());
  });
  {
    std::lock_guard lock(mutex_);
    streamClose_ = &state.close;
    if (reopenWanted_) {
      state.close.request_stop();  // the subscriptions changed while it was being opened
    }
  }
  struct Unpublished {
    SyncSession& session;
    ~Unpublished() {
      std::lock_guard lock(session.mutex_);
      session.streamClose_ = nullptr;
    }
  } unpublished{*this};
  // Whether the stream was closed for changed subscriptions (and the core's iteration ended).
  const auto reopening = [&] {
    std::lock_guard lock(mutex_);
    return std::exchange(reopenWanted_, false);
  };
  while (std::optional<StreamFrame> frame = queue.pop(state.close.get_token())) {
    try {
      feedBatch(state, std::move(*frame), queue, stop);
    } catch (...) {
      reader.request_stop();
      reader.join();
      if (reopening()) {
        return;  // the core refused the line because its iteration had ended for that
      }
      throw;
    }
    if (state.closeRequested) {
      break;
    }
    if (state.credentialsWanted) {
      // A token about to expire: fetch a new one and let the core reopen the stream with it.
      const bool expired = *state.credentialsWanted;
      state.credentialsWanted.reset();
      if (expired) {
        invalidateCredentials();
      }
      credentials(stop, true);
      follow(&state, control("refreshed_token", std::nullopt));
    }
  }
  reader.request_stop();
  reader.join();
  if (reopening() || stop.stop_requested()) {
    return;
  }
  if (state.closeRequested) {
    if (state.warning) {
      // A checkpoint the core refused (a checksum that does not match): reconnect afresh.
      const std::string warning = *state.warning;
      updateStatus([&](SyncStatus& status) { status.downloadError = warning; });
    }
    if (state.credentialsWanted && *state.credentialsWanted) {
      invalidateCredentials();
    }
    return;
  }
  queue.rethrowEnd();
  throw std::runtime_error("the sync service at " + current.endpoint + " ended the stream");
}

void SyncSession::runDownloads(std::stop_token stop) {
  int failures = 0;
  while (!stop.stop_requested()) {
    std::optional<std::string> failure;
    try {
      const std::optional<SyncCredentials> current = credentials(stop, false);
      if (!current) {
        failure = "not signed in: the connector gave no credentials";
      } else {
        streamOnce(*current, stop);
        failures = 0;
      }
    } catch (const Unauthorized& e) {
      invalidateCredentials();
      failure = e.what();
    } catch (...) {
      failure = describe(std::current_exception());
    }
    stopIteration();
    if (stop.stop_requested()) {
      break;
    }
    if (failure) {
      log(SyncLogLevel::warning, "sync stream: " + *failure + "; trying again");
      updateStatus([&](SyncStatus& status) {
        status.connected = false;
        status.connecting = true;
        status.downloading = false;
        status.downloadError = failure;
      });
      if (!backOff(stop, failures)) {
        break;
      }
    }
  }
}

Task<std::size_t> SyncSession::uploadQueue() {
  const AsyncMutex::Guard turn = co_await db_->uploadMutex().lock();
  std::size_t sent = 0;
  for (;;) {
    std::vector<QueuedChange> changes;
    db_->read([&](sqlite3* connection) { changes = firstQueuedTransaction(connection); });
    if (changes.empty()) {
      break;
    }
    updateStatus([](SyncStatus& status) { status.uploading = true; });
    const std::int64_t last = changes.back().id;
    const std::size_t count = changes.size();
    UploadTransaction transaction{changes.front().transactionId, std::move(changes)};
    try {
      co_await connector_->uploadData(std::move(transaction));
    } catch (...) {
      const std::string error = describe(std::current_exception());
      updateStatus([&](SyncStatus& status) {
        status.uploading = false;
        status.uploadError = error;
      });
      throw;
    }
    db_->write([&](sqlite3* connection) { removeQueuedChanges(connection, last); });
    sent += count;
  }
  updateStatus([](SyncStatus& status) {
    status.uploading = false;
    status.uploadError.reset();
  });
  co_return sent;
}

std::optional<long long> SyncSession::requestWriteCheckpoint(std::stop_token stop, bool fresh) {
  std::optional<long long> target;
  std::optional<long long> sequence;
  const auto readState = [&](sqlite3* connection) {
    target = engineTargetCheckpointRequest(connection);
    SqliteStatement select(connection,
                           "SELECT \"seq\" FROM \"sqlite_sequence\" WHERE \"name\" = 'ps_crud'");
    sequence = select.step() ? std::optional(sqlite3_column_int64(select.get(), 0)) : std::nullopt;
  };
  db_->write(readState);
  if (!fresh && target != kNoCheckpointRequest) {
    return std::nullopt;  // no local write waits for a write checkpoint
  }
  const std::optional<SyncCredentials> current = credentials(stop, false);
  if (!current) {
    return std::nullopt;
  }
  HttpRequest request;
  request.url = current->endpoint + "/write-checkpoint2.json?client_id=" + percentEncoded(clientId());
  request.headers = {authorization(*current)};
  const HttpTransport::Response response = transport_->fetch(request, stop);
  if (response.status == 401) {
    invalidateCredentials();
    throw Unauthorized("the sync service at " + current->endpoint +
                       " refused the credentials for a write checkpoint (401)");
  }
  if (response.status != 200) {
    throw std::runtime_error("the sync service at " + current->endpoint +
                             " answered a write checkpoint request with " +
                             std::to_string(response.status));
  }
  long long checkpoint = 0;
  try {
    const boost::json::value body = parseJson(response.body);
    const boost::json::string& text =
        body.at("data").at("write_checkpoint").as_string();
    checkpoint = std::stoll(std::string(text));
  } catch (const std::exception&) {
    throw std::runtime_error("the sync service at " + current->endpoint +
                             " answered a write checkpoint request with no write_checkpoint: " +
                             response.body.substr(0, 200));
  }
  bool set = false;
  db_->write([&](sqlite3* connection) {
    std::optional<long long> before = sequence;
    readState(connection);
    SqliteStatement queued(connection, "SELECT 1 FROM \"ps_crud\" LIMIT 1");
    // A write that came meanwhile needs a later checkpoint; the next round asks for it. A
    // fresh checkpoint replaces an older target, so that the engine reports it once applied.
    const bool replaces =
        target == kNoCheckpointRequest || (fresh && (!target || *target < checkpoint));
    if (!queued.step() && sequence == before && replaces) {
      setEngineTargetCheckpointRequest(connection, checkpoint);
      set = true;
    }
  });
  if (set) {
    try {
      follow(nullptr, control("completed_upload", std::nullopt));
    } catch (const SqliteError&) {
      // No iteration is running: the next one starts with the target set.
    }
  }
  return checkpoint;
}

void SyncSession::runUploads(std::stop_token stop) {
  int failures = 0;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return uploadsWanted_; })) {
        break;
      }
      uploadsWanted_ = false;
    }
    try {
      syncWait(uploadQueue());
      requestWriteCheckpoint(stop, false);
      failures = 0;
    } catch (...) {
      const std::string error = describe(std::current_exception());
      log(SyncLogLevel::warning, "upload: " + error + "; trying again");
      updateStatus([&](SyncStatus& status) { status.uploadError = error; });
      if (!backOff(stop, failures)) {
        break;
      }
      std::lock_guard lock(mutex_);
      uploadsWanted_ = true;
    }
  }
}

}  // namespace vornix::internal
