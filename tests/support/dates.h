// Test support: a date from RFC 3339 text written in a test, which must parse.
#pragma once

#include <string_view>

#include "vornix/platform/date.h"

namespace vornix::testing {

inline Date date(std::string_view text) { return Date::parse(text).value(); }

}  // namespace vornix::testing
