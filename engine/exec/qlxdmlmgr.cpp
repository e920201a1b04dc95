/*
 * Refuses to run data changes. Preparing an insert, update or delete returns normally and does
 * nothing, so a caller meets the refusal only when Execute throws. The shared base reports no
 * parameters and a null target, which callers must test for.
 */
#include "qlxdmlmgr.h"

#include "qlxerror.h"

namespace qlx {

namespace {
// Being noreturn, it lets the bool Execute methods end without a return value.
[[noreturn]] void NotYet() {
  throw EQLXException(409, "INSERT, UPDATE and DELETE cannot be run by this engine yet");
}
}  // namespace

TQLXDmlManager::TQLXDmlManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : TQLXExecutionManager(evaluator, tree) {}
TQLXDmlManager::~TQLXDmlManager() = default;
bool TQLXDmlManager::HasParams() { return false; }
void TQLXDmlManager::BindParamValues() {}
TQLXCursorValue* TQLXDmlManager::GetTarget() { return nullptr; }

TQLXInsertManager::TQLXInsertManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : TQLXDmlManager(evaluator, tree) {}
TQLXInsertManager::~TQLXInsertManager() = default;
void TQLXInsertManager::Prepare() {}
bool TQLXInsertManager::Execute() { NotYet(); }
void TQLXUpdateManager::Prepare() {}
bool TQLXUpdateManager::Execute() { NotYet(); }
void TQLXDeleteManager::Prepare() {}
bool TQLXDeleteManager::Execute() { NotYet(); }

}  // namespace qlx
