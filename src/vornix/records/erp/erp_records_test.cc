// The fifteen ERP records as declared: their keys and coding-key order, column types, table names
// and flags, initialisers, the interfaces they take part in, and what single records add (the
// feature engine's key, price and text-or-JSON attributes, the thread's statuses and file field,
// the message's own tableName attribute, the widget without createdAt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "support/table_testing.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file_representing.h"
#include "vornix/records/erp/all_records.h"

namespace {

using VornErpCore::ActionParameter;
using VornErpCore::Feature;
using VornErpCore::FeatureAction;
using VornErpCore::FeatureEngine;
using VornErpCore::Message;
using VornErpCore::MessageParameter;
using VornErpCore::ModelProvider;
using VornErpCore::Parameter;
using VornErpCore::Project;
using VornErpCore::ProjectUser;
using VornErpCore::RecordTypesErp;
using VornErpCore::Thread;
using VornErpCore::Widget;
using VornErpCore::WidgetAction;
using VornErpCore::WidgetState;
using VornErpCore::WidgetStateTransition;
using vornix::ColumnType;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;
using Kind = vornix::DecodingErrorKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two steps can fail here: parsing the JSON text and decoding the record. The tests of bad input
// use well-formed JSON, so that only the second step is exercised.
template <class R>
R decode(std::string_view json) {
  return vornix::decodeJson<R>(jsonObject(json));
}

// --- table definitions --------------------------------------------------------------------------

struct TableCase {
  std::string_view type;
  // Held as a function pointer, so filling the case list builds no table. The pointer is also
  // compared with &R::table to show that a row belongs to its record type.
  const vornix::TableDefinition& (*table)();
  std::string (*tableName)();
  const char* name;
  // Points at the record type's static keys, which the case does not own.
  const vornix::RecordKeys* keys;  // its columns: every coding key but id
  bool localOnly;
  std::map<std::string, ColumnType> nonTextColumns;  // every other column is text
};

// Takes the type name, functions and keys from R, while the expected table name, local-only flag
// and non-text columns are spelled out by hand. The test therefore compares the record with
// independent values instead of with itself.
template <class R>
TableCase tableCase(const char* name, bool localOnly,
                    std::map<std::string, ColumnType> nonTextColumns) {
  return {R::kTypeName,
          &R::table,
          &R::tableName,
          name,
          &R::kRecordKeys,
          localOnly,
          std::move(nonTextColumns)};
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TableCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.type; }

constexpr ColumnType kInteger = ColumnType::integer;

// One row per record type; a type without a row fails HasARowInTheTableOfTables. Boolean
// attributes such as is_active are integer columns, price is the one real column, and only Project
// and ProjectUser are local-only. The feature engine's table name stays singular, unlike the
// others.
const std::vector<TableCase> kTables = {
    tableCase<ActionParameter>("vorn_erp_core_action_parameters", false,
                               {{"is_active", kInteger},
                                {"is_default", kInteger},
                                {"is_required", kInteger},
                                {"ai_queryable", kInteger}}),
    tableCase<Feature>("vorn_erp_core_features", false, {}),
    tableCase<FeatureAction>("vorn_erp_core_feature_actions", false,
                             {{"is_active", kInteger}, {"init_action", kInteger}}),
    tableCase<FeatureEngine>("vorn_erp_core_feature_engine", false,
                             {{"isAI", kInteger},
                              {"price", ColumnType::real},
                              {"is_active", kInteger},
                              {"supports_web_search", kInteger}}),
    tableCase<Message>("vorn_erp_core_messages", false,
                       {{"is_feedback_positive", kInteger}, {"is_virtual", kInteger}}),
    tableCase<MessageParameter>("vorn_erp_core_message_parameters", false, {}),
    tableCase<ModelProvider>("vorn_erp_core_model_providers", false, {}),
    tableCase<Parameter>("vorn_erp_core_parameters", false, {{"field_order", kInteger}}),
    tableCase<Project>("vorn_erp_core_projects", true, {{"is_top_level", kInteger}}),
    tableCase<ProjectUser>("vorn_erp_core_project_users", true, {}),
    tableCase<Thread>("vorn_erp_core_threads", false,
                      {{"is_open", kInteger},
                       {"is_virtual", kInteger},
                       {"is_favorite", kInteger},
                       {"message_count", kInteger},
                       {"unread_count", kInteger}}),
    tableCase<Widget>("vorn_erp_core_widgets", false, {}),
    tableCase<WidgetAction>("vorn_erp_core_widget_actions", false, {}),
    tableCase<WidgetState>("vorn_erp_core_widget_states", false, {}),
    tableCase<WidgetStateTransition>("vorn_erp_core_widget_state_transitions", false, {}),
};

// Adds no state: each case reaches the test body through GetParam().
class ErpTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ErpTable, NameColumnsAndFlags) {
  const TableCase& c = GetParam();
  const vornix::TableDefinition& table = c.table();
  EXPECT_EQ(table.name, c.name);
  EXPECT_EQ(c.tableName(), c.name);
  // An assertion that stops the test, because the loop below judges column types by name and would
  // mislead if the columns themselves were wrong.
  ASSERT_TRUE(vornix::testing::columnsAreCodingKeysButId(table, *c.keys));
  EXPECT_EQ(table.localOnly, c.localOnly);
  EXPECT_TRUE(table.indexes.empty());
  EXPECT_FALSE(table.insertOnly);
  EXPECT_FALSE(table.viewNameOverride.has_value());
  EXPECT_FALSE(table.trackMetadata);
  EXPECT_FALSE(table.trackPreviousValues.has_value());
  EXPECT_FALSE(table.ignoreEmptyUpdates);
  EXPECT_FALSE(table.direct);
  // The loop visits only columns that exist, so it cannot notice a listed name that matches none.
  // The count does: Message lists two integer columns, and if one were misspelt in the list, only
  // one would be found and 1 would not equal 2.
  std::size_t nonText = 0;
  for (const vornix::ColumnDefinition& column : table.columns) {
    EXPECT_NE(column.name, "id");
    const auto expected = c.nonTextColumns.find(column.name);
    if (expected == c.nonTextColumns.end()) {
      EXPECT_EQ(column.type, ColumnType::text) << column.name;
    } else {
      EXPECT_EQ(column.type, expected->second) << column.name;
      ++nonText;
    }
  }
  EXPECT_EQ(nonText, c.nonTextColumns.size()) << "a listed non-text column is missing";
  // Compares addresses, because a definition rebuilt on each call would still be equal by value.
  EXPECT_EQ(&c.table(), &table);  // built once
}

