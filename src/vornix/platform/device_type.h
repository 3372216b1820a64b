// VornModels::DeviceType: the kinds of device that the base-models module names, five cases with
// the raw values "iphone", "ipad", "mac", "web" and "unknown", in this order. This is our own
// stand-in for that enumeration; `VornUserCore::Device::type()` classifies a device's free-text
// `deviceType` into it, falling back to `unknown`.
//
//   VornModels::DeviceType kind = device.type();
//   vornix::rawValue(kind);                                  // "ipad"
//   vornix::fromRawValue<VornModels::DeviceType>("iPad");    // std::nullopt: exact match only
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace VornModels {

enum class DeviceType : std::uint8_t { iphone, ipad, mac, web, unknown };

inline constexpr std::array<std::string_view, 5> kDeviceTypeRawValues = {"iphone", "ipad", "mac",
                                                                         "web", "unknown"};

// The raw values, for vornix::rawValue, fromRawValue and allCases (coding_keys.h).
constexpr std::span<const std::string_view> rawValueTable(DeviceType) noexcept {
  return kDeviceTypeRawValues;
}

}  // namespace VornModels
