// One element of a record text as the JSON record reader collected it, either from the parser's
// events or in one pass by the flat reader: the kind of the element, the members of a record
// object in object order with texts as views, the trees of its nested values, and, when the flat
// reader matched the keys, each member's coding key. ParsedObjectDecoder reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <boost/json/kind.hpp>
#include <boost/json/value.hpp>

#include "vornix/containers/internal/parsed_json.h"
#include "vornix/records/core/column_type.h"

namespace vornix::internal {

struct ParsedObject {
  boost::json::kind kind = boost::json::kind::null;  // only an object has members
  std::vector<ParsedMember> members;
  std::vector<std::uint32_t> codingKeys;  // of `members`, when the flat reader read them
  const RecordKeys* flatKeys = nullptr;   // the record type it matched them for
  std::deque<boost::json::value> trees;   // a deque keeps the members' pointers valid

  // The coding key of each member, when the flat reader read the object for `keys`.
  const std::vector<std::uint32_t>* codingKeysFor(const RecordKeys& keys) const noexcept {
    return flatKeys == &keys ? &codingKeys : nullptr;
  }

  // Drops the members and trees, before the memory their texts live in is released.
  void clear() noexcept {
    members.clear();
    codingKeys.clear();
    flatKeys = nullptr;
    trees.clear();
  }
};

}  // namespace vornix::internal