INSTANTIATE_TEST_SUITE_P(AllErpRecords, ErpTable, ::testing::ValuesIn(kTables),
                         [](const auto& testCase) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the namespace and its dot are cut off:
                           // "VornErpCore.Project" becomes "Project". For a name without a dot,
                           // find gives npos, npos + 1 wraps to 0, and the whole name is kept.
                           const std::string_view type = testCase.param.type;
                           return std::string(type.substr(type.find('.') + 1));
                         });

// --- every record through JSON and SQLite --------------------------------------------------------

// One JSON object per record type with a value under every coding key, in coding-key order.
template <class R>
constexpr std::string_view kFull = {};

// The round-trip test compares the encoded object with the sample itself, so a sample must be
// written just as the encoder writes it: keys in coding-key order, dates with six fractional
// digits and a Z. A date such as "2024-05-01T12:34:56Z" would decode but not compare equal.
template <>
constexpr std::string_view kFull<Feature> =
    R"({"id":"feature-1","key":"summarize","description":"Summarises a document",)"
    R"("display_name":"Summarise","icon_file_id":"file-1","inline_prompt":"Summarise this:",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z"})";
// executor_config, input_schema and output_schema hold texts that happen to contain JSON. They
// must come back as strings; a real object or array under executor_config or input_schema is a
// type mismatch. The false init_action shows that false is written out and not treated as absent.
template <>
constexpr std::string_view kFull<FeatureAction> =
    R"({"id":"action-1","is_active":true,"key":"shorten","display_name":"Shorten",)"
    R"("icon":"scissors",)"
    R"("description":"Makes it shorter","inline_prompt":"Shorten:","platform":"ios",)"
    R"("feature_id":"feature-1","created_at":"2024-05-01T12:34:56.000000Z",)"
    R"("updated_at":"2024-05-02T08:00:00.000000Z","action_display_name":"Shorten text",)"
    R"("execution_type":"llm","init_action":false,"executor_config":"{\"model\":\"m\"}",)"
    R"("input_schema":"{}","output_schema":"[]","ai_instructions":"Be brief"})";
template <>
constexpr std::string_view kFull<ActionParameter> =
    R"({"id":"ap-1","inline_prompt":"Tone?","is_active":true,"feature_action_id":"action-1",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("is_default":false,"parent_id":"ap-0","default_value":"friendly","is_required":true,)"
    R"("parameter_id":"param-1","ai_queryable":false})";
// field_order is a JSON number; the same digit as a text, "3", is refused in the bad-input cases.
template <>
constexpr std::string_view kFull<Parameter> =
    R"({"id":"param-1","key":"tone","display_name":"Tone","description":"How it sounds",)"
    R"("type":"select","value":"friendly","platform":"android",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("parent_id":"param-0","value_display_name":"Friendly","field_order":3,)"
    R"("field_rules":"required","placeholder":"Pick one","regex_validation":"^[a-z]+$",)"
    R"("icon_file_id":"file-2"})";
// output_capabilities must be a text here. The text-or-JSON rule would accept a real array but
// encode it as a string, so the result would no longer equal the sample. The price 12.5 is exact
// in binary, so comparing it after the round trip needs no tolerance.
template <>
constexpr std::string_view kFull<FeatureEngine> =
    R"({"id":"engine-1","isAI":true,"name":"gpt","display_name":"GPT","icon":"sparkles",)"
    R"("supplier_name":"Supplier","price":12.5,"is_active":true,"platform":"all",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("input_capabilities":"text","output_capabilities":"[\"image\"]","engine_key":"gpt-x",)"
    R"("available_in_plans":"pro","marketing_label":"New","description":"Fast",)"
    R"("provider_id":"provider-1","supports_web_search":false,"reasoning_options":"low"})";
