// Device and DeviceSession: field order (initialiser, equality, hashing) against coding-key order
// (decoding, encoding, columns), the classification of device types and the device's file-id
// field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "support/dates.h"
#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "vornix/containers/json_container.h"
#include "vornix/files/file_representing.h"
#include "vornix/records/core/record_support.h"
#include "vornix/records/user/device.h"
#include "vornix/records/user/device_session.h"
#include "vornix/platform/device_type.h"

namespace {

using VornUserCore::Device;
using VornUserCore::DeviceSession;
using VornModels::DeviceType;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;

using vornix::testing::date;

// Every argument distinct, so a swapped parameter shows in the accessor that receives it.
Device fullDevice() {
  // Designated initialisers must follow the declaration order of the fields, so reordering those
  // fields stops this from compiling. The order differs from that of the coding keys: deviceType
  // comes fifth here but second in the JSON.
  return Device({.id = "d-1",
                 .deviceModelMappingId = "mapping",
                 .deviceCountry = "country",
                 .deviceLanguage = "language",
                 .deviceType = "type",
                 .deviceName = "name",
                 .osType = "os-type",
                 .osVersion = "os-version",
                 .deviceModel = "model",
                 .appleIDFA = "idfa",
                 .appleStoreCountry = "store-country",
                 .browserName = "browser",
                 .browserVersion = "browser-version",
                 .updatedAt = date("2024-01-01T00:00:00Z")});
}

// Leaves the remaining attributes absent, which makes the result useful for sparse encodings and
// rows. The id can be changed so that two such devices can stand in one table.
Device deviceOfType(std::optional<std::string> deviceType, std::string id = "d-1") {
  return Device({.id = std::move(id), .deviceType = std::move(deviceType)});
}

// Starts from a fresh hasher, so the result depends on nothing but what the device feeds in and
// can be compared with a sequence built by hand.
std::uint64_t hashOf(const Device& device) {
  vornix::Hasher hasher;
  device.hashInto(hasher);
  return hasher.finalize();
}

// Reads back each of the fourteen values given in fullDevice. Because the texts differ, a value
// stored in the wrong attribute fails here under that accessor's name.
TEST(DeviceFieldOrder, InitialiserTakesFieldOrder) {
  const Device device = fullDevice();
  EXPECT_EQ(device.id(), "d-1");
  EXPECT_EQ(device.deviceModelMappingId(), "mapping");
  EXPECT_EQ(device.deviceCountry(), "country");
  EXPECT_EQ(device.deviceLanguage(), "language");
  EXPECT_EQ(device.deviceType(), "type");
  EXPECT_EQ(device.deviceName(), "name");
  EXPECT_EQ(device.osType(), "os-type");
  EXPECT_EQ(device.osVersion(), "os-version");
  EXPECT_EQ(device.deviceModel(), "model");
  EXPECT_EQ(device.appleIDFA(), "idfa");
  EXPECT_EQ(device.appleStoreCountry(), "store-country");
  EXPECT_EQ(device.browserName(), "browser");
  EXPECT_EQ(device.browserVersion(), "browser-version");
  EXPECT_EQ(device.updatedAt(), date("2024-01-01T00:00:00Z"));
}

// After id the encoder writes device_type, os_version and device_name, which are the fifth, eighth
// and sixth initialiser fields. The text is compared whole, so moving a coding key changes the
// result. The date gains six fractional digits, and the sparse device shows that absent attributes
// leave no key.
TEST(DeviceFieldOrder, EncodingFollowsKeyOrder) {
  EXPECT_EQ(jsonText(vornix::encodeJson(fullDevice())),
            R"({"id":"d-1","device_type":"type","os_version":"os-version","device_name":"name",)"
            R"("device_model_mapping_id":"mapping","device_country":"country",)"
            R"("device_language":"language","os_type":"os-type","device_model":"model",)"
            R"("apple_idfa":"idfa","apple_store_country":"store-country","browser_name":"browser",)"
            R"("browser_version":"browser-version","updated_at":"2024-01-01T00:00:00.000000Z"})");
  // Only id and the fifth argument, deviceType.
  EXPECT_EQ(jsonText(vornix::encodeJson(deviceOfType("ipad"))),
            R"({"id":"d-1","device_type":"ipad"})");
}

// The input puts os_version before id, an order that neither the fields nor the keys follow, so
// values must be found by name and not by position. A key that is missing leaves its attribute
// empty.
TEST(DeviceFieldOrder, DecodingFindsKeysWhateverTheirOrder) {
  const Device device = vornix::decodeJson<Device>(
      jsonObject(R"({"os_version":"17.4","id":"d-1","device_model_mapping_id":"mapping"})"));
  EXPECT_EQ(device.osVersion(), "17.4");
  EXPECT_EQ(device.deviceModelMappingId(), "mapping");
  EXPECT_FALSE(device.deviceType().has_value());
  EXPECT_EQ(vornix::decodeJson<Device>(vornix::encodeJson(fullDevice())), fullDevice());
}

// The sparse second row makes sure that absent attributes return from the table as absent. The
// column list opens with device_type, the key after id in the JSON, so columns follow the key
// order and id is not at their head.
TEST(DeviceFieldOrder, RowsRoundTripThroughItsTable) {
  vornix::testing::RecordTable<Device> table;
  table.insert({fullDevice(), deviceOfType("web", "d-2")});
  EXPECT_EQ(table.readAll(), (std::vector<Device>{fullDevice(), deviceOfType("web", "d-2")}));
  EXPECT_EQ(Device::table().columns.front().name, "device_type");
  EXPECT_EQ(Device::table().columns.back().name, "updated_at");
}

// Rebuilds the hash by hand in field order: the id as plain text, then the twelve optional texts,
// then the update time. The device type is thus fed fourth among the texts, after the language,
// although it leads the columns. A change to the order in hashInto has to be matched here.
TEST(DeviceFieldOrder, HashingFeedsFieldOrder) {
  const Device device = fullDevice();
  vornix::Hasher expected;
  expected.combineText("d-1");
  for (const char* text : {"mapping", "country", "language", "type", "name", "os-type",
                           "os-version", "model", "idfa", "store-country", "browser",
                           "browser-version"}) {
    // The text is wrapped in an optional because the device holds these attributes as optionals,
    // and the expected sequence must feed them in the same form. The id is not optional and goes
    // in through combineText instead.
    vornix::hashAttribute(expected, std::optional<std::string>(text));
  }
  vornix::hashAttribute(expected, device.updatedAt());
  EXPECT_EQ(hashOf(device), expected.finalize());
}

// One variant changes the last field and the other clears a text, so equality has to look past the
// id. The list for the hash check holds fullDevice twice, which gives it an equal pair beside the
// unequal ones.
TEST(DeviceEquality, EveryAttributeIsCompared) {
  const Device newer = fullDevice().withUpdatedAt(date("2024-06-01T00:00:00Z"));
  const Device noBrowser = fullDevice().withBrowserName(std::nullopt);
  EXPECT_NE(newer, fullDevice());
  EXPECT_NE(noBrowser, fullDevice());
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<Device>{fullDevice(), fullDevice(), newer, noBrowser}));
}

