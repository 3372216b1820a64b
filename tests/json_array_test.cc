// Records straight from JSON text (JsonRecordReader, decodeJsonArray, decodeJsonText): arrays,
// JSON lines and single values, whole or in pieces, the punctuation between values, errors that
// name the element or line, unknown keys, and the decoder's key index over objects whose
// members are out of order, repeated or unknown; reading into records that held others; and
// arrays written into a string the caller keeps (appendJsonArrayText).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/dates.h"
#include "support/files.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"
#include "vornix/records/user/app.h"
#include "vornix/records/erp/feature_engine.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vornix::decodeJsonArray;
using vornix::testing::date;
using vornix::testing::fullFile;
using VornUserCore::File;

File file(std::string id, std::optional<std::string> mimeType = std::nullopt,
          std::optional<std::int64_t> size = std::nullopt) {
  return File({.id = std::move(id), .mimeType = std::move(mimeType), .fileSize = size});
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

// A value read from the start of a larger text: where it ends, what it is, and where reading
// failed.
TEST(JsonPrefix, SaysWhereTheValueEndsOrWhereItFailed) {
  struct Case {
    const char* text;
    std::size_t used;
    const char* value;  // serialized, or nullptr when the text fails
  };
  const Case kCases[] = {
      {R"({"a":1}, {"b":2})", 7, R"({"a":1})"},
      {"[1,[2]]]", 7, "[1,[2]]"},
      {R"("x")", 3, R"("x")"},
      {R"({"a" 1})", 5, nullptr},
      {"[1,", 3, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::size_t used = 99;
    boost::json::error_code error;
    const boost::json::value value = vornix::parseJsonPrefix(c.text, used, error);
    EXPECT_EQ(used, c.used);
    if (c.value != nullptr) {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(boost::json::serialize(value), c.value);
    } else {
      EXPECT_TRUE(error);
      EXPECT_TRUE(value.is_null());
    }
  }
}

// Reals in shortest form read back as themselves, as parseJson reads them.
TEST(JsonPrefix, ReadsRealsWithCorrectRounding) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const double expected = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
    std::array<char, 64> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), expected);
    const std::string text = std::string(digits.data(), written.ptr) + ",";
    std::size_t used = 0;
    boost::json::error_code error;
    const boost::json::value value = vornix::parseJsonPrefix(text, used, error);
    ASSERT_FALSE(error) << text;
    ASSERT_EQ(value.as_double(), expected) << text;
  }
}

TEST(JsonArray, EachElementHasTheNestingLimitOfOneRecord) {
  // Far deeper than the limit: a parse error, never a stack overflow.
  const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_THROW((void)decodeJsonArray<File>(deep), boost::system::system_error);
}

TEST(JsonArray, GivesWhatDecodingEachElementOfTheParsedArrayGives) {
  const std::vector<File> files = {
      fullFile().withOriginalFilename("r\u00e9sum\u00e9.pdf"),
      file("f-2"), file("f-3", "text/plain", -1)};
  boost::json::array array;
  for (const File& f : files) {
    array.emplace_back(vornix::encodeJson(f));
  }
  EXPECT_EQ(decodeJsonArray<File>(boost::json::serialize(array)), files);
}