template <>
constexpr std::string_view kFull<ModelProvider> =
    R"({"id":"provider-1","key":"acme","display_name":"Acme","icon_file_id":"file-3",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z"})";
// message_count is 2^53 + 1, the first positive integer a double cannot hold; a path through
// double would turn 9007199254740993 into 9007199254740992 and fail the comparison. The
// unread_count of 0 must stay a present value, distinct from an absent one.
template <>
constexpr std::string_view kFull<Thread> =
    R"({"id":"thread-1","name":"Plans","feature_id":"feature-1","project_id":"project-1",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("device_id":"device-1","organization_id":"org-1","user_id":"user-1","image_id":"file-4",)"
    R"("is_open":true,"is_virtual":false,"is_favorite":true,"agent_status":"working",)"
    R"("thread_status":"todo","first_message_preview":"Hi","last_message_preview":"Bye",)"
    R"("message_count":9007199254740993,"unread_count":0})";
// table_name is an ordinary attribute with an arbitrary value and has no bearing on the table the
// message is stored in. content_embedding looks like an array but is a text.
template <>
constexpr std::string_view kFull<Message> =
    R"({"id":"message-1","thread_id":"thread-1","feature_action_id":"action-1",)"
    R"("engine_id":"engine-1","engine_configuration_id":"config-1","is_feedback_positive":true,)"
    R"("user_id":"user-1","device_id":"device-1","organization_id":"org-1",)"
    R"("project_id":"project-1","widget_id":"widget-1","widget_key":"chart",)"
    R"("widget_state_id":"state-1","widget_state_key":"open","last_feature_action_id":"action-0",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("is_virtual":false,"msg_specific_id":"m-7","schema_name":"sales",)"
    R"("table_name":"orders","workflow_id":"flow-1","content_embedding":"[0.1,0.2]"})";
template <>
constexpr std::string_view kFull<MessageParameter> =
    R"({"id":"mp-1","message_id":"message-1","parameter_id":"param-1",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("parameter_value":"friendly"})";
template <>
constexpr std::string_view kFull<Project> =
    R"({"id":"project-1","name":"Launch","icon":"rocket","description":"The launch",)"
    R"("instructions":"Be bold","user_id":"user-1","organization_id":"org-1",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("parent_id":"project-0","is_top_level":false,"owner_name":"Ada"})";
template <>
constexpr std::string_view kFull<ProjectUser> =
    R"({"id":"pu-1","user_id":"user-1","project_id":"project-1",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("role":"editor"})";
// Four keys and no created_at, as Widget has no such coding key. Adding it here would give five
// entries against four keys and fail the size check.
template <>
constexpr std::string_view kFull<Widget> =
    R"({"id":"widget-1","display_name":"Chart","key":"chart",)"
    R"("updated_at":"2024-05-02T08:00:00.000000Z"})";
template <>
constexpr std::string_view kFull<WidgetState> =
    R"({"id":"state-1","widget_id":"widget-1","widget_key":"chart","state_key":"open",)"
    R"("display_name":"Open","created_at":"2024-05-01T12:34:56.000000Z",)"
    R"("updated_at":"2024-05-02T08:00:00.000000Z","ai_instructions":"Offer a summary"})";
template <>
constexpr std::string_view kFull<WidgetStateTransition> =
    R"({"id":"transition-1","current_state_id":"state-1","current_state_key":"open",)"
    R"("action_id":"wa-1","action_key":"close","next_state_id":"state-2",)"
    R"("next_state_key":"closed","created_at":"2024-05-01T12:34:56.000000Z",)"
    R"("updated_at":"2024-05-02T08:00:00.000000Z"})";
template <>
constexpr std::string_view kFull<WidgetAction> =
    R"({"id":"wa-1","widget_id":"widget-1","feature_action_id":"action-1","action_type":"tap",)"
    R"("created_at":"2024-05-01T12:34:56.000000Z","updated_at":"2024-05-02T08:00:00.000000Z",)"
    R"("state_id":"state-1"})";

// Boost.JSON objects iterate in insertion order but compare without regard to it, so order has to
// be checked through this separate list.
std::vector<std::string> keysOf(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& entry : object) {
    keys.emplace_back(entry.key());
  }
  return keys;
}

// Declared without a definition, so using it with anything but a tuple fails to compile.
template <class Tuple>
struct AsTypes;
// Unpacks the tuple into GoogleTest's type list, which lets RecordTypesErp remain the single list
// of records that the typed tests and the interface checks run over.
template <class... R>
struct AsTypes<std::tuple<R...>> {
  using type = ::testing::Types<R...>;
};

// Runs each typed test once per type in RecordTypesErp. A type added there also needs a kFull
// sample and a row in kTables, or these tests fail for it.
template <class R>
class ErpRecord : public ::testing::Test {};
TYPED_TEST_SUITE(ErpRecord, AsTypes<RecordTypesErp>::type);

