// NotificationName: the name under which a notification is posted and observed, and the four
// names this library fixes for the host and the feature modules. The library itself never posts
// or observes them; what a posted notification carries is decided where it is posted.
//
//   center.post(vornix::NotificationName::didSignOutLocalDevice(), payload);
//
// Each of the four names is made on its first read, under its own thread-safe one-time guard,
// and later reads give the same object without taking a lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "vornix/platform/hasher.h"

namespace vornix {

class NotificationName {
 public:
  explicit NotificationName(std::string rawValue) : rawValue_(std::move(rawValue)) {}

  const std::string& rawValue() const noexcept { return rawValue_; }

  // "com.vornix.didDeleteProjects"
  static const NotificationName& didDeleteProjects();
  // "com.vornix.didChangeOrganization"
  static const NotificationName& didChangeOrganization();
  // "com.vornix.didDeleteOrganizationData"
  static const NotificationName& didDeleteOrganizationData();
  // "com.vornix.didSignOutLocalDevice"
  static const NotificationName& didSignOutLocalDevice();

  // Names compare by their exact text, bytes for bytes.
  friend bool operator==(const NotificationName&, const NotificationName&) = default;

  void hashInto(Hasher& hasher) const { hasher.combineText(rawValue_); }

 private:
  std::string rawValue_;
};

}  // namespace vornix

template <>
struct std::hash<vornix::NotificationName> {
  std::size_t operator()(const vornix::NotificationName& name) const {
    vornix::Hasher hasher;
    name.hashInto(hasher);
    return static_cast<std::size_t>(hasher.finalize());
  }
};
