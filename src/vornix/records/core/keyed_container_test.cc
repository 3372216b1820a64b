// The named functions and the templates of the keyed containers reach the overload of their own
// value type: a wrong tag would still compile (an int64 converts to a double), so it is checked
// here.
#include "vornix/records/core/keyed_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vornix::CodingKeyRef;
using vornix::Date;
using vornix::ValueTag;
using VornModels::AnyValue;

constexpr vornix::KeyInfo kKeys[] = {
    {"k", vornix::ColumnType::text, false, vornix::ValueType::text}};
constexpr vornix::RecordKeys kRecord{"Test.Record", kKeys};
constexpr CodingKeyRef kKey{&kRecord, 0};

// Says which overload was called, and with what.
class RecordingEncoder final : public vornix::KeyedEncodingContainer {
 public:
  // One entry per overload call, in call order. The first word of an entry names the overload and
  // the rest shows the value it received.
  std::vector<std::string> calls;

  void encodeValue(CodingKeyRef, ValueTag<std::string>, std::string_view value) override {
    calls.push_back("text " + std::string(value));
  }
  void encodeValue(CodingKeyRef, ValueTag<bool>, bool value) override {
    calls.push_back(value ? "bool true" : "bool false");
  }
  void encodeValue(CodingKeyRef, ValueTag<std::int64_t>, std::int64_t value) override {
    calls.push_back("int64 " + std::to_string(value));
  }
  void encodeValue(CodingKeyRef, ValueTag<double>, double value) override {
    // std::to_string writes six fraction digits, so 1.5 is recorded as "double 1.500000". An int64
    // 3 sent here by a wrong tag would read "double 3.000000" instead of "int64 3".
    calls.push_back("double " + std::to_string(value));
  }
  void encodeValue(CodingKeyRef, ValueTag<Date>, Date value) override {
    calls.push_back("date " + value.toRfc3339().value_or("?"));
  }
  // The value is dropped, so this entry proves only that the overload was reached.
  void encodeValue(CodingKeyRef, ValueTag<AnyValue>, const AnyValue&) override {
    calls.push_back("any");
  }
};

// Gives a value that only the overload of each type gives.
class FixedDecoder final : public vornix::KeyedDecodingContainer {
 public:
  // Differs from the "text" of the optional overload, so a mix-up of decodeText and
  // decodeTextIfPresent shows.
  std::string decodeText(CodingKeyRef) const override { return "required"; }
  std::optional<std::string> decodeValue(CodingKeyRef, ValueTag<std::string>) const override {
    return "text";
  }
  std::optional<bool> decodeValue(CodingKeyRef, ValueTag<bool>) const override { return true; }
  std::optional<std::int64_t> decodeValue(CodingKeyRef, ValueTag<std::int64_t>) const override {
    return 7;
  }
  std::optional<double> decodeValue(CodingKeyRef, ValueTag<double>) const override { return 0.5; }
  std::optional<Date> decodeValue(CodingKeyRef, ValueTag<Date>) const override {
    return Date::parse("2024-01-02T03:04:05Z");
  }
  // The one overload here that returns an empty optional outright, which is how the test tells it
  // from the others.
  std::optional<AnyValue> decodeValue(CodingKeyRef, ValueTag<AnyValue>) const override {
    return std::nullopt;
  }
};

TEST(KeyedEncodingContainer, NamedFunctionsAndTemplateReachTheOverloadOfTheirType) {
  RecordingEncoder encoder;
  // Calls go through the base interface, so each one passes a named function or the template and
  // then virtual dispatch into the recorder.
  vornix::KeyedEncodingContainer& to = encoder;
  const Date date = *Date::parse("2024-01-02T03:04:05Z");
  to.encodeText(kKey, "a");
  to.encodeBool(kKey, true);
  to.encodeInt64(kKey, 3);
  to.encodeDouble(kKey, 1.5);
  to.encodeDate(kKey, date);
  to.encodeAny(kKey, AnyValue());
  to.encode(kKey, std::string("b"));
  to.encode(kKey, false);
  to.encode(kKey, std::int64_t{4});
  to.encode(kKey, 2.5);
  to.encode(kKey, date);
  const std::string rfc = "date " + *date.toRfc3339();
  // Comparing the whole list also catches a call that is lost, repeated or recorded out of order.
  EXPECT_EQ(encoder.calls, (std::vector<std::string>{
                               "text a", "bool true", "int64 3", "double 1.500000", rfc, "any",
                               "text b", "bool false", "int64 4", "double 2.500000", rfc}));
}

TEST(KeyedDecodingContainer, NamedFunctionsAndTemplateReachTheOverloadOfTheirType) {
  const FixedDecoder decoder;
  const vornix::KeyedDecodingContainer& from = decoder;
  EXPECT_EQ(from.decodeText(kKey), "required");
  EXPECT_EQ(from.decodeTextIfPresent(kKey), "text");
  EXPECT_EQ(from.decodeBoolIfPresent(kKey), true);
  EXPECT_EQ(from.decodeInt64IfPresent(kKey), 7);
  EXPECT_EQ(from.decodeDoubleIfPresent(kKey), 0.5);
  EXPECT_EQ(from.decodeDateIfPresent(kKey), Date::parse("2024-01-02T03:04:05Z"));
  EXPECT_FALSE(from.decodeAnyIfPresent(kKey).has_value());
  // The template is tried on the two numeric types, which convert into each other: 7 and 0.5 tell
  // their overloads apart.
  EXPECT_EQ(from.decodeIfPresent<std::int64_t>(kKey), 7);
  EXPECT_EQ(from.decodeIfPresent<double>(kKey), 0.5);
}

}  // namespace
