// The table manager's transactions: a transaction on the table alone, the
// table's part of a database transaction, and the flush after each write.
#include "qlxtablemgr.h"

#include <algorithm>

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
    FlushExclusiveFiles();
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
  // The keys a bulk delete left go before its rows are flushed, inside a
  // database transaction too, where this flush writes nothing: the
  // statement's keys wait for no more than its flush interval.
  ApplyDeferredKeyDeletes();
  if (!InTableTransaction()) return;
  CheckTransactionKept();
  {
    TQLXObjectLock write(*this, TQLXConfigLockType::Write);
    const bool force = Host().Settings().ForceBufferFlush;
    const std::vector<TQLXTableFileManager*> files = NeededFiles();
    FlushFiles(files, force);
    for (TQLXTableFileManager* file : files) file->TrimCacheForNextRows();
  }
  RenewStatementSavepoint();
  UnlockAllRows(nullptr);
}

void TQLXTableManager::CommitTableTransaction() {
  if (!InTableTransaction()) return;
  if (transactionLost_) {
    RollbackTableTransaction();
    RaiseTransactionLost();
  }
  ApplyDeferredKeyDeletes();
  {
    TQLXObjectLock write(*this, TQLXConfigLockType::Write);
    const bool force = Host().Settings().ForceBufferFlush;
    const std::vector<TQLXTableFileManager*> files = NeededFiles();
    FlushFiles(files, force);
    for (TQLXTableFileManager* file : files) file->CommitTransaction(force, true);
  }
  EndTableTransaction();
}

void TQLXTableManager::RollbackTableTransaction() {
  DropDeferredKeys();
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
    FlushExclusiveFiles();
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
  const std::vector<TQLXTableFileManager*> files = NeededFiles();
  FlushFiles(files, flushToDisk);
  for (TQLXTableFileManager* file : files) file->CommitTransaction(flushToDisk, false);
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
  const TQLXTableFileList files = NeededFileList();
  try {
    if (InTransaction()) {
      // The blocks stay cached until the commit; other sessions learn of a
      // change only then.
      for (TQLXTableFileManager* file : files) file->IncrementChangeCounter();
    } else {
      FlushFiles({files.begin(), files.end()}, flushToDisk);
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

void TQLXTableManager::FlushFiles(const std::vector<TQLXTableFileManager*>& files,
                                  bool flushToDisk) {
  // The chains that changed values gave up go back to the free list in the
  // flush that writes the rows which dropped them: the blocks are handed
  // out again only after it, and until the rows are written the chains read
  // whole (see TQLXBlobManager).
  if (blob_ && std::find(files.begin(), files.end(), rows_.get()) != files.end() &&
      std::find(files.begin(), files.end(), blob_.get()) != files.end()) {
    blob_->BeforeRowsWrite();
  }
  std::vector<TQLXTableFileManager*> inner;
  for (TQLXTableFileManager* file : files) {
    if (file != rows_.get() && file->NeedsFlush()) inner.push_back(file);
  }
  // What every file's flush reads is read before any file is written: a
  // read that fails leaves them all as they were. Whatever was read and not
  // used goes when the flush ends.
  struct DropPrepared {
    const std::vector<TQLXTableFileManager*>& files;
    ~DropPrepared() {
      for (TQLXTableFileManager* file : files) file->DropPreparedFlush();
    }
  } dropPrepared{files};
  const auto prepare = [&files] {
    for (TQLXTableFileManager* file : files) {
      if (file->NeedsFlush()) file->PrepareFlush();
    }
  };
  if (!rows_->UsesHeaderBracket() || (inner.empty() && !rows_->WriteBracketOpen())) {
    if (files.size() > 1) prepare();
    for (TQLXTableFileManager* file : files) file->Flush(flushToDisk);
    return;
  }
  // Room for every file first: a full disk fails before any file changed.
  for (TQLXTableFileManager* file : files) {
    if (file->NeedsFlush()) file->ReserveSpace();
  }
  prepare();
  rows_->OpenWriteBracket(flushToDisk);
  try {
    for (TQLXTableFileManager* file : inner) {
      file->SetSyncDeferred(true);
      struct Undefer {
        TQLXTableFileManager* file;
        ~Undefer() { file->SetSyncDeferred(false); }
      } undefer{file};
      file->Flush(flushToDisk);
    }
    rows_->CloseWriteBracket(flushToDisk, inner);
  } catch (...) {
    rows_->BreakWriteBracket();
    throw;
  }
}

void TQLXTableManager::FlushExclusiveFiles() {
  if (!rows_ || !rows_->IsOpen() || rows_->Mode() != TQLXTableFileMode::Exclusive) return;
  std::vector<TQLXTableFileManager*> files;
  for (TQLXTableFileManager* file : NeededFiles()) {
    if (file->IsOpen()) files.push_back(file);
  }
  FlushFiles(files, false);
}

void TQLXTableManager::BeforeEvictionFlush(TQLXTableFileManager& file) {
  // Whichever file writes first, the others still hold changes in their
  // caches; the rows file's own flush keeps an open bracket's flag set.
  if (!rows_ || !rows_->IsOpen() || !rows_->UsesHeaderBracket()) return;
  rows_->OpenWriteBracket(false);
  // Rows written ahead of the BLOB blocks they refer to would be, after a
  // crash, rows whose values are nowhere: the BLOB file goes first.
  if (&file == rows_.get() && blob_ && blob_->IsOpen() && blob_->NeedsFlush()) blob_->Flush(false);
}

}  // namespace qlx
