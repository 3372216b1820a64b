// A small app on the host target, end to end: it opens its local database, connects both
// schemas, creates records, observes a set of them, uploads what it created through the
// recording connector, lets the `vornix` tool apply a batch from the backend as a download, as
// another process would, and sees its observer fire.
//
//   examples/host_example VORNIX_TOOL DOWNLOAD_FILE WORK_DIR
//
// The engine core comes from VORNIX_ENGINE_CORE; without it the database has plain tables.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/containers/json_container.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/local_database.h"
#include "vornix/host/schemas.h"
#include "vornix/host/sync_client.h"
#include "vornix/host/table_rows.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/record_rows.h"

namespace {

using VornUserCore::Faq;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

void printDatabase(const vornix::LocalDatabase& db, const vornix::SyncClient& sync) {
  std::cout << "database: " << vornix::storageModeName(db.mode())
            << (db.engineVersion().empty() ? "" : " " + db.engineVersion()) << ", "
            << sync.connectedTables().size() << " tables\n";
}

void printList(const std::vector<Faq>& faqs) {  // in id order
  std::vector<std::string> ids;
  for (const Faq& faq : faqs) {
    ids.push_back(faq.id() + " \"" + faq.question().value_or("") + "\"");
  }
  std::cout << "observer: " << faqs.size() << " billing questions";
  for (const std::string& id : ids) {
    std::cout << "\n  " << id;
  }
  std::cout << "\n";
}

void printFailure(vornix::Completion<std::exception_ptr> completion) {
  if (completion.failure() != nullptr) {
    std::cout << "observer: failed\n";
  }
}

void printUploads(const vornix::RecordingConnector& connector) {
  for (const vornix::UploadTransaction& transaction : connector.uploads()) {
    for (const vornix::QueuedChange& change : transaction.changes) {
      std::cout << "  " << change.op << " " << change.type->tableName() << " " << change.rowId
                << " " << VornModels::compactJson(change.record) << "\n";
    }
  }
}

// What a sync service delivering a batch stands in for: `vornix import --as downloaded`.
void importAsDownloaded(const std::string& tool, const std::string& path,
                        const std::string& download) {
  std::cout << "applying " << std::filesystem::path(download).filename().string()
            << " with vornix import --as downloaded" << std::endl;
  const std::string command = quoted(tool) + " import " + quoted(path) + " faq " +
                              quoted(download) + " --as downloaded >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error(command + " failed");
  }
}

int run(char** argv) {
  const std::string tool = argv[1];
  const std::string download = argv[2];
  const std::filesystem::path work = argv[3];
  std::filesystem::create_directories(work);
  const std::string path = (work / "app.db").string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path + suffix);
  }

  // --- README example begins
  vornix::LocalDatabaseOptions options;
  auto db = vornix::LocalDatabase::open(path, options);
  auto connector = std::make_shared<vornix::RecordingConnector>();
  vornix::SyncClient sync(db, connector);
  vornix::syncWait(sync.connect(vornix::VornSchema::erp().tables()));
  vornix::syncWait(sync.connect(vornix::VornSchema::user().tables()));
  printDatabase(*db, sync);

  db->write([](vornix::Transaction& tx) {  // two records made on the device
    tx.write(Faq({.id = "q-refund",
                  .module = "billing",
                  .question = "How do refunds work?",
                  .answer = "In 5 days."}));
    tx.write(Faq({.id = "q-setup",
                  .module = "setup",
                  .question = "Where do I start?",
                  .answer = "Here."}));
  });

  // The billing questions now, and again after each change to them.
  vornix::TableRows<Faq> billing(db, vornix::Query<Faq>(Faq::Keys::module == "billing"));
  vornix::Subscription watching = billing.rowLists().sink(printFailure, printList);
  db->waitForCallbacks();  // sets arrive on the database's callback thread: here, the first

  // Uploads first: the engine applies no download while local changes wait for upload.
  std::cout << "uploaded " << vornix::syncWait(sync.upload()) << " changes:\n";
  printUploads(*connector);

  // The backend's batch, applied as a download by another process (the tool).
  importAsDownloaded(tool, path, download);
  db->checkExternalChanges();  // or LocalDatabaseOptions::watchExternalChanges
  db->waitForCallbacks();
  std::cout << "first sync recorded: " << (sync.hasSynced() ? "yes" : "no") << "\n";
  std::cout << "left to upload: " << vornix::syncWait(sync.upload()) << " changes\n";
  // --- README example ends
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: host_example VORNIX_TOOL DOWNLOAD_FILE WORK_DIR\n";
    return 2;
  }
  try {
    return run(argv);
  } catch (const std::exception& e) {
    std::cerr << "host_example: " << e.what() << "\n";
    return 1;
  }
}
