// Test support: a coroutine type that starts at once and frees itself at its end, for tests that
// start an await and go on before it has finished.
#pragma once

#include <coroutine>
#include <exception>

namespace vornix::testing {

struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

}  // namespace vornix::testing
