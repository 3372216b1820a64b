#include "vornix/contracts/notification_name.h"

namespace vornix {

// A function-local static is initialised once, by the first thread that reaches it, while any
// other first reader waits; afterwards the guard is a plain acquire load.

const NotificationName& NotificationName::didDeleteProjects() {
  static const NotificationName name("com.vornix.didDeleteProjects");
  return name;
}

const NotificationName& NotificationName::didChangeOrganization() {
  static const NotificationName name("com.vornix.didChangeOrganization");
  return name;
}

const NotificationName& NotificationName::didDeleteOrganizationData() {
  static const NotificationName name("com.vornix.didDeleteOrganizationData");
  return name;
}

const NotificationName& NotificationName::didSignOutLocalDevice() {
  static const NotificationName name("com.vornix.didSignOutLocalDevice");
  return name;
}

}  // namespace vornix
