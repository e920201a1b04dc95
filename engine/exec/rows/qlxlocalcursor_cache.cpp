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

TQLXCachedUpdatesManager& TQLXLocalCursor::CachedUpdates() {
  TQLXCachedUpdatesManager* manager =
      database_ != nullptr ? database_->LocalSession().CreateCachedUpdatesManager() : nullptr;
  if (manager == nullptr)
    TQLXCachedUpdatesManager::RaiseError(Name(), "Cached updates are not available here");
  return *manager;
}

TQLXHandleObject* TQLXLocalCursor::StartCachedUpdates() {
  return Run(REQUEST_START_CACHED_UPDATES, [this]() -> TQLXHandleObject* {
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
    manager.ClearCachedUpdates(*cacheCursor_);
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

void TQLXLocalCursor::ApplyChangeRecords(TQLXMemoryStream& records, Int32 flag) {
  auto* table = dynamic_cast<TQLXTableManager*>(&manager_);
  if (table == nullptr)
    TQLXCachedUpdatesManager::RaiseError(
        Name(), "Cursor does not have access to a primary key for the underlying table, view, "
                "or query");
  BeginBulkChange();
  TQLXScopeExit rollback([this] { RollbackBulkChange(); });
  {
    std::optional<TQLXLocalContextScope> client;
    EnterClientWrite(client);
    table->BeginApplyUpdates(false);
    TQLXScopeExit end([table] { table->EndApplyUpdates(false); });
    TQLXMemoryStream record(CharacterSet());
    records.SetPosition(0);
    while (records.GetRemaining() > 0) {
      const Int32 length = records.GetRemaining() >= 4 ? records.ReadInteger() : -1;
      if (length < 0 || length > records.GetRemaining())
        table->RaiseLoadUpdatesError("The cached change records are truncated");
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
  cacheCursor_ = nullptr;
  if (database_ == nullptr) return;
  if (TQLXCachedUpdatesManager* manager = database_->LocalSession().CreateCachedUpdatesManager())
    manager->FreeCacheCursor(cache);
}

}  // namespace qlx
