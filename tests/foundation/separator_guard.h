// Sets the display decimal separator for one test and restores it.
#pragma once

#include "qlxstrutil.h"

namespace qlx {

class SeparatorGuard {
 public:
  explicit SeparatorGuard(char c) : saved_(DecimalSeparator()) { SetDecimalSeparator(c); }
  ~SeparatorGuard() { SetDecimalSeparator(saved_); }
  SeparatorGuard(const SeparatorGuard&) = delete;
  SeparatorGuard& operator=(const SeparatorGuard&) = delete;

 private:
  char saved_;
};

}  // namespace qlx
