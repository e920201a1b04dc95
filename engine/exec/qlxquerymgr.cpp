/*
 * Holds what execution managers share: a copy of the evaluator's current context, a plan text
 * built line by line, the start of a run and the way to the catalog. Execute resets the run's
 * figures and then calls BindParamValues; GetCatalog works from the copied context. The query
 * manager built on it records source managers, while its other operations do nothing or answer
 * with false, zero or null.
 */
#include "qlxquerymgr.h"

#include "qlxcatalog.h"
#include "qlxcursorvalue.h"
#include "qlxlocaldbmgr.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxrowsetnav.h"

namespace qlx {

// ----- TQLXExecutionManager ------------------------------------------------------

TQLXExecutionManager::TQLXExecutionManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : evaluator_(evaluator), tree_(tree) {
  // These fields are copied once, at construction; a later change of the evaluator's current
  // context does not reach this manager. With no current context, nothing is copied.
  if (const TQLXLocalEvaluatorContext* current = evaluator.CurrentContext()) {
    context_.Database = current->Database;
    context_.HomeDatabaseManager = current->HomeDatabaseManager;
    context_.CurrentDatabaseManager = current->CurrentDatabaseManager;
    context_.OnProgress = current->OnProgress;
    context_.OnStatusMessage = current->OnStatusMessage;
    context_.OnLogMessage = current->OnLogMessage;
  }
}

TQLXExecutionManager::~TQLXExecutionManager() = default;

void TQLXExecutionManager::AddPlanLine(std::string_view text, bool wrap) {
  if (plan_.Capacity() == 0) plan_.SetCapacity(2048);
  // The break goes before each line but the first, so none trails the last one.
  if (!plan_.Empty()) plan_.Append("\r\n");
  if (wrap) {
    plan_.Append(WrapLines(text, "\r\n", " ,", 80, false));
  } else {
    plan_.Append(text);
  }
}

void TQLXExecutionManager::ClearPlan() { plan_.Clear(); }

bool TQLXExecutionManager::Execute() {
  // Zeroed before binding, so a bind that throws does not leave the figures of the previous run.
  rowsAffected_ = 0;
  executionTime_ = 0;
  BindParamValues();
  return false;
}

TQLXCatalog& TQLXExecutionManager::GetCatalog() const {
  TQLXDatabaseManager* database = context_.CurrentDatabaseManager;
  if (database == nullptr) throw EQLXRuntimeError("The execution manager has no database");
  // The static_cast is unchecked: the context's database manager must be a local one.
  return static_cast<TQLXLocalDatabaseManager*>(database)->Catalog();
}

// ----- TQLXQueryManager (skeleton) ---------------------------------------------------

TQLXQueryManager::TQLXQueryManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* query)
    : TQLXExecutionManager(evaluator, query) {}

TQLXQueryManager::~TQLXQueryManager() = default;

void TQLXQueryManager::Prepare() {}
bool TQLXQueryManager::HasParams() { return false; }
void TQLXQueryManager::BindParamValues() {}
TQLXLocalCursor* TQLXQueryManager::OpenResultCursor(const std::string&, bool, bool) {
  return nullptr;
}
bool TQLXQueryManager::ExecuteQuery(bool, const std::string&, bool, bool& executed,
                                    TQLXLocalCursor*& cursor, bool, bool) {
  // Both out parameters are set, so the caller does not read stale values.
  executed = false;
  cursor = nullptr;
  return false;
}
bool TQLXQueryManager::PrepareResult(bool) { return false; }
void TQLXQueryManager::ReleaseResult() {}
void TQLXQueryManager::FreeResultCursor() {}
void TQLXQueryManager::CloseResult() {}
TQLXCursorValue* TQLXQueryManager::GetFromValue(Int32) const { return nullptr; }
void TQLXQueryManager::RegisterSource(TQLXVirtualTableManager& manager) {
  sources_.push_back(&manager);
}
void TQLXQueryManager::CollectSourceTables() {}
Int64 TQLXQueryManager::SourceChangeSum() { return 0; }
bool TQLXQueryManager::IsSubquery() const { return false; }
bool TQLXQueryManager::IsCorrelated() const { return false; }
bool TQLXQueryManager::SourcesChanged() { return false; }
bool TQLXQueryManager::HasDerivedColumns() { return false; }
void TQLXQueryManager::ReadDerivedValues(TQLXCursorRow&) {}
bool TQLXQueryManager::RefreshResult(bool) { return false; }

}  // namespace qlx
