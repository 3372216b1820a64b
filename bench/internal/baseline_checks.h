// The checks every hand-written JSON baseline shares: a failure names the key, and dates are
// read and written by vornix::Date as the library reads and writes them. Defined out of line in
// json_baselines.cc, so the on-demand baseline (compiled for AVX2) shares no inline copies.
#pragma once

#include <string>
#include <string_view>

#include "vornix/platform/date.h"

namespace vornix::bench::internal {

// Throws std::runtime_error "<key>: <problem>".
[[noreturn]] void fail(std::string_view key, std::string_view problem);
Date parseDate(std::string_view key, std::string_view text);
std::string formatDate(std::string_view key, Date date);

}  // namespace vornix::bench::internal
