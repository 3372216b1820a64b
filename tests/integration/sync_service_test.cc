// The sync client against the test sync service in a child process, over real HTTP (libcurl,
// NDJSON and BSON, gzip): the first sync, each way the service or the backend can fail, and a
// full or locked database file. The
// cases that matter most run again over TLS, as the client meets the real backend: the service
// behind a TLS front (tests/support/tls_test_server.py --forward-to) that speaks HTTP/2 where the
// client offers it by ALPN, and HTTP/1.1 where the front offers no ALPN; its record of each
// request says which protocol the client spoke.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "integration/host_support.h"
#include "integration/sync_service_process.h"
#include "support/tls_test_server.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/schemas.h"
#include "vornix/host/sync_client.h"
#include "vornix/host/table_rows.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/user/faq.h"

namespace vornix {
namespace {

using testing::RowSetRecorder;
using testing::SyncServiceProcess;
using testing::TestCertificates;
using testing::TlsTestServer;
using VornUserCore::Faq;
using namespace std::chrono_literals;
namespace json = boost::json;

// Never to be seen in a status, a log line or an error.
constexpr const char* kToken = "tok-5ecret-d0-not-print";

// id -> the row's data text, as the service sends it and ps_data__faq keeps it.
using Rows = std::map<std::string, std::string>;

std::string rowText(const std::string& id, const std::string& question) {
  return json::serialize(json::object{{"id", id}, {"question", question}});
}

json::object row(const std::string& id, const std::string& text) {
  return {{"table", "faq"}, {"id", id}, {"data_text", text}};
}

json::array rowsOf(const Rows& rows) {
  json::array out;
  for (const auto& [id, text] : rows) {
    out.push_back(row(id, text));
  }
  return out;
}

Rows numbered(const std::string& prefix, int count, const std::string& question = "q") {
  Rows rows;
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    rows[id] = rowText(id, question + std::to_string(i));
  }
  return rows;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// How the client reaches the service: directly over plain HTTP, or through the TLS front.
enum class Wire { plainHttp, tlsHttp2, tlsHttp11 };

std::string wireName(const ::testing::TestParamInfo<Wire>& info) {
  switch (info.param) {
    case Wire::plainHttp:
      return "PlainHttp";
    case Wire::tlsHttp2:
      return "TlsHttp2";
    case Wire::tlsHttp11:
      return "TlsHttp11";
  }
  return "Unknown";
}

// The front's certificate, signed by a CA of the run that the client is told to trust; made once.
const TestCertificates& certificates() {
  static const TestCertificates made({{"front", "IP:127.0.0.1", 2}});
  return made;
}

// The app's backend in front of the service: credentials for it, and uploads that become its
// rows (with the write checkpoint raised in the same change, as a backend whose writes replicate
// into the service would give). Refuses uploads while told to.
class ServiceConnector final : public BackendConnector {
 public:
  // `endpoint`: where the client reaches the service (the front's URL over TLS).
  ServiceConnector(const SyncServiceProcess& service, std::string endpoint)
      : service_(service), endpoint_(std::move(endpoint)) {}

  Task<std::optional<SyncCredentials>> fetchCredentials() override {
    const int number = ++fetches_;
    std::string token = kToken;
    if (tokenLifetime_) {
      // A fresh short-lived token each time, as an auth server would mint it.
      token = std::string(kToken) + "-" + std::to_string(number);
      service_.post("/test/tokens",
                    {{"tokens", json::array{json::object{{"token", token},
                                                          {"expires_in", *tokenLifetime_},
                                                          {"name", "minted-" +
                                                                       std::to_string(number)}}}},
                     {"replace", false}});
    }
    co_return SyncCredentials{endpoint_, token, std::nullopt};
  }

  Task<void> uploadData(UploadTransaction transaction) override {
    if (onUpload_) {
      onUpload_();
    }
    if (refusing_.load()) {
      ++refusals_;
      throw UploadRefused("backend is down");
    }
    json::array puts;
    json::array removes;
    {
      std::lock_guard lock(mutex_);
      for (const QueuedChange& change : transaction.changes) {
        if (change.op == "DELETE") {
          removes.push_back(json::object{{"table", "faq"}, {"id", change.rowId}});
          continue;
        }
        json::object& data = rows_[change.rowId];
        for (const auto& [key, value] : change.record) {
          if (key != "id") {
            data[key] = value;
          }
        }
        for (const std::string& key : change.cleared) {
          data.erase(key);
        }
        puts.push_back(json::object{{"table", "faq"}, {"id", change.rowId}, {"data", data}});
      }
      transactions_.push_back(std::move(transaction));
    }
    if (forward_.load()) {
      service_.post("/test/changes", {{"puts", puts}, {"removes", removes}});
    }
    co_return;
  }

  // Called as each upload arrives; set before syncing starts.
  void onUpload(std::function<void()> hook) { onUpload_ = std::move(hook); }
  void refuse(bool refusing) { refusing_ = refusing; }
  void forward(bool forwarding) { forward_ = forwarding; }
  void mintTokens(double lifetimeSeconds) { tokenLifetime_ = lifetimeSeconds; }
  int fetches() const { return fetches_.load(); }
  int refusals() const { return refusals_.load(); }
  std::vector<UploadTransaction> transactions() const {
    std::lock_guard lock(mutex_);
    return transactions_;
  }

 private:
  const SyncServiceProcess& service_;
  const std::string endpoint_;
  std::optional<double> tokenLifetime_;
  std::function<void()> onUpload_;
  std::atomic<bool> refusing_{false};
  std::atomic<bool> forward_{true};
  std::atomic<int> fetches_{0};
  std::atomic<int> refusals_{0};
  mutable std::mutex mutex_;
  std::map<std::string, json::object> rows_;
  std::vector<UploadTransaction> transactions_;
};

// A sync client of one database with every status it published kept.
struct Syncing {
  std::shared_ptr<SyncClient> client;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<SyncStatus>> statuses = std::make_shared<std::vector<SyncStatus>>();
  Subscription watching;