// The order of allCases is part of what is checked, not just its contents. Looking up a raw value
// is exact, so "iPhone" finds nothing here; ignoring letter case is the work of Device::type().
TEST(DeviceType, FiveRawValuesInOrder) {
  std::vector<std::string_view> raw;
  for (DeviceType kind : vornix::allCases<DeviceType>()) {
    raw.push_back(vornix::rawValue(kind));
  }
  EXPECT_THAT(raw, ::testing::ElementsAre("iphone", "ipad", "mac", "web", "unknown"));
  EXPECT_FALSE(vornix::fromRawValue<DeviceType>("iPhone").has_value());
}

struct TypeCase {
  // An empty optional is a device without the attribute, while an empty string is an attribute
  // that is present but blank. Both have a row, since type() handles them on different paths.
  std::optional<std::string> deviceType;
  const char* expected;  // raw value
};

// Device::type() returns unknown at once for an absent text and otherwise matches the lower-cased
// whole. So "iPhone" becomes "iphone" and matches, " iphone" keeps its space and does not, and
// "macOS" becomes "macos", which is not "mac". Whatever fails to match falls back to unknown.
TEST(DeviceType, ClassifiesDeviceTypeIgnoringLetterCaseOnly) {
  const TypeCase cases[] = {
      {"iphone", "iphone"}, {"iPhone", "iphone"},    {"IPHONE", "iphone"},
      {"ipad", "ipad"},     {"iPad", "ipad"},        {"mac", "mac"},
      {"MAC", "mac"},       {"web", "web"},          {"Web", "web"},
      {"unknown", "unknown"}, {std::nullopt, "unknown"}, {"", "unknown"},
      {" iphone", "unknown"}, {"ipad ", "unknown"},  {"android", "unknown"},
      {"i phone", "unknown"}, {"macOS", "unknown"},
  };
  for (const TypeCase& c : cases) {
    // The placeholder keeps the absent case apart from the empty string in a failure message.
    SCOPED_TRACE(c.deviceType.value_or("(absent)"));
    const Device device = deviceOfType(c.deviceType);
    EXPECT_EQ(vornix::rawValue(device.type()), c.expected);
    EXPECT_EQ(device.deviceType(), c.deviceType);  // the stored text stays as it was
  }
}

