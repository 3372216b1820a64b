// The preview fixtures of Organization and UserProfile and their factories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_printers.h"
#include "vornix/records/user/organization.h"
#include "vornix/records/user/user_profile.h"

namespace {

using VornUserCore::Organization;
using VornUserCore::UserProfile;
using OrganizationType = Organization::OrganizationType;
using ::testing::StartsWith;

// The attributes of one organization fixture, as the host's previews rely on them.
struct OrganizationRow {
  // A pointer to the factory is stored instead of a record, so filling the table builds no
  // fixture; that happens when a test calls it.
  Organization (*fixture)();
  const char* id;
  std::optional<std::string> name;
  std::optional<std::string> ownerId;
  std::optional<std::string> dataResidence;
  const char* type;
  // Only the presence of a web site is listed. The address itself is checked by its form in the
  // test.
  bool hasWebsite;
  // The kind that organizationType() must derive from the text in type.
  OrganizationType kind;
};

// The rows stand in the order in which Organization::mocks() must list the fixtures, because a
// later test compares the two by index. The two business rows differ in having a web site or not,
// and the anonymous row lacks both name and owner.
const OrganizationRow kOrganizations[] = {
    {&Organization::mockPersonal, "org-001", "Personal Space", "user-001", "US", "personal",
     false, OrganizationType::personal},
    {&Organization::mockBusiness, "org-002", "Example Inc.", "user-002", "EU", "business", true,
     OrganizationType::business},
    {&Organization::mockEducation, "org-003", "Learning Lab", "user-003", std::nullopt,
     "education", true, OrganizationType::education},
    {&Organization::mockAnonymous, "org-004", std::nullopt, std::nullopt, "CA", "anonymous",
     false, OrganizationType::anonymous},
    {&Organization::mockBusinessNilWebsite, "org-005", "Acme Studios", "user-005", "APAC",
     "business", false, OrganizationType::business},
};

TEST(OrganizationFixtures, HoldTheirAttributesAndKinds) {
  std::set<std::string> websites;
  for (const OrganizationRow& row : kOrganizations) {
    SCOPED_TRACE(row.id);
    const Organization organization = row.fixture();
    EXPECT_EQ(organization.id(), row.id);
    EXPECT_EQ(organization.name(), row.name);
    EXPECT_EQ(organization.ownerId(), row.ownerId);
    EXPECT_EQ(organization.dataResidence(), row.dataResidence);
    EXPECT_EQ(organization.type(), row.type);
    EXPECT_EQ(organization.organizationType(), row.kind);
    EXPECT_FALSE(organization.updatedAt().has_value());
    // This has to be an assertion that ends the test, because the optional is dereferenced below
    // whenever the row expects a web site.
    ASSERT_EQ(organization.website().has_value(), row.hasWebsite);
    if (row.hasWebsite) {
      const std::string& website = *organization.website();
      EXPECT_THAT(website, StartsWith("https://"));
      EXPECT_TRUE(website.find("example.com") != std::string::npos ||
                  website.find("example.org") != std::string::npos)
          << website;
      websites.insert(website);
    }
  }
  // Two rows have a web site, and the set drops duplicates, so a shared address would leave a size
  // of one.
  EXPECT_EQ(websites.size(), 2u) << "the two web sites differ";
}

TEST(OrganizationFixtures, MocksListsTheNamedFixturesInOrder) {
  const std::vector<Organization> mocks = Organization::mocks();
  // The sizes must agree before the loop, which uses the same index for both sequences.
  ASSERT_EQ(mocks.size(), std::size(kOrganizations));
  for (std::size_t i = 0; i < mocks.size(); ++i) {
    EXPECT_EQ(mocks[i], kOrganizations[i].fixture());
    EXPECT_EQ(mocks[i].id(), kOrganizations[i].id);
  }
}

// Rebuilding a fixture from its own accessors must give an equal record. The second call uses a
// type that no kind matches: the text "Conglomerate" is stored unchanged, while organizationType()
// falls back to anonymous. The factory has no parameter for the update time and leaves it unset.
TEST(OrganizationFixtures, FactoryStoresExactlyWhatItIsGiven) {
  const Organization business = Organization::mockBusiness();
  EXPECT_EQ(Organization::makeMockOrganization(business.id(), business.name(), business.ownerId(),
                                               business.dataResidence(), business.type(),
                                               business.website()),
            business);
  const Organization odd = Organization::makeMockOrganization(
      "org-x", std::nullopt, std::nullopt, std::nullopt, "Conglomerate", std::nullopt);
  EXPECT_EQ(odd.type(), "Conglomerate");
  EXPECT_EQ(odd.organizationType(), OrganizationType::anonymous);
  EXPECT_FALSE(odd.updatedAt().has_value());
}

// The attributes of one profile fixture; `email` is checked by its local part.
struct ProfileRow {
  UserProfile (*fixture)();
  const char* id;
  std::optional<std::string> fullName;
  // An empty value covers two cases, which the e-mail test tells apart: user-004 has an address
  // whose local part says that the name is missing, and user-005 has no address.
  std::optional<std::string> emailLocalPart;
  std::optional<std::string> picture;
  const char* languageId;
  std::optional<std::string> themeId;
  // The consents are optional, so absent is a state of its own beside true and false.
  std::optional<bool> analytics;
  std::optional<bool> performance;
  std::optional<bool> ads;
};

// The rows follow the order of UserProfile::mocks(), which is compared by index below. The consent
// columns are mixed on purpose of coverage: analytics, for example, runs false, true, absent,
// true, false, so it shows all three states. Changing one value can break the test that counts
// them.
const ProfileRow kProfiles[] = {
    {&UserProfile::mock1, "user-001", "Noor Haddad", "noor", "file-abc123", "en", "light", false,
     false, false},
    {&UserProfile::mock2, "user-002", "Priya Lindqvist", "priya", "file-def456", "en-GB", "dark",
     true, false, true},
    {&UserProfile::mock3, "user-003", "Hugo Brandt", "hugo.brandt", std::nullopt, "es", "light",
     std::nullopt, true, false},
    {&UserProfile::mock4, "user-004", std::nullopt, std::nullopt, "file-ghi789", "fr",
     std::nullopt, true, true, std::nullopt},
    {&UserProfile::mock5, "user-005", "Ines Okafor", std::nullopt, std::nullopt, "de", "system",
     false, std::nullopt, true},
};

TEST(UserProfileFixtures, HoldTheirAttributes) {
  for (const ProfileRow& row : kProfiles) {
    SCOPED_TRACE(row.id);
    const UserProfile profile = row.fixture();
    EXPECT_EQ(profile.id(), row.id);
    EXPECT_EQ(profile.fullName(), row.fullName);
    EXPECT_EQ(profile.profilePictureFileId(), row.picture);
    EXPECT_EQ(profile.languageId(), row.languageId);
    EXPECT_EQ(profile.themeId(), row.themeId);
    EXPECT_EQ(profile.analyticsSharingEnabled(), row.analytics);
    EXPECT_EQ(profile.performanceSharingEnabled(), row.performance);
    EXPECT_EQ(profile.personalizedAdsEnabled(), row.ads);
    EXPECT_FALSE(profile.updatedAt().has_value());
  }
}

TEST(UserProfileFixtures, EmailsAreNamedAfterThePersonAtAnExampleDomain) {
  for (const ProfileRow& row : kProfiles) {
    SCOPED_TRACE(row.id);
    const std::optional<std::string> email = row.fixture().email();
    // The id is a C string, so it is compared through a string_view; a plain comparison with the
    // literal would compare pointers.
    if (row.id == std::string_view("user-005")) {
      EXPECT_FALSE(email.has_value());
      continue;
    }
    ASSERT_TRUE(email.has_value());
    // Splits at the first at sign. If there were none, find would return npos, and npos + 1 wraps
    // to zero, so the domain would be the whole text and fail the check below.
    const std::string local = email->substr(0, email->find('@'));
    const std::string domain = email->substr(email->find('@') + 1);
    EXPECT_TRUE(domain == "example.com" || domain == "example.org") << domain;
    if (row.emailLocalPart) {
      EXPECT_EQ(local, *row.emailLocalPart);
    } else {
      EXPECT_THAT(local, ::testing::HasSubstr("no")) << "says that the person has no name";
      EXPECT_THAT(local, ::testing::HasSubstr("name"));
    }
  }
}

// Runs the same check over the three accessors through member pointers. An optional bool has three
// values and the set drops repeats, so a size of three means that absent, false and true each
// occur in the fixtures.
TEST(UserProfileFixtures, EachConsentTakesEveryState) {
  using Flag = const std::optional<bool>& (UserProfile::*)() const noexcept;
  for (Flag flag : {&UserProfile::analyticsSharingEnabled,
                    &UserProfile::performanceSharingEnabled,
                    &UserProfile::personalizedAdsEnabled}) {
    std::set<std::optional<bool>> states;
    for (const UserProfile& profile : UserProfile::mocks()) {
      states.insert((profile.*flag)());
    }
    EXPECT_EQ(states.size(), 3u);
  }
}

// The order of the list is part of the contract, so a fixture added to mocks() needs a row at the
// same place in kProfiles.
TEST(UserProfileFixtures, MocksListsTheNamedFixturesInOrder) {
  const std::vector<UserProfile> mocks = UserProfile::mocks();
  ASSERT_EQ(mocks.size(), std::size(kProfiles));
  for (std::size_t i = 0; i < mocks.size(); ++i) {
    EXPECT_EQ(mocks[i], kProfiles[i].fixture());
    EXPECT_EQ(mocks[i].id(), kProfiles[i].id);
    // Equality leaves the consents out; the list holds them too.
    EXPECT_EQ(mocks[i].personalizedAdsEnabled(), kProfiles[i].ads);
  }
}

// Ties the two sets of fixtures together: the owner of org-001 is user-001, for instance, and must
// exist as a profile. The anonymous organization has no owner and is skipped.
TEST(UserProfileFixtures, OrganizationOwnersAreProfileFixtures) {
  std::set<std::string> profileIds;
  for (const UserProfile& profile : UserProfile::mocks()) {
    profileIds.insert(profile.id());
  }
  for (const Organization& organization : Organization::mocks()) {
    if (organization.ownerId()) {
      EXPECT_TRUE(profileIds.contains(*organization.ownerId())) << *organization.ownerId();
    }
  }
}

TEST(UserProfileFixtures, FactoryStoresExactlyWhatItIsGiven) {
  const UserProfile mock2 = UserProfile::mock2();
  const UserProfile built = UserProfile::makeMockUserProfile(
      mock2.id(), mock2.fullName(), mock2.email(), mock2.profilePictureFileId(),
      mock2.languageId(), mock2.themeId(), mock2.analyticsSharingEnabled(),
      mock2.performanceSharingEnabled(), mock2.personalizedAdsEnabled());
  EXPECT_EQ(built, mock2);
  // The consents are checked one by one because the comparison of the records above does not cover
  // them.
  EXPECT_EQ(built.analyticsSharingEnabled(), true);
  EXPECT_EQ(built.performanceSharingEnabled(), false);
  EXPECT_EQ(built.personalizedAdsEnabled(), true);
  EXPECT_FALSE(built.updatedAt().has_value());
  // The argument order: id, fullname, email, picture, language, theme, the three consents.
  const UserProfile ordered = UserProfile::makeMockUserProfile(
      "u", "name", "mail", "pic", "lang", "theme", true, std::nullopt, false);
  EXPECT_EQ(ordered.fullName(), "name");
  EXPECT_EQ(ordered.email(), "mail");
  EXPECT_EQ(ordered.profilePictureFileId(), "pic");
  EXPECT_EQ(ordered.languageId(), "lang");
  EXPECT_EQ(ordered.themeId(), "theme");
  // Here the consents are true, absent and false, so a swap of two parameters shows. The values of
  // mock2, true, false and true, would hide an exchange of the first and the third.
  EXPECT_EQ(ordered.analyticsSharingEnabled(), true);
  EXPECT_EQ(ordered.performanceSharingEnabled(), std::nullopt);
  EXPECT_EQ(ordered.personalizedAdsEnabled(), false);
}

}  // namespace
