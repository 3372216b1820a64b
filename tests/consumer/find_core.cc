// Prints the engine core that the library finds with no setting, and where it found it:
// "PATH (SOURCE)", or "none".
#include <iostream>

#include "vornix/sync/engine_core.h"

int main() {
  const auto core = vornix::defaultEngineCore();
  if (!core) {
    std::cout << "none\n";
    return 0;
  }
  std::cout << core->path << " (" << vornix::engineCoreSourceName(core->source) << ")\n";
  return 0;
}
