// EQLXCallDepthError: routine calls nested deeper than the session allows
// (901). Each nested call takes the thread's stack, so the error goes out to
// the outermost caller as it was raised: EXCEPTION handlers let it pass
// (handling it would run more on a stack that has no room left), and the
// layers that wrap an error in a message of their own pass it on unchanged.
#pragma once

#include "qlxerror.h"

namespace qlx {

class EQLXCallDepthError : public EQLXException {
 public:
  using EQLXException::EQLXException;
};

}  // namespace qlx
