/*
 * Checks readJsonInput by flattening each visited item into one string, so that a table of inputs
 * can compare line, value and error at once. Separate tests cover stopping early and the nesting
 * depth, in both cases through the same itemsOf helper.
 */
#include "cli/json_input.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace vornix::cli {
namespace {

// Each item as "line:value" or "line:!error".
std::vector<std::string> itemsOf(std::string_view text, std::size_t stopAfter = 100) {
  std::vector<std::string> items;
  readJsonInput(text, [&](const JsonInputItem& item) {
    items.push_back(std::to_string(item.line) + ":" +
                    (item.value ? boost::json::serialize(*item.value) : "!" + item.error));
    // The item is stored before the count is compared, so the one that ends the reading is in the
    // result: stopAfter 2 gives two items.
    return items.size() < stopAfter;
  });
  return items;
}

TEST(JsonInputTest, SplitsLinesAndArraysNamingTheLineWhereEachValueStarts) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"lines", "{\"a\":1}\n{\"b\":2}\n", {"1:{\"a\":1}", "2:{\"b\":2}"}},
      {"blank lines skipped, counted",
       "\n{\"a\":1}\n  \n\r\n{\"b\":2}",
       {"2:{\"a\":1}", "5:{\"b\":2}"}},
      {"no final newline, CRLF", "{\"a\":1}\r\n{\"b\":2}", {"1:{\"a\":1}", "2:{\"b\":2}"}},
      {"bad line goes on",
       "{\"a\":1}\n{\"a\":\n{\"c\":3}",
       {"1:{\"a\":1}", "2:!not valid JSON: incomplete JSON", "3:{\"c\":3}"}},
      {"empty input", "", {}},
      {"array on one line", "[{\"a\":1},{\"b\":2}]", {"1:{\"a\":1}", "1:{\"b\":2}"}},
      {"array over lines",
       "\n[\n  {\"a\":1},\n  {\"b\":\n    2}\n]\n",
       {"3:{\"a\":1}", "4:{\"b\":2}"}},
      {"empty array", " [ ] ", {}},
      {"array of other values", "[1, \"x\", null]", {"1:1", "1:\"x\"", "1:null"}},
      {"array with a bad element",
       "[\n{\"a\":1},\n{\"b\" 2}\n]",
       {"2:{\"a\":1}", "3:!not valid JSON: syntax error"}},
      {"array missing a comma",
       "[{\"a\":1}\n{\"b\":2}]",
       {"1:{\"a\":1}", "2:!not valid JSON: expected ',' or ']'"}},
      {"array not closed", "[{\"a\":1},\n", {"1:{\"a\":1}", "2:!not valid JSON: incomplete JSON"}},
      {"text after the array",
       "[{\"a\":1}]\n{}",
       {"1:{\"a\":1}", "2:!not valid JSON: text after the array"}},
  };
  for (const Case& c : kCases) {
    // All cases share one loop, so the name is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemsOf(c.text), c.expected);
  }
}

TEST(JsonInputTest, StopsWhenTheVisitorSaysSo) {
  // The two calls cover the two readers, which each have their own check of the visitor's answer.
  EXPECT_EQ(itemsOf("{}\n{}\n{}", 2), (std::vector<std::string>{"1:{}", "2:{}"}));
  EXPECT_EQ(itemsOf("[{}, {}, {}]", 1), (std::vector<std::string>{"1:{}"}));
}

// Any-values may nest 64 levels inside a record object, alone or in an array; the parser must not
// refuse them first, and deeper text is refused as JSON rather than read.
TEST(JsonInputTest, AcceptsAnyValuesAsDeepAsTheirOwnLimit) {
  // 64 arrays inside one object make 65 levels, and the array form below makes 66.
  const std::string deep = "{\"v\":" + std::string(64, '[') + std::string(64, ']') + "}";
  for (const std::string& text : {deep, "[" + deep + "]"}) {
    const std::vector<std::string> items = itemsOf(text);
    // ASSERT rather than EXPECT, because items[0] must exist for the next check.
    ASSERT_EQ(items.size(), 1u) << text;
    // An error item would begin with "1:!", so the first three characters are enough to tell an
    // object was read.
    EXPECT_EQ(items[0].substr(0, 3), "1:{") << text;
  }
  // 70 arrays, the object and the outer array make 72 levels.
  const std::string deeper = "[{\"v\":" + std::string(70, '[') + std::string(70, ']') + "}]";
  const std::vector<std::string> items = itemsOf(deeper);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], "1:!not valid JSON: too deep") << items[0];
}

}  // namespace
}  // namespace vornix::cli
