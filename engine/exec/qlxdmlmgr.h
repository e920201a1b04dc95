// The execution managers of INSERT, UPDATE and DELETE of SQL text. Each
// works on one target table through a table reference cursor, changes rows
// through it (the table manager runs defaults, constraints, triggers and
// index maintenance), brackets the work in a bulk change of the cursor that
// is flushed every row-cache-blocks rows, reports progress, measures its
// time and writes a plan when asked.
//
// Outside a database transaction a statement is not atomic across its
// flushes: a failure undoes the rows changed since the last flush only.
//
// Usage (the statement manager):
//   auto manager = std::make_unique<TQLXUpdateManager>(evaluator, statementNode);
//   manager->Prepare();
//   manager->SetPlanRequested(true);
//   bool completed = manager->Execute();
//
// Not thread-safe: a manager serves its session's thread.
#pragma once

#include <memory>

#include "qlxquerymgr.h"

namespace qlx {

class TQLXCursorValue;
class TQLXExprToken;

// What the three managers share: the plan flag, the target and the frame of
// Execute.
class TQLXDmlManager : public TQLXExecutionManager {
 public:
  TQLXDmlManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree);
  ~TQLXDmlManager() override;

  bool PlanRequested() const { return planRequested_; }
  void SetPlanRequested(bool value) { planRequested_ = value; }

  bool HasParams() override;
  void BindParamValues() override;
  // The target table reference's value (its cursor is the target cursor).
  virtual TQLXCursorValue* GetTarget();

 private:
  bool planRequested_ = false;
};

class TQLXInsertManager : public TQLXDmlManager {
 public:
  TQLXInsertManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree);
  ~TQLXInsertManager() override;
  void Prepare() override;
  // Answers completed: false when the run was stopped through progress.
  bool Execute() override;
  // The query of INSERT ... SELECT, else nil.
  TQLXQueryManager* Query() const { return query_.get(); }

 private:
  std::unique_ptr<TQLXQueryManager> query_;
};

class TQLXUpdateManager : public TQLXDmlManager {
 public:
  using TQLXDmlManager::TQLXDmlManager;
  void Prepare() override;
  bool Execute() override;
};

class TQLXDeleteManager : public TQLXDmlManager {
 public:
  using TQLXDmlManager::TQLXDmlManager;
  void Prepare() override;
  bool Execute() override;
};

}  // namespace qlx