TEST(JsonArray, ReaderStaysFailedAfterAnError) {
  vornix::JsonRecordReader reader(R"([{"id":"a"}, {"id":"b"} {"id":"c"}])", File::kRecordKeys,
                                  vornix::JsonTextForm::array);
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

// Each value the reader gives as "line:id", a value that is no object as "line:!kind", and a
// syntax error as "line:!error". The text comes whole, or from a source `piece` characters at a
// time (values cut anywhere, numbers included), which must read the same.
std::vector<std::string> itemsOf(std::string_view text, vornix::JsonTextForm form,
                                 std::size_t piece = 0) {
  std::size_t offset = 0;
  const auto source = [&](char* buffer, std::size_t size) {
    const std::size_t count = std::min({size, piece, text.size() - offset});
    std::copy_n(text.data() + offset, count, buffer);
    offset += count;
    return count;
  };
  std::optional<vornix::JsonRecordReader> reader;
  if (piece == 0) {
    reader.emplace(text, File::kRecordKeys, form);
  } else {
    reader.emplace(source, File::kRecordKeys, form);
  }
  std::vector<std::string> items;
  for (int guard = 0; guard < 20; ++guard) {
    try {
      const vornix::KeyedDecodingContainer* object = reader->next();
      if (object == nullptr) {
        break;
      }
      const File record = File::decode(*object);
      items.push_back(std::to_string(reader->line()) + ":" + record.id() +
                      (record.fileSize() ? "/" + std::to_string(*record.fileSize()) : ""));
    } catch (const vornix::DecodingError& error) {
      items.push_back(std::to_string(reader->line()) + ":!" + error.message());
    } catch (const boost::system::system_error& error) {
      items.push_back(std::to_string(reader->line()) + ":!" + error.code().message());
      if (reader->form() != vornix::JsonTextForm::lines) {
        break;
      }
    }
  }
  return items;
}

TEST(JsonRecordReader, ReadsLinesArraysAndSingleValuesNamingTheLineOfEach) {
  using vornix::JsonTextForm;
  struct Case {
    const char* name;
    std::string_view text;
    JsonTextForm form;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"lines", "{\"id\":\"a\"}\n{\"id\":\"b\"}\n", JsonTextForm::lines, {"1:a", "2:b"}},
      {"blank lines skipped, counted", "\n{\"id\":\"a\"}\n  \n\r\n{\"id\":\"b\"}",
       JsonTextForm::lines, {"2:a", "5:b"}},
      {"no final newline, CRLF", "{\"id\":\"a\"}\r\n{\"id\":\"b\",\"file_size\":12345}",
       JsonTextForm::lines, {"1:a", "2:b/12345"}},
      {"a bad line, and reading goes on",
       "{\"id\":\"a\"}\n{\"id\":\n{\"id\":\"c\"} x\n7\n{\"id\":\"e\"}", JsonTextForm::lines,
       {"1:a", "2:!incomplete JSON", "3:!extra data", "4:!expected an object, found an integer",
        "5:e"}},
      {"empty input", "", JsonTextForm::lines, {}},
      {"detected lines", " {\"id\":\"a\"}", JsonTextForm::detect, {"1:a"}},
      {"array on one line", "[{\"id\":\"a\"},{\"id\":\"b\"}]", JsonTextForm::array,
       {"1:a", "1:b"}},
      {"detected array over lines",
       "\n[\n  {\"id\":\"a\"},\n  {\"id\":\n    \"b\", \"file_size\": 7}\n]\n",
       JsonTextForm::detect, {"3:a", "4:b/7"}},
      {"an element that is no object, and reading goes on", "[{\"id\":\"a\"},\n\"x\",{\"id\":\"c\"}]",
       JsonTextForm::array, {"1:a", "2:!expected an object, found text", "2:c"}},
      {"array with a bad element", "[\n{\"id\":\"a\"},\n{\"id\" 2}\n]", JsonTextForm::array,
       {"2:a", "3:!syntax error"}},
      {"array not closed", "[{\"id\":\"a\"},\n", JsonTextForm::array,
       {"1:a", "2:!incomplete JSON"}},
      {"text after the array", "[{\"id\":\"a\"}]\n{}", JsonTextForm::detect,
       {"1:a", "2:!extra data"}},
      {"one value over lines", "\n{\"id\":\n\"a\"}\n", JsonTextForm::value, {"2:a"}},
      {"one value and more", "{\"id\":\"a\"} {}", JsonTextForm::value, {"1:!extra data"}},
      {"no value", " ", JsonTextForm::value, {"1:!incomplete JSON"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemsOf(c.text, c.form), c.expected);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      SCOPED_TRACE("in pieces of " + std::to_string(piece));
      EXPECT_EQ(itemsOf(c.text, c.form, piece), c.expected);
    }
  }
}

