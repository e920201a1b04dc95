#include "qlxrowopscope.h"

#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxlogmgr.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"

namespace qlx {

namespace {

// The files that are open, without an allocation: a row operation opens and
// closes a scope for every row.
TQLXTableFileList OpenFiles(const TQLXTableFileList& files) {
  TQLXTableFileList open;
  for (TQLXTableFileManager* file : files)
    if (file != nullptr && file->IsOpen()) open.Add(file);
  return open;
}

// Takes a savepoint on each of files; a failure ends those already taken.
void BeginSavepoints(const TQLXTableFileList& files,
                     TQLXTableFileManager::TQLXSavepointKind kind) {
  std::size_t begun = 0;
  try {
    for (; begun < files.size(); ++begun) files[begun]->BeginOperationSavepoint(kind);
  } catch (...) {
    // Nothing changed yet: the savepoints already taken simply end.
    while (begun > 0) files[--begun]->ReleaseOperationSavepoint();
    throw;
  }
}

// Undoes every file even when one fails (inTransaction: back to their
// savepoints; else every unwritten change); a file whose undo failed, and
// then all the others so that they stay consistent with it, lose every
// unwritten change rather than keep a half-made operation. Never throws.
void UndoFiles(TQLXTableManager& manager, const TQLXTableFileList& files, bool inTransaction) {
  bool failed = false;
  std::string reason;
  for (TQLXTableFileManager* file : files) {
    try {
      if (inTransaction) {
        file->RollbackOperationSavepoint();
      } else {
        file->DiscardChanges();
      }
    } catch (...) {
      if (!failed) reason = FailureText(std::current_exception());
      failed = true;
    }
  }
  if (!failed) return;
  for (TQLXTableFileManager* file : files) file->AbandonChanges();
  // The transaction's earlier writes went with the caches: committing the
  // rest would store half a transaction.
  if (manager.InTransaction()) manager.LoseTransaction();
  try {
    manager.Session().LogEvent(
        LOG_CATEGORY_ERROR, 0,
        "The failed operation on the " + manager.TableTypeName() + " " + manager.TableName() +
            " could not be undone (" + reason + "); its unwritten changes were dropped",
        0);
  } catch (...) {
  }
}

}  // namespace

TQLXRowOperationScope::TQLXRowOperationScope(TQLXTableManager& manager)
    // A table held exclusively flushes only when it closes, so its caches
    // carry the earlier operations' writes just as a transaction's do.
    : manager_(manager), inTransaction_(manager.InTransaction() || manager.HeldExclusively()) {
  // A query's result is never rolled back: a failed operation fails its
  // generation, and the next run empties the result before it fills it
  // again, so losing the unwritten rows with the failed one costs nothing,
  // while recording page images would cost every row.
  if (manager.Table().QueryResult()) inTransaction_ = false;
  // Otherwise every flush leaves the caches clean: the undo needs nothing
  // recorded.
  if (!inTransaction_) return;
  // The statement's savepoint holds what this operation would record.
  underStatement_ = manager_.InStatementSavepoint();
  if (underStatement_) return;
  for (TQLXTableFileManager* file : manager_.NeededFileList())
    if (file != nullptr && file->IsOpen()) files_.Add(file);
  BeginSavepoints(files_, TQLXTableFileManager::TQLXSavepointKind::Row);
}

TQLXRowOperationScope::~TQLXRowOperationScope() {
  if (committed_) return;
  if (underStatement_) {
    manager_.EndStatementSavepoint(TQLXStatementEnd::Undone);
    return;
  }
  UndoFiles(manager_, OpenFiles(manager_.NeededFileList()), inTransaction_);
}

void TQLXRowOperationScope::Commit() {
  if (committed_) return;
  committed_ = true;
  if (!inTransaction_ || underStatement_) return;
  for (TQLXTableFileManager* file : files_)
    if (file->IsOpen()) file->ReleaseOperationSavepoint();
}

// ---------------------------------------------------------------------------
// The statement savepoint of the table manager

void TQLXTableManager::BeginStatementSavepoint() {
  if (statementSavepoint_ || !InTransaction()) return;
  if (table_.Triggers().Count() > 0) return;
  BeginSavepoints(OpenFiles(NeededFileList()),
                  TQLXTableFileManager::TQLXSavepointKind::Statement);
  statementSavepoint_ = true;
}

void TQLXTableManager::RenewStatementSavepoint() {
  if (!statementSavepoint_) return;
  const TQLXTableFileList files = OpenFiles(NeededFileList());
  for (TQLXTableFileManager* file : files) file->ReleaseOperationSavepoint();
  statementSavepoint_ = false;
  BeginSavepoints(files, TQLXTableFileManager::TQLXSavepointKind::Statement);
  statementSavepoint_ = true;
}

void TQLXTableManager::EndStatementSavepoint(TQLXStatementEnd end) {
  if (!statementSavepoint_) return;
  statementSavepoint_ = false;
  const TQLXTableFileList files = OpenFiles(NeededFileList());
  if (end == TQLXStatementEnd::Undone) {
    UndoFiles(*this, files, true);
    return;
  }
  for (TQLXTableFileManager* file : files) file->ReleaseOperationSavepoint();
}

}  // namespace qlx
