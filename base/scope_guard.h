// Runs a clean-up when the scope that made it ends, on every way out, for
// C resources that a function holds only for a while. Cancel() keeps the
// resource, for the path that hands it on.
#pragma once

#include <utility>

namespace base {

template <typename Callback>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Callback callback) : callback_(std::move(callback)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) callback_();
  }

  void Cancel() { armed_ = false; }

 private:
  Callback callback_;
  bool armed_ = true;
};

}  // namespace base
