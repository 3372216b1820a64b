// Typed queries over one fixture in both storage modes: each comparison, null handling, in-lists,
// prefixes with pattern characters, ordering with ties and absent values, limit and offset, and
// the errors for values a key cannot compare with. In the engine's mode the rows arrive as the
// backend sends them (JSON true/false, 1.0, "0", 12.0 for an integer), so the same answers in
// both modes show that a query reads the JSON values as the decoder does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/integration_support.h"
#include "support/record_printers.h"
#include "vornix/files/file.h"
#include "vornix/records/erp/feature_engine.h"
#include "vornix/records/user/language.h"
#include "vornix/sync/engine_download.h"
#include "vornix/sync/internal/synced_row.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"

namespace vornix {
namespace {

using testing::idsOf;
using VornErpCore::FeatureEngine;
using VornUserCore::File;
using VornUserCore::Language;
using Engine = FeatureEngine::Keys;

// Holds borrowed pointers to string literals, so a row needs no cleanup. `data` stays unparsed
// here: put() passes it to the engine as it is in one mode and to the row decoder in the other.
struct BackendRow {
  const char* id;
  const char* data;  // the JSON object the backend sends, without the id
};

// Names with the pattern characters of LIKE and GLOB, a tie on price (e1, e3), absent values, and
// booleans and numbers in each form the engine may hold them in.
const BackendRow kEngines[] = {
    {"e1",
     R"({"name":"alpha","price":1.5,"is_active":true,"created_at":"2024-01-01T00:00:00.000000Z"})"},
    {"e2",
     R"({"name":"al%pha","price":2,"is_active":false,"created_at":"2023-06-01T12:00:00.000000Z"})"},
    {"e3", R"({"name":"al_pha","price":1.5})"},
    {"e4", R"({"name":"Alpha","is_active":1,"created_at":"2024-01-01T00:00:00.000001Z"})"},
    {"e5", R"({"name":"al*pha","price":-3.25,"is_active":"0"})"},
    {"e6", R"({"price":10.0,"is_active":"true"})"},
};
// f1 must equal the integer 12 although it arrives as a real. f2 is 2^53 + 1, which a double
// cannot hold: it would round to 9007199254740992. f3 has no size, for the null test, and f4 is
// negative so that `> 0` has a present value to leave out.
const BackendRow kFiles[] = {
    {"f1", R"({"file_size":12.0,"extension":"pdf"})"},
    {"f2", R"({"file_size":9007199254740993,"extension":"png"})"},
    {"f3", R"({"extension":"pdf"})"},
    {"f4", R"({"file_size":-1})"},
};

// For literals in the cases below. The text has to parse, since there is no fallback value.
Date date(const char* text) { return Date::parse(text).value(); }

// GoogleTest makes a new fixture object and calls SetUp for each test in each mode, so a test may
// add rows of its own. The expected ids depend on the exact rows loaded here: another engine or
// file row changes the expectations of many cases.
class TypedQueries : public ::testing::TestWithParam<StorageMode> {
 protected:
  // The order matters: the schema must be applied before rows go in, because both put() and
  // writeAll() write to the record tables.
  void SetUp() override {
    if (GetParam() == StorageMode::engineCore) {
      // Stands before the open because the engine's mode cannot go on without the core. After an
      // early return `db_` is still null, and db() must not be called.
      VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    }
    db_ = testing::openDatabase(GetParam());
    // Language gets no rows here: its test writes its own, so adding some would change what that
    // test reads back.
    const std::vector<RecordType> types = {recordTypeOf<FeatureEngine>(), recordTypeOf<File>(),
                                           recordTypeOf<Language>()};
    db_->applySchema(types);
    put<FeatureEngine>(kEngines);
    put<File>(kFiles);
    // One row written on the device, through the view in the engine's mode.
    writeAll(
        db(),
        std::vector{FeatureEngine({.id = "e7", .name = "beta", .price = 2.0, .isActive = true})});
  }