  std::vector<std::string> downloadErrors() const {
    std::lock_guard lock(*mutex);
    std::vector<std::string> errors;
    for (const SyncStatus& status : *statuses) {
      if (status.downloadError && (errors.empty() || errors.back() != *status.downloadError)) {
        errors.push_back(*status.downloadError);
      }
    }
    return errors;
  }
};

// The parameter is the wire; the plain suite runs over plain HTTP only, SyncServiceWireTest's
// cases over each wire.
class SyncServiceTest : public testing::HostFixture, public ::testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    setUpDatabase(StorageMode::engineCore);
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (GetParam() == Wire::tlsHttp2 && !testing::tlsTestServerSpeaksHttp2()) {
      GTEST_SKIP() << testing::kNoHttp2TestServer;
    }
    startService();
  }

  void TearDown() override {
    for (Syncing& syncing : clients_) {
      syncing.client->disconnect();
      syncing.watching.cancel();
      std::lock_guard lock(*syncing.mutex);
      for (const SyncStatus& status : *syncing.statuses) {
        for (const auto& error : {status.downloadError, status.uploadError}) {
          if (error) {
            EXPECT_EQ(error->find("5ecret"), std::string::npos) << *error;
          }
        }
      }
    }
    std::lock_guard lock(logMutex_);
    for (const std::string& line : log_) {
      EXPECT_EQ(line.find("5ecret"), std::string::npos) << line;
    }
    checkFrontRecords();
  }

  bool overTls() const { return GetParam() != Wire::plainHttp; }
  // The protocol the front records for each of the client's requests.
  std::string protocol() const { return GetParam() == Wire::tlsHttp2 ? "HTTP/2" : "HTTP/1.1"; }

  // A new service (its op ids from 1 again), over TLS a new front for it, and a connector.
  void startService() {
    checkFrontRecords();
    connector_.reset();
    front_.reset();
    frontRecords_.clear();
    service_.reset();
    service_ = std::make_unique<SyncServiceProcess>(std::vector<std::string>{"--token", kToken});
    std::string endpoint = service_->url();
    if (overTls()) {
      std::vector<std::string> front = {"--forward-to", std::to_string(service_->port())};
      if (GetParam() == Wire::tlsHttp2) {
        front.emplace_back("--h2");
      }
      front_ = std::make_unique<TlsTestServer>(certificates().leaf("front"), certificates().key(),
                                               front);
      ASSERT_NE(front_->port(), 0) << "tls_test_server.py did not start";
      endpoint = front_->url();
    }
    connector_ = std::make_shared<ServiceConnector>(*service_, endpoint);
  }

  // The front's records of this service so far (none over plain HTTP).
  std::vector<std::string> frontRecords() {
    if (front_) {
      for (std::string& line : front_->takeLines()) {
        frontRecords_.push_back(std::move(line));
      }
    }
    return frontRecords_;
  }
  // Whether the front records `line` within a few seconds: its records come through a pipe, and
  // a cut's only after the cut itself.
  bool frontRecorded(const std::string& line) {
    const bool found = eventually([&] {
      const std::vector<std::string> records = frontRecords();
      return std::find(records.begin(), records.end(), line) != records.end();
    });
    EXPECT_TRUE(found) << "not recorded: " << line << " in "
                       << ::testing::PrintToString(frontRecords_);
    return found;
  }
  // Every request reached the front in the wire's protocol: HTTP/2 where the front offered it.
  void checkFrontRecords() {
    for (const std::string& line : frontRecords()) {
      EXPECT_TRUE(line.starts_with(protocol() + " ") || line.starts_with("cut " + protocol()))
          << line;
    }
  }

  // libcurl's options for the wire: over TLS, the test CA trusted (verification stays on).
  CurlTransportOptions curlOptions() const {
    CurlTransportOptions curl;
    if (overTls()) {
      curl.caBundle = certificates().ca();
    }
    return curl;
  }

  // A new service holding `rows`, with `fault` armed, and a new database for the case.
  std::shared_ptr<LocalDatabase> startCase(const std::string& name, const Rows& rows,
                                           std::optional<json::object> fault = std::nullopt) {
    startService();
    setData(rows);
    if (fault) {
      arm(*fault);
    }
    return open(folder_.path(name + ".db"));
  }