// Any-values may nest 64 levels inside a record object; deeper text is refused as JSON.
TEST(JsonRecordReader, AcceptsAnyValuesAsDeepAsTheirOwnLimit) {
  using VornErpCore::FeatureEngine;
  const std::string deep = "{\"id\":\"e\",\"reasoning_options\":" + std::string(63, '[') +
                           std::string(63, ']') + "}";
  EXPECT_EQ(vornix::decodeJsonText<FeatureEngine>(deep).id(), "e");
  EXPECT_EQ(decodeJsonArray<FeatureEngine>("[" + deep + "]").size(), 1u);
  const std::string deeper = "[{\"v\":" + std::string(70, '[') + std::string(70, ']') + "}]";
  EXPECT_EQ(itemsOf(deeper, vornix::JsonTextForm::array), std::vector<std::string>{"1:!too deep"});
}

// Unknown keys are ignored and reported, or refused as the options say; in either decoder.
TEST(JsonRecordReader, ReportsOrRefusesUnknownKeys) {
  const std::string text = R"({"id":"a","fiel_size":1,"mime_type":"x","zz":[2]})";
  vornix::JsonRecordReader reader(text, File::kRecordKeys, vornix::JsonTextForm::value);
  EXPECT_EQ(File::decode(*reader.next()), file("a", "x"));
  EXPECT_THAT(reader.unknownKeys(), ElementsAreArray({"fiel_size", "zz"}));
  EXPECT_EQ(reader.knownKeyCount(), 2u);

  const vornix::JsonDecodingOptions strict{vornix::UnknownKeys::reject};
  for (const bool fromTree : {false, true}) {
    SCOPED_TRACE(fromTree ? "tree" : "text");
    try {
      (void)(fromTree ? vornix::decodeJson<File>(vornix::parseJson(text), strict)
                      : vornix::decodeJsonText<File>(text, strict));
      FAIL();
    } catch (const vornix::DecodingError& error) {
      EXPECT_EQ(error.kind(), vornix::DecodingErrorKind::dataCorrupted);
      EXPECT_EQ(error.recordType(), "VornUserCore.File");
      EXPECT_EQ(error.key(), "fiel_size");
    }
  }
  EXPECT_EQ(vornix::decodeJsonText<File>(R"({"id":"a","mime_type":"x"})", strict),
            file("a", "x"));
}

// A record text longer than the reader's limit is refused, naming its line and the limit, once
// the reader has read one character past it: from a source that never ends (a file of zeros
// without a newline) it reads no more than that, in every form.
TEST(JsonRecordReader, RefusesARecordLongerThanTheLimitAsSoonAsItIsPassed) {
  using vornix::JsonTextForm;
  constexpr std::size_t kLimit = 16;
  const vornix::JsonDecodingOptions options{.maxRecordBytes = kLimit};
  struct Case {
    const char* name;
    std::string text;  // followed by `endless` characters without end
    char endless;
    JsonTextForm form;
    std::vector<std::string> read;  // the ids before the refusal
    std::size_t line;
  };
  const Case kCases[] = {
      {"a line of the limit, then a longer one", "{\"id\":\"abcdefg\"}\n\n{\"id\":\"a\"}\n", '\0',
       JsonTextForm::lines, {"abcdefg", "a"}, 4},
      {"an element", "[\n{\"id\":\"a\"},\n\"", 'x', JsonTextForm::array, {"a"}, 3},
      {"a single value", "{\"id\":\"", 'x', JsonTextForm::value, {}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t given = 0;
    const auto source = [&](char* buffer, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i, ++given) {
        buffer[i] = given < c.text.size() ? c.text[given] : c.endless;
      }
      return size;
    };
    vornix::JsonRecordReader reader(source, File::kRecordKeys, c.form, options);
    std::vector<std::string> ids;
    try {
      while (const vornix::KeyedDecodingContainer* object = reader.next()) {
        ids.push_back(File::decode(*object).id());
      }
      FAIL() << "an endless record was read";
    } catch (const vornix::JsonRecordTooLongError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.limit(), kLimit);
      EXPECT_STREQ(error.what(), ("line " + std::to_string(c.line) +
                                  ": the record is longer than the limit of 16 bytes")
                                     .c_str());
    }
    EXPECT_EQ(ids, c.read);
    EXPECT_EQ(reader.line(), c.line);
    EXPECT_LE(given, c.text.size() + kLimit + 1);
    EXPECT_THROW(reader.next(), vornix::JsonRecordTooLongError);  // the input has ended
  }
  // A whole text is in memory already: no limit.
  const std::string longer = "{\"id\":\"" + std::string(2 * kLimit, 'a') + "\"}";
  EXPECT_EQ(vornix::decodeJsonText<File>(longer, options).id(), std::string(2 * kLimit, 'a'));
}

