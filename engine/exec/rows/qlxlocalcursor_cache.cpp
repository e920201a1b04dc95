// The cursor's side of cached updates: the cache cursor is made and refilled
// by the session's cached-updates manager; applying replays its logged
// changes on this cursor's table inside one table transaction.
#include <optional>

#include "qlxcachedupdates.h"
#include "qlxlocalcursor.h"
#include "qlxlocalcursor_run.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxscopeexit.h"
#include "qlxstream.h"
#include "qlxtablemgr.h"

namespace qlx {

// Collects a cursor's edits in a separate cache cursor and later replays them on the table.
// StartCachedUpdates makes that cursor once and refills it on each call. ApplyCachedUpdates turns
// its log into a record stream, while ApplyCachedUpdatesFromStream takes such records from the
// caller; both go through ApplyChangeRecords, where a failure undoes the whole replay. The shared
// state is cacheCursor_: while it is null, apply and cancel have nothing to replay or clear.
TQLXCachedUpdatesManager& TQLXLocalCursor::CachedUpdates() {
  TQLXCachedUpdatesManager* manager =
      database_ != nullptr ? database_->LocalSession().CreateCachedUpdatesManager() : nullptr;
  if (manager == nullptr)
    TQLXCachedUpdatesManager::RaiseError(Name(), "Cached updates are not available here");
  return *manager;
}

TQLXTableManager& TQLXLocalCursor::CachedUpdatesTarget() {
  // A view's or a query's rows live in a result table or behind the view:
  // change records replayed there would reach no table the user sees.
  auto* table = dynamic_cast<TQLXTableManager*>(&manager_);
  // The first cast alone would let a query's result table through, because its manager passes as a
  // table manager too.
  if (table == nullptr || dynamic_cast<TQLXQueryResultTableManager*>(table) != nullptr ||
      ReferencedViewCount() > 0)
    TQLXCachedUpdatesManager::RaiseNoPrimaryKey(Name());
  return *table;
}

TQLXHandleObject* TQLXLocalCursor::StartCachedUpdates() {
  return Run(REQUEST_START_CACHED_UPDATES, [this]() -> TQLXHandleObject* {
    // Refused before anything is copied: nobody edits what cannot be applied.
    CachedUpdatesTarget();
    TQLXCachedUpdatesManager& manager = CachedUpdates();
    if (cacheCursor_ == nullptr)
      cacheCursor_ = &manager.CreateCacheCursor(Name(), manager_, GetActiveIndex());
    manager.CopyToCache(*this, *cacheCursor_);
    return cacheCursor_;
  });
}

bool TQLXLocalCursor::ApplyCachedUpdates(Int32 flag) {
  Run(REQUEST_APPLY_CACHED_UPDATES, [&] {
    if (cacheCursor_ == nullptr) return;
    TQLXCachedUpdatesManager& manager = CachedUpdates();
    TQLXMemoryStream records(CharacterSet());
    manager.SaveCachedUpdates(*cacheCursor_, records);
    ApplyChangeRecords(records, flag);
    // Reached only when the replay has committed: if ApplyChangeRecords throws, the cache cursor
    // keeps its changes and they can be applied again.
    manager.ClearCachedUpdates(*cacheCursor_);
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::ApplyCachedUpdatesFromStream(TQLXStream& stream, Int32 count, Int32 flag) {
  Run(REQUEST_APPLY_CACHED_UPDATES, [&] {
    TQLXTableManager& table = CachedUpdatesTarget();
    // Tested before the buffer is sized from it: with 100 bytes left a count of 120 is refused,
    // while 0 passes and replays nothing.
    if (count < 0 || count > stream.GetSize() - stream.GetPosition())
      table.RaiseLoadUpdatesError("The cached change records are truncated");
    TQLXMemoryStream records(CharacterSet());
    records.SetSizeForOverwrite(count);
    if (count > 0 && stream.Read(records.Memory(), count) != count)
      table.RaiseLoadUpdatesError("The cached change records are truncated");
    ApplyChangeRecords(records, flag);
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

void TQLXLocalCursor::ApplyChangeRecords(TQLXMemoryStream& records, Int32 flag) {
  TQLXTableManager* table = &CachedUpdatesTarget();
  BeginBulkChange();
  // Stays armed until Dismiss, so a throw from CommitBulkChange also leads to the rollback.
  TQLXScopeExit rollback([this] { RollbackBulkChange(); });
  {
    std::optional<TQLXLocalContextScope> client;
    EnterClientWrite(client);
    table->BeginApplyUpdates(false);
    // The inner scope makes EndApplyUpdates run before the commit or the rollback, on success and
    // on a throw alike.
    TQLXScopeExit end([table] { table->EndApplyUpdates(false); });
    TQLXMemoryStream record(CharacterSet());
    records.SetPosition(0);
    while (records.GetRemaining() > 0) {
      // A record is a 4-byte length and then that many bytes, so a length of 10 uses up 14. With 1
      // to 3 bytes left no prefix fits, length becomes -1 and the stream is refused.
      const Int32 length = records.GetRemaining() >= 4 ? records.ReadInteger() : -1;
      if (length < 0 || length > records.GetRemaining())
        table->RaiseLoadUpdatesError("The cached change records are truncated");
      // The buffer serves every record; emptying it keeps the tail of a longer record out of a
      // shorter one.
      record.SetSize(0);
      record.Write(records.Memory() + records.GetPosition(), length);
      records.SetPosition(records.GetPosition() + length);
      record.SetPosition(0);
      table->ApplyUpdateRecord(record, flag != 0);
    }
  }
  if (CheckForChanges(false)) ResyncPosition();
  CommitBulkChange();
  rollback.Dismiss();
}

void TQLXLocalCursor::CancelCachedUpdates() {
  Run(REQUEST_CANCEL_CACHED_UPDATES, [this] {
    if (cacheCursor_ != nullptr) CachedUpdates().ClearCachedUpdates(*cacheCursor_);
  });
}

void TQLXLocalCursor::FreeCacheCursor() {
  if (cacheCursor_ == nullptr) return;
  TQLXCursor* cache = cacheCursor_;
  // Cleared before the manager is called, so that a failing release leaves no pointer to a cursor
  // that may be gone.
  cacheCursor_ = nullptr;
  if (database_ == nullptr) return;
  if (TQLXCachedUpdatesManager* manager = database_->LocalSession().CreateCachedUpdatesManager())
    manager->FreeCacheCursor(cache);
}

}  // namespace qlx
