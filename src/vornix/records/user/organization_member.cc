/*
 * Answers what a member row shows by looking at the optional parts in a fixed order at each call.
 * The name comes from the profile first and then from the invitation, while the ids come from the
 * profile alone. Results are returned as copies, so they outlive the member.
 */
#include "vornix/records/user/organization_member.h"

#include <utility>

#include "vornix/records/core/record_support.h"

namespace VornUserCore {

OrganizationMember::OrganizationMember(std::optional<SharedProfile> sharedProfile,
                                       std::optional<std::string> roleName,
                                       std::optional<InvitedUser> invitedUser)
    : sharedProfile_(std::move(sharedProfile)),
      roleName_(std::move(roleName)),
      invitedUser_(std::move(invitedUser)) {}

std::string OrganizationMember::name() const {
  // Presence decides, not content: an empty full name is returned as it is and stops the search
  // before the e-mail.
  if (sharedProfile_.has_value() && sharedProfile_->fullName().has_value()) {
    return *sharedProfile_->fullName();
  }
  if (invitedUser_.has_value() && invitedUser_->inviteeEmail().has_value()) {
    return *invitedUser_->inviteeEmail();
  }
  return std::string();
}

std::string OrganizationMember::role() const { return roleName_.value_or("Pending"); }

std::optional<std::string> OrganizationMember::userId() const {
  if (!sharedProfile_.has_value()) {
    return std::nullopt;
  }
  return sharedProfile_->userId();
}

std::optional<std::string> OrganizationMember::profilePictureId() const {
  if (!sharedProfile_.has_value()) {
    return std::nullopt;
  }
  return sharedProfile_->profilePicture();
}

// Optionals are equal when both are empty, or both present with equal values.
bool operator==(const OrganizationMember& a, const OrganizationMember& b) {
  return a.sharedProfile_ == b.sharedProfile_ &&
         vornix::attributeEquals(a.roleName_, b.roleName_) && a.invitedUser_ == b.invitedUser_;
}

}  // namespace VornUserCore
