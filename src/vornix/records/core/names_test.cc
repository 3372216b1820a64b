// Name rules: snake_case, qualified type names and module names.
#include "vornix/records/core/names.h"

#include <gtest/gtest.h>

#include "vornix/records/core/storage_contracts.h"

namespace {

// An expected std::nullopt means that the text must be rejected as a whole.
struct SnakeCase {
  const char* text;
  std::optional<std::string> expected;
};

TEST(CamelCaseToSnakeCase, WordBoundaries) {
  // The cases cover a capital after a lower-case letter, a capital after a digit ("v2Name"), runs
  // of capitals, an underscore kept as it is, and rejected input: empty text, a space, a non-ASCII
  // letter and a dot.
  const SnakeCase cases[] = {
      {"featureActionId", "feature_action_id"}, {"deviceID", "device_id"},
      {"appleIDFA", "apple_idfa"},              {"nameUS", "name_us"},
      {"isRTL", "is_rtl"},                      {"bcp47", "bcp47"},
      {"WidgetStateTransition", "widget_state_transition"},
      {"VornErpCore", "vorn_erp_core"},         {"v2Name", "v2_name"},
      {"already_snake", "already_snake"},       {"ID", "id"},
      {"", std::nullopt},                       {"with space", std::nullopt},
      {"caf\u00e9", std::nullopt},              {"a.b", std::nullopt},
  };
  for (const SnakeCase& c : cases) {
    EXPECT_EQ(vornix::camelCaseToSnakeCase(c.text), c.expected) << c.text;
  }
}

TEST(ModuleName, SecondToLastPartInSnakeCase) {
  EXPECT_EQ(vornix::moduleNameFromQualifiedName("VornixCloudCoreAPI.VornErpCore.Project"),
            "vorn_erp_core");
  EXPECT_EQ(vornix::moduleNameFromQualifiedName("VornUserCore.File"), "vorn_user_core");
  // Empty parts do not count, so the stray dots leave just VornUserCore and File.
  EXPECT_EQ(vornix::moduleNameFromQualifiedName("..VornUserCore..File."), "vorn_user_core");
  EXPECT_FALSE(vornix::moduleNameFromQualifiedName("File").has_value());
  EXPECT_FALSE(vornix::moduleNameFromQualifiedName("").has_value());
  EXPECT_FALSE(vornix::moduleNameFromQualifiedName("...").has_value());
}

}  // namespace

namespace SampleModule::FeatureModels {
// Declared outside the unnamed namespace, which would otherwise appear as a part of the compiler's
// spelling and change the expected name.
struct Widget {};
}  // namespace SampleModule::FeatureModels

// At global scope, so its qualified name has a single part and gives no module name.
struct TopLevel {};

namespace {

TEST(QualifiedTypeName, CompilerNamesUseDots) {
  EXPECT_EQ(vornix::qualifiedTypeName<SampleModule::FeatureModels::Widget>(),
            "SampleModule.FeatureModels.Widget");
  EXPECT_EQ(vornix::qualifiedTypeName<TopLevel>(), "TopLevel");
  EXPECT_EQ(vornix::moduleNameFromQualifiedName(
                vornix::qualifiedTypeName<SampleModule::FeatureModels::Widget>()),
            "feature_models");
  EXPECT_FALSE(vornix::moduleNameFromQualifiedName(vornix::qualifiedTypeName<TopLevel>()));
}

// kTypeName takes precedence over the compiler's spelling, so the module comes from
// "HostApp.BillingModels.Invoice" and not from where this struct is declared.
struct Named : vornix::ModuleNameFromTypeName<Named> {
  static constexpr std::string_view kTypeName = "HostApp.BillingModels.Invoice";
};

TEST(ModuleNameFromTypeName, UsesTheTypesOwnConstant) {
  EXPECT_EQ(Named().moduleName(), "billing_models");
}

TEST(SchemaNames, FromTheQualifiedName) {
  EXPECT_EQ(vornix::internal::schemaOfQualifiedName("VornErpCore.WidgetStateTransition"),
            "vorn_erp_core");
  EXPECT_EQ(vornix::internal::schemaLessTableNameOfQualifiedName("VornErpCore.WidgetStateTransition"),
            "widget_state_transitions");
  // A name that already ends in s gains no second one, whereas DeviceSession below becomes
  // device_sessions.
  EXPECT_EQ(vornix::internal::schemaLessTableNameOfQualifiedName("VornUserCore.Permissions"),
            "permissions");
  EXPECT_EQ(vornix::internal::schemaLessTableNameOfQualifiedName("VornUserCore.DeviceSession"),
            "device_sessions");
}

}  // namespace
