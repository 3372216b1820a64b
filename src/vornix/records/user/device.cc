// Hand-written member of VornUserCore::Device: the classification of its device type.
#include "vornix/records/user/device.h"

#include "vornix/records/user/internal/lower_cased_match.h"

namespace VornUserCore {

Device::DeviceType Device::type() const {
  if (!deviceType_.has_value()) {
    return DeviceType::unknown;
  }
  return internal::fromLowerCasedText<DeviceType>(*deviceType_).value_or(DeviceType::unknown);
}

}  // namespace VornUserCore
