// Hostile values through the JSON and SQLite containers of real record types: texts with NUL
// bytes, invalid UTF-8 and a megabyte of content, numbers at and past the 64-bit limits and at
// the edges of doubles, dates outside the years a date text can hold, and JSON files cut short.
// Every case either decodes to the value it holds or fails with the container's error for its key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "cli/commands.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file.h"
#include "vornix/records/erp/feature_engine.h"

namespace {

using ::testing::HasSubstr;
using Kind = vornix::DecodingErrorKind;
using VornErpCore::FeatureEngine;
using VornUserCore::File;

// The double nearest to a decimal text, read with correct rounding.
double exactDouble(std::string_view text) {
  // from_chars leaves the value untouched on failure, so a bad text yields 0 together with a
  // recorded failure. It also ignores the locale, so the decimal point is read the same
  // everywhere.
  double value = 0;
  EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), value).ec, std::errc())
      << text;
  return value;
}

// Decodes `json` (parsed as the library parses payloads) or gives the DecodingError.
template <class Record>
std::optional<vornix::DecodingError> jsonError(const std::string& json) {
  // Just DecodingError is caught. An error from the parser passes through and fails the test, so a
  // result from here shows that the text was valid JSON and that decoding refused it. An empty
  // result means the record decoded.
  try {
    (void)vornix::decodeJson<Record>(vornix::parseJson(json));
  } catch (const vornix::DecodingError& error) {
    return error;
  }
  return std::nullopt;
}

// JSON text of the record, read back with the library's parser.
template <class Record>
Record throughJsonText(const Record& record) {
  // Goes through real text rather than the in-memory JSON value, so number formatting, escaping
  // and parsing are part of what is compared.
  return vornix::decodeJson<Record>(
      vornix::parseJson(boost::json::serialize(vornix::encodeJson(record))));
}

// A row that a SELECT of literals gives, so that each value keeps its own storage class rather
// than the one a table column's affinity would give it.
template <class Record>
Record rowOf(const std::string& selectList) {
  // The table serves for its connection; the SELECT reads no rows from it. Columns are matched by
  // name, so the select list has to alias each literal to its coding key, as in 'f' AS id.
  vornix::testing::RecordTable<Record> table;
  return table.readOne("SELECT " + selectList);
}

// SQLite counterpart of jsonError with the same contract: an empty result means the row decoded,
// and other exceptions pass on to the test.
template <class Record>
std::optional<vornix::DecodingError> rowError(const std::string& selectList) {
  try {
    (void)rowOf<Record>(selectList);
  } catch (const vornix::DecodingError& error) {
    return error;
  }
  return std::nullopt;
}

// The id is the same for all, so files made here compare by their name alone.
File fileNamed(std::string name) {
  return File({.id = "f", .originalFilename = std::move(name)});
}

// --- texts ---------------------------------------------------------------------------------------

TEST(BadText, NulBytesAreKeptWholeThroughJsonAndSqlite) {
  // The length has to be given, since construction from a bare literal would stop at the NUL and
  // leave "re". It counts 2 + 1 + 8 = 11 bytes.
  const std::string withNul("re\0port.pdf", 11);
  const File decoded = vornix::decodeJson<File>(
      vornix::parseJson(R"({"id":"f","original_filename":"re\u0000port.pdf"})"));
  EXPECT_EQ(decoded.originalFilename(), withNul);
  EXPECT_NE(decoded, fileNamed("report.pdf"));
  EXPECT_EQ(throughJsonText(decoded), decoded);

  vornix::testing::RecordTable<File> table;
  table.insert({decoded});
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_EQ(table.readAll().size(), 1u);
  EXPECT_EQ(table.readAll().front().originalFilename(), withNul) << "not cut at the NUL";
}