TYPED_TEST(ErpRecord, JsonRoundTripKeepsEveryKeyInCodingKeyOrder) {
  using R = TypeParam;
  const boost::json::object full = jsonObject(kFull<R>);
  // Without this check a key left out of the sample would go unnoticed, since an absent optional
  // attribute also survives the round trip.
  ASSERT_EQ(full.size(), vornix::caseCount<typename R::CodingKeys>())
      << "the sample must hold every coding key";
  const boost::json::object encoded = vornix::encodeJson(vornix::decodeJson<R>(full));
  // Checked apart from the equality below, which holds for any key order.
  EXPECT_EQ(keysOf(encoded), keysOf(full));
  EXPECT_EQ(encoded, full) << jsonText(encoded);
}

TYPED_TEST(ErpRecord, SqliteRowsRoundTripThroughItsOwnTable) {
  using R = TypeParam;
  vornix::testing::RecordTable<R> table;
  // The full record puts a value in every column and the second leaves everything but the id
  // absent, so both stored values and nulls are read back. The comparison also expects the rows in
  // insertion order.
  const std::vector<R> records = {decode<R>(kFull<R>), decode<R>(R"({"id":"only-id"})")};
  table.insert(records);
  EXPECT_EQ(table.readAll(), records);
}

// One encoder writes every row through its own text buffers: a text longer than the one before
// (the buffer grows), a shorter one, an absent one and a date, each row keeping its own values.
TEST(MessageRows, OneEncoderKeepsEachRowsOwnTexts) {
  // Across the four rows the thread id is 1, 300 and 5 characters long and then absent, while the
  // workflow id is 2, 2, absent and then 301. A buffer that kept an old tail, moved while still in
  // use or was not cleared for an absent value would show up as a wrong text in some row.
  const std::string longText(300, 'x');
  const std::vector<Message> messages = {
      Message({.id = "m1", .threadId = "t", .workflowId = "w1"}),
      Message({.id = "m2", .threadId = longText, .workflowId = "w2"}),
      Message({.id = "m3",
               .threadId = "short",
               .createdAt = vornix::Date::parse("2024-05-01T10:00:00Z")}),
      Message({.id = "m4", .workflowId = longText + "y"}),
  };
  vornix::testing::RecordTable<Message> table;
  // All four go in through one call; inserting them singly could give each row fresh buffers and
  // test nothing about reuse.
  table.insert(messages);
  EXPECT_EQ(table.readAll(), messages);
}

TYPED_TEST(ErpRecord, EveryAttributeTakesPartInEqualityAndHashing) {
  using R = TypeParam;
  const boost::json::object full = jsonObject(kFull<R>);
  // Two separate decodings of the same object, so there is a pair that must be equal without being
  // the same instance.
  std::vector<R> values = {vornix::decodeJson<R>(full), vornix::decodeJson<R>(full)};
  for (const auto& entry : full) {
    // The id is left in because decoding without it throws, as the MissingId case shows.
    if (entry.key() != "id") {
      // Each variant starts from a fresh copy, so it differs from the full record in exactly one
      // attribute. Erasing from the object being iterated would also upset the loop.
      boost::json::object without = full;
      without.erase(entry.key());
      values.push_back(vornix::decodeJson<R>(without));
    }
  }
  boost::json::object precomposed = full;
  // One code point for the accented letter here, a plain e and a combining accent below. In UTF-8
  // the words take 5 and 6 bytes, yet they are canonically equivalent, so a hash over the raw
  // bytes would break the match with equality.
  precomposed["id"] = "caf\u00e9";
  boost::json::object decomposed = full;
  decomposed["id"] = "cafe\u0301";
  values.push_back(vornix::decodeJson<R>(precomposed));
  values.push_back(vornix::decodeJson<R>(decomposed));
  // Stated on its own, because hashing and equality would also agree if both took the two
  // spellings for different texts.
  EXPECT_EQ(values[values.size() - 2], values.back());
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(values));
}

TYPED_TEST(ErpRecord, HasARowInTheTableOfTables) {
  using R = TypeParam;
  // Looks the type up by its qualified name. Without this test a new record type could be missing
  // from kTables and the table checks would simply not run for it.
  const auto row = std::find_if(kTables.begin(), kTables.end(),
                                [](const TableCase& c) { return c.type == R::kTypeName; });
  // Must stop the test on failure, as the next line dereferences the iterator.
  ASSERT_NE(row, kTables.end()) << R::kTypeName;
  EXPECT_EQ(row->table, &R::table);
}

// --- initialisers and interfaces -----------------------------------------------------------------

// A public initialiser from named fields, which cannot be built without an id.
template <class R>
constexpr bool memberwiseInitialiser() {
  // The requires expression turns a missing or inaccessible Fields into false, and the constexpr
  // branch keeps the traits from naming a type that does not exist. A Required member has no
  // default constructor and so takes away that of Fields, which is what the second trait detects.
  if constexpr (requires { typename R::Fields; }) {
    return std::is_constructible_v<R, typename R::Fields> &&
           !std::is_default_constructible_v<typename R::Fields>;
  } else {
    return false;
  }
}
template <class R>
constexpr bool kHasMemberwiseInitialiser = memberwiseInitialiser<R>();

