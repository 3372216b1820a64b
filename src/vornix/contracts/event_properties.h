// EventProperties: the properties that go with a tracked or logged event, keyed by name, each a
// value of any type. Shared by FeatureLogger and the injected event-tracking callback.
#pragma once

#include <map>
#include <string>

#include "vornix/platform/any_value.h"

namespace vornix {

using EventProperties = std::map<std::string, VornModels::AnyValue>;

}  // namespace vornix
