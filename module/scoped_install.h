#pragma once
// A value installed in a slot for the lifetime of a scope, the value before
// it put back when the scope ends (the step's design message sink). A scope
// that ends early (a failed assertion, a step that ends by exception) leaves
// nothing behind.
#include <utility>

namespace kestrel {

template <typename T>
class ScopedInstall {
 public:
  ScopedInstall(T& slot, T value) : slot_(slot), previous_(std::exchange(slot, std::move(value))) {}
  ~ScopedInstall() { slot_ = std::move(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  T& slot_;
  T previous_;
};

}  // namespace kestrel
