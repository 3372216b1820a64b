// Splits the tool's JSON input into values, each with the line on which it starts, so that every
// error can name its line. The input is either one JSON array (its first character other than
// white space is '[') or JSON values one per line; blank lines are skipped.
//
//   vornix::cli::readJsonInput(text, [&](const vornix::cli::JsonInputItem& item) {
//     if (!item.value) { report(item.line, item.error); return false; }   // false: stop
//     ...; return true;
//   });
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::cli {

struct JsonInputItem {
  std::size_t line;                         // 1-based line where the value starts
  std::optional<boost::json::value> value;  // absent when the text is not valid JSON
  std::string error;                        // why, when `value` is absent
};

// Calls `visit` for each value in input order until it returns false. In an array, a syntax error
// ends the input (the item reports it); in line mode each bad line is one item and reading goes on.
void readJsonInput(std::string_view text, const std::function<bool(const JsonInputItem&)>& visit);

}  // namespace vornix::cli
