// The block runner: declarations, statement lists, RETURN, FINALLY and
// EXCEPTION sections, RAISE, and the control transfers that travel outward
// to the block or loop they name.
//
// Declared values live from their declaration to the end of their block
// activation. Each declaration moves the node's earlier value (an outer
// activation's, or the one made when the body was prepared) onto the
// evaluator's stash and gives the node a fresh one; the activation's end
// gives the earlier values back in reverse order, however the block ends,
// also when a declaration itself failed halfway. So a routine that runs
// again while it runs (recursion, a trigger fired from its own body) sees
// fresh variables and gets its own back on return.
#include <exception>
#include <memory>
#include <vector>

#include "qlxcalldepth.h"
#include "qlxcatexpr.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxlocalvalues.h"
#include "qlxrow.h"
#include "qlxstmteval.h"

namespace qlx {

namespace {

// The header nodes of functions, procedures, scripts, jobs and triggers;
// each keeps a RETURNS slot, filled for functions only.
bool IsRoutineHeader(const TQLXExprToken& node) {
  return node.Kind == nkFunctionName || node.Kind == nkProcedureName ||
         node.Kind == nkScript || node.Kind == nkJobName || node.Kind == nkTriggerName;
}

// A cursor's FOR statement keeps its value beyond the block when the cursor
// is declared WITH RETURN: the procedure hands that cursor to its caller.
bool IsResultCursor(const TQLXExprToken& name) {
  return name.Kind == nkCursorDeclaration && name.Item(cuWithReturn) != nullptr;
}

// The values one block activation declared, given back in reverse order
// when the activation ends.
class TQLXBlockActivation {
 public:
  explicit TQLXBlockActivation(TQLXStatementEvaluator& evaluator) : evaluator_(evaluator) {}
  ~TQLXBlockActivation() {
    for (auto entry = declared_.rbegin(); entry != declared_.rend(); ++entry) {
      TQLXExprToken& node = *entry->Node;
      if (!entry->Survives) {
        evaluator_.RestoreValue(node);
        continue;
      }
      // The stashed value is dropped and the block's stays on the node.
      std::unique_ptr<TQLXValue> kept = node.TakeValue();
      evaluator_.RestoreValue(node);
      node.SetValue(std::move(kept));
    }
  }
  TQLXBlockActivation(const TQLXBlockActivation&) = delete;
  TQLXBlockActivation& operator=(const TQLXBlockActivation&) = delete;

  // Stashes the node's value and gives it a fresh one.
  TQLXValue& Declare(TQLXExprToken& node, bool survives = false) {
    evaluator_.StashValue(node);
    declared_.push_back({&node, survives});
    evaluator_.Evaluate(node);
    return *node.Value();
  }

  void DeclareAll(TQLXExprToken& declarations) {
    for (Int32 i = 0; i < declarations.Count(); ++i)
      if (TQLXExprToken* declaration = declarations.Item(i)) DeclareItem(*declaration);
  }

 private:
  struct Entry {
    TQLXExprToken* Node;
    bool Survives;
  };

  void DeclareItem(TQLXExprToken& declaration) {
    TQLXExprToken* names = declaration.Item(prDeclareNames);
    TQLXExprToken* first = names != nullptr ? names->Item(FirstItem) : nullptr;
    if (first == nullptr) return;
    switch (first->Kind) {
      case nkVariableDeclaration:
      case nkArrayDeclaration:
        DeclareVariables(declaration, *names, first->Kind == nkArrayDeclaration);
        break;
      case nkCursorDeclaration:
        // The statement value of a cursor is that of its FOR statement.
        if (TQLXExprToken* statement = first->Item(cuStatement))
          Declare(*statement, IsResultCursor(*first));
        break;
      default:
        for (Int32 i = 0; i < names->Count(); ++i)
          if (TQLXExprToken* name = names->Item(i)) Declare(*name);
        break;
    }
  }

