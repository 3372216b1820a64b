// Hand-written member of VornUserCore::Device: the classification of its device type.
#include "vornix/records/user/device.h"

#include "vornix/records/user/internal/lower_cased_match.h"

namespace VornUserCore {

VornModels::DeviceType Device::type() const {
  if (!deviceType_.has_value()) {
    return VornModels::DeviceType::unknown;
  }
  return internal::fromLowerCasedText<VornModels::DeviceType>(*deviceType_)
      .value_or(VornModels::DeviceType::unknown);
}

}  // namespace VornUserCore
