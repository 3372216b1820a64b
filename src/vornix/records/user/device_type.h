// VornModels::DeviceType: the kinds of device that the base-models module names, five cases
// with the raw values "iphone", "ipad", "mac", "web" and "unknown", in this order. This library
// holds its own stand-in for that enumeration; `VornUserCore::Device::type()` classifies a
// device's free-text `deviceType` into it, falling back to `unknown`.
//
//   VornModels::DeviceType kind = device.type();
//   vornix::rawValue(kind);                                  // "ipad"
//   vornix::fromRawValue<VornModels::DeviceType>("iPad");    // std::nullopt: exact match only
//
// The cases are declared in the device schema entry (nested as Device::DeviceType, so that the
// generated Device can name the type that `type()` returns); this is the name the rest of the
// code uses.
#pragma once

#include "vornix/records/user/device.h"

namespace VornModels {

using DeviceType = VornUserCore::Device::DeviceType;

}  // namespace VornModels
