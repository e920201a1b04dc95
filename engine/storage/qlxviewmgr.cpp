/*
 * Answers a view's storage calls by passing them to another manager, which one of two helpers
 * picks for each call. Base insists on a table under the view and serves row writes, row locking,
 * transactions and index work; Source falls back to the result manager of the view's query and
 * serves reads and unlocking. DoOpen makes the query, Prepare opens it and finds base_, Unprepare
 * forgets base_, and DoClose frees the query, so these steps depend on that order. base_ is
 * borrowed, while query_ is owned here.
 */
#include "qlxviewmgr.h"

#include <vector>

#include "qlxcursor.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"
#include "qlxtablemgr.h"
#include "qlxview.h"

namespace qlx {

namespace {

// What the read-only answer of a view without a table names as the refused
// operation.
constexpr const char* kRead = "SELECT";
// These words end up in the parentheses of the read-only message: DeleteRow on a view without a
// table ends in "cannot be performed (DELETE)".
constexpr const char* kInsert = "INSERT";
constexpr const char* kUpdate = "UPDATE";
constexpr const char* kDelete = "DELETE";
constexpr const char* kLock = "LOCK";
constexpr const char* kTransaction = "TRANSACTION";
constexpr const char* kIndex = "INDEX";
constexpr const char* kEmpty = "EMPTY TABLE";

}  // namespace

// view_ and the inherited table_ refer to the same object; view_ only keeps the view type at hand,
// so no cast is needed.
TQLXViewManager::TQLXViewManager(TQLXDatabaseHost& host, TQLXView& view)
    : TQLXVirtualTableManager(host, view), view_(view) {}

TQLXViewManager::~TQLXViewManager() = default;

std::unique_ptr<TQLXCursor> TQLXViewManager::CreateCursor(const std::string& cursorName,
                                                          bool readOnly, bool indexed,
                                                          bool /*exclusive*/) {
  // query_ is set by DoOpen and reset by DoClose, so null here means the view is not open.
  if (!query_)
    RaiseError(ecRelatedTableNotOpen,
               FormatText("The %s %s must be open in order to perform this operation (%s)",
                          {view_.GetTypeName(), view_.Name(), kRead}));
  // The scope lasts until the return expression has been evaluated, so the whole run of the query
  // sees this manager's context.
  TQLXContextScope scope(Evaluator(), Context());
  // A view's rows are never held exclusively; what the caller asks of the
  // cursor is its order.
  return query_->ExecuteIntoCursor(cursorName, readOnly, indexed);
}

void TQLXViewManager::DoOpen() {
  // The definition is compiled before the query is made from the view. If a step here throws,
  // query_ stays unset and CreateCursor still reports the view as not open.
  view_.Prepare();
  CreateTriggerStack();
  TQLXContextScope scope(Evaluator(), Context());
  query_ = Host().Exec().CreateViewQuery(*this, view_);
}

// Requires a successful DoOpen, since query_ is used without a null test.
void TQLXViewManager::Prepare() {
  {
    // The inner block ends this scope before the triggers are prepared, because PrepareTriggers
    // installs its own context, one without a current row.
    TQLXContextScope scope(Evaluator(), Context());
    query_->Prepare();
    query_->Open();
  }
  ResolveBaseTable();
  // The view's own triggers fire for writes through it.
  PrepareTriggers();
}

void TQLXViewManager::Unprepare() {
  // Cleared first, so no later call reaches a manager that this class does not own. From here on
  // Base raises read-only until the next Prepare.
  base_ = nullptr;
  UnprepareTriggers();
  // A derived table's definition belongs to its statement.
  if (!view_.Temporary()) Evaluator().UnprepareExpr(view_.Definition());
  // The query is unprepared but kept, so Prepare can run again without another DoOpen.
  if (query_) query_->Unprepare();
}

void TQLXViewManager::DoClose() {
  // The reverse of DoOpen: the query made from the view goes before the view frees its compiled
  // definition. base_ is not touched here; Unprepare is what clears it.
  query_.reset();
  FreeTriggerStack();
  view_.Unprepare();
}

void TQLXViewManager::ResolveBaseTable() {
  base_ = nullptr;
  // Views over views end at a table; a cycle (only a damaged catalog makes
  // one) ends with no table rather than looping.
  std::vector<const TQLXViewManager*> visited{this};
  // For view A over view B over table T, the walk starts at B's manager, records it, steps to T
  // and stores T in base_. If B led back to A, A would be found in visited and base_ would stay
  // null.
  TQLXVirtualTableManager* source = query_ ? query_->SourceManager() : nullptr;
  while (source) {
    if (auto* table = dynamic_cast<TQLXTableManager*>(source)) {
      base_ = table;
      return;
    }
    auto* view = dynamic_cast<TQLXViewManager*>(source);
    // A source that is neither a table nor a view cannot take writes, so the view is left without
    // a base table.
    if (!view) return;
    for (const TQLXViewManager* seen : visited)
      if (seen == view) return;
    visited.push_back(view);
    // The step reads the inner view's query rather than its base_, so the result does not depend
    // on the inner view having resolved its own table.
    source = view->Query() ? view->Query()->SourceManager() : nullptr;
  }
}

// RaiseReadOnly does not return, so base_ is set whenever the dereference is reached.
TQLXTableManager& TQLXViewManager::Base(const std::string& statementText) {
  if (!base_) RaiseReadOnly(statementText);
  return *base_;
}

// The base table comes first even for reads, so the row numbers that reads work with belong to the
// same manager that Base sends writes to.
TQLXVirtualTableManager& TQLXViewManager::Source(const std::string& statementText) {
  if (base_) return *base_;
  TQLXVirtualTableManager* result = query_ ? query_->ResultManager() : nullptr;
  if (!result) RaiseReadOnly(statementText);
  return *result;
}

// ----- Storage operations ------------------------------------------------------

TQLXRowsetManager* TQLXViewManager::GetRowsFile() { return Source(kRead).GetRowsFile(); }
TQLXIndexManager* TQLXViewManager::GetIndexFile() { return Source(kRead).GetIndexFile(); }
TQLXBlobManager* TQLXViewManager::GetBlobFile() { return Source(kRead).GetBlobFile(); }
TQLXPublishedUpdatesManager* TQLXViewManager::GetPublishFile() {
  return Source(kRead).GetPublishFile();
}
Int32 TQLXViewManager::GetRowCount() { return Source(kRead).GetRowCount(); }
Int32 TQLXViewManager::GetLastRowNumber() { return Source(kRead).GetLastRowNumber(); }
Int32 TQLXViewManager::GetRowSize() { return Source(kRead).GetRowSize(); }
Int64 TQLXViewManager::GetChangeCount() { return Source(kRead).GetChangeCount(); }
Int32 TQLXViewManager::GetRowCacheBlocks() { return Source(kRead).GetRowCacheBlocks(); }
bool TQLXViewManager::IsEncrypted() { return Source(kRead).IsEncrypted(); }
// With a base table these are that table's columns, not a list of the view's own. A trigger state
// made for the view therefore lays out its old row by them.
TQLXColumns& TQLXViewManager::GetColumns() { return Source(kRead).GetColumns(); }
TQLXIndexes& TQLXViewManager::GetIndexes() { return Source(kRead).GetIndexes(); }

void TQLXViewManager::InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version,
                                Int32& updateCount, bool keepRowId) {
  Base(kInsert).InsertRow(newRow, rowNumber, version, updateCount, keepRowId);
}

