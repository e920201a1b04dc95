// The statement table: how a statement node that is neither a query nor an
// INSERT, UPDATE or DELETE reaches its handler, with and without the
// debugger's hook, and how CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and
// RESET fan out by the kind of object they name. The few handlers that are
// part of the block runner's work live here too: ABORT, SET of variables and
// the control transfers.
//
// An id whose entry is empty, or that lies outside the table, raises an
// engine error naming the id: a statement the engine cannot run is refused,
// never run by a wrong handler.
#include "qlxstmtdispatch.h"

#include <exception>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstmteval.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The base the object kind is added to, by verb.
struct TObjectVerb {
  TQLXOperationId Verb;
  Int32 Base;
};
constexpr TObjectVerb kObjectVerbs[] = {
    {sqCreate, 256}, {sqAlter, 273},  {sqDrop, 290},  {sqRename, 307},
    {sqEnable, 324}, {sqDisable, 341}, {sqReset, 358},
};

constexpr Int32 ObjectVerbBase(TQLXOperationId verb) {
  for (const TObjectVerb& entry : kObjectVerbs)
    if (entry.Verb == verb) return entry.Base;
  return -1;
}

// The table entry of a verb on a kind of object.
constexpr Int32 ObjectStatementId(TQLXOperationId verb, Int32 kind) {
  return ObjectVerbBase(verb) + kind;
}

[[noreturn]] void RaiseNoStatementHandler(Int32 id) {
  throw EQLXException(ecConfiguration,
                      FormatText("The statement with id %s cannot be run by this engine",
                                 {Int32ToStr(id)}));
}

}  // namespace