// A fold over ||, so an empty list gives false.
template <class R, class... Of>
constexpr bool kOneOf = (std::is_same_v<R, Of> || ...);

// Checked one record type at a time, so a failure names the type it fails for.
template <class R>
constexpr bool interfacesAsDeclared() {
  // These must hold for each record type without exception; the assertions further down compare
  // against lists of types.
  static_assert(vornix::DatabaseModuleStorable<R> && vornix::TableRepresenting<R> &&
                vornix::UpdatedAtProtocol<R>);
  // Comparing with == checks both directions: the listed types must conform and all others must
  // not. Message also decodes a created_at but is not listed, since the concept needs the adoption
  // trait as well as the accessor.
  static_assert(vornix::CreatedAtProtocol<R> == kOneOf<R, FeatureEngine, ModelProvider, Thread>);
  // Feature and Parameter have an icon file id as well, yet must not count as file representing.
  static_assert(vornix::FileRepresenting<R> == kOneOf<R, ModelProvider, Thread>);
  static_assert(!vornix::OptionalEncodingReflectable<R>);
  // The eight types listed offer no initialiser from named fields, so the tests create them by
  // decoding. The other seven of the fifteen must offer one that insists on an id.
  static_assert(kHasMemberwiseInitialiser<R> ==
                !kOneOf<R, ActionParameter, FeatureAction, MessageParameter, Parameter, Widget,
                        WidgetAction, WidgetState, WidgetStateTransition>);
  return true;
}

// The pointer parameter serves only to deduce the types in the tuple; no record is constructed and
// the pointer is never read.
template <class... R>
constexpr bool allInterfacesAsDeclared(std::tuple<R...>*) {
  return (interfacesAsDeclared<R>() && ...);
}

TEST(ErpInterfaces, TakenPartInAsDeclared) {
  // The check happens during compilation, so a violation stops the build. The running test merely
  // gives it a place in the report.
  static_assert(allInterfacesAsDeclared(static_cast<RecordTypesErp*>(nullptr)));
  SUCCEED();
}

// --- decoding failures ---------------------------------------------------------------------------

struct BadInput {
  const char* name;
  // An instance of decodeOnly, whose signature does not mention the record type. That lets one
  // list hold cases for different records.
  void (*decode)(std::string_view json);
  // The type name the error must report, given separately because the function pointer does not
  // reveal its record type.
  std::string_view type;
  const char* json;
  const char* key;
  Kind kind;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name << ": " << c.json; }

// Discards the record: the cases care only about the exception, and a void result gives every
// instance the same signature.
template <class R>
void decodeOnly(std::string_view json) {
  (void)decode<R>(json);
}

// Adds no state; the record type varies through the function pointer in each case, so a plain
// parameterised suite is enough.
class ErpBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ErpBadInput, FailsWithTheContainersErrorForTheKey) {
  const BadInput& input = GetParam();
  try {
    input.decode(input.json);
    // Reached only when decoding succeeds. Just DecodingError is caught below, so an exception of
    // another type leaves the body and GoogleTest reports it as a failure.
    FAIL() << "decoded " << input.json;
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), input.kind);
    EXPECT_EQ(error.recordType(), input.type);
    EXPECT_EQ(error.key(), input.key);
    // The message has to name the key too, for whoever sees only the text of the error.
    EXPECT_THAT(error.what(), HasSubstr(input.key));
  }
}