void TQLXViewManager::UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 version,
                                Int32& updateCount) {
  Base(kUpdate).UpdateRow(newRow, rowNumber, version, updateCount);
}

void TQLXViewManager::DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                                Int32& updateCount) {
  Base(kDelete).DeleteRow(row, rowNumber, version, updateCount);
}

// The answer may carry a read lock taken by the manager that was asked; returning it hands that
// lock to the caller, who ends it by dropping the answer.
TQLXChangeCheck TQLXViewManager::HasChanged(bool force) {
  return Source(kRead).HasChanged(force);
}
void TQLXViewManager::BeginTableTransaction() { Base(kTransaction).BeginTableTransaction(); }
void TQLXViewManager::FlushTableTransaction() { Base(kTransaction).FlushTableTransaction(); }
void TQLXViewManager::CommitTableTransaction() { Base(kTransaction).CommitTableTransaction(); }
void TQLXViewManager::RollbackTableTransaction() {
  Base(kTransaction).RollbackTableTransaction();
}
// Flushing counts as transaction work here, so a view without a table refuses it with the word
// TRANSACTION.
void TQLXViewManager::FlushToDisk() { Base(kTransaction).FlushToDisk(); }

void TQLXViewManager::CheckRow(Int32 rowNumber, Int32 version, Int32 updateCount,
                               bool checkAlways, bool skipCheck) {
  Base(kLock).CheckRow(rowNumber, version, updateCount, checkAlways, skipCheck);
}

