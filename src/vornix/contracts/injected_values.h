// InjectedValues: the host's dependency-injection container, and the three process-wide values
// this library adds to it: the current feature id, the current module name and the callback
// through which modules report events. Every InjectedValues object reads and writes the same
// three slots, so a value written through one is read back through any other. The slots hold
// their start values (empty text, absent, absent) from the moment the library is loaded, so they
// may be used from static initialisation too. The library itself never reads or writes them.
//
//   VornInjected::InjectedValues values;
//   values.setFeatureId("vorn.chat");
//   if (auto track = values.trackEvent()) {
//     (*track)("feature_opened", std::nullopt);
//   }
//
// Each read, write and modification is one access to its slot under that slot's lock; a
// modification holds the lock from its read to its write, so concurrent modifications never lose
// one another's changes. The change passed to a modification runs under the lock and must not
// use the same value through InjectedValues (that would deadlock).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/contracts/event_properties.h"

namespace VornInjected {

class InjectedValues {
 public:
  // Properties of an event: keys to values of any type.
  using EventProperties = vornix::EventProperties;
  // Called with an event name and its properties, if any.
  using TrackEvent = std::function<void(std::string_view event,
                                        std::optional<EventProperties> properties)>;
  // A stored callback, shared rather than copied; an empty pointer means no callback.
  using SharedTrackEvent = std::shared_ptr<const TrackEvent>;

  // The feature the user is in; empty text until the host writes one.
  std::string featureId() const;
  void setFeatureId(std::string featureId);
  void modifyFeatureId(const std::function<void(std::string&)>& change);

  // The module the user is in; absent until the host writes one.
  std::optional<std::string> moduleName() const;
  void setModuleName(std::optional<std::string> moduleName);
  void modifyModuleName(const std::function<void(std::optional<std::string>&)>& change);

  // The event-tracking callback; absent (empty) until the host writes one. A read gives the
  // stored callback itself. A write replaces it; the old one is let go after the slot's lock is
  // released, so its destructor may use InjectedValues.
  SharedTrackEvent trackEvent() const;
  void setTrackEvent(SharedTrackEvent trackEvent);
  void modifyTrackEvent(const std::function<void(SharedTrackEvent&)>& change);
};

}  // namespace VornInjected
