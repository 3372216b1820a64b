// Required<T>: a member of a record's `Fields` that a designated initialiser must state. It has
// no default, so leaving it out does not compile ("use of deleted function Required()"), and it
// converts implicitly from anything that converts implicitly to T:
//
//   VornErpCore::Project({.id = "p1", .name = "Garden"});   // fine
//   VornErpCore::Project({.name = "Garden"});               // does not compile: id is required
//
// Reading it gives the T (`*field`, `field->size()`, or a `const T&` by conversion).
#pragma once

#include <concepts>
#include <utility>

namespace vornix {

template <class T>
class Required {
 public:
  Required() = delete;
  template <class U>
    requires std::convertible_to<U&&, T>
  Required(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT: implicit on purpose

  const T& operator*() const& noexcept { return value_; }
  T&& operator*() && noexcept { return std::move(value_); }
  const T* operator->() const noexcept { return &value_; }
  operator const T&() const& noexcept { return value_; }  // NOLINT: implicit on purpose

  friend bool operator==(const Required&, const Required&) = default;

 private:
  T value_;
};

}  // namespace vornix
