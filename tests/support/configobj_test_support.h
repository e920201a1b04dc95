// Small helpers shared by the configuration-object and lock-manager tests.
#pragma once

#include <gtest/gtest.h>

#include "qlxerror.h"

namespace qlx::testing {

// The engine error that f raises; a test failure (and an empty error) when it
// raises none.
template <typename F>
EQLXException RaisedEngineError(F&& f) {
  try {
    f();
  } catch (const EQLXException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error";
  return EQLXException(0, "");
}

}  // namespace qlx::testing
