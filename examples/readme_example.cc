// The README's first example, kept compiling and running: a backend payload decoded as a record,
// changed, encoded back, and the record type's table definition.
#include <iostream>
#include <string>

#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"

int main() {
  const char* payload = R"({"id":"f-1","original_filename":"report.pdf","file_size":2048})";
  // --- README example begins
  auto file = vornix::decodeJsonText<VornUserCore::File>(payload);
  file.setUpdatedAt(vornix::Date::parse("2024-05-01T12:34:56Z"));
  std::string back = vornix::encodeJsonText(file);  // coding-key order, absent keys left out
  const vornix::TableDefinition& table = VornUserCore::File::table();  // "files", built once
  // --- README example ends
  std::cout << back << "\n"
            << table.name << " " << table.columns.size() << " columns\n";
  return 0;
}