  // The engine's mode applies the rows as a download; plain tables get the records they decode to.
  template <class R, std::size_t N>
  void put(const BackendRow (&rows)[N]) {
    // The JSON is decoded before it is stored, so e5's "0" for is_active reaches the table as the
    // record's false and not as text. The engine's branch below skips this step, and its queries
    // have to make sense of the raw JSON themselves.
    if (GetParam() == StorageMode::plainTables) {
      TypedRecordWriter<R> writer(db());
      for (const BackendRow& row : rows) {
        writer.write(R::decode(internal::SyncedRowDecoder(R::kTypeName, row.id, row.data)));
      }
      return;
    }
    // The rows are gathered first and applied together inside one transaction. Commit is reached
    // only when apply() returns, so a download that throws fails the test in SetUp and not later
    // as a puzzling mismatch of ids.
    EngineDownload download(db());
    for (const BackendRow& row : rows) {
      download.put(R::tableName(), row.id, row.data);
    }
    SqliteTransaction transaction(db_->database());
    download.apply();
    transaction.commit();
  }

  // A borrowed connection: `db_` keeps ownership, so the pointer must not be closed or kept beyond
  // the fixture.
  sqlite3* db() const { return db_->get(); }

  std::unique_ptr<SyncDatabase> db_;
};

// Runs each query through readAll, count and findFirst, which must agree on one expected list.
// That list is compared in order, so a case without orderBy also checks that rows come in id
// order.
TEST_P(TypedQueries, SelectAndOrderAlikeInBothModes) {
  using Ids = std::vector<std::string>;
  // An empty `{}` as the query selects every row. `expected` lists ids in result order, not as a
  // set.
  struct Case {
    const char* name;
    Query<FeatureEngine> query;
    Ids expected;
  };
  // Prices ascending run e4 (absent), e5 (-3.25), e1 and e3 (1.5), e2 and e7 (2), e6 (10), so
  // limit 2 with offset 2 gives e1, e3. Descending is not the plain reverse: ties still go by
  // ascending id, so e2 stays before e7. By bytes "Alpha" precedes every lowercase name, then the
  // third character decides: % (0x25), * (0x2A), _ (0x5F), p (0x70). 01:00+01:00 is the same
  // instant as e1's midnight UTC, so the strict `<` leaves e1 out.
  const Case kCases[] = {
      {"every row, in id order", {}, {"e1", "e2", "e3", "e4", "e5", "e6", "e7"}},
      {"== text, exact case", Query<FeatureEngine>(Engine::name == "alpha"), {"e1"}},
      {"== a bound text, never SQL", Query<FeatureEngine>(Engine::name == "x' OR '1'='1"), {}},
      {"!= matches absent values too",
       Query<FeatureEngine>(Engine::name != "alpha"),
       {"e2", "e3", "e4", "e5", "e6", "e7"}},
      {"< real", Query<FeatureEngine>(Engine::price < 1.5), {"e5"}},
      {"<= real", Query<FeatureEngine>(Engine::price <= 1.5), {"e1", "e3", "e5"}},
      {"> integer on a real key", Query<FeatureEngine>(Engine::price > 2), {"e6"}},
      {">= integer on a real key", Query<FeatureEngine>(Engine::price >= 2), {"e2", "e6", "e7"}},
      {"== integer on a real key", Query<FeatureEngine>(Engine::price == 2), {"e2", "e7"}},
      {"== true from true, 1, \"true\" and a device write",
       Query<FeatureEngine>(Engine::isActive == true),
       {"e1", "e4", "e6", "e7"}},
      {"== false from false and \"0\"",
       Query<FeatureEngine>(Engine::isActive == false),
       {"e2", "e5"}},
      {"!= true keeps absent", Query<FeatureEngine>(Engine::isActive != true), {"e2", "e3", "e5"}},
      {"is null", Query<FeatureEngine>(Engine::price.isNull()), {"e4"}},
      {"== nullopt", Query<FeatureEngine>(Engine::name == std::nullopt), {"e6"}},
      {"is not null",
       Query<FeatureEngine>(Engine::isActive.isNotNull()),
       {"e1", "e2", "e4", "e5", "e6", "e7"}},
      {"in", Query<FeatureEngine>(Engine::name.in({"alpha", "beta", "gamma"})), {"e1", "e7"}},
      {"in an empty list", Query<FeatureEngine>(Engine::name.in(std::vector<std::string>{})), {}},
      {"in reals", Query<FeatureEngine>(Engine::price.in({1.5, 10.0})), {"e1", "e3", "e6"}},
      {"prefix", Query<FeatureEngine>(Engine::name.startsWith("al")), {"e1", "e2", "e3", "e5"}},
      {"prefix with %", Query<FeatureEngine>(Engine::name.startsWith("al%")), {"e2"}},
      {"prefix with _", Query<FeatureEngine>(Engine::name.startsWith("al_")), {"e3"}},
      {"prefix with *", Query<FeatureEngine>(Engine::name.startsWith("al*")), {"e5"}},
      {"empty prefix: every present text",
       Query<FeatureEngine>(Engine::name.startsWith("")),
       {"e1", "e2", "e3", "e4", "e5", "e7"}},
      {"date ==", Query<FeatureEngine>(Engine::createdAt == date("2024-01-01T00:00:00Z")), {"e1"}},
      {"date > by a microsecond",
       Query<FeatureEngine>(Engine::createdAt > date("2024-01-01T00:00:00Z")),
       {"e4"}},
      {"date <, written in another zone",
       Query<FeatureEngine>(Engine::createdAt < date("2024-01-01T01:00:00+01:00")),
       {"e2"}},
      {"and", Query<FeatureEngine>(Engine::isActive == true && Engine::price >= 2), {"e6", "e7"}},
      {"or", Query<FeatureEngine>(Engine::price < 0 || Engine::name == "beta"), {"e5", "e7"}},
      {"and within or",
       Query<FeatureEngine>(Engine::price < 0 || (Engine::isActive == true && Engine::price > 5)),
       {"e5", "e6"}},
      {"where twice is and",
       Query<FeatureEngine>(Engine::price >= 1.5).where(Engine::isActive == false),
       {"e2"}},
      {"order: ties by id, absent first ascending",
       Query<FeatureEngine>().orderBy(Engine::price),
       {"e4", "e5", "e1", "e3", "e2", "e7", "e6"}},
      {"order descending: absent last",
       Query<FeatureEngine>().orderBy(Engine::price.descending()),
       {"e6", "e2", "e7", "e1", "e3", "e5", "e4"}},
      {"order by two keys",
       Query<FeatureEngine>().orderBy(Engine::isActive.descending(), Engine::name),
       {"e6", "e4", "e1", "e7", "e2", "e5", "e3"}},
      {"order by text is by bytes",
       Query<FeatureEngine>(Engine::name.isNotNull()).orderBy(Engine::name),
       {"e4", "e2", "e5", "e3", "e1", "e7"}},
      {"limit", Query<FeatureEngine>().orderBy(Engine::price.descending()).limit(2), {"e6", "e2"}},
      {"limit and offset",
       Query<FeatureEngine>().orderBy(Engine::price).limit(2).offset(2),
       {"e1", "e3"}},
      {"offset alone", Query<FeatureEngine>().offset(5), {"e6", "e7"}},
      {"offset past the end", Query<FeatureEngine>().offset(50), {}},
      {"limit 0", Query<FeatureEngine>().limit(0), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idsOf(readAll(db(), c.query)), c.expected);
    // count() must respect limit and offset as readAll() does: "offset alone" skips five of seven
    // rows and has to count 2, not 7.
    EXPECT_EQ(count(db(), c.query), c.expected.size());
    // findFirst() must keep the query's own window: limit 0 gives nothing, and the limit 2, offset
    // 2 case gives e1, not e4.
    const std::optional<FeatureEngine> first = findFirst(db(), c.query);
    // Both sides become lists of at most one id, so an empty result compares without reading
    // `expected[0]` of an empty list.
    EXPECT_EQ(first ? Ids{first->id()} : Ids{}, c.expected.empty() ? Ids{} : Ids{c.expected[0]});
  }
}

TEST_P(TypedQueries, IntegersCompareExactlyAlsoFromRealsInTheJson) {
  using Keys = File::Keys;
  EXPECT_EQ(idsOf(readAll(db(), Query<File>(Keys::fileSize == 12))),
            std::vector<std::string>{"f1"});
  // Comparing the stored integer with a bound value rounded to a double would miss f2, as
  // 9007199254740992 is a different integer.
  EXPECT_EQ(idsOf(readAll(db(), Query<File>(Keys::fileSize == 9'007'199'254'740'993))),
            std::vector<std::string>{"f2"});
  // f3 drops out as well as f4: an absent size satisfies no ordering comparison, unlike `!=`,
  // which keeps absent values.
  EXPECT_EQ(
      idsOf(readAll(db(), Query<File>(Keys::fileSize > 0).orderBy(Keys::fileSize.descending()))),
      (std::vector<std::string>{"f2", "f1"}));
  // f1 is a pdf too, but its size is present, so only f3 meets both conditions.
  EXPECT_EQ(idsOf(readAll(db(), Query<File>(Keys::extension == "pdf" && Keys::fileSize.isNull()))),
            std::vector<std::string>{"f3"});
}

TEST_P(TypedQueries, BooleansInATextColumnCompareAsBooleans) {
  // These rows go in through the typed writer in both modes. "xx" leaves isRTL unset, to tell an
  // absent value from false.
  writeAll(db(), std::vector{Language({.id = "ar", .isRTL = true}),
                             Language({.id = "en", .isRTL = false}), Language({.id = "xx"})});
  using Keys = Language::Keys;
  EXPECT_EQ(idsOf(readAll(db(), Query<Language>(Keys::isRTL == true))),
            std::vector<std::string>{"ar"});
  // Descending puts true before false and the absent value last, the same rule as for prices.
  EXPECT_EQ(idsOf(readAll(db(), Query<Language>().orderBy(Keys::isRTL.descending()))),
            (std::vector<std::string>{"ar", "en", "xx"}));
}

// The errors come while the condition is built, before a query exists, so these cases never use
// the database.
TEST_P(TypedQueries, RefusesValuesNamingTheRecordTypeAndKey) {
  using Keys = FeatureEngine::CodingKeys;
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* message;
  };
  // Most cases call compare() with the value list spelled out, which allows a wrong type or a
  // wrong number of values. In the list case "a" is acceptable and the 3 after it must still be
  // found. The largest 64-bit microsecond count falls some 292,000 years after 1970, far beyond
  // year 9999.
  const Case kCases[] = {
      {"text for a real",
       [] { (void)Condition<Keys>::compare(Keys::price, Comparison::equal, {"cheap"}); },
       R"(VornErpCore.FeatureEngine, key "price": it holds a real, which cannot compare with text)"},
      {"an integer in a list of texts",
       [] {
         (void)Condition<Keys>::compare(Keys::name, Comparison::in, {"a", 3});
       },
       R"(VornErpCore.FeatureEngine, key "name": it holds text, which cannot compare with an integer)"},
      {"a prefix of a boolean",
       [] { (void)Condition<Keys>::compare(Keys::isActive, Comparison::startsWith, {true}); },
       R"(VornErpCore.FeatureEngine, key "is_active": starts with needs text; the key holds a boolean)"},
      {"NULL in an ordering",
       [] { (void)Condition<Keys>::compare(Keys::price, Comparison::less, {std::nullopt}); },
       R"(VornErpCore.FeatureEngine, key "price": it holds a real, which cannot compare with NULL)"},
      {"two values for ==",
       [] {
         (void)Condition<Keys>::compare(Keys::name, Comparison::equal, {"a", "b"});
       },
       R"(VornErpCore.FeatureEngine, key "name": == takes 1 value(s), not 2)"},
      {"NaN", [] { (void)(FeatureEngine::Keys::price < std::nan("")); },
       R"(VornErpCore.FeatureEngine, key "price": NaN equals and orders with nothing)"},
      {"a date rows cannot hold",
       [] {
         (void)(FeatureEngine::Keys::createdAt ==
                Date::fromMicrosecondsSinceEpoch(std::numeric_limits<std::int64_t>::max()));
       },
       R"(VornErpCore.FeatureEngine, key "created_at": the date is outside the years 0000-9999 that rows store)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      // The whole text is compared, so rewording a message, a type name or a key breaks the case.
      // An exception of another type is not caught here and fails the test.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Every TypedQueries test runs once per mode against the same expectations. That is what shows the
// two modes answer alike, as no test compares them directly.
INSTANTIATE_TEST_SUITE_P(BothModes, TypedQueries,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