  void DeclareVariables(TQLXExprToken& declaration, TQLXExprToken& names, bool arrays) {
    // An array reads its cardinality when its value is made.
    if (arrays) evaluator_.EvaluateIfAssigned(declaration.Item(prDeclareArraySize));
    TQLXExprToken* initial = declaration.Item(prDeclareDefault);
    if (initial != nullptr) evaluator_.Evaluate(*initial);
    for (Int32 i = 0; i < names.Count(); ++i) {
      TQLXExprToken* name = names.Item(i);
      if (name == nullptr) continue;
      TQLXValue& value = Declare(*name);
      if (initial != nullptr) {
        value.Assign(*initial->Value());
      } else if (!arrays) {
        value.SetNull(true);
      }
    }
  }

  TQLXStatementEvaluator& evaluator_;
  std::vector<Entry> declared_;
};

// Binds a trigger's OLD and NEW row variables for one run of its body.
class TQLXTriggerRowsBinding {
 public:
  TQLXTriggerRowsBinding(TQLXExprToken& routine, TQLXRowValues* oldRow, TQLXRowValues* newRow) {
    const TQLXExprToken* rows = routine.Item(riTriggerRows);
    if (rows == nullptr) return;
    TQLXRowValues* bound[] = {oldRow, newRow};
    for (Int32 i = 0; i < 2; ++i) {
      const TQLXExprToken* node = rows->Item(i);
      variables_[i] =
          node != nullptr ? dynamic_cast<TQLXRowVariableValue*>(node->Value()) : nullptr;
      if (variables_[i] != nullptr) variables_[i]->SetRow(bound[i]);
    }
  }
  ~TQLXTriggerRowsBinding() {
    for (TQLXRowVariableValue* variable : variables_)
      if (variable != nullptr) variable->SetRow(nullptr);
  }
  TQLXTriggerRowsBinding(const TQLXTriggerRowsBinding&) = delete;
  TQLXTriggerRowsBinding& operator=(const TQLXTriggerRowsBinding&) = delete;

 private:
  TQLXRowVariableValue* variables_[2] = {nullptr, nullptr};
};

// Closes a database that the body switched to (USE) when the body ends,
// and makes the database that was current when it began current again. On
// the normal path Finish does it and a failing close is the body's error;
// when the body failed, its own error goes on and a failing close is
// dropped.
//
// Only a switch made by this body is undone: a body that runs inside
// another's work (a trigger fired by a script's statement after its USE)
// inherits that database as current and must leave it open.
class TQLXUsedDatabaseGuard {
 public:
  explicit TQLXUsedDatabaseGuard(TQLXLocalEvaluatorContext* context)
      : context_(context), entry_(context != nullptr ? context->CurrentDatabaseManager : nullptr) {}
  ~TQLXUsedDatabaseGuard() {
    try {
      Finish();
    } catch (...) {
      // The body's own error is the one reported.
    }
  }
  TQLXUsedDatabaseGuard(const TQLXUsedDatabaseGuard&) = delete;
  TQLXUsedDatabaseGuard& operator=(const TQLXUsedDatabaseGuard&) = delete;

  void Finish() {
    TQLXLocalEvaluatorContext* context = context_;
    context_ = nullptr;
    if (context == nullptr) return;
    TQLXDatabaseManager* used = context->CurrentDatabaseManager;
    context->SetCurrentDatabaseManager(entry_);
    if (used != nullptr && used != entry_ && used != context->HomeDatabaseManager)
      used->Close(false);
  }

