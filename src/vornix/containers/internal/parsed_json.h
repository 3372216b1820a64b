// One member of a record object as the JSON record reader collected it: its key and its value,
// with texts as views into the input (or into the reader's memory). The accessors are those the
// decoding rules of json_decoding.h use.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/json/kind.hpp>
#include <boost/json/value.hpp>

namespace vornix::internal {

// `text` is a string's characters, `tree` the value of an array or object; the other fields hold
// the scalar of their kind.
struct ParsedValue {
  boost::json::kind kind = boost::json::kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double real = 0;
  std::string_view text;
  const boost::json::value* tree = nullptr;

  static ParsedValue of(boost::json::kind kind) noexcept {
    ParsedValue value;
    value.kind = kind;
    return value;
  }
};

struct ParsedMember {
  std::string_view key;
  ParsedValue value;
};

inline boost::json::kind kindOf(const ParsedValue& value) noexcept { return value.kind; }
inline std::string_view textOf(const ParsedValue& value) noexcept { return value.text; }
inline bool boolOf(const ParsedValue& value) noexcept { return value.boolean; }
inline std::int64_t int64Of(const ParsedValue& value) noexcept { return value.integer; }
inline double realOf(const ParsedValue& value) noexcept { return value.real; }
boost::json::value treeOf(const ParsedValue& value);

}  // namespace vornix::internal
