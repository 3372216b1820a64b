// A user of the host links vornix::host alone and gets libcurl through the package's dependencies.
#include <iostream>

#include "vornix/host/http_transport.h"

int main() {
  const auto transport = vornix::makeCurlTransport();
  std::cout << vornix::redactUrl("https://app:pw@sync.example.com/sync/stream?token=t") << "\n";
  return transport ? 0 : 1;
}
