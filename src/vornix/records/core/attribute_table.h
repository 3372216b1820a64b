// A record type's attributes as data. Every generated record holds one table, `kAttributes`:
// per attribute, in field order, its name, the member that holds it, its coding key (none for an
// attribute that is never decoded or encoded) and its rules. Its C++ type, and whether it is
// required (a plain std::string rather than a std::optional), come from the member's type. The
// mechanics that every record shares (decoding, encoding, reading JSON members, equality, hashing,
// visiting) are written once over this table, in record_mechanics.h; the record's own class keeps
// only what a reader of its header wants to see: accessors, Fields, withX.
//
//   class Device {
//     ...
//     static constexpr auto kAttributes = std::tuple{
//         vornix::coded(CodingKeys::id, "id", &Device::id_),
//         vornix::coded(CodingKeys::inputCapabilities, "inputCapabilities",
//                       &Device::inputCapabilities_, vornix::AttributeRule::textOrJson),
//         vornix::uncoded<CodingKeys>("seenAt", &Device::seenAt_),
//     };
//   };
//
// The table is private: it holds pointers to private members. The templates reach it through
// vornix::internal::RecordAccess, which each record befriends. The tables are constexpr, so
// reading them is safe from any thread.
//
// This header is part of every record header, so it includes only standard headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace vornix {

// The rules an attribute may have beyond its type; combine with `|`.
enum class AttributeRule : std::uint8_t {
  none = 0,
  notCompared = 1,  // left out of equality and hashing
  textOrJson = 2,   // a text attribute decoded by the text-or-JSON rule (record_support.h)
};

constexpr AttributeRule operator|(AttributeRule a, AttributeRule b) noexcept {
  return static_cast<AttributeRule>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr bool hasRule(AttributeRule rules, AttributeRule rule) noexcept {
  return (static_cast<std::uint8_t>(rules) & static_cast<std::uint8_t>(rule)) != 0;
}

namespace internal {
template <class Member>
struct AttributeValue {
  using Type = Member;
  static constexpr bool kRequired = true;
};
template <class T>
struct AttributeValue<std::optional<T>> {
  using Type = T;
  static constexpr bool kRequired = false;
};
}  // namespace internal

// One attribute of Record, held in Record's member of type Member: std::string for the required
// id, std::optional<T> for every other attribute.
template <class Key, class Record, class Member>
struct Attribute {
  // std::string, bool, std::int64_t, double or vornix::Date.
  using Value = typename internal::AttributeValue<Member>::Type;
  static constexpr bool kRequired = internal::AttributeValue<Member>::kRequired;

  std::string_view name;          // as the schema names it: "organizationId"
  Member Record::*member;
  std::optional<Key> key;         // none: never decoded or encoded
  AttributeRule rules = AttributeRule::none;

  constexpr bool coded() const noexcept { return key.has_value(); }
  constexpr bool compared() const noexcept { return !hasRule(rules, AttributeRule::notCompared); }
  constexpr bool textOrJson() const noexcept { return hasRule(rules, AttributeRule::textOrJson); }
};

// An attribute with a coding key: decoded, encoded and a column of the table.
template <class Key, class Record, class Member>
constexpr Attribute<Key, Record, Member> coded(Key key, std::string_view name,
                                               Member Record::*member,
                                               AttributeRule rules = AttributeRule::none) {
  return {name, member, key, rules};
}

// An attribute without a coding key: kept and compared, but never decoded or encoded.
template <class Key, class Record, class Member>
constexpr Attribute<Key, Record, Member> uncoded(std::string_view name, Member Record::*member,
                                                 AttributeRule rules = AttributeRule::none) {
  return {name, member, std::nullopt, rules};
}

namespace internal {

// What the record mechanics may see of a record type: its table and a record with every
// attribute absent (and id empty), to decode into.
struct RecordAccess {
  template <class Record>
  static constexpr const auto& attributes() noexcept {
    return Record::kAttributes;
  }
  template <class Record>
  static Record blank() {
    return Record();
  }
};

template <class Record>
inline constexpr const auto& kAttributesOf = RecordAccess::attributes<Record>();

// Calls function(attribute) for every attribute of Record, in field order.
template <class Record, class Function>
constexpr void forEachAttribute(Function&& function) {
  std::apply([&](const auto&... attribute) { (function(attribute), ...); }, kAttributesOf<Record>);
}

// The body of every record's forEachField: visitor(name, std::optional<CodingKeys>, value) per
// attribute in field order.
template <class Record, class Visitor>
void visitFields(const Record& record, Visitor& visitor) {
  forEachAttribute<Record>([&](const auto& attribute) {
    visitor(attribute.name, attribute.key, record.*attribute.member);
  });
}

}  // namespace internal

}  // namespace vornix