TEST(BadText, InvalidUtf8NeverReachesARecordFromJson) {
  // Raw bytes that are no UTF-8, and escapes that name no character, stop at the parser.
  for (const std::string_view json :
       {"{\"id\":\"\xff\"}", "{\"id\":\"\xc3\"}", R"({"id":"\ud800"})", R"({"id":"\udc00x"})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)vornix::parseJson(json), boost::system::system_error);
  }
}

TEST(BadText, InvalidUtf8FromSqliteIsKeptAsBytesButRefusedByJson) {
  // The blob spells f, 0xff, o. SQLite's cast from blob to text relabels the bytes without
  // checking them, which is how invalid UTF-8 gets into a text value here.
  const File file = rowOf<File>("'f' AS id, CAST(x'66ff6f' AS TEXT) AS original_filename");
  EXPECT_EQ(file.originalFilename(), "f\xff" "o");
  EXPECT_EQ(file, fileNamed("f\xff" "o"));
  EXPECT_NE(file, fileNamed("f\xfe" "o"));  // compared by its bytes

  vornix::testing::RecordTable<File> table;
  table.insert({file});
  EXPECT_EQ(table.readAll(), std::vector<File>{file});

  // JSON could not carry it: writing it as it is would give text that no JSON reader takes back.
  // The text writer leaves what it was appending to as it was.
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "text" : "object");
    // Text that is already there makes a partial write visible: if appending broke off halfway,
    // the leftovers would follow "before". The object round never touches it, so the check at the
    // end matters for the text round.
    std::string out = "before";
    try {
      asText ? vornix::appendJsonText(out, file) : (void)vornix::encodeJson(file);
      FAIL() << "encoded text that is not UTF-8";
    } catch (const vornix::EncodingError& error) {
      EXPECT_EQ(error.recordType(), "VornUserCore.File");
      EXPECT_EQ(error.key(), "original_filename");
    }
    EXPECT_EQ(out, "before");
  }
}

TEST(BadText, AMegabyteTextRoundTripsAndAMegabyteDateFailsWithAShortMessage) {
  const std::string megabyte(std::size_t{1} << 20, 'x');
  // The two bytes are a precomposed e with acute accent. They sit at the very end, so a text that
  // was cut, or a comparison that stopped early, would be noticed.
  const File large = fileNamed(megabyte + "\xc3\xa9");
  EXPECT_EQ(throughJsonText(large), large);
  vornix::testing::RecordTable<File> table;
  table.insert({large});
  EXPECT_EQ(table.readAll(), std::vector<File>{large});

  // Canonical equality over a megabyte: the decomposed spelling equals the precomposed one.
  EXPECT_EQ(fileNamed(megabyte + "e\xcc\x81"), large);

  const std::optional<vornix::DecodingError> error =
      jsonError<File>(R"({"id":"f","created_at":")" + megabyte + "\"}");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), Kind::dataCorrupted);
  EXPECT_EQ(error->key(), "created_at");
  // The refused value is over a million bytes long, so this bound holds only if the message
  // shortens what it quotes.
  EXPECT_LT(std::string_view(error->what()).size(), 300u) << "the message quotes a cut value";
}

TEST(BadText, AMegabyteOfJsonInATextOrJsonAttributeBecomesItsSortedText) {
  // Builds 100,000 objects of 13 characters with a comma after each, and the closing null takes up
  // the last comma. With the brackets that makes 1 + 1,400,000 + 5 = 1,400,006 characters.
  std::string array = "[";
  for (int i = 0; i < 100000; ++i) {
    array += R"({"b":1,"a":2},)";
  }
  array += "null]";
  const FeatureEngine engine = vornix::decodeJson<FeatureEngine>(
      vornix::parseJson(R"({"id":"e","reasoning_options":)" + array + "}"));
  ASSERT_TRUE(engine.reasoningOptions().has_value());
  // Sorting moves the members but adds and drops nothing, and the input is already compact, so the
  // length must match exactly.
  EXPECT_EQ(engine.reasoningOptions()->size(), array.size());
  // The 28 characters are the opening bracket, one object of 13, a comma and the second object of
  // 13.
  EXPECT_EQ(engine.reasoningOptions()->substr(0, 28), R"([{"a":2,"b":1},{"a":2,"b":1})");
}

// --- numbers -------------------------------------------------------------------------------------