void TQLXStatementEvaluator::BindStatementHandlers() {
  using E = TQLXStatementEvaluator;
  const struct {
    Int32 Id;
    TStatementHandler Handler;
  } handlers[] = {
      {psAbort, &E::ExecuteAbortStatement},
      {psIterate, &E::ExecuteControlTransfer},
      {psLeave, &E::ExecuteControlTransfer},
      {psRaise, &E::ExecuteControlTransfer},
      {psRetry, &E::ExecuteControlTransfer},
      {psSet, &E::ExecuteSet},
      {psCall, &E::ExecuteCall},
      {psCase, &E::ExecuteConditional},
      {psIf, &E::ExecuteConditional},
      {psLoop, &E::ExecuteLoop},
      {psRepeat, &E::ExecuteRepeat},
      {psWhile, &E::ExecuteWhile},
      {psPrepare, &E::ExecutePrepare},
      {psUnprepare, &E::ExecuteUnprepare},
      {psExecute, &E::ExecuteDeclaredStatement},
      {psOpen, &E::ExecuteDeclaredStatement},
      {psExecuteImmediate, &E::ExecuteImmediate},
      {psStartTransaction, &E::ExecuteStartTransaction},
      {psCommit, &E::ExecuteCommit},
      {psRollback, &E::ExecuteRollback},
      {psUse, &E::ExecuteUse},
      {psSetLogMessage, &E::ExecuteMessage},
      {psSetProgress, &E::ExecuteMessage},
      {psSetStatusMessage, &E::ExecuteMessage},
      {psClose, &E::ExecuteClose},
      {psRefresh, &E::ExecuteRefresh},
      {psFetch, &E::ExecuteFetch},
      {psInsert, &E::ExecuteCursorInsert},
      {psUpdate, &E::ExecuteCursorUpdate},
      {psDelete, &E::ExecuteCursorDelete},
      {sqAlter, &E::ExecuteObjectStatement},
      {sqCreate, &E::ExecuteObjectStatement},
      {sqDisable, &E::ExecuteObjectStatement},
      {sqDrop, &E::ExecuteObjectStatement},
      {sqEnable, &E::ExecuteObjectStatement},
      {sqRename, &E::ExecuteObjectStatement},
      {sqReset, &E::ExecuteObjectStatement},
      // Data definition (qlxddlstmts.cpp).
      {ObjectStatementId(sqCreate, okTable), &E::ExecuteCreateTable},
      {ObjectStatementId(sqAlter, okTable), &E::ExecuteAlterTable},
      {ObjectStatementId(sqDrop, okTable), &E::ExecuteDropTable},
      {ObjectStatementId(sqRename, okTable), &E::ExecuteRenameTable},
      {sqEmpty, &E::ExecuteEmptyTable},
      {sqVerify, &E::ExecuteVerifyTable},
      {sqRepair, &E::ExecuteRepairTable},
      {sqOptimize, &E::ExecuteOptimizeTable},
      {sqBackup, &E::ExecuteBackupDatabase},
      {sqRestore, &E::ExecuteRestoreDatabase},
      {sqPublish, &E::ExecutePublishDatabase},
      {sqUnpublish, &E::ExecutePublishDatabase},
      {sqSave, &E::ExecuteSaveUpdates},
      {sqLoad, &E::ExecuteLoadUpdates},
      {ObjectStatementId(sqCreate, okView), &E::ExecuteCreateView},
      {ObjectStatementId(sqAlter, okView), &E::ExecuteAlterView},
      {ObjectStatementId(sqDrop, okView), &E::ExecuteDropView},
      {ObjectStatementId(sqRename, okView), &E::ExecuteRenameView},
      {ObjectStatementId(sqCreate, okIndex), &E::ExecuteCreateIndex},
      {ObjectStatementId(sqCreate, okTextIndex), &E::ExecuteCreateIndex},
      {ObjectStatementId(sqAlter, okIndex), &E::ExecuteAlterIndex},
      {ObjectStatementId(sqAlter, okTextIndex), &E::ExecuteAlterIndex},
      {ObjectStatementId(sqDrop, okIndex), &E::ExecuteDropIndex},
      {ObjectStatementId(sqRename, okIndex), &E::ExecuteRenameIndex},
      {ObjectStatementId(sqCreate, okTrigger), &E::ExecuteCreateTrigger},
      {ObjectStatementId(sqAlter, okTrigger), &E::ExecuteAlterTrigger},
      {ObjectStatementId(sqDrop, okTrigger), &E::ExecuteDropTrigger},
      {ObjectStatementId(sqRename, okTrigger), &E::ExecuteRenameTrigger},
      {ObjectStatementId(sqEnable, okTrigger), &E::ExecuteEnableTrigger},
      {ObjectStatementId(sqDisable, okTrigger), &E::ExecuteDisableTrigger},
      {ObjectStatementId(sqCreate, okFunction), &E::ExecuteCreateRoutine},
      {ObjectStatementId(sqAlter, okFunction), &E::ExecuteAlterRoutine},
      {ObjectStatementId(sqDrop, okFunction), &E::ExecuteDropRoutine},
      {ObjectStatementId(sqRename, okFunction), &E::ExecuteRenameRoutine},
      {ObjectStatementId(sqCreate, okProcedure), &E::ExecuteCreateRoutine},
      {ObjectStatementId(sqAlter, okProcedure), &E::ExecuteAlterRoutine},
      {ObjectStatementId(sqDrop, okProcedure), &E::ExecuteDropRoutine},
      {ObjectStatementId(sqRename, okProcedure), &E::ExecuteRenameRoutine},
      // Configuration statements (qlxcfgstmts.cpp).
      {ObjectStatementId(sqEnable, okJob), &E::ExecuteEnableJob},
      {ObjectStatementId(sqDisable, okJob), &E::ExecuteEnableJob},
      {ObjectStatementId(sqReset, okJob), &E::ExecuteResetJob},
      {ObjectStatementId(sqReset, okServerSessionStatistics), &E::ExecuteServerSession},
      {sqDisconnect, &E::ExecuteServerSession},
      {sqRemove, &E::ExecuteServerSession},
      {sqGrantPrivileges, &E::ExecuteGrantOrRevoke},
      {sqGrantRoles, &E::ExecuteGrantOrRevoke},
      {sqRevokePrivileges, &E::ExecuteGrantOrRevoke},
      {sqRevokeRoles, &E::ExecuteGrantOrRevoke},
      {sqSetBackupsStore, &E::ExecuteSessionSelection},
      {sqSetUpdatesStore, &E::ExecuteSessionSelection},
      {sqSetFilesStore, &E::ExecuteSessionSelection},
      {sqSetMigrator, &E::ExecuteSessionSelection},
      {sqSetInformationCollate, &E::ExecuteSessionSelection},
      {sqCopy, &E::ExecuteStoreFile},
      {sqRenameFile, &E::ExecuteStoreFile},
      {sqDeleteFile, &E::ExecuteStoreFile},
      // Schema comparison and migration (qlxschemastmts.cpp).
      {sqCompare, &E::ExecuteCompareDatabase},
      {sqMigrate, &E::ExecuteMigrateDatabase},
  };
  for (const auto& entry : handlers)
    statementHandlers_[static_cast<std::size_t>(entry.Id - FirstTableStatementId)] = entry.Handler;
  // CREATE, ALTER, DROP and RENAME of every configuration kind.
  for (const Int32 kind : {okDatabase, okUser, okRole, okJob, okStore, okModule, okTextFilter,
                           okWordGenerator, okMigrator}) {
    const struct {
      TQLXOperationId Verb;
      TStatementHandler Handler;
    } verbs[] = {{sqCreate, &E::ExecuteCreateConfigObject},
                 {sqAlter, &E::ExecuteAlterConfigObject},
                 {sqDrop, &E::ExecuteDropConfigObject},
                 {sqRename, &E::ExecuteRenameConfigObject}};
    for (const auto& verb : verbs)
      statementHandlers_[static_cast<std::size_t>(ObjectStatementId(verb.Verb, kind) -
                                                  FirstTableStatementId)] = verb.Handler;
  }
}

