// The message of the value error (1011) that work raises; "no error" when it
// raises none.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qlxerror.h"
#include "qlxerrorcodes.h"

namespace qlx {
namespace testing_exec {

inline std::string ValueErrorMessage(const std::function<void()>& work) {
  try {
    work();
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecValue);
    return e.Message();
  }
  return "no error";
}

// The engine error work raises; fails the test when it raises none.
inline EQLXException EngineErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const EQLXException& e) {
    return e;
  }
  ADD_FAILURE() << "the work raised no engine error";
  return EQLXException(0, "");
}

}  // namespace testing_exec
}  // namespace qlx