// What reading an element straight from the text gives must be what decoding that element's
// parsed tree gives: the same record, or a DecodingError of the same kind under the same key.
// Flat objects (texts, numbers, booleans and null only) are read straight into the record, and
// that path declines whatever it cannot read exactly as the parser and the decoding rules do;
// the other elements go through the parser's events. So the cases reach both paths and the edges
// between them: escapes in keys and texts, nested values, reals read exactly, -0 and integers at
// and beyond the ends of the 64-bit and exact-real ranges, repeated and unknown keys (also keys
// that a coding key starts or ends), blanks everywhere, a missing or null required id, values of
// the wrong type, and dates outside what can be written again.
template <class Record>
struct Outcome {
  std::optional<Record> record;
  std::optional<vornix::DecodingErrorKind> kind;
  std::string key;
};

template <class Record, class Decode>
Outcome<Record> outcomeOf(Decode decode) {
  Outcome<Record> outcome;
  try {
    outcome.record = decode();
  } catch (const vornix::DecodingError& error) {
    outcome.kind = error.kind();
    outcome.key = error.key();
  }
  return outcome;
}

template <class Record>
void expectDecodedAsTheTree(const std::string& element) {
  const Outcome<Record> fromTree =
      outcomeOf<Record>([&] { return vornix::decodeJson<Record>(vornix::parseJson(element)); });
  const Outcome<Record> straight = outcomeOf<Record>([&] {
    const auto records = decodeJsonArray<Record>("[" + element + "]");
    EXPECT_EQ(records.size(), 1u);
    return records.at(0);
  });
  // One JSON line, read by nextRecord into a record that held another one before.
  const Outcome<Record> line = outcomeOf<Record>([&] {
    // A line ends at a newline, so the blanks between members that are newlines become spaces.
    std::string text = element;
    std::replace(text.begin(), text.end(), '\n', ' ');
    text += '\n';
    vornix::JsonRecordReader reader(text, Record::kRecordKeys, vornix::JsonTextForm::lines);
    Record record = vornix::decodeJsonText<Record>(R"({"id":"earlier","price":1,"file_size":1})");
    EXPECT_TRUE(reader.nextRecord(record));
    return record;
  });
  for (const Outcome<Record>* read : {&straight, &line}) {
    EXPECT_EQ(read->record, fromTree.record) << element;
    EXPECT_EQ(read->kind, fromTree.kind) << element;
    EXPECT_EQ(read->key, fromTree.key) << element;
  }
}

class StraightFromTheText : public ::testing::TestWithParam<const char*> {};

