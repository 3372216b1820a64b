// The membership view: which name, role, user and picture a member row shows, from a shared
// profile, an invitation or both; its equality; and the role names.
#include "vornix/records/user/organization_member.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/dates.h"
#include "support/record_printers.h"

namespace {

using VornUserCore::InvitedUser;
using VornUserCore::OrganizationMember;
using VornUserCore::SharedProfile;
using Role = OrganizationMember::Role;

using vornix::testing::date;

// Varies only the name and the date; the ids, e-mail and picture are constants that the expected
// values below repeat. The createdAt date stays absent.
SharedProfile profile(std::optional<std::string> fullName,
                      std::optional<vornix::Date> updatedAt = std::nullopt) {
  return SharedProfile({.id = "sp-1",
                        .userId = "user-1",
                        .fullName = std::move(fullName),
                        .email = "ada@example.com",
                        .profilePicture = "file-1",
                        .updatedAt = updatedAt});
}

// Its invitor is "user-9", unlike the profile's "user-1", so an answer that wrongly took the user
// id from the invitation would show up.
InvitedUser invitation(std::optional<std::string> inviteeEmail,
                       std::optional<vornix::Date> updatedAt = std::nullopt) {
  return InvitedUser({.id = "inv-1",
                      .inviteeEmail = std::move(inviteeEmail),
                      .invitedAppId = "app-1",
                      .invitorId = "user-9",
                      .hostOrganizationId = "org-1",
                      .invitationLink = "https://example.com/invite/1",
                      .status = "pending",
                      .updatedAt = updatedAt});
}

// The first part of a case is the input for the constructor, the rest the expected answers. The
// member order matters, because the table fills the cases by position.
struct MemberCase {
  const char* what;
  std::optional<SharedProfile> sharedProfile;
  std::optional<std::string> roleName;
  std::optional<InvitedUser> invitedUser;
  std::string name;
  std::string role;
  std::optional<std::string> userId;
  std::optional<std::string> profilePictureId;
};

// The table combines present, absent and empty parts, because absent and empty lead to different
// answers: an absent name falls through to the e-mail, an empty one is shown.
TEST(OrganizationMember, AnswersFromProfileThenInvitation) {
  // In "neither name nor e-mail" both parts exist but hold no text, so the name is empty. The role
  // name there is empty too and stays so, since only an absent one becomes "Pending".
  const MemberCase cases[] = {
      {"profile name wins over the invitation", profile("Ada"), "OWNER", invitation("bo@x.org"),
       "Ada", "OWNER", "user-1", "file-1"},
      {"profile without name falls back to the e-mail", profile(std::nullopt), "viewer",
       invitation("bo@x.org"), "bo@x.org", "viewer", "user-1", "file-1"},
      {"empty profile name is shown as it is", profile(""), std::nullopt, invitation("bo@x.org"),
       "", "Pending", "user-1", "file-1"},
      {"neither name nor e-mail", profile(std::nullopt), "", invitation(std::nullopt), "", "",
       "user-1", "file-1"},
      {"invitation only", std::nullopt, std::nullopt, invitation("bo@x.org"), "bo@x.org",
       "Pending", std::nullopt, std::nullopt},
      {"empty e-mail is shown as it is", std::nullopt, "GUEST", invitation(""), "", "GUEST",
       std::nullopt, std::nullopt},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, "", "Pending", std::nullopt,
       std::nullopt},
      {"role name kept in its own letter case", profile("Ada"), "billing manager", std::nullopt,
       "Ada", "billing manager", "user-1", "file-1"},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    const OrganizationMember member(c.sharedProfile, c.roleName, c.invitedUser);
    EXPECT_EQ(member.name(), c.name);
    EXPECT_EQ(member.role(), c.role);
    EXPECT_EQ(member.userId(), c.userId);
    EXPECT_EQ(member.profilePictureId(), c.profilePictureId);
    // The accessor must hand back the profile as given. This comparison includes its dates, since
    // SharedProfile's equality does.
    EXPECT_EQ(member.sharedProfile(), c.sharedProfile);
  }
}

// A profile that is present but has no ids must not send the lookup to the invitation. That
// separates this case from a member without any profile, although both give empty results.
TEST(OrganizationMember, IdsComeFromTheProfileEvenWhenAbsentThere) {
  const SharedProfile bare({.id = "sp-2", .fullName = "Ada"});
  const OrganizationMember member(bare, std::nullopt, invitation("bo@x.org"));
  EXPECT_FALSE(member.userId().has_value());
  EXPECT_FALSE(member.profilePictureId().has_value());
}

// Each inequality below changes one constructor argument of the base, so a failure points at one
// field.
TEST(OrganizationMember, EqualityFollowsEachFieldsOwnEquality) {
  const OrganizationMember base(profile("Ada"), "EDITOR", invitation("bo@x.org"));
  // Compares with a member built anew from equal parts, which shows that values count and not
  // object identity.
  EXPECT_EQ(base, OrganizationMember(profile("Ada"), "EDITOR", invitation("bo@x.org")));
  // The invitation's equality leaves updatedAt out; the shared profile's does not.
  EXPECT_EQ(base, OrganizationMember(profile("Ada"), "EDITOR",
                                     invitation("bo@x.org", date("2024-03-01T00:00:00Z"))));
  // The same date that made no difference in the invitation does make one in the profile.
  EXPECT_NE(base, OrganizationMember(profile("Ada", date("2024-03-01T00:00:00Z")), "EDITOR",
                                     invitation("bo@x.org")));
  // Role names are compared as texts with their letter case, so "editor" is not "EDITOR".
  EXPECT_NE(base, OrganizationMember(profile("Ada"), "editor", invitation("bo@x.org")));
  EXPECT_NE(base, OrganizationMember(profile("Ada"), std::nullopt, invitation("bo@x.org")));
  EXPECT_NE(base, OrganizationMember(profile("Ada"), "EDITOR", std::nullopt));
  // Without the profile the shown name changes as well, but equality looks at the fields and not
  // at the answers.
  EXPECT_NE(base, OrganizationMember(std::nullopt, "EDITOR", invitation("bo@x.org")));
  // An absent role name and the text "Pending" show alike but are different values.
  EXPECT_NE(OrganizationMember(std::nullopt, std::nullopt, std::nullopt),
            OrganizationMember(std::nullopt, "Pending", std::nullopt));
}

TEST(OrganizationMemberRole, RawValuesAreUpperCaseWithABlank) {
  // Pins the order of the roles, which must agree with the raw value table: a role's text is found
  // by its position there, so reordering only one of the two would give roles the wrong names.
  EXPECT_THAT(vornix::allCases<Role>(),
              ::testing::ElementsAre(Role::owner, Role::editor, Role::billingManager, Role::viewer,
                                     Role::guest, Role::admin));
  EXPECT_EQ(vornix::rawValue(Role::billingManager), "BILLING MANAGER");
  // The conversion back needs the exact text including the blank; the underscore form below is
  // refused.
  EXPECT_EQ(vornix::fromRawValue<Role>("BILLING MANAGER"), Role::billingManager);
  EXPECT_EQ(vornix::fromRawValue<Role>("ADMIN"), Role::admin);
  // "owner" and "billingManager" are enumerator names, not raw values. "Pending" is what role()
  // answers without a role name, so a caller that converts that answer must expect an empty
  // result.
  for (const char* text : {"Billing Manager", "BILLING_MANAGER", "billingManager", "owner",
                           "Pending", "", " OWNER"}) {
    EXPECT_FALSE(vornix::fromRawValue<Role>(text).has_value()) << text;
  }
}

}  // namespace