enum class Source { json, sqlite };

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. The value is pasted unchanged into JSON or SQL as source says, so it
// must be a literal of that language.
struct IntegerCase {
  const char* name;
  Source source;
  const char* value;  // JSON number or SQL literal for File.file_size
  std::optional<std::int64_t> expected;  // absent: a type mismatch
};

void PrintTo(const IntegerCase& value, std::ostream* out) { *out << value.name; }

class IntegerLimits : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerLimits, HoldExactlyOrFailAsTypeMismatch) {
  const IntegerCase& input = GetParam();
  const std::string json = std::string(R"({"id":"f","file_size":)") + input.value + "}";
  const std::string row = std::string("'f' AS id, ") + input.value + " AS file_size";
  if (input.expected) {
    const File file = input.source == Source::json
                          ? vornix::decodeJson<File>(vornix::parseJson(json))
                          : rowOf<File>(row);
    EXPECT_EQ(file.fileSize(), input.expected);
    // Runs for the SQLite cases too, which shows that both 64-bit limits also survive being
    // written as JSON and read back.
    EXPECT_EQ(throughJsonText(file), file);
    return;
  }
  const std::optional<vornix::DecodingError> error =
      input.source == Source::json ? jsonError<File>(json) : rowError<File>(row);
  // Fatal, because the error is dereferenced on the next lines.
  ASSERT_TRUE(error.has_value()) << "decoded";
  EXPECT_EQ(error->kind(), Kind::typeMismatch);
  EXPECT_EQ(error->key(), "file_size");
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// No conversion takes place on the way to an integer: 2.0 fails although it is whole, and '12'
// fails although it is all digits. SQLite itself turns an integer literal past 64 bits into a
// real, so 9223372036854775808 is refused for the same reason as 2.0 and not clamped to the
// maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerLimits,
    ::testing::Values(
        IntegerCase{"JsonOnePastTheMinimum", Source::json, "-9223372036854775809", std::nullopt},
        IntegerCase{"JsonUnsignedMaximum", Source::json, "18446744073709551615", std::nullopt},
        IntegerCase{"JsonWholeRealWithPoint", Source::json, "2.0", std::nullopt},
        IntegerCase{"SqliteMaximum", Source::sqlite, "9223372036854775807", kMax},
        IntegerCase{"SqliteMinimum", Source::sqlite, "-9223372036854775808", kMin},
        IntegerCase{"SqliteOnePastTheMaximum", Source::sqlite, "9223372036854775808", std::nullopt},
        IntegerCase{"SqliteOnePastTheMinimum", Source::sqlite, "-9223372036854775809",
                    std::nullopt},
        IntegerCase{"SqliteWholeReal", Source::sqlite, "2.0", std::nullopt},
        IntegerCase{"SqliteDigitsAsText", Source::sqlite, "'12'", std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Built like IntegerCase, with the same demands on name and value, but for an attribute that holds
// a double.
struct RealCase {
  const char* name;
  Source source;
  const char* value;  // JSON number or SQL literal for FeatureEngine.price
  std::optional<double> expected;  // absent: a type mismatch
};

void PrintTo(const RealCase& value, std::ostream* out) { *out << value.name; }

class RealEdges : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealEdges, HoldExactlyOrFailAsTypeMismatch) {
  const RealCase& input = GetParam();
  const std::string json = std::string(R"({"id":"e","price":)") + input.value + "}";
  const std::string row = std::string("'e' AS id, ") + input.value + " AS price";
  if (input.expected) {
    const FeatureEngine engine = input.source == Source::json
                                     ? vornix::decodeJson<FeatureEngine>(vornix::parseJson(json))
                                     : rowOf<FeatureEngine>(row);
    // An exact comparison on purpose: a tolerance would hide the one-step rounding errors that the
    // first cases look for.
    EXPECT_EQ(engine.price(), input.expected);
    const FeatureEngine back = throughJsonText(engine);
    EXPECT_EQ(back.price(), input.expected) << "written and read back bit for bit";
    return;
  }
  const std::optional<vornix::DecodingError> error =
      input.source == Source::json ? jsonError<FeatureEngine>(json) : rowError<FeatureEngine>(row);
  ASSERT_TRUE(error.has_value()) << "decoded";
  EXPECT_EQ(error->kind(), Kind::typeMismatch);
  EXPECT_EQ(error->key(), "price");
}

// Integers are accepted where a double holds them exactly. 9007199254740992 is 2^53 and passes;
// 9223372036854775807 would round up to 9223372036854775808 and is refused. 1e400 lies beyond the
// largest double, about 1.8e308, and has to fail instead of becoming an infinity. 5e-324 must not
// be flushed to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealEdges,
    ::testing::Values(
        // Shortest texts of doubles that a reader rounding one place off gets wrong.
        RealCase{"JsonLargeExponent", Source::json, "5.409760742964738e+124",
                 exactDouble("5.409760742964738e+124")},
        RealCase{"JsonSmallExponent", Source::json, "-1.6141610237995963e-68",
                 exactDouble("-1.6141610237995963e-68")},
        RealCase{"JsonLargest", Source::json, "1.7976931348623157e308",
                 std::numeric_limits<double>::max()},
        RealCase{"JsonSmallestSubnormal", Source::json, "5e-324",
                 std::numeric_limits<double>::denorm_min()},
        RealCase{"JsonBeyondTheLargest", Source::json, "1e400", std::nullopt},
        RealCase{"JsonBeyondTheLowest", Source::json, "-1e400", std::nullopt},
        RealCase{"JsonIntegerAtTwoToThe53", Source::json, "-9007199254740992", -9007199254740992.0},
        RealCase{"JsonIntegerMaximum", Source::json, "9223372036854775807", std::nullopt},
        RealCase{"SqliteReal", Source::sqlite, "0.25", 0.25},
        RealCase{"SqliteIntegerAtTwoToThe53", Source::sqlite, "9007199254740992",
                 9007199254740992.0},
        RealCase{"SqliteIntegerMaximum", Source::sqlite, "9223372036854775807", std::nullopt},
        RealCase{"SqliteNumberAsText", Source::sqlite, "'2.5'", std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(RealEdges, AnInfinityFromSqliteIsKeptButRefusedByJson) {
  // SQLite reads a literal beyond the range of a double as infinity, so this is a genuine real
  // value in the row. The same magnitude written in JSON is refused on decoding, as the cases
  // above show.
  const FeatureEngine engine = rowOf<FeatureEngine>("'e' AS id, 1e999 AS price");
  EXPECT_EQ(engine.price(), std::numeric_limits<double>::infinity());
  vornix::testing::RecordTable<FeatureEngine> table;
  table.insert({engine});
  EXPECT_EQ(table.readAll(), std::vector<FeatureEngine>{engine});
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "text" : "object");
    try {
      // The two encoders return different types, so both arms are cast to void to make the
      // conditional expression valid.
      asText ? (void)vornix::encodeJsonText(engine) : (void)vornix::encodeJson(engine);
      FAIL() << "encoded an infinity";
    } catch (const vornix::EncodingError& error) {
      EXPECT_EQ(error.key(), "price");
    }
  }
}

TEST(TextOrJsonNumbers, KeepTheDigitsTheyWereGiven) {
  const FeatureEngine engine = vornix::decodeJson<FeatureEngine>(
      vornix::parseJson(R"({"id":"e","reasoning_options":[1.3927926388013963e-143,0.1]})"));
  // The comparison is on text, so a reader that rounds one step off or a writer that gives fewer
  // digits would show up as a changed number.
  EXPECT_EQ(engine.reasoningOptions(), "[1.3927926388013963e-143,0.1]");
}

// --- dates ---------------------------------------------------------------------------------------

TEST(BadDate, InstantsOutsideTheYearsADateTextHoldsFailToDecode) {
  // Both read as instants, but their UTC years (-1 and 10000) cannot be written back.
  for (const char* text : {"0000-01-01T00:00:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    SCOPED_TRACE(text);
    const std::optional<vornix::DecodingError> fromJson =
        jsonError<File>(std::string(R"({"id":"f","created_at":")") + text + "\"}");
    ASSERT_TRUE(fromJson.has_value());
    EXPECT_EQ(fromJson->kind(), Kind::dataCorrupted);
    EXPECT_EQ(fromJson->key(), "created_at");
    const std::optional<vornix::DecodingError> fromRow =
        rowError<File>(std::string("'f' AS id, '") + text + "' AS created_at");
    ASSERT_TRUE(fromRow.has_value());
    EXPECT_EQ(fromRow->kind(), Kind::dataCorrupted);
  }
  // The first and last instants that can be written still decode.
  for (const char* text : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999Z",
                           "0000-01-01T00:59:59-01:00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(jsonError<File>(std::string(R"({"id":"f","created_at":")") + text + "\"}"));
  }
}

// --- files ---------------------------------------------------------------------------------------

// The `vornix` tool's import into a database of plain tables, run in-process.
class ImportFile : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test name, so tests running in parallel
  // processes do not share a database. Clearing it first removes what an aborted run with the same
  // id may have left. The path must be set before initCommand runs, and a failure there is fatal,
  // so the test body is skipped.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("vornix-reliability-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    database_.path = (folder_ / "local.db").string();
    ASSERT_EQ(run([&](vornix::cli::Streams& s) { return initCommand(database_, true, s); }), 0)
        << err_;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs one command on fresh streams and keeps its output in out_ and err_. Both are replaced on
  // the next call, so a test has to look at err_ before it runs anything else, exported()
  // included.
  template <class Command>
  int run(Command command) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    vornix::cli::Streams streams{in, out, err};
    const int code = command(streams);
    out_ = out.str();
    err_ = err.str();
    return code;
  }

