// The identity and organization records: the attributes that the custom equality of UserProfile,
// Organization and InvitedUser leaves out (and only those), the consent flags stored in text
// columns, the classification of organization kinds and the file-id fields of the profiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/dates.h"
#include "support/hash_testing.h"
#include "support/json_text.h"
#include "support/record_printers.h"
#include "support/sqlite_rows.h"
#include "vornix/containers/json_container.h"
#include "vornix/records/user/invited_user.h"
#include "vornix/records/user/organization.h"
#include "vornix/records/user/shared_profile.h"
#include "vornix/records/user/user_profile.h"

namespace {

using VornUserCore::InvitedUser;
using VornUserCore::Organization;
using VornUserCore::SharedProfile;
using VornUserCore::UserProfile;
using vornix::testing::jsonObject;
using vornix::testing::jsonText;
using OrganizationType = Organization::OrganizationType;

using vornix::testing::date;

// A record's attributes as plain fields, so that a case changes exactly one of them.
struct ProfileFields {
  // These defaults are the base value that each equality case departs from. A case has to set
  // something different from the default here: a case marked as left out that repeated the default
  // would pass without showing anything.
  std::string id = "user-1";
  std::optional<std::string> fullName = "Ada Example";
  std::optional<std::string> email = "ada@example.com";
  std::optional<std::string> profilePictureFileId = "file-1";
  std::optional<std::string> languageId = "en";
  std::optional<std::string> themeId = "dark";
  std::optional<bool> analytics = true;
  std::optional<bool> performance = false;
  // The three flags start in the three possible states: true, false and absent. The SQLite test
  // sets the same values again because its expectations depend on them.
  std::optional<bool> ads = std::nullopt;
  std::optional<vornix::Date> updatedAt = date("2024-01-01T00:00:00Z");

  // Builds a new record from copies of the fields, so one set of fields can be made several times,
  // before and after a change. The designated initializers have to stay in the declaration order
  // of the aggregate they fill, or the code does not compile.
  UserProfile make() const {
    return UserProfile({.id = id,
                        .fullName = fullName,
                        .email = email,
                        .profilePictureFileId = profilePictureFileId,
                        .languageId = languageId,
                        .themeId = themeId,
                        .analyticsSharingEnabled = analytics,
                        .performanceSharingEnabled = performance,
                        .personalizedAdsEnabled = ads,
                        .updatedAt = updatedAt});
  }
};

// The same pattern for organizations. The kind is held as free text rather than as
// OrganizationType, so a case can supply spellings such as "bUsInEsS" or an absent value.
struct OrganizationFields {
  std::string id = "org-1";
  std::optional<std::string> name = "Example Inc.";
  std::optional<std::string> ownerId = "user-1";
  std::optional<std::string> dataResidence = "EU";
  std::optional<std::string> type = "business";
  std::optional<std::string> website = "https://example.com";
  std::optional<vornix::Date> updatedAt = date("2024-01-01T00:00:00Z");

  Organization make() const {
    return Organization({.id = id,
                         .name = name,
                         .ownerId = ownerId,
                         .dataResidence = dataResidence,
                         .type = type,
                         .website = website,
                         .updatedAt = updatedAt});
  }
};

// The same pattern for invitations. The status is plain text here, and the attributes are all
// present in the base, so setting one to absent is a real change.
struct InvitationFields {
  std::string id = "inv-1";
  std::optional<std::string> inviteeEmail = "bo@example.com";
  std::optional<std::string> invitedAppId = "app-1";
  std::optional<std::string> invitorId = "user-1";
  std::optional<std::string> hostOrganizationId = "org-1";
  std::optional<std::string> invitationLink = "https://example.com/invite/1";
  std::optional<std::string> status = "pending";
  std::optional<vornix::Date> updatedAt = date("2024-01-01T00:00:00Z");

