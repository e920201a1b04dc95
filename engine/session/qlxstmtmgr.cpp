/*
 * Builds a statement's parameter list on first use and keeps it afterwards.
 */
#include "qlxstmtmgr.h"

namespace qlx {

TQLXStatementManager::~TQLXStatementManager() = default;

TQLXParamValues& TQLXStatementManager::Params() {
  if (!params_) params_ = CreateParams();
  return *params_;
}

}  // namespace qlx