  // The fixed file name is what error messages quote, as in input.json:3. Binary mode keeps the
  // line breaks as given. The stream is a temporary that closes at the end of its statement, so
  // the content is on disk before the command opens the file.
  int import(const std::string& type, const std::string& content) {
    const std::string path = (folder_ / "input.json").string();
    std::ofstream(path, std::ios::binary) << content;
    return run([&](vornix::cli::Streams& s) { return importCommand(database_, type, path, s); });
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; on a
  // failed export the caller still gets whatever was written.
  std::string exported(const std::string& type) {
    EXPECT_EQ(run([&](vornix::cli::Streams& s) { return exportCommand(database_, type, s); }), 0)
        << err_;
    return out_;
  }

  std::filesystem::path folder_;
  vornix::cli::DatabaseArguments database_;
  std::string out_;
  std::string err_;
};

TEST_F(ImportFile, AnArrayCutInsideARecordWritesNothingAndNamesTheLine) {
  // The break falls on the third line, inside the second record. The first record is complete, yet
  // it must not be stored: an import takes the whole array or nothing.
  const std::string cut = "[\n  {\"id\":\"q1\",\"question\":\"a\"},\n  {\"id\":\"q2\",\"quest";
  EXPECT_EQ(import("VornUserCore.Faq", cut), 1);
  EXPECT_THAT(err_, HasSubstr("input.json:3: VornUserCore.Faq: not valid JSON"));
  EXPECT_EQ(exported("faq"), "");
}

TEST_F(ImportFile, AnArrayWithoutItsClosingBracketWritesNothing) {
  // Both records are complete and just the bracket is missing, so the command cannot treat
  // well-formed elements as proof of a well-formed file.
  EXPECT_EQ(import("VornUserCore.Faq", "[{\"id\":\"q1\"},\n{\"id\":\"q2\"}\n"), 1);
  EXPECT_THAT(err_, HasSubstr("not valid JSON"));
  EXPECT_EQ(exported("faq"), "");
}

TEST_F(ImportFile, ArrayElementsKeepTheirRealsExactly) {
  ASSERT_EQ(import("VornErpCore.FeatureEngine",
                   "[{\"id\":\"e\",\"price\":5.409760742964738e+124}]"),
            0)
      << err_;
  // The whole output is parsed as one JSON value, which works because a single record was
  // imported. The real has by then passed through the file, the database and the export without a
  // change.
  const FeatureEngine engine = vornix::decodeJson<FeatureEngine>(
      vornix::parseJson(exported("vorn_erp_core_feature_engine")));
  EXPECT_EQ(engine.price(), exactDouble("5.409760742964738e+124"));
}

}  // namespace