  InvitedUser make() const {
    return InvitedUser({.id = id,
                        .inviteeEmail = inviteeEmail,
                        .invitedAppId = invitedAppId,
                        .invitorId = invitorId,
                        .hostOrganizationId = hostOrganizationId,
                        .invitationLink = invitationLink,
                        .status = status,
                        .updatedAt = updatedAt});
  }
};

template <class Fields>
struct OneChange {
  // Only a label for the failure trace, so it may say more than the attribute's name, as in
  // "fullName absent", where one attribute has two cases.
  const char* attribute;
  std::function<void(Fields&)> change;
  bool staysEqual;  // the attribute is left out of equality and hashing
};

// Each case changes one attribute of the base value; the result must equal the base exactly when
// that attribute is left out, and hashing must agree with equality across all of them.
template <class Fields>
void checkComparedAttributes(const std::vector<OneChange<Fields>>& cases) {
  // A const object without an initializer compiles here because the members of Fields have default
  // member initializers. A new field of a built-in type without one would stop the compile.
  const Fields base;
  using Record = decltype(base.make());
  // The base goes in first, so the hash check also covers pairs of the base and a changed value.
  // For UserProfile the list ends with 12 values: the base and 11 changed ones, of which the 4
  // marked true must equal the base.
  std::vector<Record> values = {base.make()};
  for (const OneChange<Fields>& one : cases) {
    SCOPED_TRACE(one.attribute);
    // Each case starts from fresh defaults. If one object were reused, the first case's new id
    // would stay in place and make the later cases unequal, whatever their own change did.
    Fields changed;
    one.change(changed);
    const Record value = changed.make();
    // A non-fatal check, so a wrong attribute is reported under its label and the loop goes on to
    // the rest. With staysEqual false it demands inequality, so an attribute dropped from the
    // comparison by mistake is caught as well.
    EXPECT_EQ(value == base.make(), one.staysEqual);
    values.push_back(value);
  }
  // Runs once after the loop, on the whole list, so a failure here carries no attribute label. It
  // also brings together changed values that the loop compared only with the base.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(values));
}

// Seven cases over six attributes must break equality, and four must not. Two records that differ
// only in consent therefore compare equal, so equality cannot be used to detect a changed flag.
TEST(UserProfileEquality, ConsentFlagsAndUpdatedAtAreLeftOut) {
  using F = ProfileFields;
  // The cases mix other texts, empty texts and absent values, since an optional can differ in each
  // of these ways. The performance flag goes from false to absent and the ads flag from absent to
  // true, and neither may matter.
  checkComparedAttributes<F>({
      {"id", [](F& f) { f.id = "user-2"; }, false},
      {"fullName", [](F& f) { f.fullName = "Ada"; }, false},
      {"fullName absent", [](F& f) { f.fullName = std::nullopt; }, false},
      {"email", [](F& f) { f.email = ""; }, false},
      {"profilePictureFileId", [](F& f) { f.profilePictureFileId = "file-2"; }, false},
      {"languageId", [](F& f) { f.languageId = "en-GB"; }, false},
      {"themeId", [](F& f) { f.themeId = std::nullopt; }, false},
      {"analyticsSharingEnabled", [](F& f) { f.analytics = false; }, true},
      {"performanceSharingEnabled", [](F& f) { f.performance = std::nullopt; }, true},
      {"personalizedAdsEnabled", [](F& f) { f.ads = true; }, true},
      {"updatedAt", [](F& f) { f.updatedAt = std::nullopt; }, true},
  });
}

// Equality works on the stored type and not on the kind derived from it: "business" and "Business"
// are unequal records although organizationType() classifies both as business.
TEST(OrganizationEquality, OnlyUpdatedAtIsLeftOut) {
  using F = OrganizationFields;
  // The date is tried both with another value and absent, so that neither a later time nor a
  // missing one can influence the result.
  checkComparedAttributes<F>({
      {"id", [](F& f) { f.id = "org-2"; }, false},
      {"name", [](F& f) { f.name = std::nullopt; }, false},
      {"ownerId", [](F& f) { f.ownerId = "user-2"; }, false},
      {"dataResidence", [](F& f) { f.dataResidence = "US"; }, false},
      {"type", [](F& f) { f.type = "Business"; }, false},  // free text: compared as stored
      {"website", [](F& f) { f.website = std::nullopt; }, false},
      {"updatedAt", [](F& f) { f.updatedAt = date("2030-01-01T00:00:00Z"); }, true},
      {"updatedAt absent", [](F& f) { f.updatedAt = std::nullopt; }, true},
  });
}

// Unlike the profile, an invitation has a single attribute outside equality, so a change of status
// from "pending" to "accepted" makes a different value.
TEST(InvitedUserEquality, OnlyUpdatedAtIsLeftOut) {
  using F = InvitationFields;
  // The link is changed to an empty text, which is still a present value, while the e-mail is made
  // absent. Both have to differ from the base.
  checkComparedAttributes<F>({
      {"id", [](F& f) { f.id = "inv-2"; }, false},
      {"inviteeEmail", [](F& f) { f.inviteeEmail = std::nullopt; }, false},
      {"invitedAppId", [](F& f) { f.invitedAppId = "app-2"; }, false},
      {"invitorId", [](F& f) { f.invitorId = "user-2"; }, false},
      {"hostOrganizationId", [](F& f) { f.hostOrganizationId = "org-2"; }, false},
      {"invitationLink", [](F& f) { f.invitationLink = ""; }, false},
      {"status", [](F& f) { f.status = "accepted"; }, false},
      {"updatedAt", [](F& f) { f.updatedAt = std::nullopt; }, true},
  });
}

// The two names look the same but differ in code points: U+00E9 in one, "e" followed by U+0301 in
// the other. In UTF-8 that is C3 A9 against 65 CC 81, so a comparison byte by byte would tell them
// apart.
TEST(CustomEquality, ComparedTextsUseCanonicalEquivalence) {
  ProfileFields precomposed;
  precomposed.fullName = "Ren\u00e9e";
  ProfileFields decomposed;
  decomposed.fullName = "Rene\u0301e";
  decomposed.analytics = false;  // left out anyway
  // Equal values must have equal hashes, so the hash has to treat both spellings alike too.
  // Hashing the raw bytes would break this even with a correct operator==.
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<UserProfile>{precomposed.make(), decomposed.make()}));
  // The check above is about hash and equality agreeing, so the equality itself is stated on its
  // own.
  EXPECT_EQ(precomposed.make(), decomposed.make());
}

