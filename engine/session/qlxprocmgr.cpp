/*
 * Builds the parameters lazily through the derived class and keeps them.
 */
#include "qlxprocmgr.h"

namespace qlx {

TQLXProcedureManager::~TQLXProcedureManager() = default;

TQLXParamValues& TQLXProcedureManager::Params() {
  if (!params_) params_ = CreateParams();
  return *params_;
}

}  // namespace qlx
