// Conformers of the analytics, attribution and billing contracts, written as a host would, show
// that each contract can be implemented and is used through its interface; and that an
// installation conformer without its own publishUpdate() gets one that changes nothing.
#include "vornix/contracts/analytics_contracts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vornix/platform/async/sync_wait.h"

namespace vornix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// One value of a shared object: reads, writes and in-place changes under one lock.
template <class T>
class Guarded {
 public:
  // Returns a copy made under the lock, so the caller can keep using it while another thread
  // writes a new value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs the whole read-edit-write under one lock, so no other get, set or modify of this value
  // can fall in between. The change must not call back into the same Guarded, because std::mutex
  // cannot be locked twice by one thread.
  void modify(const ValueChange<T>& change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  // Mutable so that the const get() can lock it. It also makes Guarded impossible to copy or move.
  mutable std::mutex mutex_;
  // Value-initialised, which for the optionals used below means absent.
  T value_{};
};

using Text = std::optional<std::string>;

// --- AttributionIDRecording and FeatureLogger: value types that record what they are given.

class RecordingAttribution final : public AttributionIDRecording {
 public:
  // Task is lazy, so the entry is added when the task is run by syncWait, not when this method is
  // called. The by-value parameter lives in the coroutine frame until then.
  Task<void> recordAttributionId(std::string attributionId) override {
    sent_.push_back("attribution:" + attributionId);
    co_return;
  }
  Task<void> recordAdvertisingId(std::string advertisingId) override {
    sent_.push_back("advertising:" + advertisingId);
    co_return;
  }
  const std::vector<std::string>& sent() const { return sent_; }

