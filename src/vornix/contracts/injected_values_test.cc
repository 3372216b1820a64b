/*
 * Checks the start values of the injected values, their sharing between objects, the release of a
 * replaced callback, and their behaviour under concurrent use. The tests work on the same
 * process-wide slots and do not reset them, so each one that reads live slots first writes what it
 * relies on. The start values cannot be checked that way, so they are captured during static
 * initialisation and compared later.
 */
#include "vornix/contracts/injected_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace VornInjected {
namespace {

using SharedTrackEvent = InjectedValues::SharedTrackEvent;
using TrackEvent = InjectedValues::TrackEvent;

struct Snapshot {
  std::string featureId;
  std::optional<std::string> moduleName;
  SharedTrackEvent trackEvent;
};

// Takes three separate locked reads, so the three values belong together only if nothing writes in
// between.
Snapshot readAll() {
  const InjectedValues values;
  return {values.featureId(), values.moduleName(), values.trackEvent()};
}

// Read during this file's dynamic initialisation, before main and before any test wrote: the
// slots must already hold their start values then, whatever the initialisation order.
const Snapshot kSeenAtLoad = readAll();

// The closure shares ownership of `events`, so the list lives as long as the callback. Each call
// makes a distinct object, which lets tests tell two callbacks apart by pointer. Appending is not
// synchronised, so a callback must not be called from several threads at once.
SharedTrackEvent makeCallback(std::shared_ptr<std::vector<std::string>> events) {
  return std::make_shared<const TrackEvent>(
      [events](std::string_view event, std::optional<InjectedValues::EventProperties>) {
        events->emplace_back(event);
      });
}

TEST(InjectedValues, HoldStartValuesFromLoad) {
  EXPECT_EQ(kSeenAtLoad.featureId, "");
  EXPECT_EQ(kSeenAtLoad.moduleName, std::nullopt);
  EXPECT_EQ(kSeenAtLoad.trackEvent, nullptr);
}

TEST(InjectedValues, AWriteThroughOneValueIsReadThroughAnother) {
  InjectedValues writer;
  const InjectedValues reader;

  writer.setFeatureId("vorn.chat");
  EXPECT_EQ(reader.featureId(), "vorn.chat");
  writer.setModuleName("VornErpCore");
  EXPECT_EQ(reader.moduleName(), "VornErpCore");
  writer.setModuleName(std::nullopt);
  EXPECT_EQ(reader.moduleName(), std::nullopt);

  writer.modifyFeatureId([](std::string& id) { id += ".threads"; });
  EXPECT_EQ(reader.featureId(), "vorn.chat.threads");
  // The slot is absent at this point, so the change is handed an empty optional and fills it.
  writer.modifyModuleName([](std::optional<std::string>& name) { name = "VornUserCore"; });
  EXPECT_EQ(reader.moduleName(), "VornUserCore");
}

TEST(InjectedValues, TrackEventReadGivesTheStoredCallbackItself) {
  auto events = std::make_shared<std::vector<std::string>>();
  const SharedTrackEvent callback = makeCallback(events);
  InjectedValues writer;
  const InjectedValues reader;

  writer.setTrackEvent(callback);
  const SharedTrackEvent read = reader.trackEvent();
  ASSERT_NE(read, nullptr);
  // Equal pointers show that the read shares the stored function object rather than copying it.
  EXPECT_EQ(read.get(), callback.get());
  (*read)("feature_opened", std::nullopt);
  EXPECT_EQ(*events, std::vector<std::string>{"feature_opened"});

  writer.setTrackEvent(nullptr);
  EXPECT_EQ(reader.trackEvent(), nullptr);
}

TEST(InjectedValues, ReplacingTrackEventLetsTheOldCallbackGo) {
  auto events = std::make_shared<std::vector<std::string>>();
  InjectedValues values;
  values.setTrackEvent(makeCallback(events));
  // The temporary pointer from the read is gone at the end of this statement, leaving the slot as
  // sole owner. A strong pointer kept here would stop the callback from expiring.
  std::weak_ptr<const TrackEvent> first = values.trackEvent();

  values.setTrackEvent(makeCallback(events));
  EXPECT_TRUE(first.expired());

  std::weak_ptr<const TrackEvent> second = values.trackEvent();
  values.modifyTrackEvent([](SharedTrackEvent& stored) { stored.reset(); });
  EXPECT_TRUE(second.expired());
  EXPECT_EQ(values.trackEvent(), nullptr);
}

// A callback's captures may use InjectedValues when they are destroyed; the slot's lock must be
// released by then or the replacing write would deadlock.
TEST(InjectedValues, ReplacedCallbackMayUseTheSlotAsItGoes) {
  struct ReadsSlotWhenDestroyed {
    std::shared_ptr<bool> sawEmptySlot;
    ReadsSlotWhenDestroyed(const ReadsSlotWhenDestroyed&) = default;
    explicit ReadsSlotWhenDestroyed(std::shared_ptr<bool> flag) : sawEmptySlot(std::move(flag)) {}
    ~ReadsSlotWhenDestroyed() {
      if (sawEmptySlot) {
        *sawEmptySlot = InjectedValues().trackEvent() == nullptr;
      }
    }
  };
  // The two paths let go differently: a write drops the value returned by the exchange, while a
  // modification drops a copy it kept outside the lock.
  for (bool viaModify : {false, true}) {
    SCOPED_TRACE(viaModify ? "modify" : "write");
    auto sawEmptySlot = std::make_shared<bool>(false);
    InjectedValues values;
    {
      ReadsSlotWhenDestroyed capture(sawEmptySlot);
      // Copies of the capture that die while the callback is being stored write the flag too. The
      // closure passed in dies last, at the end of this statement, when the slot is already
      // filled, so the flag is false again before the slot is cleared.
      values.setTrackEvent(std::make_shared<const TrackEvent>(
          [capture](std::string_view, std::optional<InjectedValues::EventProperties>) {}));
      capture.sawEmptySlot = nullptr;  // only the stored copy reports
    }
    if (viaModify) {
      values.modifyTrackEvent([](SharedTrackEvent& stored) { stored = nullptr; });
    } else {
      values.setTrackEvent(nullptr);
    }
    EXPECT_TRUE(*sawEmptySlot);
  }
}

// Writers, readers and in-place modifications of all three slots at once. Texts are longer than
// any small-string buffer so a torn copy would show; modifications count, so a modification that
// did not hold its slot from read to write would lose increments.
TEST(InjectedValues, ConcurrentAccessNeverSeesATornValueOrLosesAModification) {
  constexpr int kThreadsPerRole = 4;
  constexpr int kRounds = 2000;
  const std::string kTextA(200, 'a');
  const std::string kTextB(200, 'b');
  auto events = std::make_shared<std::vector<std::string>>();
  const SharedTrackEvent kCallbackA = makeCallback(events);
  const SharedTrackEvent kCallbackB = makeCallback(events);

  InjectedValues setup;
  setup.setFeatureId(kTextA);
  // The modifiers parse this text as a number, so it must be present and numeric before they
  // start. The writers leave this slot alone, or the final count would be lost.
  setup.setModuleName("0");
  setup.setTrackEvent(kCallbackA);

  std::atomic<bool> go{false};
  std::atomic<int> tornReads{0};
  std::vector<std::thread> threads;
  const auto waitForGo = [&go] {
    while (!go.load(std::memory_order_acquire)) {
      std::this_thread::yield();  // the starter thread needs a core too
    }
  };
  for (int t = 0; t < kThreadsPerRole; ++t) {
    // `t` is captured by value because it changes with the loop; the rest may be captured by
    // reference because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {  // writers
      waitForGo();
      InjectedValues values;
      for (int i = 0; i < kRounds; ++i) {
        // Threads with even and odd `t` write opposite values in the same round: in round 0,
        // thread 0 writes A and thread 1 writes B.
        const bool a = (i + t) % 2 == 0;
        values.setFeatureId(a ? kTextA : kTextB);
        values.setTrackEvent(a ? kCallbackA : kCallbackB);
      }
    });
    threads.emplace_back([&] {  // readers
      waitForGo();
      const InjectedValues values;
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = values.featureId();
        if (id != kTextA && id != kTextB) {
          tornReads.fetch_add(1);
        }
        const SharedTrackEvent callback = values.trackEvent();
        if (callback != kCallbackA && callback != kCallbackB) {
          tornReads.fetch_add(1);
        }
        const std::optional<std::string> count = values.moduleName();
        int parsed = -1;
        // Counts an absent name or one that does not start with a number as torn; the number
        // itself is not checked.
        if (!count || std::from_chars(count->data(), count->data() + count->size(), parsed).ec !=
                          std::errc()) {
          tornReads.fetch_add(1);
        }
      }
    });
    threads.emplace_back([&] {  // modifiers
      waitForGo();
      InjectedValues values;
      for (int i = 0; i < kRounds; ++i) {
        values.modifyModuleName([](std::optional<std::string>& count) {
          count = std::to_string(std::stoi(*count) + 1);
        });
        // Swaps one text for the other, so whatever the writers do in between, the slot holds one
        // of the two texts the readers accept.
        values.modifyFeatureId([&](std::string& id) { id = id == kTextA ? kTextB : kTextA; });
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(tornReads.load(), 0);
  // Four modifiers add one 2000 times each to the starting "0", so the text must be "8000"; a lost
  // update would leave it lower.
  EXPECT_EQ(setup.moduleName(), std::to_string(kThreadsPerRole * kRounds));
}

}  // namespace
}  // namespace VornInjected
