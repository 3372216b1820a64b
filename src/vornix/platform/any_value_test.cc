#include "vornix/platform/any_value.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace VornModels {
namespace {

namespace json = boost::json;

TEST(AnyValueTest, WritesSortedCompactJson) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case kCases[] = {
      {R"(["text","image"])", R"(["text","image"])"},
      {R"({"name":"text","icon":"image"})", R"({"icon":"image","name":"text"})"},
      {R"( { "b" : [ 1 , 2 ] ,
             "a" : { } } )",
       R"({"a":{},"b":[1,2]})"},
      // Sorted at every level, inside arrays too.
      {R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":"first"})",
       R"({"a":"first","b":{"a":[{"x":null,"y":true}],"z":1}})"},
      // Byte order of UTF-8 keys: "Z" < "z" < "é" (C3 A9) < "ü" (C3 BC); a prefix sorts first.
      {R"({"ü":4,"é":1,"z":2,"Z":3,"zz":5})", R"({"Z":3,"z":2,"zz":5,"é":1,"ü":4})"},
      // Escapes: quote, backslash and control characters; '/' and non-ASCII as they are.
      {R"({"back\\slash":"/","a\"b":"line\nbreak\t\u0001\u001f\b\f\r"})",
       R"({"a\"b":"line\nbreak\t\u0001\u001f\b\f\r","back\\slash":"/"})"},
      {R"("caf\u00e9 \ud83d\ude00")", "\"caf\u00e9 \U0001F600\""},
      {R"("plain")", R"("plain")"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([{},[],[[]]])", R"([{},[],[[]]])"},
      // Numbers: integers stay integers, doubles always read back as doubles.
      {"2", "2"},
      {"2.0", "2.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"-2.5e-7", "-2.5e-07"},
      {"123456789.125", "123456789.125"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"[1,1.0,-1]", "[1,1.0,-1]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    const AnyValue value(json::parse(c.input));
    const std::string written = value.sortedCompactJson();
    EXPECT_EQ(written, c.expected);
    // The text reads back as an equal value, and writing that again gives the same text.
    const AnyValue reread(json::parse(written));
    EXPECT_EQ(reread, value);
    EXPECT_EQ(reread.sortedCompactJson(), written);
  }
}

TEST(AnyValueTest, NumbersBuiltInCodeKeepTheirKind) {
  struct Case {
    json::value value;
    std::string_view expected;
  };
  const Case kCases[] = {
      {json::value(2.0), "2.0"},
      {json::value(-0.0), "-0.0"},
      {json::value(std::int64_t{-7}), "-7"},
      {json::value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json::value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {json::value(std::numeric_limits<double>::denorm_min()), "5e-324"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(AnyValue(c.value).sortedCompactJson(), c.expected);
  }
}

TEST(AnyValueTest, NonFiniteNumbersCannotBeWritten) {
  const double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (const double number : kNonFinite) {
    SCOPED_TRACE(number);
    EXPECT_THROW(AnyValue(json::value(number)).sortedCompactJson(), AnyValueError);
    json::object nested;
    nested["ok"] = 1;
    nested["bad"] = json::array{1, number};
    EXPECT_THROW(AnyValue(json::value(std::move(nested))).sortedCompactJson(), AnyValueError);
  }
}

TEST(AnyValueTest, SameValueGivesSameTextWhateverTheInsertionOrder) {
  json::object forward;
  forward["alpha"] = 1;
  forward["beta"] = json::object{{"y", 2}, {"x", 3}};
  json::object backward;
  backward["beta"] = json::object{{"x", 3}, {"y", 2}};
  backward["alpha"] = 1;
  const AnyValue a{json::value(forward)};
  const AnyValue b{json::value(backward)};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.sortedCompactJson(), b.sortedCompactJson());
  EXPECT_EQ(a.sortedCompactJson(), R"({"alpha":1,"beta":{"x":3,"y":2}})");
}

TEST(AnyValueTest, AccessorsAndEquality) {
  const AnyValue null;
  EXPECT_TRUE(null.isNull());
  EXPECT_FALSE(null.isText());
  EXPECT_EQ(null.sortedCompactJson(), "null");

  const AnyValue text(json::value("hello"));
  EXPECT_TRUE(text.isText());
  EXPECT_FALSE(text.isNull());
  EXPECT_EQ(text.text(), "hello");
  EXPECT_EQ(text.json(), json::value("hello"));

  EXPECT_EQ(AnyValue(json::value(std::int64_t{2})), AnyValue(json::value(std::uint64_t{2})));
  EXPECT_NE(AnyValue(json::value(std::int64_t{2})), AnyValue(json::value(2.0)));
  EXPECT_NE(AnyValue(json::parse("[1,2]")), AnyValue(json::parse("[2,1]")));
  EXPECT_NE(AnyValue(json::value("2")), AnyValue(json::value(std::int64_t{2})));
}

// `depth` arrays nested in one another around a number, built without recursion.
json::value nestedArrays(std::size_t depth) {
  json::value value = 7;
  for (std::size_t i = 0; i < depth; ++i) {
    json::array wrapper;
    wrapper.push_back(std::move(value));
    value = std::move(wrapper);
  }
  return value;
}

// Alternating objects and arrays, with scalar siblings at every level.
json::value nestedMixed(std::size_t depth) {
  json::value value = nullptr;
  for (std::size_t i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      json::object wrapper;
      wrapper["before"] = 1;
      wrapper["inner"] = std::move(value);
      value = std::move(wrapper);
    } else {
      json::array wrapper{1, 2};
      wrapper.push_back(std::move(value));
      value = std::move(wrapper);
    }
  }
  return value;
}

TEST(AnyValueTest, NestingDepthIsLimited) {
  EXPECT_NO_THROW(AnyValue{json::value(5)});
  for (auto* build : {&nestedArrays, &nestedMixed}) {
    EXPECT_NO_THROW(AnyValue{build(AnyValue::kMaxDepth)});
    EXPECT_THROW(AnyValue{build(AnyValue::kMaxDepth + 1)}, AnyValueError);
  }
  // A value at the limit still writes and reads back.
  const AnyValue deepest(nestedArrays(AnyValue::kMaxDepth));
  const std::string written = deepest.sortedCompactJson();
  EXPECT_EQ(written,
            std::string(AnyValue::kMaxDepth, '[') + "7" + std::string(AnyValue::kMaxDepth, ']'));

  // Width does not count as depth.
  json::array wide;
  for (int i = 0; i < 10000; ++i) {
    wide.push_back(json::array{i});
  }
  EXPECT_NO_THROW(AnyValue{json::value(std::move(wide))});
}

TEST(AnyValueTest, AbsurdDepthIsRejectedWithoutOverflowingTheStack) {
  // Both the check and the disposal of the rejected value must work without recursion.
  // boost::json's own destructor recurses once per level and overflows an 8 MiB stack at a
  // few hundred thousand levels, so the depth here lies well beyond that.
  constexpr std::size_t kAbsurdDepth = 500000;
  EXPECT_THROW(AnyValue{nestedArrays(kAbsurdDepth)}, AnyValueError);
  EXPECT_THROW(AnyValue{nestedMixed(kAbsurdDepth)}, AnyValueError);

  // boost::json's parser recurses per level too, so the parsed value stays shallower.
  constexpr std::size_t kParsedDepth = 20000;
  json::parse_options options;
  options.max_depth = kParsedDepth;
  const std::string text = std::string(kParsedDepth, '[') + std::string(kParsedDepth, ']');
  EXPECT_THROW(AnyValue{json::parse(text, {}, options)}, AnyValueError);
}

}  // namespace
}  // namespace VornModels

namespace {

TEST(CompactJson, KeepsMemberOrderAndWritesShortestNumbers) {
  const boost::json::value value = boost::json::parse(R"({"z":0.25,"a":[1,2.0,-0.0],"m":"\u00e9"})");
  EXPECT_EQ(VornModels::compactJson(value), "{\"z\":0.25,\"a\":[1,2.0,-0.0],\"m\":\"\u00e9\"}");
}

}  // namespace
