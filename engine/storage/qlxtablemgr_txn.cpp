// The table manager's transactions: a transaction on the table alone, the
// table's part of a database transaction, and the flush after each write.
#include "qlxtablemgr.h"

#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

namespace {

// Every file's rollback, each tried: a file that fails to roll back must not
// keep the others in transaction mode.
void RollbackEach(const std::vector<TQLXTableFileManager*>& files) noexcept {
  for (TQLXTableFileManager* file : files) {
    try {
      file->RollbackTransaction();
    } catch (...) {
    }
  }
}

}  // namespace

void TQLXTableManager::BeginTableTransaction() {
  if (InTransaction()) return;
  SaveKeepOpen();
  // Held until the commit or rollback, so not through a scope guard. The
  // kind nests in the lock manager: every call is matched by an unlock.
  LockObject(TQLXConfigLockType::Transaction);
  table_.SetStateFlag2();
  table_.SetTransactionActive();
  const std::vector<TQLXTableFileManager*> files = NeededFiles();
  try {
    for (TQLXTableFileManager* file : files) file->StartTransaction();
  } catch (...) {
    RollbackEach(files);
    RestoreKeepOpen();
    table_.ClearTransactionActive();
    table_.ClearStateFlag2();
    UnlockObject(TQLXConfigLockType::Transaction);
    throw;
  }
  SetKeepOpen(true);
}

void TQLXTableManager::FlushTableTransaction() {
  if (!InTableTransaction()) return;
  CheckTransactionKept();
  {
    TQLXObjectLock write(*this, TQLXConfigLockType::Write);
    const bool force = Host().Settings().ForceBufferFlush;
    for (TQLXTableFileManager* file : NeededFiles()) {
      file->Flush(force);
      file->TrimCache(true);
    }
  }
  UnlockAllRows(nullptr);
}

void TQLXTableManager::CommitTableTransaction() {
  if (!InTableTransaction()) return;
  if (transactionLost_) {
    RollbackTableTransaction();
    RaiseTransactionLost();
  }
  {
    TQLXObjectLock write(*this, TQLXConfigLockType::Write);
    const bool force = Host().Settings().ForceBufferFlush;
    for (TQLXTableFileManager* file : NeededFiles()) file->CommitTransaction(force, true);
  }
  EndTableTransaction();
}

void TQLXTableManager::RollbackTableTransaction() {
  if (!InTableTransaction()) return;
  RollbackEach(NeededFiles());
  EndTableTransaction();
}

void TQLXTableManager::UnlockRowsThen(void (TQLXTableManager::*finish)()) {
  try {
    UnlockAllRows(nullptr);
  } catch (...) {
    (this->*finish)();
    throw;
  }
  (this->*finish)();
}

void TQLXTableManager::EndTableTransaction() {
  transactionLost_ = false;
  UnlockRowsThen(&TQLXTableManager::FinishTableTransaction);
}

void TQLXTableManager::FinishTableTransaction() {
  RestoreKeepOpen();
  table_.ClearTransactionActive();
  table_.ClearStateFlag2();
  UnlockObject(TQLXConfigLockType::Transaction);
}

bool TQLXTableManager::InDatabaseTransactionOnly() const {
  return IsOpen() && InTransaction() && !InTableTransaction();
}

void TQLXTableManager::StartDatabaseTransaction(bool fromRegistry) {
  if (fromRegistry && !IsOpen()) return;
  if (!InTransaction() || InTableTransaction() || !rows_) return;
  SaveKeepOpen();
  const std::vector<TQLXTableFileManager*> files = NeededFiles();
  try {
    for (TQLXTableFileManager* file : files) file->StartTransaction();
  } catch (...) {
    RollbackEach(files);
    RestoreKeepOpen();
    throw;
  }
  SetKeepOpen(true);
}

void TQLXTableManager::EndDatabaseTransaction() {
  transactionLost_ = false;
  UnlockRowsThen(&TQLXTableManager::RestoreKeepOpenOnly);
}

void TQLXTableManager::RestoreKeepOpenOnly() { RestoreKeepOpen(); }

void TQLXTableManager::CommitDatabaseTransaction(bool flushToDisk) {
  if (!InDatabaseTransactionOnly()) return;
  if (transactionLost_) {
    RollbackDatabaseTransaction();
    RaiseTransactionLost();
  }
  for (TQLXTableFileManager* file : NeededFiles()) file->CommitTransaction(flushToDisk, false);
  EndDatabaseTransaction();
}

void TQLXTableManager::RollbackDatabaseTransaction() {
  if (!InDatabaseTransactionOnly()) return;
  RollbackEach(NeededFiles());
  EndDatabaseTransaction();
}

void TQLXTableManager::RaiseTransactionLost() {
  RaiseError(ecFile, FormatText("A failed operation on the %s %s could not be undone, so its "
                                "transaction cannot be committed and is rolled back",
                                {table_.GetTypeName(), table_.Name()}));
}

void TQLXTableManager::FlushBuffers(bool flushToDisk) {
  const std::vector<TQLXTableFileManager*> files = NeededFiles();
  try {
    if (InTransaction()) {
      // The blocks stay cached until the commit; other sessions learn of a
      // change only then.
      for (TQLXTableFileManager* file : files) file->IncrementChangeCounter();
    } else {
      for (TQLXTableFileManager* file : files) file->Flush(flushToDisk);
    }
  } catch (...) {
    for (TQLXTableFileManager* file : files) {
      try {
        file->DiscardChanges();
      } catch (...) {
      }
    }
    throw;
  }
}

void TQLXTableManager::FlushToDisk() { FlushBuffers(true); }

}  // namespace qlx
