// Records straight from the text of a JSON array (JsonArrayReader, decodeJsonArray): the elements
// and their order, the punctuation between them, errors that name the element, and the decoder's
// key index over objects whose members are out of order, repeated or unknown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/dates.h"
#include "support/json_text.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vornix::decodeJsonArray;
using vornix::testing::date;
using VornUserCore::File;

File file(std::string id, std::optional<std::string> mimeType = std::nullopt,
          std::optional<std::int64_t> size = std::nullopt) {
  return File(std::move(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              std::nullopt, std::move(mimeType), size, std::nullopt, std::nullopt, std::nullopt,
              std::nullopt);
}

std::vector<std::string> idsOf(const std::vector<File>& files) {
  std::vector<std::string> ids;
  for (const File& f : files) {
    ids.push_back(f.id());
  }
  return ids;
}

struct ArrayCase {
  const char* name;
  const char* text;
  std::vector<std::string> ids;
};

void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class JsonArrayElements : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(JsonArrayElements, AreDecodedInOrder) {
  EXPECT_THAT(idsOf(decodeJsonArray<File>(GetParam().text)), ElementsAreArray(GetParam().ids));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonArrayElements,
    ::testing::Values(ArrayCase{"Empty", "[]", {}},
                      ArrayCase{"EmptyWithBlanks", " \n[ \t]\r\n ", {}},
                      ArrayCase{"One", R"([{"id":"a"}])", {"a"}},
                      ArrayCase{"SeveralWithBlanks",
                                "[\n {\"id\":\"a\"} ,\n\t{\"id\":\"b\",\"file_size\":1}\n]\n",
                                {"a", "b"}},
                      ArrayCase{"NestedValuesInsideAnElement",
                                R"([{"id":"a","extra":[[1],{"x":[2]}]},{"id":"b"}])",
                                {"a", "b"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct SyntaxCase {
  const char* name;
  const char* text;
  boost::json::error error;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class JsonArraySyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonArraySyntax, IsASystemErrorWithBoostsCode) {
  try {
    (void)decodeJsonArray<File>(GetParam().text);
    FAIL() << "read " << GetParam().text;
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), boost::json::make_error_code(GetParam().error)) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonArraySyntax,
    ::testing::Values(
        SyntaxCase{"EmptyText", "", boost::json::error::syntax},
        SyntaxCase{"AnObjectInsteadOfAnArray", R"({"id":"a"})", boost::json::error::syntax},
        SyntaxCase{"NoClosingBracket", R"([{"id":"a"})", boost::json::error::incomplete},
        SyntaxCase{"NoClosingBracketAfterBlanks", "[{\"id\":\"a\"}\n ",
                   boost::json::error::incomplete},
        SyntaxCase{"CutInsideAnElement", R"([{"id":"a"},{"id":)", boost::json::error::incomplete},
        SyntaxCase{"TrailingComma", R"([{"id":"a"},])", boost::json::error::syntax},
        SyntaxCase{"MissingComma", R"([{"id":"a"} {"id":"b"}])", boost::json::error::syntax},
        SyntaxCase{"TextAfterTheArray", R"([{"id":"a"}] x)", boost::json::error::extra_data},
        SyntaxCase{"TextAfterAnEmptyArray", "[] []", boost::json::error::extra_data}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(JsonArray, ADecodingErrorNamesTheElementRecordTypeAndKey) {
  try {
    (void)decodeJsonArray<File>(R"([{"id":"a"},{"id":"b"},{"id":"c","file_size":"big"}])");
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), vornix::DecodingErrorKind::typeMismatch);
    EXPECT_EQ(error.recordType(), "VornUserCore.File");
    EXPECT_EQ(error.key(), "file_size");
    EXPECT_THAT(error.what(), HasSubstr("element 2 of the array"));
  }
  try {
    (void)decodeJsonArray<File>(R"([{"id":"a"}, 7])");
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), vornix::DecodingErrorKind::typeMismatch);
    EXPECT_THAT(error.what(), HasSubstr("element 1 of the array"));
  }
}

TEST(JsonArray, EachElementHasTheNestingLimitOfOneRecord) {
  // Far deeper than the limit: a parse error, never a stack overflow.
  const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_THROW((void)decodeJsonArray<File>(deep), boost::system::system_error);
}

TEST(JsonArray, GivesWhatDecodingEachElementOfTheParsedArrayGives) {
  const std::vector<File> files = {
      File("f-1", "org-1", "user-1", "project-1", "thread-1", "r\u00e9sum\u00e9.pdf", "pdf",
           "application/pdf", 123456789012, "thumb-1", date("2024-05-01T12:34:56.123456Z"),
           date("2024-05-02T08:00:00Z"), std::nullopt),
      file("f-2"), file("f-3", "text/plain", -1)};
  boost::json::array array;
  for (const File& f : files) {
    array.emplace_back(vornix::encodeJson(f));
  }
  EXPECT_EQ(decodeJsonArray<File>(boost::json::serialize(array)), files);
}

TEST(JsonArray, ReaderCountsTheElementsItHasGiven) {
  vornix::JsonArrayReader reader(R"([1, "two", {"three":3}])");
  std::vector<std::string> kinds;
  while (const boost::json::value* element = reader.next()) {
    kinds.push_back(boost::json::serialize(*element));
  }
  EXPECT_THAT(kinds, ElementsAreArray({"1", "\"two\"", R"({"three":3})"}));
  EXPECT_EQ(reader.count(), 3u);
  EXPECT_EQ(reader.next(), nullptr);
}

TEST(JsonArray, ReaderStaysFailedAfterAnError) {
  vornix::JsonArrayReader reader(R"([1, 2 3, 4])");
  EXPECT_NE(reader.next(), nullptr);
  EXPECT_NE(reader.next(), nullptr);
  for (int call = 0; call < 2; ++call) {
    try {
      (void)reader.next();
      FAIL() << "call " << call << " read past the missing comma";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), boost::json::make_error_code(boost::json::error::syntax));
    }
  }
  EXPECT_EQ(reader.count(), 2u);
}

// The decoder maps each member to its key once; whatever the order of the members, the one
// that counts is the object's own (Boost keeps the last of repeated keys).
TEST(JsonObjectDecoderIndex, MemberOrderRepeatedAndUnknownKeys) {
  const File full("f-1", "org-1", "user-1", "project-1", "thread-1", "report.pdf", "pdf",
                  "application/pdf", 42, "thumb-1", date("2024-05-01T12:34:56Z"),
                  date("2024-05-02T08:00:00Z"), date("2024-05-03T08:00:00Z"));
  const boost::json::object inOrder = vornix::encodeJson(full);
  boost::json::object reversed;
  for (auto member = inOrder.end(); member != inOrder.begin();) {
    --member;
    reversed.emplace(member->key(), member->value());
  }
  EXPECT_EQ(vornix::decodeJson<File>(reversed), full);

  const File repeated = vornix::decodeJson<File>(vornix::testing::jsonObject(
      R"({"zzz":0,"mime_type":"x","id":"a","unknown":[1],"id":"b","file_size":3})"));
  EXPECT_EQ(repeated, file("b", "x", 3));
}

}  // namespace