// The file keys are given once as enumerators and once as their raw strings, and the two sets must
// name the same field. A DeviceSession meets neither of the two contracts, so code that requires
// them will not accept it.
TEST(DeviceContracts, IdIsTheFileFieldAndItReflectsItsEncoding) {
  using Keys = Device::CodingKeys;
  EXPECT_EQ(Device::fileKeys(), std::unordered_set<Keys>{Keys::id});
  EXPECT_EQ(Device::fileKeyStrings(), std::unordered_set<std::string>{"id"});
  EXPECT_EQ(fullDevice().stringValue(Keys::id), "d-1");
  EXPECT_TRUE(vornix::OptionalEncodingReflectable<Device>);
  EXPECT_FALSE(vornix::OptionalEncodingReflectable<DeviceSession>);
  EXPECT_FALSE(vornix::FileRepresenting<DeviceSession>);
}

// --- DeviceSession -----------------------------------------------------------------------------

DeviceSession fullSession() {
  // The two dates lie one day apart and the four texts differ, so exchanging either the dates or
  // two ids shows up in the tests below.
  return DeviceSession({.id = "s-1",
                        .createdAt = date("2024-01-01T00:00:00Z"),
                        .userID = "user",
                        .sessionID = "session",
                        .deviceID = "device",
                        .organizationID = "organization",
                        .updatedAt = date("2024-01-02T00:00:00Z")});
}

// The initialiser takes the user, the session and then the device, whereas the JSON puts the
// device first.
TEST(DeviceSessionFieldOrder, InitialiserTakesUserBeforeDevice) {
  const DeviceSession session = fullSession();
  EXPECT_EQ(session.createdAt(), date("2024-01-01T00:00:00Z"));
  EXPECT_EQ(session.userID(), "user");
  EXPECT_EQ(session.sessionID(), "session");
  EXPECT_EQ(session.deviceID(), "device");
  EXPECT_EQ(session.organizationID(), "organization");
  EXPECT_EQ(session.updatedAt(), date("2024-01-02T00:00:00Z"));
}

// The key device_id comes third although deviceID is the fifth initialiser field. The round trips
// through JSON and the table then show that the two orders do not mix up the user, session and
// device ids.
TEST(DeviceSessionFieldOrder, EncodingPutsDeviceBeforeUser) {
  EXPECT_EQ(jsonText(vornix::encodeJson(fullSession())),
            R"({"id":"s-1","created_at":"2024-01-01T00:00:00.000000Z","device_id":"device",)"
            R"("user_id":"user","session_id":"session","organization_id":"organization",)"
            R"("updated_at":"2024-01-02T00:00:00.000000Z"})");
  EXPECT_EQ(vornix::decodeJson<DeviceSession>(vornix::encodeJson(fullSession())), fullSession());
  vornix::testing::RecordTable<DeviceSession> table;
  table.insert({fullSession()});
  EXPECT_EQ(table.readAll(), std::vector<DeviceSession>{fullSession()});
}

// Hashing follows the fields and not the keys: id, creation time, user, session, device,
// organization, update time. The user is fed before the device here, the reverse of the encoding.
TEST(DeviceSessionFieldOrder, HashingFeedsUserBeforeDevice) {
  const DeviceSession session = fullSession();
  vornix::Hasher expected;
  expected.combineText("s-1");
  vornix::hashAttribute(expected, session.createdAt());
  for (const char* text : {"user", "session", "device", "organization"}) {
    vornix::hashAttribute(expected, std::optional<std::string>(text));
  }
  vornix::hashAttribute(expected, session.updatedAt());
  vornix::Hasher actual;
  session.hashInto(actual);
  EXPECT_EQ(actual.finalize(), expected.finalize());
}

// This session differs from fullSession by one second in its creation time and in nothing else, so
// the inequality can come from that attribute alone.
TEST(DeviceSessionEquality, CreatedAtIsCompared) {
  const DeviceSession later({.id = "s-1",
                             .createdAt = date("2024-01-01T00:00:01Z"),
                             .userID = "user",
                             .sessionID = "session",
                             .deviceID = "device",
                             .organizationID = "organization",
                             .updatedAt = date("2024-01-02T00:00:00Z")});
  EXPECT_NE(later, fullSession());
  EXPECT_TRUE(
      vornix::testing::verifyHashMatchesEquality(std::vector<DeviceSession>{later, fullSession()}));
}

}  // namespace