// The two dates are the attributes varied here. In contrast to the other three records, a
// different updatedAt makes a different SharedProfile, which OrganizationMember's equality
// inherits.
TEST(SharedProfileEquality, EveryAttributeIsCompared) {
  const SharedProfile base({.id = "sp-1",
                            .userId = "user-1",
                            .fullName = "Ada",
                            .email = "ada@example.com",
                            .profilePicture = "file-1",
                            .createdAt = date("2024-01-01T00:00:00Z"),
                            .updatedAt = date("2024-02-01T00:00:00Z")});
  // The with-functions return a changed value and leave the const base as it was, so both variants
  // differ from it in one attribute only.
  const SharedProfile otherCreatedAt = base.withCreatedAt(date("2024-01-02T00:00:00Z"));
  const SharedProfile otherUpdatedAt = base.withUpdatedAt(std::nullopt);
  EXPECT_NE(base, otherCreatedAt);
  EXPECT_NE(base, otherUpdatedAt);
  EXPECT_TRUE(vornix::testing::verifyHashMatchesEquality(
      std::vector<SharedProfile>{base, otherCreatedAt, otherUpdatedAt}));
}

// --- consent flags: booleans in text columns ---------------------------------------------------

TEST(UserProfileConsents, JsonCarriesThemAsBooleans) {
  // The third flag has no key in this text, which is how an absent value arrives. It must decode
  // to an empty optional and not to false.
  const UserProfile profile = vornix::decodeJson<UserProfile>(jsonObject(
      R"({"id":"u","analytics_sharing_enabled":true,"performance_sharing_enabled":false})"));
  EXPECT_EQ(profile.analyticsSharingEnabled(), true);
  // Comparing the optional itself with false passes only for a present false. A plain truth test
  // on it would look at presence instead of the value.
  EXPECT_EQ(profile.performanceSharingEnabled(), false);
  EXPECT_EQ(profile.personalizedAdsEnabled(), std::nullopt);
  // The round trip must give the same text: the absent flag gets no key at all rather than a null,
  // and a present false is still written.
  EXPECT_EQ(jsonText(vornix::encodeJson(profile)),
            R"({"id":"u","analytics_sharing_enabled":true,"performance_sharing_enabled":false})");
}

