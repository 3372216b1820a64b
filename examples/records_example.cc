// The README's second example, kept compiling and running: records built by name, changed one
// attribute at a time, written into and read back from a local database without any SQL, and
// printed.
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "vornix/containers/json_container.h"
#include "vornix/records/erp/project.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"

int main() {
  // --- README example begins
  using VornErpCore::Project;
  vornix::SyncDatabase db(":memory:", {});  // plain tables here; pass .engineCore for the engine
  db.applySchema(vornix::allRecordTypes().types());

  const Project garden({.id = "p1", .name = "Garden", .isTopLevel = true});
  const Project roses({.id = "p2", .name = "Roses", .parentId = "p1"});
  vornix::writeAll(db, std::vector{garden, roses});

  auto shed = vornix::decodeJson<Project>(vornix::parseJson(R"({"id":"p3","parent_id":"p1"})"));
  vornix::TypedRecordWriter<Project> projects(db);  // writes Projects only: else no compile
  projects.write(shed.withName("Tool shed"));

  std::optional<Project> found = vornix::find<Project>(db, "p2");
  // Project::Keys::parentId == 3 would not compile: the key holds text.
  const auto childrenOfGarden = vornix::Query<Project>(Project::Keys::parentId == "p1")
                                    .orderBy(Project::Keys::name.descending());
  std::vector<Project> children = vornix::readAll(db, childrenOfGarden);
  std::cout << *found << "\n";  // {"id":"p2","name":"Roses","parent_id":"p1"}
  for (const Project& child : children) {
    std::cout << child.id() << " " << child.name().value_or("") << "\n";
  }
  forEachField(garden, [](std::string_view name, auto /*key*/, const auto& value) {
    if constexpr (requires { value.has_value(); }) {  // an optional attribute
      if (value.has_value()) std::cout << name << " ";  // name isTopLevel
    }
  });
  // --- README example ends
  std::cout << "\n";
  return 0;
}
