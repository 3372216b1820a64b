// Records and JSON only: decodes a message and prints it re-encoded.
#include <iostream>

#include "vornix/containers/json_container.h"
#include "vornix/records/erp/message.h"

int main() {
  const auto message = vornix::decodeJson<VornErpCore::Message>(
      vornix::parseJson(R"({"id":"m1","table_name":"notes"})"));
  std::cout << VornModels::compactJson(vornix::encodeJson(message)) << "\n";
  return message.tableNameAttribute() == "notes" ? 0 : 1;
}