TEST_P(StraightFromTheText, DecodesAsTheParsedTreeDoes) {
  expectDecodedAsTheTree<VornErpCore::FeatureEngine>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StraightFromTheText,
    ::testing::Values(
        R"({"id":"e1","price":0.1,"outputCapabilities":"plain","reasoningOptions":[],)"
        R"("inputCapabilities":{"modes":["text",{"x":"a\"b"}],"n":[1,2.5,true,null,-0.0]}})",
        R"({"id":"e\u0032","na\u006de":"caf\u00e9 \ud83d\ude00","price":5e-324,"isAI":true,)"
        R"("reasoningOptions":1.5,"outputCapabilities":"tab\tline\n"})",
        R"({"id":"e3","price":0.30000000000000004,"inputCapabilities":"text","isActive":false})",
        R"({"id":"x","id":"e4","price":1,"price":2,"name":null,"name":"last"})",
        R"({"id":"e5","price":12345678901234567890})", R"({"id":"e6","price":9007199254740993})",
        R"({"id":"e7","price":1e400})", R"({"id":"e8","isAI":"yes"})",
        R"({"id":"e9","createdAt":"2024-05-01T12:34:56Z","created_at":"2024-05-01T12:34:56.5+02:00"})",
        R"({"id":"e10","created_at":"not a date"})", R"({"name":"no id"})", R"({"id":null})",
        R"({"id":"e11","input_capabilities":{"modes":["text",{"x":"a\"b"}]},)"
        R"("reasoning_options":[1,2.5,true,null,-0.0],"output_capabilities":"plain"})",
        R"({"id":7})", R"({})", R"({"isAI":true})", R"({"id":"f1","price":-0})",
        R"({"id":"f2","price":-0.0,"isAI":false})", R"({"id":"f3","price":123456789012345678})",
        "{\"id\":\"f4\",\"price\":9007199254740992,\"name\":\"caf\xc3\xa9\"}",
        R"({"id":"f5","price":-9007199254740993})", R"({"id":"f6","price":1E+2})",
        R"({"id":"f7","price":1e-400})", R"({"id":"f8","price":0.1e1,"price":12})",
        " {\t\"id\" :\r\n\"f9\" ,  \"price\"  :  2.5  ,\"isAI\":true } ",
        R"({"id":"f10","unknown":1,"isAI":true,"is":false,"isAIx":null,"i":"d"})",
        R"({"id":"f11","isAI":true,"isAI":null,"name":"a","name":"b"})",
        R"({"id":"f12","updated_at":"10000-01-01T00:00:00Z"})",
        R"({"id":"f13","created_at":"-0001-12-31T23:59:59Z"})",
        R"({"id":"f14","price":"1.5"})", R"({"id":"f15","name":1})",
        R"({"id":"f16","name":true})", R"({"id":"f17","is_active":1})",
        R"({"id":"f18","input_capabilities":null,"reasoning_options":"x",)"
        R"("output_capabilities":12})",
        R"({"reasoning_options":"x","isAI":false,"id":"f19","name":"out of order"})",
        R"({"id":"f20","engine_key":"\/","name":"\u0000"})", R"({"id":""})",
        R"({"id":"f21","price":1e-9999,"isAI":true})", R"({"id":"f22","price":0e99999})",
        R"({"id":"f23","price":0.00000000000000000000000000000000000000000000000000000000000001})",
        R"({"id":"f24","price":1.5E-0005})"),
    [](const auto& testCase) { return "Element" + std::to_string(testCase.index); });

// A reader made for one record type may be asked for another: the other type's keys have other
// indexes, so that record is read by the general decoder.
TEST(JsonRecordReader, ReadsARecordOfAnotherTypeByItsOwnKeys) {
  const std::string text = R"({"id":"a","uploaded_by_user_id":"u","name":"n","price":2.5})";
  vornix::JsonRecordReader reader(text, File::kRecordKeys, vornix::JsonTextForm::value);
  VornErpCore::FeatureEngine engine = vornix::decodeJsonText<VornErpCore::FeatureEngine>(
      R"({"id":"earlier","isAI":true})");
  ASSERT_TRUE(reader.nextRecord(engine));
  EXPECT_EQ(engine, vornix::decodeJsonText<VornErpCore::FeatureEngine>(text));
  EXPECT_EQ(engine.name(), "n");
}

// The same for integers: an int64 attribute takes what fits 64 bits and nothing with a fraction.
class IntegersStraightFromTheText : public ::testing::TestWithParam<const char*> {};

TEST_P(IntegersStraightFromTheText, DecodesAsTheParsedTreeDoes) {
  expectDecodedAsTheTree<File>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegersStraightFromTheText,
    ::testing::Values(R"({"id":"a","file_size":0})", R"({"id":"a","file_size":-0})",
                      R"({"id":"a","file_size":999999999999999999})",
                      R"({"id":"a","file_size":-999999999999999999})",
                      R"({"id":"a","file_size":9223372036854775807})",
                      R"({"id":"a","file_size":-9223372036854775808})",
                      R"({"id":"a","file_size":9223372036854775808})",
                      R"({"id":"a","file_size":18446744073709551616})",
                      R"({"id":"a","file_size":1.0})", R"({"id":"a","file_size":1e2})",
                      R"({"id":"a","file_size":"1"})", R"({"id":"a","file_size":null})"),
    [](const auto& testCase) { return "Element" + std::to_string(testCase.index); });

