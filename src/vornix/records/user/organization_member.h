// OrganizationMember is one row of an organization's member list, built by the host from what it
// knows of the member: the shared profile of a user, an invitation, or both, and the name of the
// member's role. It answers the list's four questions (the name and role text to show, the user
// and the picture file) and compares by value. It is a plain value: it is not stored and has no
// coding keys, table, key-value form or hash.
//
//   OrganizationMember invited(std::nullopt, std::nullopt, invitation);
//   invited.name();    // the invitee's e-mail
//   invited.role();    // "Pending"
//   invited.userId();  // std::nullopt: the invitation is never consulted for it
//
// `Role` names the six roles by their raw values ("BILLING MANAGER" holds a blank). Nothing here
// turns `role()` into a `Role`; `vornix::fromRawValue<OrganizationMember::Role>(text)` does, by
// exact, case-sensitive match.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vornix/records/user/invited_user.h"
#include "vornix/records/user/shared_profile.h"

namespace VornUserCore {

class OrganizationMember {
 public:
  enum class Role : std::uint8_t {
    owner,
    editor,
    billingManager,
    viewer,
    guest,
    admin,
  };
  static constexpr std::array<std::string_view, 6> kRoleRawValues = {
      "OWNER", "EDITOR", "BILLING MANAGER", "VIEWER", "GUEST", "ADMIN"};
  friend constexpr std::span<const std::string_view> rawValueTable(Role) noexcept {
    return kRoleRawValues;
  }

  // The values are kept as given, without validation or normalisation.
  OrganizationMember(std::optional<SharedProfile> sharedProfile,
                     std::optional<std::string> roleName,
                     std::optional<InvitedUser> invitedUser);

  const std::optional<SharedProfile>& sharedProfile() const noexcept { return sharedProfile_; }

  // The shared profile's full name when present (even empty), else the invitee's e-mail when
  // present (even empty), else the empty text.
  std::string name() const;
  // The role name as stored (even empty), or "Pending" when there is none.
  std::string role() const;
  // From the shared profile only.
  std::optional<std::string> userId() const;
  // The shared profile's picture file id; from the shared profile only.
  std::optional<std::string> profilePictureId() const;

  // Field by field: the shared profiles by all their attributes, the role names as texts, the
  // invitations by their own equality (which leaves their updatedAt out).
  friend bool operator==(const OrganizationMember& a, const OrganizationMember& b);

 private:
  std::optional<SharedProfile> sharedProfile_;
  std::optional<std::string> roleName_;
  std::optional<InvitedUser> invitedUser_;
};

}  // namespace VornUserCore