 private:
  TQLXLocalEvaluatorContext* context_;
  TQLXDatabaseManager* entry_;
};

}  // namespace

void TQLXStatementEvaluator::ExecuteRoutineBody(TQLXCatalogExpr& body, TQLXRowValues* oldRow,
                                                TQLXRowValues* newRow) {
  TQLXExprToken* routine = body.Root();
  if (routine == nullptr) return;
  TQLXTriggerRowsBinding rows(*routine, oldRow, newRow);
  ExecuteRoutineBody(*routine);
}

void TQLXStatementEvaluator::ExecuteRoutineBody(TQLXExprToken& routine) {
  TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context != nullptr) {
    context->RunState.Store(TQLXRunState::Normal);
    context->RetryRequested = false;
    context->AbortRequested = false;
  }
  TQLXUsedDatabaseGuard used(context);
  if (TQLXExprToken* block = routine.Item(riBody)) ExecuteBlock(*block);
  used.Finish();
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteBlock(TQLXExprToken& block) {
  TQLXBlockActivation activation(*this);
  if (TQLXExprToken* declarations = block.Item(biDeclarations))
    activation.DeclareAll(*declarations);

  TQLXExprToken* handlers = block.Item(biHandlers);
  const bool exceptionList = handlers != nullptr && handlers->Option != 0;
  const bool finallyList = handlers != nullptr && !exceptionList;
  TQLXExprToken* result = nullptr;
  try {
    std::exception_ptr failure;
    try {
      bool reraise = false;
      if (TQLXExprToken* statements = block.Item(biStatements))
        result = ExecuteStatementList(*statements, reraise);
      if (reraise) RaiseCurrentError();
      TQLXExprToken* returnStatement = block.Item(biReturn);
      if (result == nullptr && returnStatement != nullptr) EvaluateReturnValue(*returnStatement);
    } catch (...) {
      // FINALLY runs for every failure, engine error or not.
      if (!finallyList) throw;
      failure = std::current_exception();
    }
    if (finallyList) {
      bool reraise = false;
      result = ExecuteStatementList(*handlers, reraise);
      if (failure) std::rethrow_exception(failure);
    }
  } catch (const EQLXCallDepthError&) {
    // Handling it would run more on a stack that has no room left.
    throw;
  } catch (const EQLXException& error) {
    if (TQLXLocalEvaluatorContext* context = CurrentContext()) {
      context->HandledError.emplace(error);
      context->CurrentError = &*context->HandledError;
    }
    if (!exceptionList) throw;
    bool reraise = false;
    result = ExecuteStatementList(*handlers, reraise);
    // A plain RAISE of the list passes on the error object it handles.
    if (reraise) throw;
  }
  return result;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteStatementList(TQLXExprToken& list, bool& reraise) {
  reraise = false;
  TQLXExprToken* const ownBlock = list.Parent();
  TQLXExprToken* result = nullptr;
  for (Int32 i = 0; i < list.Count(); ++i) {
    TQLXExprToken* statement = list.Item(i);
    if (statement == nullptr) continue;
    result = statement->Kind == nkBlock ? ExecuteBlock(*statement) : ExecuteStatement(*statement);
    if (RunStopping()) return result;
    if (result == nullptr) continue;
    if (ownBlock == nullptr || result->Binding != ownBlock) break;
    // A transfer to this list's own block ends the list here.
    if (result->Op == psRetry)
      if (TQLXLocalEvaluatorContext* current = CurrentContext()) current->RetryRequested = true;
    return nullptr;
  }
  if (result == nullptr || result->Op != psRaise) return result;
  TQLXExprToken* code = result->Item(prErrorCode);
  TQLXExprToken* message = result->Item(prErrorMessage);
  if (code != nullptr && message != nullptr) {
    const Int32 errorCode = Operand(code).GetAsInteger();
    // The error points at the RAISE, so a debugger or caller can show where
    // the script raised it; the hook hears of it as of any failing statement.
    try {
      throw EQLXException(errorCode, Operand(message).GetAsString(), result->Line,
                          result->Column);
    } catch (const EQLXException& raised) {
      CallDebugHook(*result, &raised);
      throw;
    }
  }
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context != nullptr && context->CurrentError != nullptr) {
    reraise = true;
  } else {
    RaiseCurrentError();
  }
  return result;
}

void TQLXStatementEvaluator::RaiseCurrentError() {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context == nullptr || context->CurrentError == nullptr) return;
  const EQLXException& error = *context->CurrentError;
  throw EQLXException(error.ErrorCode(), error.ErrorMsg(), error.ErrorLine(),
                      error.ErrorColumn());
}

void TQLXStatementEvaluator::EvaluateReturnValue(TQLXExprToken& returnStatement) {
  TQLXExprToken* expression = returnStatement.Item(prValue);
  if (expression == nullptr) return;
  TQLXValue& value = Operand(expression);
  TQLXExprToken* routine = returnStatement.Parent();
  while (routine != nullptr && !IsRoutineHeader(*routine)) routine = routine->Parent();
  const TQLXExprToken* results = routine != nullptr ? routine->Item(riResult) : nullptr;
  const TQLXExprToken* parameter = results != nullptr ? results->Item(liResult) : nullptr;
  if (parameter != nullptr && parameter->Value() != nullptr) parameter->Value()->Assign(value);
}

}  // namespace qlx
