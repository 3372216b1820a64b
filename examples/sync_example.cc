// A small app that syncs with its backend: its connector takes the sync service's credentials
// from the app's sign-in and sends local writes to the app's own backend; the app opens its
// local database, connects both schemas, syncs, watches the billing questions, adds one and
// waits until the sync service's checkpoint covers the upload.
//
//   examples/sync_example SYNC_SERVICE_URL WORK_DIR
//
// The engine core comes from VORNIX_ENGINE_CORE. Here the backend is a stand-in that logs each
// transaction and hands its rows to the test sync service, as a real backend's database would
// reach the service by replication (examples/sync/run_with_service.py runs it all).
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/local_database.h"
#include "vornix/host/schemas.h"
#include "vornix/host/sync_client.h"
#include "vornix/host/table_rows.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/record_rows.h"

namespace {

using VornUserCore::Faq;

std::mutex printing;  // the connector's threads and the callback thread print too

void say(const std::string& line) {
  std::lock_guard lock(printing);
  std::cout << line << std::endl;
}

// The app's sign-in, standing in for a real one: the token its auth server gave the user.
std::string signedInToken() { return "example-token"; }

// The app's backend, standing in for a real API: logs the transaction, then puts its rows where
// the sync service reads them from (the test service's data).
class Backend {
 public:
  explicit Backend(std::string serviceUrl)
      : serviceUrl_(std::move(serviceUrl)), http_(vornix::makeCurlTransport()) {}

  void apply(const vornix::UploadTransaction& transaction) {
    boost::json::array puts;
    boost::json::array removes;
    for (const vornix::QueuedChange& change : transaction.changes) {
      say("backend: " + change.op + " " + change.type->tableName() + " " + change.rowId + " " +
          VornModels::compactJson(change.record));
      if (change.op == "DELETE") {
        removes.push_back({{"table", change.type->tableName()}, {"id", change.rowId}});
      } else {
        boost::json::object data = change.record;
        data.erase("id");
        puts.push_back({{"table", change.type->tableName()}, {"id", change.rowId}, {"data", data}});
      }
    }
    const boost::json::object body{{"bucket", "global"}, {"puts", puts}, {"removes", removes}};
    const auto response = http_->fetch({.method = "POST",
                                        .url = serviceUrl_ + "/test/changes",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = boost::json::serialize(body)},
                                       std::stop_token());
    if (response.status != 200) {
      throw std::runtime_error("the backend refused the upload: " + std::to_string(response.status));
    }
  }

 private:
  std::string serviceUrl_;
  std::unique_ptr<vornix::HttpTransport> http_;
};

class AppConnector final : public vornix::BackendConnector {
 public:
  AppConnector(std::string endpoint, Backend& backend)
      : endpoint_(std::move(endpoint)), backend_(backend) {}

  vornix::Task<std::optional<vornix::SyncCredentials>> fetchCredentials() override {
    co_return vornix::SyncCredentials{endpoint_, signedInToken(), std::nullopt};
  }
  vornix::Task<void> uploadData(vornix::UploadTransaction transaction) override {
    backend_.apply(transaction);  // throws when the backend did not take it: tried again later
    co_return;
  }

 private:
  std::string endpoint_;
  Backend& backend_;
};

void printList(const std::vector<Faq>& faqs) {  // in id order
  std::vector<std::string> ids;
  for (const Faq& faq : faqs) {
    ids.push_back(faq.id() + " \"" + faq.question().value_or("") + "\"");
  }
  std::string text = "observer: " + std::to_string(faqs.size()) + " billing questions";
  for (const std::string& id : ids) {
    text += "\n  " + id;
  }
  say(text);
}

int run(const std::string& endpoint, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  const std::string path = (work / "app.db").string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path + suffix);
  }

  vornix::LocalDatabaseOptions options;
  options.engineCore = vornix::engineCoreFromEnvironment();
  auto db = vornix::LocalDatabase::open(path, options);
  Backend backend(endpoint);
  auto sync = std::make_shared<vornix::SyncClient>(db);
  vornix::syncWait(sync->connect(vornix::VornSchema::erp().tables()));
  vornix::syncWait(sync->connect(vornix::VornSchema::user().tables()));
  sync->connect(std::make_shared<AppConnector>(endpoint, backend), vornix::SyncOptions{});
  vornix::syncWait(sync->waitForFirstSync());
  say("first sync: " + std::to_string(sync->connectedTables().size()) + " tables");

  vornix::TableRows<Faq> billing(db, vornix::Query<Faq>(Faq::Keys::module == "billing"));
  vornix::Subscription watching = billing.rowLists().sink(nullptr, printList);
  db->waitForCallbacks();

  db->write([](vornix::Transaction& tx) {
    tx.write(Faq({.id = "q-refund",
                  .module = "billing",
                  .question = "How do refunds work?",
                  .answer = "In 5 days."}));
  });
  // Uploads the write, then waits for a complete checkpoint after it: the service's, with the
  // backend's version of the row.
  vornix::syncWait(sync->syncNow());
  db->waitForCallbacks();
  say("upload covered; left to upload: " + std::to_string(vornix::syncWait(sync->upload())) +
      " changes");
  watching.cancel();
  sync->disconnect();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sync_example SYNC_SERVICE_URL WORK_DIR\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "sync_example: " << e.what() << "\n";
    return 1;
  }
}
