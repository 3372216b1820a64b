// The tree of a collected value, for the any-value rule of json_decoding.h.
#include "vornix/containers/internal/parsed_json.h"

#include <boost/json/string.hpp>

namespace vornix::internal {

boost::json::value treeOf(const ParsedValue& value) {
  switch (value.kind) {
    case boost::json::kind::null: return nullptr;
    case boost::json::kind::bool_: return value.boolean;
    case boost::json::kind::int64: return value.integer;
    case boost::json::kind::uint64: return value.unsignedInteger;
    case boost::json::kind::double_: return value.real;
    case boost::json::kind::string: return boost::json::string(value.text);
    case boost::json::kind::array:
    case boost::json::kind::object: return *value.tree;
  }
  return nullptr;
}

}  // namespace vornix::internal