// Text that is no JSON is the parser's error whichever path reads it: as one line, with the code
// parseJson gives, and inside an array.
class FlatObjectSyntax : public ::testing::TestWithParam<const char*> {};

TEST_P(FlatObjectSyntax, IsTheParsersError) {
  const std::string element = GetParam();
  boost::system::error_code expected;
  try {
    (void)vornix::parseJson(element);
    FAIL() << "parsed " << element;
  } catch (const boost::system::system_error& error) {
    expected = error.code();
  }
  vornix::JsonRecordReader reader(element, File::kRecordKeys, vornix::JsonTextForm::lines);
  File record = file("earlier");
  try {
    (void)reader.nextRecord(record);
    FAIL() << "read " << element;
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), expected) << element;
  }
  EXPECT_THROW((void)decodeJsonArray<File>("[" + element + "]"), boost::system::system_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatObjectSyntax,
    ::testing::Values("{\"id\":\"a\xff\"}", "{\"id\":\"\xc3\x28\"}",
                      "{\"id\":\"\xed\xa0\x80\"}", "{\"id\":\"a\tb\"}",
                      "{\"i\xff\":\"a\"}", R"({"id":"a","file_size":01})",
                      R"({"id":"a","file_size":1.})", R"({"id":"a","file_size":-})",
                      R"({"id":"a","file_size":1e})", R"({"id":"a","file_size":.5})",
                      R"({"id":"a","file_size":+1})", R"({"id":"a","mime_type":tru})",
                      R"({"id":"a","mime_type":nul})", R"({"id":"a","mime_type":nulll})",
                      R"({"id":"a",})", R"({"id" "a"})", R"({"id":"a" "b":1})", R"({"id":"a")",
                      R"({"id":"a)", R"({"id)", R"({id:"a"})", R"({"id":'a'})",
                      R"({"id":"a\x"})",
                      R"({"id":"a","file_size":0e1333333333333333333333333333333333333333333324})"),
    [](const auto& testCase) { return "Element" + std::to_string(testCase.index); });

// The decoder maps each member to its key once; whatever the order of the members, the one
// that counts is the object's own (Boost keeps the last of repeated keys).
TEST(JsonObjectDecoderIndex, MemberOrderRepeatedAndUnknownKeys) {
  const File full = fullFile().withDeletedAt(date("2024-05-03T08:00:00Z"));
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

// Records read into again must end as records read fresh: an attribute the new object leaves
// out or sets to null is absent, whatever the storage held; extra records go, missing ones
// come; an attribute without a coding key is absent too.
TEST(JsonArrayIntoKeptRecords, GivesWhatAFreshDecodeGives) {
  const File full = fullFile().withDeletedAt(date("2024-05-03T08:00:00Z"));
  struct Case {
    const char* name;
    std::vector<File> before;
    std::string text;
  };
  const std::string fullText = vornix::encodeJsonText(full);
  const Case kCases[] = {
      {"only ids over full records", {full, full, full},
       R"([{"id":"a"},{"id":"b","mime_type":null}])"},
      {"full records over bare ones", {file("x"), file("y", "m")},
       "[" + fullText + "," + fullText + "," + fullText + "]"},
      {"longer texts than the storage held", {file("x", "short"), file("y", "s")},
       R"([{"id":"a much longer id than before","mime_type":"text/plain; charset=utf-8"},)"
       R"({"id":"b","file_size":7}])"},
      {"into an empty vector", {}, "[" + fullText + R"(,{"id":"b"}])"},
      {"an empty array", {full}, "[]"},
      {"an object the one-pass reader declines", {full, full},
       R"([{"id":"a","mime_type":"a\"b"},{"id":"c","extra":[1]}])"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<File> records = c.before;
    decodeJsonArray(c.text, records);
    EXPECT_EQ(records, decodeJsonArray<File>(c.text));
  }

  using VornUserCore::App;
  std::vector<App> apps(1, App({.id = "old", .title = "Old"}));
  apps[0].setUpdatedAt(date("2024-05-01T00:00:00Z"));
  decodeJsonArray(R"([{"id":"a","title":"New"}])", apps);
  EXPECT_EQ(apps, std::vector<App>{App({.id = "a", .title = "New"})});
  EXPECT_EQ(apps[0].updatedAt(), std::nullopt);
}