// The owner is passed on unchanged, so the lock is held in the base table's manager under the
// caller's own identity, and UnlockAllRows with that owner finds it there.
bool TQLXViewManager::LockRowForWrite(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                                      Int32 updateCount, bool skipCheck, bool checkAlways,
                                      bool hold) {
  return Base(kLock).LockRowForWrite(owner, rowNumber, version, updateCount, skipCheck,
                                     checkAlways, hold);
}

void TQLXViewManager::ReleaseRowIfMoved(Int32 rowNumber, Int32 currentRowNumber) {
  Base(kLock).ReleaseRowIfMoved(rowNumber, currentRowNumber);
}
// Giving back locks never fails for want of a table to write: a cursor over
// a result closes through here.
void TQLXViewManager::UnlockRow(Int32 rowNumber) { Source(kLock).UnlockRow(rowNumber); }
// A null owner means every owner in the manager reached, including those that locked rows of the
// base table without going through this view.
void TQLXViewManager::UnlockAllRows(TQLXHandleObject* owner) {
  Source(kLock).UnlockAllRows(owner);
}

std::unique_ptr<TQLXRowsetRow> TQLXViewManager::NewRowBuffer() {
  return Source(kRead).NewRowBuffer();
}
TQLXRowRef TQLXViewManager::GetRowBuffer(Int32 rowNumber, bool readAhead) {
  return Source(kRead).GetRowBuffer(rowNumber, readAhead);
}
// A buffer must return to the manager that gave it out. That holds only while Source gives the
// same answer, so buffers go back before Unprepare or a new Prepare changes base_.
void TQLXViewManager::ReleaseRowBuffer(TQLXRowRef& buffer) {
  Source(kRead).ReleaseRowBuffer(buffer);
}

// The index position counts in the base table's list, which is also the list GetIndexes answers
// when there is a base table.
bool TQLXViewManager::AddTableIndex(Int32 index, bool emptyTable) {
  return Base(kIndex).AddTableIndex(index, emptyTable);
}
void TQLXViewManager::EmptyTableIndex(Int32 index) { Base(kIndex).EmptyTableIndex(index); }
bool TQLXViewManager::RebuildTableIndex(Int32 index, bool repair) {
  return Base(kIndex).RebuildTableIndex(index, repair);
}
void TQLXViewManager::RestoreIndexFile() { Base(kIndex).RestoreIndexFile(); }
bool TQLXViewManager::DropTableIndex(Int32 index, bool saveCopy) {
  return Base(kIndex).DropTableIndex(index, saveCopy);
}

// The inherited call answers true, so the right side runs and a view without a table raises there;
// a false answer would leave the base table untouched.
bool TQLXViewManager::EmptyTable(bool skipChecks) {
  return TQLXVirtualTableManager::EmptyTable(skipChecks) && Base(kEmpty).EmptyTable(skipChecks);
}

void TQLXViewManager::ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                               bool compressed) {
  Source(kRead).ReadBlob(ownerStamp, block, stream, compressed);
}

// Unlike ReadBlob this needs a base table, since the data is stored. block and size are
// references, so the values the table's manager sets reach the caller.
void TQLXViewManager::WriteBlob(void* context, Int32 ownerStamp, Int32& block, Int32& size,
                                Int32 compression, TQLXMemoryStream& stream) {
  Base(kUpdate).WriteBlob(context, ownerStamp, block, size, compression, stream);
}

void TQLXViewManager::ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                                          bool compressed) {
  Source(kRead).ReadPublishedUpdate(blockNumber, target, compressed);
}

void TQLXViewManager::AppendPublishedUpdate(TQLXMemoryStream& source, Int32 level) {
  Base(kUpdate).AppendPublishedUpdate(source, level);
}

}  // namespace qlx