// No value is converted to fit: "3" is not an integer, nor is 1.5, and "true" is not a flag.
// available_in_plans refuses an array although input_capabilities of the same record accepts one,
// because only some attributes follow the text-or-JSON rule. A missing id is keyNotFound while a
// null id is valueNotFound. "soon" has the right JSON type but is no date, so it is dataCorrupted
// and not typeMismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErpBadInput,
    ::testing::Values(
        BadInput{"TextAsFlag", &decodeOnly<ActionParameter>, ActionParameter::kTypeName,
                 R"({"id":"a","is_active":"true"})", "is_active", Kind::typeMismatch},
        BadInput{"ObjectAsExecutorConfig", &decodeOnly<FeatureAction>, FeatureAction::kTypeName,
                 R"({"id":"a","executor_config":{"model":"m"}})", "executor_config",
                 Kind::typeMismatch},
        BadInput{"ArrayAsInputSchema", &decodeOnly<FeatureAction>, FeatureAction::kTypeName,
                 R"({"id":"a","input_schema":[]})", "input_schema", Kind::typeMismatch},
        BadInput{"ArrayAsPlans", &decodeOnly<FeatureEngine>, FeatureEngine::kTypeName,
                 R"({"id":"e","available_in_plans":["pro"]})", "available_in_plans",
                 Kind::typeMismatch},
        BadInput{"ObjectAsEngineKey", &decodeOnly<FeatureEngine>, FeatureEngine::kTypeName,
                 R"({"id":"e","engine_key":{"k":1}})", "engine_key", Kind::typeMismatch},
        BadInput{"TextAsPrice", &decodeOnly<FeatureEngine>, FeatureEngine::kTypeName,
                 R"({"id":"e","price":"free"})", "price", Kind::typeMismatch},
        BadInput{"TextAsIsAI", &decodeOnly<FeatureEngine>, FeatureEngine::kTypeName,
                 R"({"id":"e","isAI":"yes"})", "isAI", Kind::typeMismatch},
        BadInput{"TextAsFieldOrder", &decodeOnly<Parameter>, Parameter::kTypeName,
                 R"({"id":"p","field_order":"3"})", "field_order", Kind::typeMismatch},
        BadInput{"FractionAsCount", &decodeOnly<Thread>, Thread::kTypeName,
                 R"({"id":"t","message_count":1.5})", "message_count", Kind::typeMismatch},
        BadInput{"NumberAsTableName", &decodeOnly<Message>, Message::kTypeName,
                 R"({"id":"m","table_name":5})", "table_name", Kind::typeMismatch},
        BadInput{"MissingId", &decodeOnly<Project>, Project::kTypeName, R"({"name":"x"})", "id",
                 Kind::keyNotFound},
        BadInput{"NullId", &decodeOnly<Widget>, Widget::kTypeName, R"({"id":null})", "id",
                 Kind::valueNotFound},
        BadInput{"MalformedDate", &decodeOnly<WidgetStateTransition>,
                 WidgetStateTransition::kTypeName, R"({"id":"w","created_at":"soon"})",
                 "created_at", Kind::dataCorrupted}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- feature catalogue ---------------------------------------------------------------------------

TEST(ActionParameterCodingKeys, OrderTypesAndExactLookup) {
  using Keys = ActionParameter::CodingKeys;
  // The order is part of the contract: encoding and table columns both follow it, so moving an
  // enumerator changes the output.
  EXPECT_THAT(vornix::allCases<Keys>(),
              ElementsAre(Keys::id, Keys::inlinePrompt, Keys::isActive, Keys::featureActionId,
                          Keys::createdAt, Keys::updatedAt, Keys::isDefault, Keys::parentId,
                          Keys::defaultValue, Keys::isRequired, Keys::parameterId,
                          Keys::aiQueryable));
  // The id is the first key but no column, so columns sit one place before their keys:
  // inline_prompt is key 1 and column 0, is_active is key 2 and column 1.
  EXPECT_EQ(ActionParameter::table().columns.front(),
            (vornix::ColumnDefinition{"inline_prompt", ColumnType::text}));
  EXPECT_EQ(ActionParameter::table().columns[1],
            (vornix::ColumnDefinition{"is_active", ColumnType::integer}));
  EXPECT_EQ(vornix::fromRawValue<Keys>("is_active"), Keys::isActive);
  // The enumerator's own spelling, another letter case, a leading space and the empty text must
  // all miss, since lookup neither folds case nor trims.
  for (const char* text : {"isActive", "IS_ACTIVE", " is_active", ""}) {
    EXPECT_FALSE(vornix::fromRawValue<Keys>(text).has_value()) << '"' << text << '"';
  }
}

struct TextOrJsonCase {
  const char* key;
  // Pasted into the object as it stands, so a text needs its own quotes: "text" with quotes is a
  // JSON string, true without them is a boolean.
  const char* value;  // JSON
  // A pointer to the accessor, which lets one test body read whichever attribute the case is
  // about.
  const std::optional<std::string>& (FeatureEngine::*attribute)() const;
  // Absent means two things to the test: the accessor gives no value, and the encoded object lacks
  // the key.
  std::optional<std::string> expected;
};

void PrintTo(const TextOrJsonCase& c, std::ostream* os) { *os << c.key << ": " << c.value; }

class FeatureEngineTextOrJson : public ::testing::TestWithParam<TextOrJsonCase> {};

TEST_P(FeatureEngineTextOrJson, TakesAnyValueAndKeepsItAsText) {
  const TextOrJsonCase& c = GetParam();
  // For the key output_capabilities and the value null this gives
  // {"id":"e","output_capabilities":null}.
  const std::string json = std::string(R"({"id":"e",")") + c.key + R"(":)" + c.value + "}";
  const FeatureEngine engine = decode<FeatureEngine>(json);
  EXPECT_EQ((engine.*c.attribute)(), c.expected) << json;
  const boost::json::object encoded = vornix::encodeJson(engine);
  if (c.expected) {
    // Stops here if the key is missing, because at() on the next line would throw.
    ASSERT_TRUE(encoded.contains(c.key));
    EXPECT_EQ(encoded.at(c.key), boost::json::value(*c.expected));  // a string, not a structure
  } else {
    // An absent attribute is left out when encoding, not written as null, so a null read in does
    // not come back out.
    EXPECT_FALSE(encoded.contains(c.key));
  }
}

// The array loses the space after its comma but keeps its element order. The object has its keys
// sorted, so icon moves ahead of name. A JSON string gives its content without quotes, null gives
// no value, and the boolean true becomes the four letters "true".
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureEngineTextOrJson,
    ::testing::Values(
        TextOrJsonCase{"input_capabilities", R"(["text", "image"])",
                       &FeatureEngine::inputCapabilities, R"(["text","image"])"},
        TextOrJsonCase{"output_capabilities", R"(["text", "image"])",
                       &FeatureEngine::outputCapabilities, R"(["text","image"])"},
        TextOrJsonCase{"reasoning_options", R"({"name":"text","icon":"image"})",
                       &FeatureEngine::reasoningOptions, R"({"icon":"image","name":"text"})"},
        TextOrJsonCase{"output_capabilities", R"("text")",
                       &FeatureEngine::outputCapabilities, "text"},
        TextOrJsonCase{"output_capabilities", "null", &FeatureEngine::outputCapabilities,
                       std::nullopt},
        TextOrJsonCase{"input_capabilities", "true", &FeatureEngine::inputCapabilities,
                       "true"}));

TEST(FeatureEngine, IsAIIsReadAndWrittenUnderItsOwnName) {
  using Keys = FeatureEngine::CodingKeys;
  EXPECT_EQ(decode<FeatureEngine>(R"({"id":"e","isAI":true})").isAI(), true);
  // An unknown key is ignored without an error, so a misspelt name shows up only as an absent
  // value.
  EXPECT_FALSE(decode<FeatureEngine>(R"({"id":"e","is_ai":true})").isAI().has_value());
  // A false flag is still written, whereas the attributes that were never set leave no trace in
  // the output.
  EXPECT_EQ(jsonText(vornix::encodeJson(decode<FeatureEngine>(R"({"id":"e","isAI":false})"))),
            R"({"id":"e","isAI":false})");
  EXPECT_EQ(vornix::fromRawValue<Keys>("isAI"), Keys::isAI);
  EXPECT_FALSE(vornix::fromRawValue<Keys>("is_ai").has_value());
  EXPECT_EQ(vornix::type(Keys::price), ColumnType::real);
}

TEST(FeatureEngine, ZeroPricesOfEitherSignAreEqualAndHashAlike) {
  const FeatureEngine positive = decode<FeatureEngine>(R"({"id":"e","price":0.0})");
  const FeatureEngine negative = decode<FeatureEngine>(R"({"id":"e","price":-0.0})");
  // Makes sure that parsing kept the minus sign. If it were lost, both records would hold the same
  // bits and the checks below would prove nothing.
  ASSERT_TRUE(std::signbit(*negative.price()));
  EXPECT_EQ(positive, negative);
  // The two zeros differ in their sign bit, so hashing the raw bits would give equal records
  // different hashes. The records with 0.5 and with no price add values that are unequal to both.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<FeatureEngine>{
      positive, negative, decode<FeatureEngine>(R"({"id":"e","price":0.5})"),
      decode<FeatureEngine>(R"({"id":"e"})")}));
}