bool TQLXStatementEvaluator::HasStatementHandler(Int32 id) const {
  return id >= FirstTableStatementId && id <= LastTableStatementId &&
         statementHandlers_[static_cast<std::size_t>(id - FirstTableStatementId)] != nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::CallStatementEntry(TQLXExprToken& statement, Int32 id) {
  if (!HasStatementHandler(id)) RaiseNoStatementHandler(id);
  const TStatementHandler handler =
      statementHandlers_[static_cast<std::size_t>(id - FirstTableStatementId)];
  return (this->*handler)(statement);
}

TQLXExprToken* TQLXStatementEvaluator::DispatchStatement(TQLXExprToken& statement) {
  return CallStatementEntry(statement, statement.Op);
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteStatement(TQLXExprToken& statement) {
  const TQLXOperationId id = statement.Op;
  // These report their conditions and inner statements one by one.
  if (id == psCase || id == psIf || id == psWhile) return CallStatementEntry(statement, id);
  CallDebugHook(statement, nullptr);
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context != nullptr && context->RunState.Load() == TQLXRunState::Stopping) return nullptr;
  try {
    return CallStatementEntry(statement, id);
  } catch (const std::exception& error) {
    CallDebugHook(statement, &error);
    throw;
  }
}

void TQLXStatementEvaluator::EvaluateCondition(TQLXExprToken& condition) {
  CallDebugHook(condition, nullptr);
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context != nullptr && context->RunState.Load() == TQLXRunState::Stopping) return;
  try {
    Evaluate(condition);
  } catch (const std::exception& error) {
    CallDebugHook(condition, &error);
    throw;
  }
}

// ----- Handlers ------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteAbortStatement(TQLXExprToken&) {
  ExecuteAbort();
  return nullptr;
}

// LEAVE, ITERATE, RETRY and RAISE: the block runner and the loops act on
// the node.
TQLXExprToken* TQLXStatementEvaluator::ExecuteControlTransfer(TQLXExprToken& statement) {
  return &statement;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteObjectStatement(TQLXExprToken& statement) {
  // A kind outside the known ones would land on another verb's entry.
  const Int32 base = ObjectVerbBase(statement.Op);
  const Int32 kind = statement.Option;
  if (base < 0 || kind < okDatabase || kind > okServerSessionStatistics)
    RaiseNoStatementHandler(statement.Op);
  return CallStatementEntry(statement, base + kind);
}

// Pair by pair: a later value sees the targets already set.
TQLXExprToken* TQLXStatementEvaluator::ExecuteSet(TQLXExprToken& statement) {
  for (Int32 i = 0; i < statement.Count(); ++i) {
    TQLXExprToken* pair = statement.Item(i);
    if (pair == nullptr || pair->Left() == nullptr || pair->Right() == nullptr) continue;
    TQLXValue& target = Operand(pair->Left());
    target.Assign(Operand(pair->Right()));
  }
  return nullptr;
}

}  // namespace qlx
