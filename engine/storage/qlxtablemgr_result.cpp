/*
 * Change checks on a query result go to the owning query, or to the base manager without an owner
 * or during execution.
 */
#include "qlxtablemgr.h"

namespace qlx {

Int64 TQLXQueryResultTableManager::GetChangeCount() {
  if (owner_ == nullptr || owner_->ResultExecuting()) return TQLXTableManager::GetChangeCount();
  return owner_->ResultSourceChangeCount();
}

TQLXChangeCheck TQLXQueryResultTableManager::HasChanged(bool force) {
  if (owner_ == nullptr || owner_->ResultExecuting()) return TQLXTableManager::HasChanged(force);
  TQLXChangeCheck result;
  // Unforced checks refresh only view queries; for others the result stays as constructed.
  if (force || owner_->IsViewQuery()) result.Changed = owner_->RefreshResult(force);
  return result;
}

}  // namespace qlx
