// Hand-written members of VornUserCore::UserProfile: the preview fixtures and their factory.
// Each fixture is a function-local static, built once by the first caller (the others wait for
// it); every call hands out a copy. The owners of the organization fixtures are these users.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornix/records/user/user_profile.h"

namespace VornUserCore {

// Five optional texts and then three optional flags follow one another by position, so swapped
// neighbours would compile without a warning from the types. The order is the one in which the
// record is filled below.
UserProfile UserProfile::makeMockUserProfile(
    std::string id, std::optional<std::string> fullname, std::optional<std::string> email,
    std::optional<std::string> profilePictureFileId, std::optional<std::string> languageId,
    std::optional<std::string> themeId, std::optional<bool> analyticsSharingEnabled,
    std::optional<bool> performanceSharingEnabled, std::optional<bool> personalizedAdsEnabled) {
  // The texts are moved, while the flags are small enough to copy. No updatedAt is given, so it
  // stays absent.
  return UserProfile({.id = std::move(id),
                      .fullName = std::move(fullname),
                      .email = std::move(email),
                      .profilePictureFileId = std::move(profilePictureFileId),
                      .languageId = std::move(languageId),
                      .themeId = std::move(themeId),
                      .analyticsSharingEnabled = analyticsSharingEnabled,
                      .performanceSharingEnabled = performanceSharingEnabled,
                      .personalizedAdsEnabled = personalizedAdsEnabled});
}

// All attributes of the factory are present, and the three flags are an explicit false, which is
// not the same as absent.
UserProfile UserProfile::mock1() {
  static const UserProfile fixture =
      makeMockUserProfile("user-001", "Noor Haddad", "noor@example.com", "file-abc123", "en",
                          "light", false, false, false);
  return fixture;
}

UserProfile UserProfile::mock2() {
  static const UserProfile fixture =
      makeMockUserProfile("user-002", "Priya Lindqvist", "priya@example.com", "file-def456",
                          "en-GB", "dark", true, false, true);
  return fixture;
}

// Has no picture, and its analytics flag is absent.
UserProfile UserProfile::mock3() {
  static const UserProfile fixture =
      makeMockUserProfile("user-003", "Hugo Brandt", "hugo.brandt@example.com", std::nullopt,
                          "es", "light", std::nullopt, true, false);
  return fixture;
}

// Has neither a full name nor a theme, and its ads flag is absent.
UserProfile UserProfile::mock4() {
  static const UserProfile fixture =
      makeMockUserProfile("user-004", std::nullopt, "no.name@example.com", "file-ghi789", "fr",
                          std::nullopt, true, true, std::nullopt);
  return fixture;
}

// Has neither e-mail nor picture, and its performance flag is absent. With the two fixtures before
// it, each flag is absent once.
UserProfile UserProfile::mock5() {
  static const UserProfile fixture =
      makeMockUserProfile("user-005", "Ines Okafor", std::nullopt, std::nullopt, "de", "system",
                          false, std::nullopt, true);
  return fixture;
}

// The list holds its own copies and is copied again for the caller, who may change the result
// freely. No fixture may call mocks(), since that would re-enter the initialization of this
// static.
std::vector<UserProfile> UserProfile::mocks() {
  static const std::vector<UserProfile> list = {mock1(), mock2(), mock3(), mock4(), mock5()};
  return list;
}

}  // namespace VornUserCore
