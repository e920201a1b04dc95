/*
 * Builds a script's parameter list on first use and keeps it for later calls.
 */
#include "qlxscriptmgr.h"

namespace qlx {

TQLXScriptManager::~TQLXScriptManager() = default;

TQLXParamValues& TQLXScriptManager::Params() {
  if (!params_) params_ = CreateParams();
  return *params_;
}

}  // namespace qlx
