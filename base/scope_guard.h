// Runs a clean-up when the scope that made it ends, on every way out, for
// C resources that a function holds only for a while.
#pragma once

#include <utility>

namespace base {

template <typename Callback>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Callback callback) : callback_(std::move(callback)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { callback_(); }

 private:
  Callback callback_;
};

}  // namespace base
