// Binds a text to a statement parameter (copied, so the text need not outlive the call).
#pragma once

#include "vornix/sqlite.h"

#include <string_view>

namespace vornix::internal {

inline void bindText(sqlite3_stmt* statement, int parameter, std::string_view text) {
  sqlite3_bind_text64(statement, parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
}

}  // namespace vornix::internal
