// The contracts through which the host app records where an installation came from, collects the
// values that describe an installation, logs feature events and serves as the billing delegate.
// The host implements them; this library implements and calls none.
//
// AttributionValueCollecting, InstallationValueCollecting and VornCloudCoreBillingDelegate stand
// for one shared object each (held by reference or shared_ptr), so they cannot be copied or
// moved. AttributionIDRecording and FeatureLogger may be implemented by value types too.
//
// A read-write property is three requirements in a row: a getter, a setter, and `modifyX`, which
// hands the stored value to `change` to edit in place and keeps it as one step for other users of
// the object. Asynchronous requirements return a lazy Task and take their parameters by value.
//
//   class HostInstallation : public vornix::InstallationValueCollecting { ... };
//   installation.setPushToken(token);
//   installation.publishUpdate();  // does nothing unless HostInstallation sends the values
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/contracts/event_properties.h"
#include "vornix/platform/async/task.h"
#include "vornix/platform/date.h"

namespace vornix {

// The edit that a `modifyX` requirement applies to the stored value.
template <class T>
using ValueChange = std::function<void(T&)>;

// Passes the ids that tie this installation to the campaign that brought it to the backend.
class AttributionIDRecording {
 public:
  virtual ~AttributionIDRecording() = default;

  // Stores the attribution provider's id of this installation with the user's profile.
  virtual Task<void> recordAttributionId(std::string attributionId) = 0;
  // Stores the device's advertising id, once the user has allowed tracking.
  virtual Task<void> recordAdvertisingId(std::string advertisingId) = 0;

 protected:
  AttributionIDRecording() = default;
  AttributionIDRecording(const AttributionIDRecording&) = default;
  AttributionIDRecording& operator=(const AttributionIDRecording&) = default;
};

// Holds what the attribution provider reported about the install: which campaign, ad and click
// brought it. Every value is absent until the provider reports it.
class AttributionValueCollecting {
 public:
  AttributionValueCollecting(const AttributionValueCollecting&) = delete;
  AttributionValueCollecting& operator=(const AttributionValueCollecting&) = delete;
  virtual ~AttributionValueCollecting() = default;

  // The network or source that brought the install.
  virtual std::optional<std::string> mediaSource() const = 0;
  virtual void setMediaSource(std::optional<std::string> value) = 0;
  virtual void modifyMediaSource(const ValueChange<std::optional<std::string>>& change) = 0;
  // The campaign's name.
  virtual std::optional<std::string> campaign() const = 0;
  virtual void setCampaign(std::optional<std::string> value) = 0;
  virtual void modifyCampaign(const ValueChange<std::optional<std::string>>& change) = 0;
  // The campaign's id at the network.
  virtual std::optional<std::string> campaignId() const = 0;
  virtual void setCampaignId(std::optional<std::string> value) = 0;
  virtual void modifyCampaignId(const ValueChange<std::optional<std::string>>& change) = 0;
  // The ad set's name.
  virtual std::optional<std::string> adSet() const = 0;
  virtual void setAdSet(std::optional<std::string> value) = 0;
  virtual void modifyAdSet(const ValueChange<std::optional<std::string>>& change) = 0;
  // The ad set's id at the network.
  virtual std::optional<std::string> adSetId() const = 0;
  virtual void setAdSetId(std::optional<std::string> value) = 0;
  virtual void modifyAdSetId(const ValueChange<std::optional<std::string>>& change) = 0;
  // The ad's name.
  virtual std::optional<std::string> ad() const = 0;
  virtual void setAd(std::optional<std::string> value) = 0;
  virtual void modifyAd(const ValueChange<std::optional<std::string>>& change) = 0;
  // The ad's id at the network.
  virtual std::optional<std::string> adId() const = 0;
  virtual void setAdId(std::optional<std::string> value) = 0;
  virtual void modifyAdId(const ValueChange<std::optional<std::string>>& change) = 0;
  // The channel within the network (search, social, video, ...).
  virtual std::optional<std::string> channel() const = 0;
  virtual void setChannel(std::optional<std::string> value) = 0;
  virtual void modifyChannel(const ValueChange<std::optional<std::string>>& change) = 0;
  // The search keyword the ad was shown for.
  virtual std::optional<std::string> keyword() const = 0;
  virtual void setKeyword(std::optional<std::string> value) = 0;
  virtual void modifyKeyword(const ValueChange<std::optional<std::string>>& change) = 0;
  // When the ad was clicked.
  virtual std::optional<Date> clickedAt() const = 0;
  virtual void setClickedAt(std::optional<Date> value) = 0;
  virtual void modifyClickedAt(const ValueChange<std::optional<Date>>& change) = 0;
  // When the app was installed after the click.
  virtual std::optional<Date> installedAt() const = 0;
  virtual void setInstalledAt(std::optional<Date> value) = 0;
  virtual void modifyInstalledAt(const ValueChange<std::optional<Date>>& change) = 0;
  // True when no campaign brought the install (no media source reported).
  virtual bool isOrganic() const = 0;