 private:
  std::vector<std::string> sent_;
};

// Turns each event into one line of text that keeps the number of properties but not their
// contents, which is enough to see that all the arguments arrived.
class RecordingLogger final : public FeatureLogger {
 public:
  void logEvent(std::string_view featureId, std::string_view event,
                const EventProperties& properties) override {
    lines_.push_back(std::string(featureId) + "/" + std::string(event) + " with " +
                     std::to_string(properties.size()) + " properties");
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Copying works because these two contracts give their derived classes protected copy operations,
// unlike the shared-object contracts checked further down.
static_assert(std::is_copy_constructible_v<RecordingAttribution> &&
              std::is_copy_constructible_v<RecordingLogger>);

// Each syncWait finishes its task before the next one is created, so the order of the entries is
// fixed.
TEST(AttributionIDRecording, RecordsBothIdsInOrder) {
  RecordingAttribution conformer;
  AttributionIDRecording& recording = conformer;
  syncWait(recording.recordAttributionId("af-123"));
  syncWait(recording.recordAdvertisingId("idfa-456"));
  EXPECT_THAT(conformer.sent(), ElementsAre("attribution:af-123", "advertising:idfa-456"));
}

TEST(FeatureLogger, LogsAFeatureEventWithItsProperties) {
  RecordingLogger conformer;
  FeatureLogger& logger = conformer;
  // The two entries in the braces become the "2 properties" of the expected line.
  logger.logEvent("vorn.chat", "action_run",
                  {{"action", VornModels::AnyValue(boost::json::value("summarise"))},
                   {"tokens", VornModels::AnyValue(boost::json::value(512))}});
  EXPECT_THAT(conformer.lines(), ElementsAre("vorn.chat/action_run with 2 properties"));
}

// --- AttributionValueCollecting: a shared object filled from the attribution provider.

class ProviderAttribution final : public AttributionValueCollecting {
 public:
  Text mediaSource() const override { return mediaSource_.get(); }
  void setMediaSource(Text value) override { mediaSource_.set(std::move(value)); }
  // The change is passed on to Guarded, so it edits the stored optional itself under that value's
  // lock. The other modify methods here work the same way.
  void modifyMediaSource(const ValueChange<Text>& change) override { mediaSource_.modify(change); }
  Text campaign() const override { return campaign_.get(); }
  void setCampaign(Text value) override { campaign_.set(std::move(value)); }
  void modifyCampaign(const ValueChange<Text>& change) override { campaign_.modify(change); }
  Text campaignId() const override { return campaignId_.get(); }
  void setCampaignId(Text value) override { campaignId_.set(std::move(value)); }
  void modifyCampaignId(const ValueChange<Text>& change) override { campaignId_.modify(change); }
  Text adSet() const override { return adSet_.get(); }
  void setAdSet(Text value) override { adSet_.set(std::move(value)); }
  void modifyAdSet(const ValueChange<Text>& change) override { adSet_.modify(change); }
  Text adSetId() const override { return adSetId_.get(); }
  void setAdSetId(Text value) override { adSetId_.set(std::move(value)); }
  void modifyAdSetId(const ValueChange<Text>& change) override { adSetId_.modify(change); }
  Text ad() const override { return ad_.get(); }
  void setAd(Text value) override { ad_.set(std::move(value)); }
  void modifyAd(const ValueChange<Text>& change) override { ad_.modify(change); }
  Text adId() const override { return adId_.get(); }
  void setAdId(Text value) override { adId_.set(std::move(value)); }
  void modifyAdId(const ValueChange<Text>& change) override { adId_.modify(change); }
  Text channel() const override { return channel_.get(); }
  void setChannel(Text value) override { channel_.set(std::move(value)); }
  void modifyChannel(const ValueChange<Text>& change) override { channel_.modify(change); }
  Text keyword() const override { return keyword_.get(); }
  void setKeyword(Text value) override { keyword_.set(std::move(value)); }
  void modifyKeyword(const ValueChange<Text>& change) override { keyword_.modify(change); }
  std::optional<Date> clickedAt() const override { return clickedAt_.get(); }
  void setClickedAt(std::optional<Date> value) override { clickedAt_.set(value); }
  void modifyClickedAt(const ValueChange<std::optional<Date>>& change) override {
    clickedAt_.modify(change);
  }
  std::optional<Date> installedAt() const override { return installedAt_.get(); }
  void setInstalledAt(std::optional<Date> value) override { installedAt_.set(value); }
  void modifyInstalledAt(const ValueChange<std::optional<Date>>& change) override {
    installedAt_.modify(change);
  }
  // Derived from mediaSource_ on each call instead of being stored, so it cannot disagree with it.
  // The test is for absence: an empty string that was set still counts as a source.
  bool isOrganic() const override { return !mediaSource_.get().has_value(); }

 private:
  // Each value has its own lock. A change to one property may therefore read another, but reading
  // several in a row gives no common snapshot of them.
  Guarded<Text> mediaSource_, campaign_, campaignId_, adSet_, adSetId_, ad_, adId_, channel_,
      keyword_;
  Guarded<std::optional<Date>> clickedAt_, installedAt_;
};

// The deleted copy constructor in the contract rules out both: with no move constructor declared,
// a move would fall back to the deleted copy.
static_assert(!std::is_copy_constructible_v<ProviderAttribution> &&
                  !std::is_move_constructible_v<ProviderAttribution>,
              "attribution values are one shared object");

TEST(AttributionValueCollecting, EachPropertyIsReadWrittenAndChangedInPlace) {
  auto shared = std::make_shared<ProviderAttribution>();
  AttributionValueCollecting& values = *shared;
  // Nothing has been set yet, so there is no media source and the install counts as organic.
  EXPECT_TRUE(values.isOrganic());

  values.setMediaSource("search_ads");
  values.setCampaign("spring");
  // The dereference relies on setCampaign having stored a value just before; "spring" then becomes
  // "spring_2024" in place.
  values.modifyCampaign([](Text& campaign) { *campaign += "_2024"; });
  values.setClickedAt(Date::fromMicrosecondsSinceEpoch(10));
  // A change can also fill a value that is still absent, since it receives the optional and not
  // the text or date inside it.
  values.modifyInstalledAt([](std::optional<Date>& installed) {
    installed = Date::fromMicrosecondsSinceEpoch(20);
  });

  EXPECT_FALSE(values.isOrganic());
  EXPECT_EQ(values.mediaSource(), "search_ads");
  EXPECT_EQ(values.campaign(), "spring_2024");
  EXPECT_EQ(values.clickedAt(), Date::fromMicrosecondsSinceEpoch(10));
  EXPECT_EQ(values.installedAt(), Date::fromMicrosecondsSinceEpoch(20));
  // Never written, so it shows that setting other properties leaves this one absent.
  EXPECT_EQ(values.adId(), std::nullopt);
}

// --- InstallationValueCollecting: one conformer relies on the default publishUpdate(), the
// other sends the values to a fake backend row.

class PlatformInstallation : public InstallationValueCollecting {
 public:
  // Fills three of the properties with fixed values, replacing whatever they held, and leaves the
  // others as they are.
  void collectPlatformValues() override {
    appVersion_.set("2.4.1");
    osVersion_.set("17.5");
    deviceModel_.set("iPhone15,2");
  }
  Text pushToken() const override { return pushToken_.get(); }
  void setPushToken(Text value) override { pushToken_.set(std::move(value)); }
  void modifyPushToken(const ValueChange<Text>& change) override { pushToken_.modify(change); }
  // A constant needs no Guarded, and the contract has no setter for it.
  std::string installationId() const override { return "inst-1"; }
  Text appVersion() const override { return appVersion_.get(); }
  void setAppVersion(Text value) override { appVersion_.set(std::move(value)); }
  void modifyAppVersion(const ValueChange<Text>& change) override { appVersion_.modify(change); }
  Text appBuild() const override { return appBuild_.get(); }
  void setAppBuild(Text value) override { appBuild_.set(std::move(value)); }
  void modifyAppBuild(const ValueChange<Text>& change) override { appBuild_.modify(change); }
  Text osVersion() const override { return osVersion_.get(); }
  void setOsVersion(Text value) override { osVersion_.set(std::move(value)); }
  void modifyOsVersion(const ValueChange<Text>& change) override { osVersion_.modify(change); }
  Text deviceModel() const override { return deviceModel_.get(); }
  void setDeviceModel(Text value) override { deviceModel_.set(std::move(value)); }
  void modifyDeviceModel(const ValueChange<Text>& change) override { deviceModel_.modify(change); }
  Text localeIdentifier() const override { return locale_.get(); }
  void setLocaleIdentifier(Text value) override { locale_.set(std::move(value)); }
  void modifyLocaleIdentifier(const ValueChange<Text>& change) override { locale_.modify(change); }
  Text timeZoneIdentifier() const override { return timeZone_.get(); }
  void setTimeZoneIdentifier(Text value) override { timeZone_.set(std::move(value)); }
  void modifyTimeZoneIdentifier(const ValueChange<Text>& change) override {
    timeZone_.modify(change);
  }
  Text userId() const override { return userId_.get(); }
  void setUserId(Text value) override { userId_.set(std::move(value)); }
  void modifyUserId(const ValueChange<Text>& change) override { userId_.modify(change); }

  // Builds the map from the getters, starting with the id, which is present in every result.
  // Absent properties get no entry at all, so a reader can tell them from empty text. The map
  // sorts by column name, so the order of the array below does not affect the result.
  std::map<std::string, std::string> installationValues() const override {
    std::map<std::string, std::string> values{{"installation_id", installationId()}};
    // Each getter locks and copies on its own, so these are separate reads and not one snapshot of
    // the whole installation.
    const std::pair<const char*, Text> present[] = {
        {"push_token", pushToken()},     {"app_version", appVersion()},
        {"app_build", appBuild()},       {"os_version", osVersion()},
        {"device_model", deviceModel()}, {"locale_identifier", localeIdentifier()},
        {"time_zone_identifier", timeZoneIdentifier()}, {"user_id", userId()},
    };
    // A new property needs a row in the array above to be included here and thus in what
    // PublishingInstallation stores.
    for (const auto& [column, value] : present) {
      if (value) {
        values.emplace(column, *value);
      }
    }
    return values;
  }

 private:
  Guarded<Text> pushToken_, appVersion_, appBuild_, osVersion_, deviceModel_, locale_, timeZone_,
      userId_;
};

// Adds only the sending step to PlatformInstallation, which is why that class is not final.
class PublishingInstallation final : public PlatformInstallation {
 public:
  // Replaces the whole row instead of merging, so a property cleared since the last call
  // disappears from it.
  void publishUpdate() override { backendRow_ = installationValues(); }
  const std::map<std::string, std::string>& backendRow() const { return backendRow_; }

 private:
  std::map<std::string, std::string> backendRow_;
};

static_assert(!std::is_copy_constructible_v<PlatformInstallation> &&
                  !std::is_move_constructible_v<PlatformInstallation>,
              "installation values are one shared object");

// Compares the values before and after a call to the inherited publishUpdate(), going through the
// interface as a host's caller would.
TEST(InstallationValueCollecting, DefaultPublishUpdateChangesNothing) {
  PlatformInstallation conformer;
  InstallationValueCollecting& installation = conformer;
  installation.collectPlatformValues();
  installation.setPushToken("apns-1");
  installation.modifyLocaleIdentifier([](Text& locale) { locale = "de_CH"; });
  // A separate copy, so it would not follow a change made by publishUpdate() and the comparison
  // means something.
  const std::map<std::string, std::string> before = installation.installationValues();

  installation.publishUpdate();

  EXPECT_EQ(installation.installationValues(), before);
  // Six entries: three from collectPlatformValues, the token and locale set above, and the fixed
  // id. They are listed alphabetically because that is the map's order.
  EXPECT_THAT(before, ElementsAre(Pair("app_version", "2.4.1"), Pair("device_model", "iPhone15,2"),
                                  Pair("installation_id", "inst-1"),
                                  Pair("locale_identifier", "de_CH"), Pair("os_version", "17.5"),
                                  Pair("push_token", "apns-1")));
}

// The call goes through a base reference, so it reaches the override by virtual dispatch. Platform
// values are not collected here, which leaves just the id and the user in the row.
TEST(InstallationValueCollecting, AConformersOwnPublishUpdateIsTheOneCalled) {
  PublishingInstallation conformer;
  InstallationValueCollecting& installation = conformer;
  installation.setUserId("user-1");
  installation.publishUpdate();
  EXPECT_THAT(conformer.backendRow(),
              ElementsAre(Pair("installation_id", "inst-1"), Pair("user_id", "user-1")));
}

// --- VornCloudCoreBillingDelegate: a store with two products and one entitlement per product.

class FakeStore final : public VornCloudCoreBillingDelegate {
 public:
  // The prefix makes the store's id differ from the backend's: "user-1" is kept as "store-user-1".
  // Setting it is also what makes isConfigured() true.
  void identify(std::string_view userId) override { storeUserId_ = "store-" + std::string(userId); }
  // Walks the requested ids, not the catalogue, so the result follows the caller's order and skips
  // ids without a match.
  Task<std::vector<BillingProduct>> products(std::vector<std::string> productIds) override {
    std::vector<BillingProduct> found;
    for (const std::string& id : productIds) {
      const auto known = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                                      [&id](const BillingProduct& product) { return product.id == id; });
      if (known != kCatalogue.end()) {
        found.push_back(*known);
      }
    }
    co_return found;
  }
  Task<PurchaseOutcome> purchase(std::string productId) override {
    if (productId == "pro.yearly") {
      // Returns before grant(), so a pending purchase leaves entitlements and history untouched
      // and does not call the listener.
      co_return PurchaseOutcome::pending;  // waits for a parent's approval
    }
    // Any other id is granted without being looked up in kCatalogue.
    grant(productId);
    co_return PurchaseOutcome::purchased;
  }
  Task<void> restorePurchases() override {
    // grant() can append to storeHistory_, but not during this loop: each id comes from that list,
    // so it is found there and the iterators stay valid.
    for (const std::string& productId : storeHistory_) {
      grant(productId);
    }
    co_return;
  }
  Task<void> syncPurchases() override {
    // Copies the list as it is now; later grants and refunds reach the backend copy at the next
    // sync.
    backendEntitlements_ = entitlements_;
    co_return;
  }
  // Clears the user and the entitlements but keeps storeHistory_, which is what lets
  // restorePurchases bring the entitlements back.
  void resetIdentity() override {
    storeUserId_.reset();
    entitlements_.clear();
    changed();
  }
  Task<std::vector<std::string>> activeEntitlements() override { co_return entitlements_; }
  // The text is copied into the optional string, so the view need not outlive the call.
  void presentPaywall(std::string_view offeringId) override { shownPaywall_ = offeringId; }
  void dismissPaywall() override { shownPaywall_.reset(); }
  void presentSubscriptionManagement() override { ++managementShown_; }
  void setSubscriberAttribute(std::string_view key, std::optional<std::string> value) override {
    // An absent value removes the key, while an empty string would be stored as a value.
    if (value) {
      attributes_.insert_or_assign(std::string(key), *value);
    } else {
      attributes_.erase(std::string(key));
    }
  }
  void collectDeviceIdentifiers() override { attributes_.insert_or_assign("$idfv", "idfv-1"); }
  Task<bool> isEligibleForIntroductoryOffer(std::string productId) override {
    // Goes by the purchase history, so a product stays ineligible after a refund or a reset, both
    // of which leave the history alone.
    co_return std::find(storeHistory_.begin(), storeHistory_.end(), productId) ==
        storeHistory_.end();
  }
  Task<void> requestRefund(std::string productId) override {
    // Removes the entitlement derived from the product: "pro.monthly" takes away "pro". The
    // history keeps the product, and the listener is told even if nothing was removed.
    std::erase(entitlements_, entitlementOf(productId));
    changed();
    co_return;
  }
  Task<void> redeemOfferCode() override {
    // Goes through the same path as a purchase, so the redeemed product also enters the history
    // and can be restored later.
    grant("pro.monthly");
    co_return;
  }
  bool isConfigured() const override { return storeUserId_.has_value(); }
  std::optional<std::string> storeUserId() const override { return storeUserId_; }
  void invalidateCustomerInfoCache() override { ++cacheInvalidations_; }
  // Reads the same list as activeEntitlements(), as this fake has no separate cache that could be
  // out of date.
  std::vector<std::string> cachedEntitlements() const override { return entitlements_; }
  bool hasActiveSubscription() const override { return !entitlements_.empty(); }
  Task<std::optional<Date>> expirationDate(std::string entitlementId) override {
    if (std::find(entitlements_.begin(), entitlements_.end(), entitlementId) ==
        entitlements_.end()) {
      co_return std::nullopt;
    }
    // One fixed time for every active entitlement; the tests check only whether a date is present.
    co_return Date::fromMicrosecondsSinceEpoch(1'717'200'000'000'000);
  }
  void onEntitlementsChanged(
      std::function<void(const std::vector<std::string>&)> listener) override {
    listener_ = std::move(listener);
  }

  const std::optional<std::string>& shownPaywall() const { return shownPaywall_; }
  const std::map<std::string, std::string>& attributes() const { return attributes_; }
  const std::vector<std::string>& backendEntitlements() const { return backendEntitlements_; }
  int managementShown() const { return managementShown_; }
  int cacheInvalidations() const { return cacheInvalidations_; }

 private:
  inline static const std::vector<BillingProduct> kCatalogue = {
      {"pro.monthly", "Pro (monthly)", "CHF 9.00"},
      {"pro.yearly", "Pro (yearly)", "CHF 90.00"},
  };

  static std::string entitlementOf(const std::string& productId) {
    // Keeps the part before the first dot, so "pro.monthly" and "pro.yearly" both give "pro".
    // Without a dot, find returns npos and the whole id is the entitlement.
    return productId.substr(0, productId.find('.'));
  }
  // The one place that adds entitlements or history, shared by purchase, restore and redeem. Both
  // lists are checked first, so neither gets duplicates, and the listener is called even when
  // nothing was new.
  void grant(const std::string& productId) {
    const std::string entitlement = entitlementOf(productId);
    if (std::find(entitlements_.begin(), entitlements_.end(), entitlement) == entitlements_.end()) {
      entitlements_.push_back(entitlement);
    }
    if (std::find(storeHistory_.begin(), storeHistory_.end(), productId) == storeHistory_.end()) {
      storeHistory_.push_back(productId);
    }
    changed();
  }
  // Call this after entitlements_ has been updated: the listener runs at once, inside the calling
  // method, and receives the new list by reference. Until a listener is set, nothing happens.
  void changed() {
    if (listener_) {
      listener_(entitlements_);
    }
  }

  std::optional<std::string> storeUserId_;
  std::vector<std::string> entitlements_;
  // Product ids, not entitlements, in the order first granted. Entries are added but not removed,
  // and restoring and offer eligibility depend on that.
  std::vector<std::string> storeHistory_;
  std::vector<std::string> backendEntitlements_;
  std::optional<std::string> shownPaywall_;
  std::map<std::string, std::string> attributes_;
  int managementShown_ = 0;
  int cacheInvalidations_ = 0;
  std::function<void(const std::vector<std::string>&)> listener_;
};

static_assert(!std::is_copy_constructible_v<FakeStore> && !std::is_move_constructible_v<FakeStore>,
              "the billing delegate is one shared object");

// Follows one purchase from the offer to the refund and records every listener call, so that a
// missing or an extra notification fails the test as well.
TEST(VornCloudCoreBillingDelegate, PurchaseGrantsAnEntitlementThatRefundTakesBack) {
  auto store = std::make_shared<FakeStore>();
  VornCloudCoreBillingDelegate& billing = *store;
  std::vector<std::vector<std::string>> changes;
  // The listener copies each list, because the reference it receives is to the store's own vector,
  // which changes later.
  billing.onEntitlementsChanged(
      [&changes](const std::vector<std::string>& active) { changes.push_back(active); });

  EXPECT_FALSE(billing.isConfigured());
  billing.identify("user-1");
  EXPECT_EQ(billing.storeUserId(), "store-user-1");

  const std::vector<BillingProduct> offered =
      syncWait(billing.products({"pro.yearly", "unknown", "pro.monthly"}));
  // "unknown" is dropped and the other two keep the requested order, so the yearly product comes
  // first although the catalogue lists it second.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].displayPrice, "CHF 90.00");

  billing.presentPaywall("default");
  EXPECT_EQ(store->shownPaywall(), "default");
  EXPECT_TRUE(syncWait(billing.isEligibleForIntroductoryOffer("pro.monthly")));
  // The pending purchase must grant nothing; the final check on changes would show an extra entry
  // if it did.
  EXPECT_EQ(syncWait(billing.purchase("pro.yearly")), PurchaseOutcome::pending);
  EXPECT_EQ(syncWait(billing.purchase("pro.monthly")), PurchaseOutcome::purchased);
  billing.dismissPaywall();
  EXPECT_EQ(store->shownPaywall(), std::nullopt);

  // The same question was answered with true before the purchase, which has since put the product
  // into the history.
  EXPECT_FALSE(syncWait(billing.isEligibleForIntroductoryOffer("pro.monthly")));
  EXPECT_THAT(syncWait(billing.activeEntitlements()), ElementsAre("pro"));
  EXPECT_THAT(billing.cachedEntitlements(), ElementsAre("pro"));
  EXPECT_TRUE(billing.hasActiveSubscription());
  EXPECT_NE(syncWait(billing.expirationDate("pro")), std::nullopt);
  syncWait(billing.syncPurchases());
  EXPECT_THAT(store->backendEntitlements(), ElementsAre("pro"));

  syncWait(billing.requestRefund("pro.monthly"));
  EXPECT_FALSE(billing.hasActiveSubscription());
  EXPECT_EQ(syncWait(billing.expirationDate("pro")), std::nullopt);
  // Exactly two notifications: ["pro"] from the monthly purchase and an empty list from the
  // refund. Neither identify nor the pending purchase adds one.
  EXPECT_THAT(changes, ElementsAre(ElementsAre("pro"), IsEmpty()));
}

TEST(VornCloudCoreBillingDelegate, RestoreGrantsEarlierPurchasesAgainAfterAReset) {
  FakeStore store;
  VornCloudCoreBillingDelegate& billing = store;
  billing.identify("user-1");
  // Puts "pro.monthly" into the history, which is the record the restore below works from.
  syncWait(billing.redeemOfferCode());
  billing.resetIdentity();
  EXPECT_FALSE(billing.isConfigured());
  // Must be empty here, otherwise the check after the restore would prove nothing.
  EXPECT_THAT(billing.cachedEntitlements(), IsEmpty());

  billing.identify("user-1");
  // Only counted by the fake; the entitlement checked below comes from restorePurchases.
  billing.invalidateCustomerInfoCache();
  syncWait(billing.restorePurchases());
  EXPECT_THAT(billing.cachedEntitlements(), ElementsAre("pro"));

  billing.setSubscriberAttribute("$email", "a@example.com");
  billing.collectDeviceIdentifiers();
  // Removes the attribute set two lines above, so the device identifier is the only one left in
  // the map.
  billing.setSubscriberAttribute("$email", std::nullopt);
  billing.presentSubscriptionManagement();
  EXPECT_THAT(store.attributes(), ElementsAre(Pair("$idfv", "idfv-1")));
  EXPECT_EQ(store.managementShown(), 1);
  EXPECT_EQ(store.cacheInvalidations(), 1);
}

}  // namespace
}  // namespace vornix
