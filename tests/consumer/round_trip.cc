// Decodes a project from JSON, writes it into a new database through the sync glue (through the
// engine core when argv[2] names one), reads it back and checks that it is the same record.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "vornix/containers/json_container.h"
#include "vornix/records/erp/project.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"
#include "vornix/version.h"

// Exits with 2 for wrong usage, 1 for a version or record that differs, and 0 on success.
// Exceptions of the library are not caught, so they end the program abnormally.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: round_trip DB [ENGINE_CORE]\n";
    return 2;
  }
#ifdef EXPECTED_VERSION
  // Checks the header found by the compiler against the version the build expects; the next check
  // compares that header with the library actually linked.
  if (std::string_view(VORNIX_VERSION_STRING) != EXPECTED_VERSION) {
    std::cerr << "version header " << VORNIX_VERSION_STRING << ", package " << EXPECTED_VERSION
              << "\n";
    return 1;
  }
#endif
  if (vornix::version() != VORNIX_VERSION_STRING) {
    std::cerr << "version header " << VORNIX_VERSION_STRING << ", library " << vornix::version()
              << "\n";
    return 1;
  }
  const auto project = vornix::decodeJson<VornErpCore::Project>(vornix::parseJson(
      R"({"id":"prj-1","name":"Interviews","parent_id":null,"created_at":"2024-05-01T12:34:56Z"})"));

  vornix::SyncDatabaseOptions options;
  // An empty argv[2] counts as no core, so a script can pass an unset variable in quotes. A new
  // database then gets plain tables.
  if (argc > 2 && std::strlen(argv[2]) != 0) {
    options.engineCore = argv[2];
  }
  vornix::SyncDatabase db(argv[1], options);
  // Has to come before writeAll, which needs the project table to exist.
  db.applySchema(vornix::allRecordTypes().types());
  vornix::writeAll(db.get(), std::vector<VornErpCore::Project>{project});
  const std::vector<VornErpCore::Project> back = vornix::readAll<VornErpCore::Project>(db.get());
  // Holds only when the database has no other project, so argv[1] should name a new file.
  if (back.size() != 1 || !(back.front() == project)) {
    std::cerr << "read back " << back.size() << " projects, not the one written\n";
    return 1;
  }
  std::cout << "round trip through " << vornix::storageModeName(db.mode()) << ": "
            << VornModels::compactJson(vornix::encodeJson(back.front())) << "\n";
  return 0;
}
