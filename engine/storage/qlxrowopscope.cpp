#include "qlxrowopscope.h"

#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxlogmgr.h"
#include "qlxtablemgr.h"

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


}  // namespace

TQLXRowOperationScope::TQLXRowOperationScope(TQLXTableManager& manager)
    // A table held exclusively flushes only when it closes, so its caches
    // carry the earlier operations' writes just as a transaction's do.
    : manager_(manager), inTransaction_(manager.InTransaction() || manager.HeldExclusively()) {
  // Otherwise every flush leaves the caches clean: the undo needs nothing
  // recorded.
  if (!inTransaction_) return;
  const TQLXTableFileList files = OpenFiles(manager_.NeededFileList());
  std::size_t begun = 0;
  try {
    for (; begun < files.size(); ++begun) files[begun]->BeginOperationSavepoint();
  } catch (...) {
    // Nothing changed yet: the savepoints already taken simply end.
    while (begun > 0) files[--begun]->ReleaseOperationSavepoint();
    throw;
  }
}

TQLXRowOperationScope::~TQLXRowOperationScope() {
  if (committed_) return;
  const TQLXTableFileList files = OpenFiles(manager_.NeededFileList());
  // Every file is undone even when one fails; a file whose undo failed, and
  // then all the others so that they stay consistent with it, lose every
  // unwritten change rather than keep a half-made operation.
  bool failed = false;
  std::string reason;
  for (TQLXTableFileManager* file : files) {
    try {
      if (inTransaction_) {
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
  if (manager_.InTransaction()) manager_.LoseTransaction();
  try {
    manager_.Session().LogEvent(
        LOG_CATEGORY_ERROR, 0,
        "The failed operation on the " + manager_.TableTypeName() + " " + manager_.TableName() +
            " could not be undone (" + reason + "); its unwritten changes were dropped",
        0);
  } catch (...) {
  }
}

void TQLXRowOperationScope::Commit() {
  if (committed_) return;
  committed_ = true;
  if (!inTransaction_) return;
  for (TQLXTableFileManager* file : OpenFiles(manager_.NeededFileList())) {
    file->ReleaseOperationSavepoint();
  }
}

}  // namespace qlx
