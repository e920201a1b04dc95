// A scope guard for the session's cleanup steps.
#pragma once

#include <exception>
#include <utility>

namespace qlx {

// Runs the action when the scope ends, unless dismissed. A failure of the
// action passes on, except while another exception is already leaving: that
// one is the failure the caller sees.
template <typename Action>
class TQLXScopeExit {
 public:
  explicit TQLXScopeExit(Action action) : action_(std::move(action)) {}
  ~TQLXScopeExit() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        action_();
      } catch (...) {
      }
    } else {
      action_();
    }
  }
  TQLXScopeExit(const TQLXScopeExit&) = delete;
  TQLXScopeExit& operator=(const TQLXScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace qlx