 protected:
  AttributionValueCollecting() = default;
};

// Holds the values that describe this installation of the app, kept in the backend's row for it,
// and sends them there.
class InstallationValueCollecting {
 public:
  InstallationValueCollecting(const InstallationValueCollecting&) = delete;
  InstallationValueCollecting& operator=(const InstallationValueCollecting&) = delete;
  virtual ~InstallationValueCollecting() = default;

  // Reads the values the platform reports (versions, device model, locale, time zone) into the
  // properties below.
  virtual void collectPlatformValues() = 0;
  // The device's push-notification token; absent until the user allows notifications.
  virtual std::optional<std::string> pushToken() const = 0;
  virtual void setPushToken(std::optional<std::string> value) = 0;
  virtual void modifyPushToken(const ValueChange<std::optional<std::string>>& change) = 0;
  // The id of this installation, made on the first launch and fixed afterwards.
  virtual std::string installationId() const = 0;
  // The app's marketing version ("2.4.1").
  virtual std::optional<std::string> appVersion() const = 0;
  virtual void setAppVersion(std::optional<std::string> value) = 0;
  virtual void modifyAppVersion(const ValueChange<std::optional<std::string>>& change) = 0;
  // The app's build number.
  virtual std::optional<std::string> appBuild() const = 0;
  virtual void setAppBuild(std::optional<std::string> value) = 0;
  virtual void modifyAppBuild(const ValueChange<std::optional<std::string>>& change) = 0;
  // The operating system's version.
  virtual std::optional<std::string> osVersion() const = 0;
  virtual void setOsVersion(std::optional<std::string> value) = 0;
  virtual void modifyOsVersion(const ValueChange<std::optional<std::string>>& change) = 0;
  // The device's model identifier.
  virtual std::optional<std::string> deviceModel() const = 0;
  virtual void setDeviceModel(std::optional<std::string> value) = 0;
  virtual void modifyDeviceModel(const ValueChange<std::optional<std::string>>& change) = 0;
  // The user's locale identifier ("de_CH").
  virtual std::optional<std::string> localeIdentifier() const = 0;
  virtual void setLocaleIdentifier(std::optional<std::string> value) = 0;
  virtual void modifyLocaleIdentifier(const ValueChange<std::optional<std::string>>& change) = 0;
  // The device's time zone identifier ("Europe/Zurich").
  virtual std::optional<std::string> timeZoneIdentifier() const = 0;
  virtual void setTimeZoneIdentifier(std::optional<std::string> value) = 0;
  virtual void modifyTimeZoneIdentifier(
      const ValueChange<std::optional<std::string>>& change) = 0;
  // The signed-in user this installation belongs to; absent when signed out.
  virtual std::optional<std::string> userId() const = 0;
  virtual void setUserId(std::optional<std::string> value) = 0;
  virtual void modifyUserId(const ValueChange<std::optional<std::string>>& change) = 0;
  // The present values under the backend's column names, as publishUpdate sends them.
  virtual std::map<std::string, std::string> installationValues() const = 0;
  // Sends the values to the backend. The default does nothing, for conformers that send them on
  // their own schedule.
  virtual void publishUpdate() {}

