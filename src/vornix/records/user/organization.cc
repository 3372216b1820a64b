// Hand-written members of VornUserCore::Organization: the classification of its kind and the
// preview fixtures. Each fixture is a function-local static, built once by the first caller
// (the others wait for it); every call hands out a copy.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornix/records/user/internal/lower_cased_match.h"
#include "vornix/records/user/organization.h"

namespace VornUserCore {

// Derives the kind at each call from the stored text, which stays unchanged. "EDUCATION" is
// lower-cased to "education" and gives education; "enterprise" matches no raw value and gives
// anonymous. A caller cannot tell an unknown type from an absent one by the result and has to look
// at type() for that.
Organization::OrganizationType Organization::organizationType() const {
  if (!type_.has_value()) {
    return OrganizationType::anonymous;
  }
  return internal::fromLowerCasedText<OrganizationType>(*type_).value_or(
      OrganizationType::anonymous);
}

// Takes the texts by value and moves them into the record. No updatedAt is set, so the fixtures
// carry no date. The optional texts share one type and are passed by position, so two swapped
// arguments would still compile.
Organization Organization::makeMockOrganization(std::string id, std::optional<std::string> name,
                                                std::optional<std::string> ownerId,
                                                std::optional<std::string> dataResidence,
                                                std::optional<std::string> type,
                                                std::optional<std::string> website) {
  return Organization({.id = std::move(id),
                       .name = std::move(name),
                       .ownerId = std::move(ownerId),
                       .dataResidence = std::move(dataResidence),
                       .type = std::move(type),
                       .website = std::move(website)});
}

Organization Organization::mockPersonal() {
  static const Organization fixture = makeMockOrganization(
      "org-001", "Personal Space", "user-001", "US", "personal", std::nullopt);
  return fixture;
}

Organization Organization::mockBusiness() {
  static const Organization fixture = makeMockOrganization(
      "org-002", "Example Inc.", "user-002", "EU", "business", "https://www.example.com");
  return fixture;
}

// The fixture with an absent data residence.
Organization Organization::mockEducation() {
  static const Organization fixture = makeMockOrganization(
      "org-003", "Learning Lab", "user-003", std::nullopt, "education",
      "https://learning.example.org");
  return fixture;
}

// Has neither name nor owner, but its type is the text "anonymous", so the kind comes from a match
// and not from the fallback.
Organization Organization::mockAnonymous() {
  static const Organization fixture = makeMockOrganization(
      "org-004", std::nullopt, std::nullopt, "CA", "anonymous", std::nullopt);
  return fixture;
}

Organization Organization::mockBusinessNilWebsite() {
  static const Organization fixture = makeMockOrganization(
      "org-005", "Acme Studios", "user-005", "APAC", "business", std::nullopt);
  return fixture;
}

// The fixtures are built while this list is being built, so none of them may call mocks():
// re-entering the initialization of a static is undefined behaviour. The order follows the ids,
// org-001 to org-005.
std::vector<Organization> Organization::mocks() {
  static const std::vector<Organization> list = {mockPersonal(), mockBusiness(), mockEducation(),
                                                 mockAnonymous(), mockBusinessNilWebsite()};
  return list;
}

}  // namespace VornUserCore