// JSON is strict where the text columns are lenient: the text "true" is refused here, while the
// same text in a SQLite column is read as true.
TEST(UserProfileConsents, TextInJsonIsATypeMismatch) {
  try {
    (void)vornix::decodeJson<UserProfile>(
        jsonObject(R"({"id":"u","personalized_ads_enabled":"true"})"));
    // Reached only when decoding returns without throwing. An exception of another type is not
    // caught below and fails the test through the framework.
    FAIL();
  } catch (const vornix::DecodingError& error) {
    EXPECT_EQ(error.kind(), vornix::DecodingErrorKind::typeMismatch);
    // The error has to name the JSON key, not the C++ accessor, so that the offending field can be
    // found in the input.
    EXPECT_EQ(error.key(), "personalized_ads_enabled");
  }
}

// Checks the write path in two steps: first what SQLite really holds, through plain SQL, then what
// the record reads back. A round trip alone would not reveal the storage form.
TEST(UserProfileConsents, SurviveTheirTextColumnsInSqlite) {
  vornix::testing::RecordTable<UserProfile> table;
  ProfileFields fields;
  fields.analytics = true;
  fields.performance = false;
  fields.ads = std::nullopt;
  table.insert({fields.make()});

  // SQLite's text affinity stores the written 1/0 as text in these columns.
  vornix::SqliteStatement stored(
      table.db(),
      R"(SELECT typeof("analytics_sharing_enabled"), "analytics_sharing_enabled",)"
      R"( typeof("personalized_ads_enabled") FROM "user_profiles")");
  // Fatal, because the columns below can be read only while the statement stands on a row.
  ASSERT_TRUE(stored.step());
  // sqlite3_column_text returns unsigned characters, hence the cast. The pointer is valid only
  // until the statement moves on or is finalized, so it is compared at once.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stored.get(), 0)), "text");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stored.get(), 1)), "1");
  // This column holds the result of typeof, which is the text "null" for an absent flag. It is
  // therefore a real string and not a null pointer.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stored.get(), 2)), "null");

  // Equality leaves the flags out, so compare them one by one.
  const std::vector<UserProfile> back = table.readAll();
  // Fatal, so that back[0] is not touched when nothing was read.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], fields.make());
  EXPECT_EQ(back[0].analyticsSharingEnabled(), true);
  EXPECT_EQ(back[0].performanceSharingEnabled(), false);
  EXPECT_EQ(back[0].personalizedAdsEnabled(), std::nullopt);
  // The date is checked by hand for the same reason as the flags: the record comparison above
  // would pass with any updatedAt.
  EXPECT_EQ(back[0].updatedAt(), fields.updatedAt);
}

// Covers the read path for texts that the record's own writing does not produce, such as 'true'.
// Both the digit and the word form must be understood.
TEST(UserProfileConsents, ReadFromTextTheSyncEngineWrites) {
  vornix::testing::RecordTable<UserProfile> table;
  // Plain SQL puts the exact texts into the columns, without passing through the record's
  // encoding.
  table.db().execute(
      R"(INSERT INTO "user_profiles"("id", "analytics_sharing_enabled",)"
      R"( "performance_sharing_enabled", "personalized_ads_enabled"))"
      R"( VALUES ('u', '0', 'true', '1'))");
  const UserProfile profile = table.readOne(R"(SELECT * FROM "user_profiles")");
  EXPECT_EQ(profile.analyticsSharingEnabled(), false);
  EXPECT_EQ(profile.performanceSharingEnabled(), true);
  EXPECT_EQ(profile.personalizedAdsEnabled(), true);
}

