// The value types keyed containers carry, as one list. The keyed-container interfaces
// (keyed_container.h) get one decoding and one encoding function per entry from it, so adding a
// value type is one entry here and then one overload per direction in each container, which the
// compiler asks for (a container that lacks one stays abstract).
//
//   std::optional<bool> flag = from.decodeIfPresent<bool>(key);
//   to.encode(key, std::int64_t{42});
//
// Types only, no state: usable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "vornix/platform/any_value.h"
#include "vornix/platform/date.h"

namespace vornix {

template <class... Values>
struct ValueList {};

// Every value type of a keyed container: the attribute types, then AnyValue for the few
// attributes that hold any JSON value.
using KeyedValueTypes =
    ValueList<std::string, bool, std::int64_t, double, Date, VornModels::AnyValue>;

// Selects the overload of one value type; carries nothing.
template <class Value>
struct ValueTag {
  using Type = Value;
};

template <class Value, class List>
inline constexpr bool kIsInList = false;
template <class Value, class... Values>
inline constexpr bool kIsInList<Value, ValueList<Values...>> = (std::is_same_v<Value, Values> ||
                                                                ...);

template <class Value>
concept KeyedValue = kIsInList<Value, KeyedValueTypes>;

// How an encoder receives a value: a view of a text, a reference to an AnyValue, the rest by value.
template <KeyedValue Value>
using EncodedValue =
    std::conditional_t<std::is_same_v<Value, std::string>, std::string_view,
                       std::conditional_t<std::is_same_v<Value, VornModels::AnyValue>,
                                          const VornModels::AnyValue&, Value>>;

}  // namespace vornix
