/*
 * Returns the version text that VORNIX_VERSION_STRING fixes at compile time.
 */
#include "vornix/version.h"

namespace vornix {

std::string_view version() noexcept { return VORNIX_VERSION_STRING; }

}  // namespace vornix