  SyncOptions options(SyncWireFormat format = SyncWireFormat::preferBson) {
    SyncOptions options;
    options.wireFormat = format;
    options.retryDelay = 20ms;
    options.maxRetryDelay = 100ms;
    options.logger = [this](SyncLogLevel, std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    if (overTls()) {
      options.transport = makeCurlTransport(curlOptions());
    }
    return options;
  }

  void setData(const Rows& rows, std::optional<Rows> priorityRows = std::nullopt) {
    json::object buckets{{"global", rowsOf(rows)}};
    if (priorityRows) {
      buckets["b2"] = json::object{{"priority", 1}, {"rows", rowsOf(*priorityRows)}};
    }
    service_->post("/test/data", {{"buckets", buckets}, {"fresh", true}});
  }
  void config(json::object settings) { service_->post("/test/config", settings); }
  void arm(json::object fault) { service_->post("/test/faults", fault); }
  void disarm() { service_->post("/test/faults", {{"clear", true}}); }
  std::size_t streams() const { return service_->streamRequests().size(); }
  std::int64_t openStreams() const {
    return static_cast<std::int64_t>(service_->get("/test/state").at("streams").as_array().size());
  }

  // Connects `db` (the test's database unless given) and starts syncing, calling `beforeSyncing`
  // once its tables are applied; does not wait.
  Syncing& startSyncing(SyncOptions options, std::shared_ptr<LocalDatabase> db = nullptr,
                        const std::function<void()>& beforeSyncing = nullptr) {
    Syncing syncing;
    syncing.client = std::make_shared<SyncClient>(db ? db : db_);
    syncWait(syncing.client->connect(VornSchema::user().tables()));
    if (beforeSyncing) {
      beforeSyncing();
    }
    syncing.client->connect(connector_, std::move(options));
    // The running session's statuses: subscribed once it runs.
    syncing.watching = syncing.client->statuses().sink(
        nullptr, [mutex = syncing.mutex, statuses = syncing.statuses](SyncStatus status) {
          std::lock_guard lock(*mutex);
          statuses->push_back(std::move(status));
        });
    clients_.push_back(std::move(syncing));
    return clients_.back();
  }

  // waitForFirstSync within `timeout`; a client that does not get there is disconnected.
  static bool firstSyncWithin(SyncClient& client, std::chrono::milliseconds timeout) {
    auto waiting = std::async(std::launch::async, [&client] {
      try {
        syncWait(client.waitForFirstSync());
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    if (waiting.wait_for(timeout) != std::future_status::ready) {
      client.disconnect();
      ADD_FAILURE() << "no first sync within " << timeout.count() << " ms";
      waiting.get();
      return false;
    }
    const std::string error = waiting.get();
    EXPECT_EQ(error, "");
    return error.empty();
  }

  // What the engine holds of faq, by id: each row's data as stored.
  static Rows localRows(const std::shared_ptr<LocalDatabase>& db) {
    Rows rows;
    db->read([&](sqlite3* connection) {
      SqliteStatement select(connection, "SELECT \"id\", \"data\" FROM \"ps_data__faq\"");
      while (select.step()) {
        rows[reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
      }
    });
    return rows;
  }
  Rows localRows() const { return localRows(db_); }
  std::unordered_set<Faq> faqs() const {
    return syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly));
  }

  std::unique_ptr<SyncServiceProcess> service_;
  std::unique_ptr<TlsTestServer> front_;  // over TLS only
  std::vector<std::string> frontRecords_;
  std::shared_ptr<ServiceConnector> connector_;
  std::vector<Syncing> clients_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// The cases that matter most over every wire: plain HTTP, and TLS with HTTP/2 and with HTTP/1.1.
class SyncServiceWireTest : public SyncServiceTest {};
// What only the TLS front does: cut a connection in the middle of a line.
class SyncServiceTlsFrontTest : public SyncServiceTest {};

TEST_P(SyncServiceWireTest, TheFirstSyncGivesExactlyTheServicesRowsInEitherWireFormat) {
  // Values that a careless path changes: non-ASCII text, escapes, integers past 2^53, reals.
  Rows global = numbered("f", 60);
  global["edge"] = R"({"id":"edge","question":"👩‍👩‍👧 é\u0000\"\\ \n","n":9007199254740993,)"
                   R"("p":0.30000000000000004,"r":3.0})";
  const Rows first = numbered("p", 5);
  struct Case {
    const char* name;
    SyncWireFormat format;
  };
  for (const Case& c : {Case{"ndjson", SyncWireFormat::ndjson},
                        Case{"bson", SyncWireFormat::preferBson}}) {
    SCOPED_TRACE(c.name);
    startService();
    config({{"ops_per_line", 7}});
    setData(global, first);
    auto db = open(folder_.path(std::string(c.name) + ".db"));
    Syncing& syncing = startSyncing(options(c.format), db);
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    Rows expected = global;
    expected.insert(first.begin(), first.end());
    EXPECT_EQ(localRows(db), expected);
    EXPECT_TRUE(syncing.client->hasSynced());
    EXPECT_TRUE(syncing.client->status().hasSynced);
    EXPECT_FALSE(syncing.client->status().downloadError.has_value());

    const json::array requests = service_->requests();
    ASSERT_FALSE(requests.empty());
    const json::object& stream = requests[0].as_object();
    EXPECT_EQ(stream.at("path").as_string(), "/sync/stream");
    const json::object& headers = stream.at("headers").as_object();
    const auto header = [&](std::string_view name) {
      for (const auto& [key, value] : headers) {
        if (lower(std::string(key)) == name) {
          return std::string(value.as_string());
        }
      }
      return std::string();
    };
    EXPECT_NE(header("accept-encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(header("accept").find("bson") != std::string::npos,
              c.format == SyncWireFormat::preferBson);
    EXPECT_EQ(stream.at("authorization").at("scheme").as_string(), "Token");
    if (overTls()) {
      frontRecorded(protocol() + " POST /sync/stream gzip");
    }
  }
}

// Plain HTTP only: behind the TLS front over HTTP/2 the service's drop becomes a stream reset,
// and libcurl 7.88 drops the DATA that arrives together with an RST_STREAM, so the next stream
// resumes earlier than the lines that were sent (the host README says so).
TEST_P(SyncServiceTest, ACheckpointCutShortShowsNothingAndTheNextStreamResumesAfterItsLines) {
  for (const char* end : {"drop", "eof"}) {
    SCOPED_TRACE(end);
    startService();
    config({{"ops_per_line", 2}});
    const Rows before = numbered("a", 2);  // ops 1 and 2
    setData(before);
    auto db = open(folder_.path(std::string(end) + ".db"));
    Syncing& first = startSyncing(options(), db);
    ASSERT_TRUE(firstSyncWithin(*first.client, 20s));
    first.client->disconnect();

    TableRows<Faq> rows(db);
    RowSetRecorder<Faq> recorder(rows);
    ASSERT_TRUE(recorder.waitForSets(1));
    const std::unordered_set<Faq> beforeSet = recorder.sets().front();
    ASSERT_EQ(beforeSet.size(), 2u);

    // Forty more ops (3 to 42) in twenty lines; each stream is cut after its first data line,
    // so each brings two ops more and none completes the checkpoint.
    const Rows added = numbered("b", 40);
    service_->post("/test/changes", {{"puts", rowsOf(added)}});
    arm({{"kind", "cut_mid_checkpoint"}, {"after_data_lines", 1}, {"end", end}, {"count", 1000}});
    const std::size_t streamsBefore = streams();
    Syncing& second = startSyncing(options(), db);
    ASSERT_TRUE(eventually([&] { return streams() >= streamsBefore + 4; }));
    EXPECT_EQ(localRows(db), before) << "a part of an unfinished checkpoint is visible";
    const std::vector<json::object> bodies = service_->streamRequests();
    for (std::size_t i = 0; i < 4; ++i) {
      const json::object& body = bodies[streamsBefore + i];
      const json::array& held = body.at("buckets").as_array();
      ASSERT_EQ(held.size(), 1u) << json::serialize(body);
      EXPECT_EQ(held[0].at("name").as_string(), "global");
      // The first stream resumes after the completed sync, each next after the lines it had.
      EXPECT_EQ(held[0].at("after").as_string(), std::to_string(2 + 2 * i));
    }

    disarm();
    Rows after = before;
    after.insert(added.begin(), added.end());
    ASSERT_TRUE(eventually([&] { return localRows(db) == after; }));
    db->waitForCallbacks();
    for (const auto& set : recorder.sets()) {
      EXPECT_TRUE(set == beforeSet || set.size() == after.size())
          << "an observer saw " << set.size() << " rows";
    }
    EXPECT_EQ(recorder.sets().back().size(), after.size());
    second.client->disconnect();
  }
}

TEST_P(SyncServiceWireTest, ALineCutInHalfIsReadAgainWholeAfterTheReconnect) {
  for (const SyncWireFormat format : {SyncWireFormat::ndjson, SyncWireFormat::preferBson}) {
    SCOPED_TRACE(format == SyncWireFormat::ndjson ? "ndjson" : "bson");
    startService();
    config({{"ops_per_line", 3}});
    const Rows rows = numbered("c", 10);
    setData(rows);
    arm({{"kind", "cut_mid_line"}, {"after_lines", 2}});  // the second data line
    auto db = open(folder_.path(format == SyncWireFormat::ndjson ? "n.db" : "b.db"));
    Syncing& syncing = startSyncing(options(format), db);
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    EXPECT_EQ(localRows(db), rows);
    EXPECT_GE(streams(), 2u);
  }
}

TEST_P(SyncServiceTlsFrontTest, AConnectionCutMidLineIsOpenedAgainAndResumesWithNoCorruptRow) {
  config({{"ops_per_line", 2}});
  const Rows before = numbered("a", 4);  // ops 1 to 4
  setData(before);
  Syncing& syncing = startSyncing(options());
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  ASSERT_TRUE(recorder.waitForSets(1));

  // A live change of ten rows comes as a checkpoint diff, five data lines of two ops and
  // checkpoint_complete; the front sends the diff and two data lines whole, half of the third,
  // then cuts the connection (HTTP/2: GOAWAY).
  front_->command("cut 3");
  const std::size_t streamsBefore = streams();
  const Rows added = numbered("b", 10);  // ops 5 to 14
  service_->post("/test/changes", {{"puts", rowsOf(added)}});
  Rows after = before;
  after.insert(added.begin(), added.end());
  ASSERT_TRUE(eventually([&] { return localRows() == after; }));
  frontRecorded("cut " + protocol() + " /sync/stream");  // over HTTP/1.1 after the rows, maybe

  // Opened again after the lines it had whole, not from the start (the data lines come whole or
  // not at all; where they split into pieces, the cut comes earlier).
  const std::vector<json::object> bodies = service_->streamRequests();
  ASSERT_GT(bodies.size(), streamsBefore);
  const json::array& held = bodies[streamsBefore].at("buckets").as_array();
  ASSERT_EQ(held.size(), 1u);
  const int resumedAfter = std::stoi(std::string(held[0].at("after").as_string()));
  EXPECT_GE(resumedAfter, 4);
  EXPECT_LE(resumedAfter, 8);
  // The cut stream ended behind the front too (the service notices at its next write).
  config({{"keepalive", 0.2}});
  EXPECT_TRUE(eventually([&] { return openStreams() == 1; }));
  db_->waitForCallbacks();
  for (const auto& set : recorder.sets()) {
    EXPECT_TRUE(set.size() == before.size() || set.size() == after.size())
        << "an observer saw " << set.size() << " rows";
  }
  EXPECT_EQ(faqs().size(), after.size());
}

TEST_P(SyncServiceTest, ABrokenStreamIsReportedSyncedAfreshAndLeavesNoCorruptRow) {
  struct Case {
    const char* name;
    json::object fault;
    SyncWireFormat format;
    const char* errorMentions;
  };
  const Case kCases[] = {
      {"malformed NDJSON line", {{"kind", "malformed_line"}, {"after_lines", 1}},
       SyncWireFormat::ndjson, ""},
      {"malformed BSON document", {{"kind", "malformed_line"}, {"after_lines", 1}},
       SyncWireFormat::preferBson, ""},
      {"checksum mismatch", {{"kind", "bad_checksum"}, {"delta", 1}}, SyncWireFormat::ndjson,
       "checksum"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Rows rows = numbered("d", 8);
    json::object fault = c.fault;
    fault["count"] = 1000;
    auto db = startCase(c.name, rows, fault);
    Syncing& syncing = startSyncing(options(c.format), db);
    ASSERT_TRUE(eventually([&] { return !syncing.downloadErrors().empty() && streams() >= 3; }));
    const std::string error = syncing.downloadErrors().front();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(lower(error).find(c.errorMentions), std::string::npos) << error;
    EXPECT_TRUE(localRows(db).empty()) << "rows of a stream that failed are visible";
    EXPECT_FALSE(syncing.client->hasSynced());
    // Each new stream starts afresh: nothing of the refused checkpoint is held.
    for (const json::object& body : service_->streamRequests()) {
      for (const json::value& bucket : body.at("buckets").as_array()) {
        EXPECT_EQ(bucket.at("after").as_string(), "0") << json::serialize(body);
      }
    }

    disarm();
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    EXPECT_EQ(localRows(db), rows);
    EXPECT_TRUE(eventually([&] { return !syncing.client->status().downloadError; }));
  }
}

// The disk fills up while the first sync is downloaded, either way SQLite meets it (the file may
// grow no further, or the WAL has no room to grow at a commit): the stream fails with the full
// disk, which the status names, nothing of the checkpoint is visible, and the client tries again;
// once there is room, the sync completes with exactly the service's rows.
TEST_P(SyncServiceTest, ADiskThatFillsUpDuringASyncIsReportedAndTheSyncEndsExactOnceThereIsRoom) {
  testing::FullDiskVfs disk;  // before the databases below are opened, so that they use it
  for (const testing::FullDiskWay& way : testing::fullDiskWays(disk)) {
    SCOPED_TRACE(way.name);
    const Rows rows = numbered("g", 400, std::string(300, 'q'));
    auto db = startCase(way.name, rows);
    way.fill(db, true);
    Syncing& syncing = startSyncing(options(), db);
    ASSERT_TRUE(eventually([&] { return !syncing.downloadErrors().empty() && streams() >= 2; }));
    EXPECT_THAT(syncing.downloadErrors().front(), ::testing::HasSubstr("database or disk is full"));
    EXPECT_TRUE(localRows(db).empty()) << "rows of a checkpoint that could not be stored show";
    EXPECT_FALSE(syncing.client->hasSynced());

    way.fill(db, false);
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    EXPECT_EQ(localRows(db), rows);
    EXPECT_TRUE(eventually([&] { return !syncing.client->status().downloadError; }));
  }
  EXPECT_GT(disk.refusedWrites(), 0);
}

// The disk fills up just as the backend takes an upload, so the upload cannot be taken off the
// queue: the status names the full disk, and once there is room the upload is sent again (the
// backend sees it again, as after an answer lost on the way) and leaves the queue; nothing is lost.
TEST_P(SyncServiceTest, AnUploadThatFindsNoRoomToLeaveTheQueueIsSentAgainOnceThereIsRoom) {
  testing::FullDiskVfs disk;  // before the database below is opened, so that it uses it
  auto db = startCase("upload on a full disk", {});
  std::atomic<bool> filled{false};
  connector_->onUpload([&] {
    if (!filled.exchange(true)) {
      disk.fill(true);
    }
  });
  Syncing& syncing = startSyncing(options(), db);
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
  db->write([](Transaction& tx) { tx.write(testing::faq("mine", "why?", std::nullopt)); });

  ASSERT_TRUE(eventually([&] {
    const std::optional<std::string> error = syncing.client->status().uploadError;
    return error && error->find("database or disk is full") != std::string::npos;
  }));
  EXPECT_EQ(testing::queuedChanges(db).size(), 1u);  // sent, perhaps more than once, but kept

  disk.fill(false);
  ASSERT_TRUE(eventually([&] { return testing::queuedChanges(db).empty(); }));
  const std::vector<UploadTransaction> uploaded = connector_->transactions();
  ASSERT_GE(uploaded.size(), 2u);
  for (const UploadTransaction& transaction : uploaded) {
    ASSERT_EQ(transaction.changes.size(), 1u);
    EXPECT_EQ(transaction.changes[0].rowId, "mine");
    EXPECT_EQ(transaction.transactionId, uploaded[0].transactionId);
  }
  EXPECT_TRUE(eventually([&] { return !syncing.client->status().uploadError; }));
}

// Another process holds the file's write lock while the first sync downloads: the client's
// writes fail as "database is locked" once busyTimeout has passed, the status names it, nothing
// shows, and the client tries again; once the lock is freed the sync ends with exactly the
// service's rows. A live change that finds the file locked waits for it the same way.
TEST_P(SyncServiceTest, AFileAnotherProcessHasLockedHoldsTheSyncBackUntilItIsFreed) {
  const Rows rows = numbered("l", 50);
  options_.busyTimeout = 50ms;
  auto db = startCase("locked", rows);
  SqliteDatabase other(folder_.path("locked.db"));
  Syncing& syncing = startSyncing(options(), db, [&] { other.execute("BEGIN IMMEDIATE"); });
  // Tried again, before a stream is even opened: the client's first writes find the lock.
  const auto lockedTries = [&] {
    std::lock_guard lock(logMutex_);
    return std::count(log_.begin(), log_.end(), "sync stream: database is locked; trying again");
  };
  ASSERT_TRUE(eventually([&] { return !syncing.downloadErrors().empty() && lockedTries() >= 2; }));
  EXPECT_THAT(syncing.downloadErrors().front(), ::testing::HasSubstr("database is locked"));
  EXPECT_TRUE(localRows(db).empty());
  EXPECT_FALSE(syncing.client->hasSynced());

  other.execute("ROLLBACK");
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
  EXPECT_EQ(localRows(db), rows);
  EXPECT_TRUE(eventually([&] { return !syncing.client->status().downloadError; }));

  // Locked again while a live change comes: it waits for the lock, then arrives whole.
  other.execute("BEGIN IMMEDIATE");
  const std::size_t triesBefore = static_cast<std::size_t>(lockedTries());
  service_->post("/test/changes",
                 {{"puts", json::array{json::object{
                               {"table", "faq"}, {"id", "live"}, {"data", {{"question", "new"}}}}}},
                  {"removes", json::array{}}});
  ASSERT_TRUE(eventually([&] { return static_cast<std::size_t>(lockedTries()) > triesBefore; }));
  EXPECT_FALSE(localRows(db).contains("live"));
  other.execute("ROLLBACK");
  ASSERT_TRUE(eventually([&] { return localRows(db).contains("live"); }, 20s));
  EXPECT_EQ(localRows(db).size(), rows.size() + 1);
}

TEST_P(SyncServiceWireTest, AConnectionRefusedWithAStatusIsTriedAgainWithBackoff) {
  struct Case {
    const char* name;
    json::object fault;
    int minimumFetches;
  };
  const Case kCases[] = {
      {"401", {{"kind", "unauthorized"}, {"code", "PSYNC_S2101"}}, 3},
      {"503", {{"kind", "status"}, {"status", 503}}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Rows rows = numbered("e", 3);
    json::object fault = c.fault;
    fault["count"] = 2;
    fault["path"] = "/sync/stream";
    auto db = startCase(c.name, rows, fault);
    SyncOptions options = this->options();
    options.retryDelay = 40ms;
    const auto started = std::chrono::steady_clock::now();
    Syncing& syncing = startSyncing(options, db);
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    // Two waits at least: 20-40 ms, then 40-80 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
    EXPECT_EQ(localRows(db), rows);
    EXPECT_EQ(streams(), 3u);
    EXPECT_GE(connector_->fetches(), c.minimumFetches);
    const std::vector<std::string> errors = syncing.downloadErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find(c.name), std::string::npos) << errors.front();
    EXPECT_TRUE(eventually([&] { return !syncing.client->status().downloadError; }));
  }
}

TEST_P(SyncServiceWireTest, AStalledStreamIsNoticedAndOpenedAgain) {
  config({{"keepalive", 0.2}});
  const Rows rows = numbered("s", 4);
  setData(rows);
  arm({{"kind", "stall"}, {"seconds", 8}, {"after_lines", 1}});
  CurlTransportOptions curl = curlOptions();
  curl.stallTimeout = 500ms;
  SyncOptions options = this->options();
  options.transport = makeCurlTransport(curl);
  Syncing& syncing = startSyncing(options);
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 5s)) << "the client waited for the stall to end";
  EXPECT_EQ(localRows(), rows);
  EXPECT_EQ(streams(), 2u);
}

TEST_P(SyncServiceWireTest, AnExpiredTokenIsFetchedAgainAndLiveChangesStillArrive) {
  config({{"keepalive", 0.2}, {"expiry_grace", 0.2}});
  connector_->mintTokens(1.0);
  setData(numbered("t", 2));
  Syncing& syncing = startSyncing(options());
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
  // Each token lives a second: after three, the client must have fetched new ones.
  ASSERT_TRUE(eventually([&] { return connector_->fetches() >= 4; }, 10s))
      << connector_->fetches() << " fetches";
  service_->post("/test/changes", {{"puts", json::array{row("live", rowText("live", "x"))}}});
  EXPECT_TRUE(eventually([&] { return localRows().count("live") == 1; }));
  // The stream went on with the new tokens, not one the service no longer takes.
  std::set<std::string> names;
  for (const json::value& entry : service_->requests()) {
    const json::object& request = entry.as_object();
    if (request.at("path").as_string() == "/sync/stream" &&
        request.at("status").is_int64() && request.at("status").as_int64() == 200) {
      names.insert(std::string(request.at("authorization").at("token").as_string()));
    }
  }
  EXPECT_GE(names.size(), 3u);
}

// A stream's buckets come while it is subscribed; the stream requests carry it for as long as
// the core keeps it: released, for its time to live; unsubscribed, no more.
TEST_P(SyncServiceTest, AStreamSyncsWhileSubscribedAndTheRequestsCarryItAsLongAsTheCoreKeepsIt) {
  const auto listBucket = [](const std::string& list, const Rows& rows) {
    return json::object{
        {"stream", "lists"}, {"parameters", {{"list", list}}}, {"rows", rowsOf(rows)}};
  };
  const Rows global = numbered("g", 3);
  const Rows listA = numbered("a", 2);
  service_->post("/test/data", {{"buckets",
                                 {{"global", rowsOf(global)},
                                  {"list-a", listBucket("a", listA)},
                                  {"list-b", listBucket("b", numbered("b", 2))}}},
                                {"fresh", true}});
  const auto subscriptionsSent = [&] {
    const std::vector<json::object> requests = service_->streamRequests();
    return requests.empty() ? json::value() : requests.back().at("streams").at("subscriptions");
  };
  Rows both = global;
  both.insert(listA.begin(), listA.end());

  struct Case {
    const char* name;
    bool unsubscribe;  // else release
    std::optional<int> priority;
  };
  for (const Case& c : {Case{"released", false, std::nullopt}, Case{"unsubscribed", true, 1}}) {
    SCOPED_TRACE(c.name);
    const json::value priority = c.priority ? json::value(*c.priority) : json::value(nullptr);
    const json::array wanted{json::object{
        {"stream", "lists"}, {"parameters", {{"list", "a"}}}, {"override_priority", priority}}};
    std::shared_ptr<LocalDatabase> db = open(folder_.path(std::string(c.name) + ".db"));
    Syncing& syncing = startSyncing(options(), db);
    ASSERT_TRUE(firstSyncWithin(*syncing.client, 10s));
    EXPECT_EQ(localRows(db), global);
    EXPECT_EQ(subscriptionsSent(), json::array());

    SyncStreamSubscription list = syncing.client->subscribe(
        "lists", {{"list", "a"}}, {.ttl = std::chrono::hours(1), .priority = c.priority});
    auto synced =
        std::async(std::launch::async, [&] { syncWait(syncing.client->waitForFirstSync(list)); });
    ASSERT_EQ(synced.wait_for(15s), std::future_status::ready);
    synced.get();
    EXPECT_EQ(localRows(db), both);
    EXPECT_EQ(subscriptionsSent(), wanted);
    const std::vector<SyncStreamStatus> reports = syncing.client->status().streams;
    const auto reported = std::find_if(reports.begin(), reports.end(),
                                       [](const auto& stream) { return stream.name == "lists"; });
    ASSERT_NE(reported, reports.end());
    EXPECT_EQ(reported->parameters, (json::object{{"list", "a"}}));
    EXPECT_TRUE(reported->hasExplicitSubscription);
    EXPECT_TRUE(reported->lastSyncedAt.has_value());
    EXPECT_TRUE(reported->expiresAt.has_value());
    EXPECT_EQ(reported->priority, c.priority.value_or(3));  // the service gives 3

    const std::size_t before = streams();
    if (c.unsubscribe) {
      list.unsubscribe();
      // The core stops asking: the stream is opened again without it, and its rows go.
      EXPECT_TRUE(eventually([&] { return streams() > before && localRows(db) == global; }));
      EXPECT_EQ(subscriptionsSent(), json::array());
    } else {
      list.release();
      // Kept for its time to live: a new connection still asks for it and keeps its rows.
      service_->post("/test/close-streams", {{"end", "drop"}});
      EXPECT_TRUE(eventually([&] { return streams() > before && openStreams() == 1; }));
      EXPECT_EQ(subscriptionsSent(), wanted);
      EXPECT_EQ(localRows(db), both);
    }
    EXPECT_FALSE(list.isHeld());
    syncing.client->disconnect();
  }
}

TEST_P(SyncServiceWireTest, DisconnectStopsPromptlyWhileTheStreamIsOpen) {
  struct Case {
    const char* name;
    bool stalled;  // the service sends nothing, mid first sync
  };
  for (const Case& c : {Case{"live stream", false}, Case{"stalled first sync", true}}) {
    SCOPED_TRACE(c.name);
    startService();
    config({{"keepalive", 0.2}});
    setData(numbered("g", 5));
    if (c.stalled) {
      arm({{"kind", "stall"}, {"seconds", 30}, {"after_lines", 1}});
    }
    auto db = open(folder_.path(std::string(c.name) + ".db"));
    Syncing& syncing = startSyncing(options(), db);
    if (c.stalled) {
      ASSERT_TRUE(eventually([&] { return openStreams() == 1; }));
      std::this_thread::sleep_for(200ms);
    } else {
      ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
    }
    std::chrono::steady_clock::duration took{};
    std::thread other([&] {
      const auto started = std::chrono::steady_clock::now();
      syncing.client->disconnect();
      took = std::chrono::steady_clock::now() - started;
    });
    other.join();
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(syncing.client->isSyncing());
    EXPECT_FALSE(syncing.client->status().connected);
    if (!c.stalled) {
      // The service sees its client go away (through the front too) at its next keepalive.
      EXPECT_TRUE(eventually([&] { return openStreams() == 0; }, 5s));
    }
  }
}

// True once the engine holds the operation `opId` (applied or waiting in its oplog).
bool holdsOperation(const std::shared_ptr<LocalDatabase>& db, std::int64_t opId) {
  bool held = false;
  db->read([&](sqlite3* connection) {
    SqliteStatement select(connection, "SELECT 1 FROM \"ps_oplog\" WHERE \"op_id\" >= ?1");
    sqlite3_bind_int64(select.get(), 1, opId);
    held = select.step();
  });
  return held;
}

TEST_P(SyncServiceWireTest, FailedUploadsAreRetriedInOrderAndOlderServerRowsWaitForTheWriteCheckpoint) {
  setData({{"q1", rowText("q1", "old")}});
  Syncing& syncing = startSyncing(options());
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));
  // The backend refuses, then takes the writes but its rows reach the service only later, and
  // the service cannot give a write checkpoint for a while.
  connector_->refuse(true);
  connector_->forward(false);
  arm({{"kind", "status"}, {"status", 503}, {"count", 1000}, {"path", "/write-checkpoint2.json"}});
  const std::vector<Faq> mine = {testing::faq("q1", "mine", std::nullopt),
                                 testing::faq("q2", "second", std::nullopt),
                                 testing::faq("q3", "third", std::nullopt)};
  for (const Faq& faq : mine) {
    writeFaqs({faq});  // one local transaction each
  }
  const auto question = [&](const std::string& id) -> std::optional<std::string> {
    for (const Faq& faq : faqs()) {
      if (faq.id() == id) {
        return faq.question();
      }
    }
    return std::nullopt;
  };
  // A checkpoint of the service that still holds the older q1, while the upload fails and once
  // it went through: the local row stays until a write checkpoint covers it.
  const auto olderServerCheckpoint = [&](const std::string& other) {
    const json::value answer = service_->post(
        "/test/changes", {{"puts", json::array{row("q1", rowText("q1", "old")),
                                               row(other, rowText(other, "theirs"))}}});
    const std::int64_t last = std::stoll(std::string(answer.at("last_op_id").as_string()));
    ASSERT_TRUE(eventually([&] { return holdsOperation(db_, last); }));
    EXPECT_EQ(question("q1"), std::optional<std::string>("mine"));
  };
  ASSERT_TRUE(eventually([&] { return connector_->refusals() >= 2; }));
  olderServerCheckpoint("r1");

  connector_->refuse(false);
  ASSERT_TRUE(eventually([&] { return testing::queuedChanges(db_).empty(); }));
  const std::vector<UploadTransaction> uploaded = connector_->transactions();
  ASSERT_EQ(uploaded.size(), mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(uploaded[i].changes.size(), 1u);
    EXPECT_EQ(uploaded[i].changes[0].rowId, mine[i].id()) << "uploaded out of order";
  }
  EXPECT_TRUE(eventually([&] {
    for (const json::value& entry : service_->requests()) {
      if (entry.at("path").as_string() == "/write-checkpoint2.json") {
        return true;
      }
    }
    return false;
  }));
  if (overTls()) {
    // The write checkpoint's status (503 first) and body passed the front either way.
    frontRecorded(protocol() + " GET /write-checkpoint2.json identity");
  }
  olderServerCheckpoint("r2");

  // The backend's rows reach the service, then its write checkpoint covers the upload.
  json::array puts;
  for (const Faq& faq : mine) {
    puts.push_back(row(faq.id(), rowText(faq.id(), *faq.question())));
  }
  service_->post("/test/changes", {{"puts", puts}});
  disarm();
  std::unordered_set<Faq> expected(mine.begin(), mine.end());
  expected.insert(testing::faq("r1", "theirs", std::nullopt));
  expected.insert(testing::faq("r2", "theirs", std::nullopt));
  EXPECT_TRUE(eventually([&] { return faqs() == expected; }));
  EXPECT_EQ(localRows()["q1"], rowText("q1", "mine")) << "the server's version replaces ours";
  EXPECT_TRUE(eventually([&] { return !syncing.client->status().uploadError; }));
}

TEST_P(SyncServiceTest, TenThousandLiveChangesReachEveryObserverAndNoneSeesHalfACheckpoint) {
  // Each writer changes its own two rows together in each checkpoint: a set where they differ
  // holds half of one.
  constexpr int kWriters = 8;
  constexpr int kCheckpoints = 625;  // a writer's, of two changes each
  const auto text = [](char side, int writer, int n) {
    const std::string id = side + std::to_string(writer);
    return R"({"id":")" + id + R"(","module":"m","question":")" + std::to_string(n) + "\"}";
  };
  const auto pair = [&](int writer, int n) {
    return json::array{row("a" + std::to_string(writer), text('a', writer, n)),
                       row("b" + std::to_string(writer), text('b', writer, n))};
  };
  json::array initial;
  for (int w = 0; w < kWriters; ++w) {
    for (json::value& entry : pair(w, 0)) {
      initial.push_back(entry);
    }
  }
  service_->post("/test/data", {{"buckets", {{"global", initial}}}, {"fresh", true}});
  Syncing& syncing = startSyncing(options());
  ASSERT_TRUE(firstSyncWithin(*syncing.client, 20s));