TEST(JsonArrayIntoKeptRecords, OnAnErrorKeepsTheElementsBeforeTheFailingOne) {
  std::vector<File> records(4, fullFile());
  EXPECT_THROW(decodeJsonArray(R"([{"id":"a"},{"id":"b"},{"id":"c","file_size":"big"}])", records),
               vornix::DecodingError);
  EXPECT_THAT(idsOf(records), ElementsAreArray({"a", "b"}));
  EXPECT_THROW(decodeJsonArray(R"([{"id":"a"},{"id":)", records), boost::system::system_error);
  EXPECT_THAT(idsOf(records), ElementsAreArray({"a"}));
}

// nextRecord overwrites the record it is given, which may hold the one before.
TEST(JsonRecordReader, NextRecordOverAnEarlierRecordLeavesNothingOfIt) {
  const std::string text = vornix::encodeJsonText(fullFile()) + "\n{\"id\":\"b\"}\n" +
                           "{\"id\":\"c\",\"mime_type\":null,\"file_size\":2}\n";
  vornix::JsonRecordReader reader(text, File::kRecordKeys, vornix::JsonTextForm::lines);
  File record = fullFile();
  std::vector<File> read;
  while (reader.nextRecord(record)) {
    read.push_back(record);
  }
  EXPECT_EQ(read, (std::vector<File>{fullFile(), file("b"), file("c", std::nullopt, 2)}));
}

// The array writer keeps the room it writes into from one element to the next: arrays longer
// than that room, with texts that take the escaping path between plain ones, must still be the
// elements' own texts between brackets, appended after what the string held.
TEST(JsonArrayText, AppendsTheElementsTextsAfterWhatTheStringHolds) {
  std::vector<File> records;
  std::string elements;
  for (int i = 0; i < 300; ++i) {
    const std::string name = i % 7 == 0 ? "a \"quoted\"\nname " + std::to_string(i)
                             : i % 5 == 0 ? "caf\xc3\xa9 " + std::to_string(i)
                                          : std::string(static_cast<std::size_t>(i % 40), 'n');
    records.push_back(fullFile().withOriginalFilename(name).withFileSize(i));
    elements += (i == 0 ? "" : ",") + vornix::encodeJsonText(records.back());
  }
  std::string out = "before:";
  vornix::appendJsonArrayText(out, records);
  EXPECT_EQ(out, "before:[" + elements + "]");
  EXPECT_EQ(vornix::encodeJsonArrayText(records), "[" + elements + "]");
  EXPECT_EQ(vornix::encodeJsonArrayText(std::vector<File>{}), "[]");
}

TEST(JsonArrayText, AKeptStringIsWrittenInPlaceAndLeftAsItWasOnAnError) {
  const std::vector<File> records(50, fullFile());
  std::string out;
  vornix::appendJsonArrayText(out, records);
  const std::string first = out;
  const char* const storage = out.data();
  out.clear();
  vornix::appendJsonArrayText(out, records);
  EXPECT_EQ(out, first);
  EXPECT_EQ(out.data(), storage) << "the string's storage was not reused";

  std::vector<File> bad = records;
  bad[30] = fullFile().withOriginalFilename("\xff");
  out = "kept";
  try {
    vornix::appendJsonArrayText(out, bad);
    FAIL() << "wrote text that is not UTF-8";
  } catch (const vornix::EncodingError& error) {
    EXPECT_THAT(error.what(), HasSubstr("element 30 of the array"));
    EXPECT_EQ(error.key(), "original_filename");
  }
  EXPECT_EQ(out, "kept");
}

}  // namespace
