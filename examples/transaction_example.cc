// The host README's transactions example, kept compiling and running: records written, removed and
// read back in one write transaction, one found in a read transaction, and a read-only viewer
// of the same file that refuses to write.
//
//   examples/transaction_example WORK_DIR
//
// Through the engine core where one is found (VORNIX_ENGINE_CORE, installed or fetched), else
// plain tables.
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/host/local_database.h"
#include "vornix/records/user/faq.h"
#include "vornix/sync/engine_core.h"

namespace {

using VornUserCore::Faq;

int run(const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  const std::string path = (work / "app.db").string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path + suffix);
  }
  vornix::LocalDatabaseOptions options;
  options.plainTables = !vornix::defaultEngineCore();
  auto db = vornix::LocalDatabase::open(path, options);
  db->applyTables(std::vector{Faq::table()});

  // --- README example begins
  const std::size_t kept = db->write([](vornix::Transaction& tx) {
    tx.write(Faq({.id = "q1", .question = "Why?"}));  // any record type, into its own table
    tx.write(Faq({.id = "q0", .question = "Old?"}));
    tx.remove<Faq>("q0");             // through the engine: the delete is queued for upload
    return tx.readAll<Faq>().size();  // the body reads what it wrote; write gives it back
  });
  std::optional<Faq> one = db->read([](vornix::ReadTransaction& tx) { return tx.find<Faq>("q1"); });

  vornix::LocalDatabaseOptions viewing;  // a viewer of the same file: it needs no engine core
  viewing.readOnly = true;
  auto viewer = vornix::LocalDatabase::open(path, viewing);
  std::size_t seen = viewer->read([](vornix::ReadTransaction& tx) { return tx.count<Faq>(); });
  // --- README example ends
  std::cout << kept << " kept, q1 asks " << one->question().value_or("") << ", the viewer sees "
            << seen << "\n";
  try {
    viewer->write([](vornix::Transaction& tx) { tx.remove<Faq>("q1"); });
  } catch (const std::logic_error& e) {
    std::cout << "viewer: " << e.what() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: transaction_example WORK_DIR\n";
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "transaction_example: " << e.what() << "\n";
    return 1;
  }
}