  struct Watch {
    std::mutex mutex;
    bool final = false;
    int halves = 0;
    int sets = 0;
  };
  Watch watches[2];
  std::vector<Subscription> subscriptions;
  const TableRows<Faq> all(db_);
  const TableRows<Faq> ofModule(db_, Query<Faq>(Faq::Keys::module == "m"));
  for (const auto& observed : {std::pair{&all, &watches[0]}, std::pair{&ofModule, &watches[1]}}) {
    Watch* watch = observed.second;
    const auto check = [watch](std::unordered_set<Faq> set) {
      std::map<std::string, std::optional<std::string>> byId;
      for (const Faq& faq : set) {
        byId[faq.id()] = faq.question();
      }
      bool half = byId.size() != 2 * kWriters;
      bool final = !half;
      for (int w = 0; w < kWriters && !half; ++w) {
        const auto a = byId["a" + std::to_string(w)];
        half = a != byId["b" + std::to_string(w)];
        final = final && a == std::to_string(kCheckpoints);
      }
      std::lock_guard lock(watch->mutex);
      ++watch->sets;
      watch->halves += half ? 1 : 0;
      watch->final = final;
    };
    subscriptions.push_back(observed.first->rowSets().sink(nullptr, check));
  }

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 1; n <= kCheckpoints; ++n) {
        service_->post("/test/changes", {{"puts", pair(w, n)}});
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  for (Watch& watch : watches) {
    EXPECT_TRUE(eventually(
        [&] {
          std::lock_guard lock(watch.mutex);
          return watch.final;
        },
        60s));
    std::lock_guard lock(watch.mutex);
    EXPECT_EQ(watch.halves, 0) << "of " << watch.sets << " sets";
  }
  const Rows rows = localRows();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(rows.at("a" + std::to_string(w)), text('a', w, kCheckpoints));
    EXPECT_EQ(rows.at("b" + std::to_string(w)), text('b', w, kCheckpoints));
  }
  for (Subscription& subscription : subscriptions) {
    subscription.cancel();
  }
}

INSTANTIATE_TEST_SUITE_P(EngineCore, SyncServiceTest, ::testing::Values(Wire::plainHttp),
                         wireName);
INSTANTIATE_TEST_SUITE_P(EngineCore, SyncServiceWireTest,
                         ::testing::Values(Wire::plainHttp, Wire::tlsHttp2, Wire::tlsHttp11),
                         wireName);
INSTANTIATE_TEST_SUITE_P(EngineCore, SyncServiceTlsFrontTest,
                         ::testing::Values(Wire::tlsHttp2, Wire::tlsHttp11), wireName);

}  // namespace
}  // namespace vornix
