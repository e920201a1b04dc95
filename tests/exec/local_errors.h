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

}  // namespace testing_exec
}  // namespace qlx