TEST(FeatureEngine, TableNameIsTheSchemaAndASuffix) {
  EXPECT_EQ(FeatureEngine::tableName(), FeatureEngine::schema() + "_feature_engine");
  // The general rule appends an s and would give "vorn_erp_core_feature_engines"; this type
  // declares its own name, which ends in "feature_engine".
  EXPECT_NE(FeatureEngine::tableName(),
            FeatureEngine::schema() + "_" + FeatureEngine::schemaLessTableName());
}

// --- file-id fields -----------------------------------------------------------------------------

TEST(ErpFileFields, ModelProviderAndThreadNameOneFieldEach) {
  // The set holds coding keys, and fileKeyStrings() gives the column names for the same fields.
  EXPECT_EQ(ModelProvider::fileKeys(),
            std::unordered_set<ModelProvider::CodingKeys>{ModelProvider::CodingKeys::iconFileId});
  EXPECT_EQ(ModelProvider::fileKeyStrings(), std::unordered_set<std::string>{"icon_file_id"});
  EXPECT_EQ(Thread::fileKeys(),
            std::unordered_set<Thread::CodingKeys>{Thread::CodingKeys::imageId});
  EXPECT_EQ(Thread::fileKeyStrings(), std::unordered_set<std::string>{"image_id"});

  const Thread thread = decode<Thread>(kFull<Thread>);
  EXPECT_EQ(thread.stringValue(Thread::CodingKeys::imageId), "file-4");
  // The sample does hold a message count, so the missing result comes from the attribute not being
  // a text and not from an absent value.
  EXPECT_FALSE(thread.stringValue(Thread::CodingKeys::messageCount).has_value());  // a number
  // Here the field is a text field but has no value, the other way to get no result.
  EXPECT_FALSE(
      decode<ModelProvider>(R"({"id":"p"})").stringValue(ModelProvider::CodingKeys::iconFileId));
  // Feature and Parameter hold an iconFileId too, but it is no file-id field.
  static_assert(!vornix::FileRepresenting<Feature>);
  static_assert(!vornix::FileRepresenting<Parameter>);
}

// --- conversations -------------------------------------------------------------------------------

