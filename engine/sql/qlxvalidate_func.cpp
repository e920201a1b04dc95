// The built-in function handlers.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::InitFunctionHandlers() {}

}  // namespace qlx