 protected:
  InstallationValueCollecting() = default;
};

// Logs what the user does inside a feature, for product analytics.
class FeatureLogger {
 public:
  virtual ~FeatureLogger() = default;

  // Logs `event` ("action_run") of the feature `featureId` with its properties.
  virtual void logEvent(std::string_view featureId, std::string_view event,
                        const EventProperties& properties) = 0;

 protected:
  FeatureLogger() = default;
  FeatureLogger(const FeatureLogger&) = default;
  FeatureLogger& operator=(const FeatureLogger&) = default;
};

// A product of the app store, as the store describes it to the user.
struct BillingProduct {
  std::string id;
  std::string displayName;
  std::string displayPrice;  // formatted in the store's currency and the user's locale

  friend bool operator==(const BillingProduct&, const BillingProduct&) = default;
};

// How a purchase ended.
enum class PurchaseOutcome { purchased, pending, cancelled };

// The host's access to the app store's billing: products, purchases, subscriptions and
// entitlements of the signed-in user.
class VornCloudCoreBillingDelegate {
 public:
  VornCloudCoreBillingDelegate(const VornCloudCoreBillingDelegate&) = delete;
  VornCloudCoreBillingDelegate& operator=(const VornCloudCoreBillingDelegate&) = delete;
  virtual ~VornCloudCoreBillingDelegate() = default;

  // Ties purchases from now on to this user of the backend.
  virtual void identify(std::string_view userId) = 0;
  // The store's descriptions of these products; unknown ids are left out.
  virtual Task<std::vector<BillingProduct>> products(std::vector<std::string> productIds) = 0;
  // Runs the store's purchase of the product and tells how it ended.
  virtual Task<PurchaseOutcome> purchase(std::string productId) = 0;
  // Asks the store for the user's earlier purchases and grants them again.
  virtual Task<void> restorePurchases() = 0;
  // Sends the store's receipts to the backend so both agree on what was bought.
  virtual Task<void> syncPurchases() = 0;
  // Forgets the user given to identify; purchases from now on are anonymous.
  virtual void resetIdentity() = 0;
  // Asks the store which entitlements are active right now.
  virtual Task<std::vector<std::string>> activeEntitlements() = 0;
  // Shows the paywall of the offering.
  virtual void presentPaywall(std::string_view offeringId) = 0;
  // Closes the paywall if it is shown.
  virtual void dismissPaywall() = 0;
  // Opens the store's page where the user manages their subscriptions.
  virtual void presentSubscriptionManagement() = 0;
  // Sets (or with absent, removes) an attribute the store keeps for the user.
  virtual void setSubscriberAttribute(std::string_view key, std::optional<std::string> value) = 0;
  // Passes the device's advertising and vendor ids to the store for attribution.
  virtual void collectDeviceIdentifiers() = 0;
  // True when the user may still take the product's introductory offer.
  virtual Task<bool> isEligibleForIntroductoryOffer(std::string productId) = 0;
  // Asks the store to refund the product's last purchase; finishes when the store's sheet closes.
  virtual Task<void> requestRefund(std::string productId) = 0;
  // Shows the store's sheet for redeeming an offer code; finishes when it closes.
  virtual Task<void> redeemOfferCode() = 0;
  // True once identify or the store's set-up has run.
  virtual bool isConfigured() const = 0;
  // The store's id for the current user; absent before the set-up.
  virtual std::optional<std::string> storeUserId() const = 0;
  // Drops the cached customer information so the next read asks the store.
  virtual void invalidateCustomerInfoCache() = 0;
  // The entitlements active by the last customer information received, without asking the store.
  virtual std::vector<std::string> cachedEntitlements() const = 0;
  // True when the last customer information received has an active subscription.
  virtual bool hasActiveSubscription() const = 0;
  // When the entitlement ends, as the store now says; absent for a lifetime or inactive one.
  virtual Task<std::optional<Date>> expirationDate(std::string entitlementId) = 0;
  // Sets the callback told the active entitlements whenever they change; replaces the last one.
  virtual void onEntitlementsChanged(
      std::function<void(const std::vector<std::string>&)> listener) = 0;

 protected:
  VornCloudCoreBillingDelegate() = default;
};

}  // namespace vornix