TEST(ThreadStatuses, AnyTextIsKeptAndOnlyExactRawTextsNameACase) {
  using AgentStatus = Thread::AgentStatus;
  using ThreadStatus = Thread::ThreadStatus;
  // Neither text is a known status: "sleeping" matches no case, and "DONE" differs from "done" in
  // letter case. Decoding still succeeds because the attributes are kept as plain text, and
  // turning them into a case is a separate step for the caller.
  const Thread thread =
      decode<Thread>(R"({"id":"t","agent_status":"sleeping","thread_status":"DONE"})");
  EXPECT_EQ(thread.agentStatus(), "sleeping");
  EXPECT_EQ(thread.threadStatus(), "DONE");
  EXPECT_FALSE(vornix::fromRawValue<AgentStatus>(*thread.agentStatus()).has_value());
  EXPECT_FALSE(vornix::fromRawValue<ThreadStatus>(*thread.threadStatus()).has_value());

  EXPECT_EQ(vornix::fromRawValue<AgentStatus>("working"), AgentStatus::working);
  // Each differs from a raw text only by case or a space, or is empty; none is folded or trimmed
  // into a match.
  for (const char* text : {"Working", "working ", " working", ""}) {
    EXPECT_FALSE(vornix::fromRawValue<AgentStatus>(text).has_value()) << '"' << text << '"';
  }
  EXPECT_THAT(vornix::allCases<AgentStatus>(),
              ElementsAre(AgentStatus::working, AgentStatus::unread, AgentStatus::awaiting,
                          AgentStatus::read));
  EXPECT_THAT(vornix::allCases<ThreadStatus>(),
              ElementsAre(ThreadStatus::todo, ThreadStatus::progress, ThreadStatus::done));
  // Goes from case to text and back for each case, which fails if two cases share a raw text or
  // the lookup misses one.
  for (const AgentStatus status : vornix::allCases<AgentStatus>()) {
    EXPECT_EQ(vornix::fromRawValue<AgentStatus>(vornix::rawValue(status)), status);
  }
  for (const ThreadStatus status : vornix::allCases<ThreadStatus>()) {
    EXPECT_EQ(vornix::fromRawValue<ThreadStatus>(vornix::rawValue(status)), status);
  }
  EXPECT_EQ(vornix::rawValue(AgentStatus::awaiting), "awaiting");
  EXPECT_EQ(vornix::rawValue(ThreadStatus::progress), "progress");
}

TEST(MessageTableName, AttributeAndTypeMemberLiveSideBySide) {
  // The value names a different, existing table, so mixing up the attribute with the type's own
  // table name would show in the checks below.
  const Message message = decode<Message>(R"({"id":"m","table_name":"vorn_erp_core_threads"})");
  EXPECT_EQ(message.tableNameAttribute(), "vorn_erp_core_threads");
  EXPECT_EQ(Message::tableName(), "vorn_erp_core_messages");
  EXPECT_EQ(Message::table().name, "vorn_erp_core_messages");
  EXPECT_EQ(jsonText(vornix::encodeJson(message)),
            R"({"id":"m","table_name":"vorn_erp_core_threads"})");
  // The coding key keeps the plain name tableName, while the accessor is tableNameAttribute()
  // because the static tableName() already exists on the type.
  EXPECT_EQ(vornix::rawValue(Message::CodingKeys::tableName), "table_name");
}

// --- widgets -------------------------------------------------------------------------------------

TEST(Widget, CreatedAtInAContainerIsIgnored) {
  const Widget widget =
      decode<Widget>(R"({"id":"w","key":"chart","created_at":"2024-05-01T12:34:56Z"})");
  // Equality with a record decoded without the key shows that the value is dropped altogether, not
  // kept somewhere that comparison would see.
  EXPECT_EQ(widget, decode<Widget>(R"({"id":"w","key":"chart"})"));
  EXPECT_EQ(jsonText(vornix::encodeJson(widget)), R"({"id":"w","key":"chart"})");
  EXPECT_FALSE(vornix::fromRawValue<Widget::CodingKeys>("created_at").has_value());
}

TEST(WidgetRecords, IdsAndKeysAreNotCheckedAgainstEachOther) {
  // Varies only the state key while both ids stay fixed. The key is pasted in unescaped, so it
  // must not contain quotes or backslashes.
  const auto transition = [](const char* key) {
    return decode<WidgetStateTransition>(std::string(R"({"id":"t","current_state_id":"s1",)") +
                                         R"("current_state_key":")" + key + R"("})");
  };
  // Nothing looks up state s1 to see whether the key belongs to it, so a caller cannot rely on the
  // two agreeing.
  EXPECT_EQ(transition("the-key-of-another-state").currentStateKey(), "the-key-of-another-state");
  // All three share one id. The first two are equal, and the third differs by its state key alone,
  // so comparing ids is not enough to tell whether records are equal.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(std::vector<WidgetStateTransition>{
      transition("open"), transition("open"), transition("closed")}));

  // Same id, different display name: one identity, two unequal values.
  const WidgetState open = decode<WidgetState>(R"({"id":"s","display_name":"Open"})");
  const WidgetState opened = decode<WidgetState>(R"({"id":"s","display_name":"Opened"})");
  // Code that looks for the same row must compare ids; operator== answers whether the content is
  // the same as well.
  EXPECT_EQ(open.id(), opened.id());
  EXPECT_NE(open, opened);
}

}  // namespace
