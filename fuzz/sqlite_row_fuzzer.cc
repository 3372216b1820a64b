// SQLite rows with random values and storage classes. The first input line names the record
// type ("VornUserCore.App"); then one tag byte per coding key, in coding-key order, says what its
// column holds: NULL, an INTEGER, a REAL, TEXT, a BLOB, a small INTEGER, a TEXT from a list of
// telling values, or no column at all. The row is a SELECT of bound parameters, so every storage class reaches the
// decoder unchanged by column affinity.
//
// Decoding either fails with the container's DecodingError or gives a record that
// - written into its own table and read back is an equal record, and
// - written as JSON text and read back is an equal record, unless a real is not finite or a
//   text is not UTF-8 (which JSON cannot carry): then encoding fails with EncodingError under
//   that key.
#include "vornix/sqlite.h"

#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/platform/text.h"

namespace {

using vornix::fuzz::require;

enum class Tag : std::uint8_t { null, integer, real, text, blob, smallInteger, telling, missing };
constexpr std::uint8_t kTagCount = 8;

// Texts that sit on the decoders' boundaries.
const std::string kTellingTexts[] = {
    "1", "0", "true", "false", "TRUE", "", "12", "2.5",
    "2024-05-01T12:34:56Z", "2024-05-01 14:34:56.123456789+02:00", "2024-02-30T00:00:00Z",
    "0000-01-01T00:00:00+01:00", "9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00Z",
    R"({"b":1,"a":[2.5,null]})", "[1e400]", "null", "e\xcc\x81", "\xc3\xa9", "\xff\xfe",
    std::string("a\0b", 3), "\xed\xa0\x80",
};

struct Database {
  vornix::SqliteDatabase db{":memory:"};
};

Database& database() {
  static Database instance;
  return instance;
}

// What one key's column was given.
struct Column {
  Tag tag = Tag::null;
  double real = 0;
  std::string text;
};

template <class Record>
void checkRecord(vornix::fuzz::ByteReader& input) {
  const vornix::RecordKeys& keys = codingKeyTable(typename Record::CodingKeys{});
  const vornix::TableDefinition& table = Record::table();
  sqlite3* db = database().db.get();
  static const bool created = [&] {
    database().db.execute(vornix::createTableSql(table));
    return true;
  }();
  (void)created;

  std::vector<Column> columns(keys.keys.size());
  std::string select = "SELECT ";
  int parameter = 0;
  for (std::size_t index = 0; index < keys.keys.size(); ++index) {
    Column& column = columns[index];
    column.tag = static_cast<Tag>(input.byte() % kTagCount);
    if (column.tag == Tag::missing) {
      continue;
    }
    select += (parameter++ == 0 ? "?" : ", ?") + std::string(" AS ") +
              vornix::quoteIdentifier(keys.keys[index].text);
  }
  if (parameter == 0) {
    select += "1 AS \"unrelated\"";
  }
  vornix::SqliteStatement row(db, select);
  parameter = 0;
  for (Column& column : columns) {
    if (column.tag == Tag::missing) {
      continue;
    }
    ++parameter;
    switch (column.tag) {
      case Tag::null:
        sqlite3_bind_null(row.get(), parameter);
        break;
      case Tag::integer:
        sqlite3_bind_int64(row.get(), parameter, input.word<std::int64_t>());
        break;
      case Tag::smallInteger:
        sqlite3_bind_int64(row.get(), parameter, static_cast<std::int8_t>(input.byte()) % 4);
        break;
      case Tag::real:
        column.real = input.word<double>();
        sqlite3_bind_double(row.get(), parameter, column.real);  // SQLite binds NaN as NULL
        break;
      case Tag::text:
      case Tag::telling:
        column.text = column.tag == Tag::text
                          ? std::string(input.bytes(input.byte()))
                          : kTellingTexts[input.byte() % std::size(kTellingTexts)];
        sqlite3_bind_text64(row.get(), parameter, column.text.data(), column.text.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Tag::blob: {
        const std::string_view bytes = input.bytes(input.byte());
        sqlite3_bind_blob64(row.get(), parameter, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        break;
      }
      case Tag::missing:
        break;
    }
  }
  require(row.step(), "the SELECT gives its row");

  std::optional<Record> decoded;
  try {
    decoded.emplace(Record::decode(vornix::SqliteRowDecoder(row.get())));
  } catch (const vornix::DecodingError&) {
    return;  // the container's own error: an allowed end
  }
  std::string shown = select + "\n";
  try {
    shown += boost::json::serialize(vornix::encodeJson(*decoded));
  } catch (const vornix::EncodingError& error) {
    shown += error.what();
  }

  // Through the record type's own table.
  database().db.execute("DELETE FROM " + vornix::quoteIdentifier(table.name));
  {
    vornix::SqliteStatement insert(db, vornix::insertSql(table));
    vornix::SqliteRowEncoder encoder(insert.get());
    decoded->encode(encoder);
    insert.stepDone();
  }
  vornix::SqliteStatement all(db, vornix::selectAllSql(table));
  require(all.step(), "the written row is there", shown);
  require(Record::decode(vornix::SqliteRowDecoder(all.get())) == *decoded,
          "the table round trip gives an equal record", shown);

  // Through JSON text. Keys whose value JSON cannot carry may refuse to encode.
  std::set<std::string_view> refusable;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    const Column& column = columns[index];
    if ((column.tag == Tag::real && !std::isfinite(column.real)) ||
        ((column.tag == Tag::text || column.tag == Tag::telling) &&
         !vornix::text::isValidUtf8(column.text))) {
      refusable.insert(keys.keys[index].text);
    }
  }
  boost::json::object encoded;
  try {
    encoded = vornix::encodeJson(*decoded);
  } catch (const vornix::EncodingError& error) {
    require(refusable.count(error.key()) == 1, "JSON encoding refuses only what it cannot carry",
            shown + "\n" + error.what());
    return;
  }
  const std::string text = boost::json::serialize(encoded);
  std::optional<Record> fromJson;
  try {
    fromJson.emplace(vornix::decodeJson<Record>(vornix::parseJson(text)));
  } catch (const std::exception& error) {
    vornix::fuzz::fail("the record's JSON text decodes again", shown + "\n" + error.what());
  }
  require(*fromJson == *decoded, "the JSON round trip gives an equal record", shown);
}

struct Entry {
  std::string_view typeName;
  void (*check)(vornix::fuzz::ByteReader& input);
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = vornix::fuzz::recordEntries<Entry>([](auto tag) {
    using Record = typename decltype(tag)::type;
    return Entry{Record::kTypeName, &checkRecord<Record>};
  });
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vornix::fuzz::ByteReader input(data, size);
  if (const Entry* entry = vornix::fuzz::entryNamed(entries(), input)) {
    entry->check(input);
  }
  return 0;
}