// --- organization kinds ------------------------------------------------------------------------

struct KindCase {
  // Optional, so that an absent type and an empty one are separate cases.
  std::optional<std::string> type;
  OrganizationType expected;
};

TEST(OrganizationType, ClassifiesTypeIgnoringLetterCaseOnly) {
  // Anonymous is reached in two ways: "anonymous" matches its own raw value, while the absent,
  // empty, padded and unknown texts fall back to it. For example "bUsInEsS" becomes "business" and
  // matches, but " business" keeps its blank and does not. The last case shows that a text merely
  // beginning with a raw value is no match.
  const KindCase cases[] = {
      {"personal", OrganizationType::personal},
      {"education", OrganizationType::education},
      {"business", OrganizationType::business},
      {"Business", OrganizationType::business},
      {"bUsInEsS", OrganizationType::business},
      {"EDUCATION", OrganizationType::education},
      {"anonymous", OrganizationType::anonymous},
      {std::nullopt, OrganizationType::anonymous},
      {"", OrganizationType::anonymous},
      {" business", OrganizationType::anonymous},
      {"business ", OrganizationType::anonymous},
      {"enterprise", OrganizationType::anonymous},
      {"personal\u0301", OrganizationType::anonymous},
  };
  for (const KindCase& c : cases) {
    // The replacement text serves the trace only and keeps the absent case apart from the empty
    // one in a failure message.
    SCOPED_TRACE(c.type.value_or("(absent)"));
    OrganizationFields fields;
    fields.type = c.type;
    EXPECT_EQ(fields.make().organizationType(), c.expected);
    EXPECT_EQ(fields.make().type(), c.type);  // the stored text stays as it was
  }
}

// The conversion from raw values does not fold letter case; only organizationType() does that,
// before it calls the conversion.
TEST(OrganizationType, RawValuesMatchExactly) {
  // ElementsAre checks order and number, so a kind that is added, removed or moved fails here
  // until the list is adapted.
  EXPECT_THAT(vornix::allCases<OrganizationType>(),
              ::testing::ElementsAre(OrganizationType::personal, OrganizationType::education,
                                     OrganizationType::business, OrganizationType::anonymous));
  for (OrganizationType kind : vornix::allCases<OrganizationType>()) {
    EXPECT_EQ(vornix::fromRawValue<OrganizationType>(vornix::rawValue(kind)), kind);
  }
  EXPECT_EQ(vornix::rawValue(OrganizationType::business), "business");
  for (const char* text : {"Business", "BUSINESS", " business", "", "Anonymous"}) {
    // No match yields an empty optional, not anonymous. The fallback belongs to
    // organizationType(), so a direct caller has to choose its own.
    EXPECT_FALSE(vornix::fromRawValue<OrganizationType>(text).has_value()) << text;
  }
}

// --- file-id fields ----------------------------------------------------------------------------

TEST(ProfileFileFields, ReadTheirPictureIds) {
  const UserProfile profile = ProfileFields{}.make();
  EXPECT_EQ(profile.stringValue(UserProfile::CodingKeys::profilePictureFileId), "file-1");
  // The flag is present and true in these fields, so the missing text follows from its type and
  // not from an absent value.
  EXPECT_FALSE(profile.stringValue(UserProfile::CodingKeys::analyticsSharingEnabled));  // a boolean
  // Only two attributes are set, so here the picture id is missing because it is absent, the other
  // reason for an empty result.
  const SharedProfile shared({.id = "sp-1", .userId = "user-1"});
  EXPECT_FALSE(shared.stringValue(SharedProfile::CodingKeys::profilePicture).has_value());
  EXPECT_EQ(shared.stringValue(SharedProfile::CodingKeys::userId), "user-1");
}

}  // namespace
