// The table manager's index data (adding, emptying, rebuilding and dropping
// an index's keys against an ".Old" copy of the index file) and EMPTY TABLE.
#include "qlxtablemgr.h"

#include "qlxcolref.h"
#include "qlxconstraint.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxindexbuild.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

namespace {

const char* const kEmptyRowError = "The empty could not complete due to an error with the row %s (%s)";

}  // namespace

TQLXWideIndexCache::TQLXWideIndexCache(TQLXTableFileManager& file) : file_(file) {
  file_.WidenCache(TQLXTableManager::INDEX_BUILD_CACHE_BYTES);
}

TQLXWideIndexCache::~TQLXWideIndexCache() {
  try {
    file_.RestoreCapacity();
  } catch (...) {
    // Only clean blocks go: nothing that needs writing is lost.
  }
}

std::unique_ptr<TQLXIndexBulkBuilder> TQLXTableManager::NewIndexBuilder(Int32 index) {
  index_->SetCurrentIndex(index);
  if (!TQLXIndexBulkBuilder::Supports(index_->CurrentKeyLayout()) || index_->GetRootPage() != 0)
    return nullptr;
  std::string folder;
  TQLXFileManager& scratch = Host().ScratchFileManager(table_, folder);
  return std::make_unique<TQLXIndexBulkBuilder>(
      *index_, scratch, folder + FileBaseName() + ".Sort" + std::to_string(index),
      INDEX_BUILD_SORT_BYTES);
}

bool TQLXTableManager::AddKeyToBuilder(TQLXIndexBulkBuilder& builder, TQLXRowValues& row,
                                       Int32 rowNumber, Int32 index) {
  try {
    LoadKey(row, index, true);
  } catch (const EQLXException&) {
    // The inserts meet the same failure at this row and treat it as a
    // build by inserts does.
    return false;
  }
  return builder.Add(GetKeyBuffer(index), rowNumber);
}

bool TQLXTableManager::FinishBuilder(TQLXIndexBulkBuilder& builder, bool usable) {
  if (!usable || !builder.Sort()) return false;
  builder.Write();
  return true;
}

bool TQLXTableManager::BuildIndexKeys(Int32 index, bool honourCancel, bool repair) {
  TQLXProgressBracket progress(Session());
  const TQLXWideIndexCache wide(*index_);
  return BuildIndexRows(index, {.Progress = true, .HonourCancel = honourCancel, .Repair = repair});
}

bool TQLXTableManager::BuildIndexRows(Int32 index, TQLXIndexBuildOptions options) {
  const Int32 last = GetLastRowNumber();
  const bool text = IndexAt(index).IndexType() == INDEX_TYPE_TEXT;
  auto rowValues =
      TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), table_.Columns(), *this);
  TQLXRowsetRowValues& values = *rowValues;
  struct TUnbind {
    TQLXRowsetRowValues& values;
    ~TUnbind() { values.SetRow(nullptr); }
  } unbind{values};
  // Each live row handed to step, with progress; false when stopped.
  auto eachRow = [&](auto step) {
    for (Int32 row = 1; row <= last; ++row) {
      TQLXRowRef ref = rows_->GetBlock(row, true, rows_->GetReadAheadCount(),
                                       TQLXReadDirection::Forward);
      if (ref->Status() != rows_file::STATUS_DELETED) {
        values.ViewRow(ref.Get());
        values.ResetValues();
        if (!step(*ref, row)) return true;
        values.SetRow(nullptr);
      }
      ref.Release();
      if (!options.Progress) continue;
      const bool goOn =
          Session().Progress(static_cast<Int32>(static_cast<Int64>(row) * 100 / last));
      if (!goOn && options.HonourCancel) return false;
    }
    return true;
  };
  // Bottom-up: the keys sorted once and the tree written page by page. What
  // the builder refuses is left to the inserts below, which meet it as a
  // build by inserts always has.
  if (std::unique_ptr<TQLXIndexBulkBuilder> builder = NewIndexBuilder(index)) {
    builder->Reserve(GetRowCount());
    bool usable = true;
    if (!eachRow([&](TQLXRowsetRow&, Int32 row) {
          usable = AddKeyToBuilder(*builder, values, row, index);
          return usable;
        }))
      return false;
    if (FinishBuilder(*builder, usable)) return true;
  }
  return eachRow([&](TQLXRowsetRow& block, Int32 row) {
    try {
      if (text) {
        InsertTextIndexKeys(values, row, index);
      } else {
        InsertIndexKey(values, row, index);
      }
    } catch (const EQLXException& e) {
      // Outside repair an index missing keys would answer queries wrongly
      // without a sign: the build fails instead. A repair takes out the row
      // whose key cannot be entered (never only leaves its key out) and
      // keeps its values through the removed-row sink.
      if (!options.Repair) throw;
      RemoveRowInRepair(values, block, row, e.ErrorMsg());
      rowsDropped_ = true;
    }
    return true;
  });
}

void TQLXTableManager::DeferIndex(Int32 index) {
  if (index < 0 || index >= GetIndexes().Count()) return;
  deferredIndexes_.resize(static_cast<std::size_t>(GetIndexes().Count()), false);
  deferredIndexes_[static_cast<std::size_t>(index)] = true;
}

void TQLXTableManager::BuildDeferredIndexes() {
  std::vector<bool> deferred;
  deferred.swap(deferredIndexes_);
  for (Int32 index = 0; index < static_cast<Int32>(deferred.size()); ++index) {
    if (!deferred[static_cast<std::size_t>(index)]) continue;
    index_->SetCurrentIndex(index);
    BuildIndexRows(index, {});
  }
}

bool TQLXTableManager::BuildDeferredIndex(Int32 index, Int64 count,
                                          const std::function<TQLXIndexEntryImage(Int64)>& entry) {
  if (!IndexDeferred(index)) return false;
  std::unique_ptr<TQLXIndexBulkBuilder> builder = NewIndexBuilder(index);
  if (!builder) return false;
  builder->Reserve(count);
  bool usable = true;
  for (Int64 i = 0; i < count && usable; ++i) {
    const TQLXIndexEntryImage given = entry(i);
    usable = builder->AddImage(given.Key, given.Prefix, given.RowId, given.RowNumber);
  }
  if (!FinishBuilder(*builder, usable)) return false;
  deferredIndexes_[static_cast<std::size_t>(index)] = false;
  return true;
}

void TQLXTableManager::BuildDeferredRowIdIndexes(Int32 firstRowId, Int32 firstRowNumber,
                                                 Int64 count) {
  if (count <= 0 || count != GetRowCount()) return;
  const TQLXColumn* rowId = table_.Columns().GetItem(0);
  for (Int32 index = 0; index < static_cast<Int32>(deferredIndexes_.size()); ++index) {
    if (!IndexDeferred(index)) continue;
    TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
    if (columns.Count() != 1 || columns.GetItem(0)->ColumnID() != rowId->ID()) continue;
    std::unique_ptr<TQLXIndexBulkBuilder> builder = NewIndexBuilder(index);
    if (!builder) continue;
    const TQLXIndexKeyLayout& layout = GetKeyBuffer(index).Layout();
    std::unique_ptr<TQLXContainedIndexKeyValues> key = TQLXContainedIndexKeyValues::Create(layout);
    builder->Reserve(count);
    bool usable = true;
    for (Int64 i = 0; i < count && usable; ++i) {
      const auto id = static_cast<Int32>(firstRowId + i);
      (*key)[0].SetAsInteger(id);
      // As LoadKeyInto keys a row: a primary key's entries carry no row id.
      key->SetRowId(layout.UniqueLayout() ? 0 : id);
      usable = builder->Add(*key, static_cast<Int32>(firstRowNumber + i));
    }
    if (FinishBuilder(*builder, usable)) deferredIndexes_[static_cast<std::size_t>(index)] = false;
  }
}

void TQLXTableManager::RestoreIndexFile() {
  index_->RestoreOldCopy(false);
  index_->DeleteOldCopy();
  ReloadFiles();
  BuildNavigators();
}

void TQLXTableManager::RestoreIndexFileQuietly() noexcept {
  try {
    RestoreIndexFile();
  } catch (...) {
    // The first failure is the one the caller reports.
  }
}

bool TQLXTableManager::FinishIndexChange(bool done) {
  if (!done) {
    RestoreIndexFile();
    return false;
  }
  MarkHeadersDirty();
  return true;
}

bool TQLXTableManager::AddTableIndex(Int32 index, bool emptyTable) {
  index_->SaveOldCopy(false);
  bool done = true;
  try {
    index_->AddIndex(index);
    AddIndexEntry(index);
    if (!emptyTable) {
      index_->SetCurrentIndex(index);
      done = BuildIndexKeys(index, true, false);
    }
  } catch (...) {
    RestoreIndexFileQuietly();
    throw;
  }
  return FinishIndexChange(done);
}

void TQLXTableManager::EmptyTableIndex(Int32 index) {
  index_->SaveOldCopy(false);
  try {
    index_->EmptyIndex(index);
    AddIndexEntry(index);  // a fresh navigator and key buffer
    MarkHeadersDirty();
  } catch (...) {
    RestoreIndexFileQuietly();
    throw;
  }
}

bool TQLXTableManager::RebuildTableIndex(Int32 index, bool repair) {
  bool done = false;
  try {
    AddIndexEntry(index);
    index_->SetCurrentIndex(index);
    done = BuildIndexKeys(index, false, repair);
  } catch (...) {
    RestoreIndexFileQuietly();
    throw;
  }
  return FinishIndexChange(done);
}

bool TQLXTableManager::DropTableIndex(Int32 index, bool saveCopy) {
  if (saveCopy) index_->SaveOldCopy(false);
  bool done = false;
  try {
    done = index_->DropIndex(index);
  } catch (...) {
    if (saveCopy) RestoreIndexFileQuietly();
    throw;
  }
  if (!done) {
    if (saveCopy) RestoreIndexFile();
    return false;
  }
  const auto position = static_cast<std::size_t>(index);
  if (position < indexNavigators_.size()) {
    indexNavigators_.erase(indexNavigators_.begin() + static_cast<std::ptrdiff_t>(position));
    keyBuffers_.erase(keyBuffers_.begin() + static_cast<std::ptrdiff_t>(position));
  }
  // The later indexes moved down one in the file: their navigators follow.
  for (std::size_t i = position; i < indexNavigators_.size(); ++i) {
    indexNavigators_[i] = std::make_unique<TQLXIndexNavigator>(*indexTree_, static_cast<Int32>(i));
  }
  MarkHeadersDirty();
  return true;
}

// A row of this table that a row of another table refers to through a
// foreign key: 1004 naming that foreign key, as the row's delete would be.
// A table referring to itself loses the referencing rows with the others,
// and a key with a NULL column is referred to by nothing.
void TQLXTableManager::CheckRowNotReferenced(TQLXRowValues& row) {
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    TQLXConstraint& key = *constraints.GetItem(i);
    TQLXSourceConstraints* sources = key.SourceConstraints();
    if (sources == nullptr || sources->Count() == 0) continue;
    const Int32 k = ConstraintIndex(key);
    LoadKey(row, k, false);
    if (KeyHasNull(k)) continue;
    TQLXIndexKeyValues& storedKey = GetKeyBuffer(k);
    for (Int32 j = 0; j < sources->Count(); ++j) {
      TQLXSourceConstraint& source = *sources->GetItem(j);
      TQLXBaseTable& referencing = *source.GetSourceTable();
      if (&referencing == &table_) continue;
      TQLXConstraint& foreignKey = *source.GetSourceConstraint();
      TQLXTableManager& manager = GetTableManager(referencing);
      if (!manager.IsOpen()) RaiseNotOpenForCheck(referencing);
      const TQLXChangeCheck check = manager.HasChanged(false);
      if (manager.KeyExists(storedKey, manager.ConstraintIndex(foreignKey), 0)) {
        manager.RaiseConstraintViolation(
            foreignKey,
            FormatText("Foreign keys exist which refer to the primary or unique key %s in the %s %s",
                       {KeyValuesToText(storedKey), table_.GetTypeName(), table_.Name()}));
      }
    }
  }
}

bool TQLXTableManager::EmptyTable(bool skipChecks) {
  if (!skipChecks) {
    Session().EmptyStatus(0, table_.GetTypeName(), table_.Name(), "Checking constraints");
    const bool checked = ForEachRow(nullptr, false, true,
                                    [this](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32) {
                                      try {
                                        CheckRowNotReferenced(row);
                                      } catch (const EQLXException& error) {
                                        LogRowError(kEmptyRowError, row, error.ErrorMsg());
                                        throw;
                                      }
                                    });
    if (!checked) return false;
  }
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  EmptyFiles(TQLXEmptyKeep::Nothing);
  return true;
}

void TQLXQueryResultTableManager::EmptyForRefill() {
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  EmptyFiles(TQLXEmptyKeep::Navigators);
  // The refill's rows take the old rows' numbers: a kept navigator still on
  // one of them would give the old run's values as the row a change replaces
  // (a group's old key, which its index no longer holds).
  RowsetNavigator().ClearCurrentRow();
}

void TQLXTableManager::EmptyFiles(TQLXEmptyKeep keep) {
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  // Empty indexes hold every key of no rows.
  deferredIndexes_.clear();
  for (TQLXTableFileManager* file : NeededFileList()) {
    if (keep == TQLXEmptyKeep::RowCounters && file == rows_.get()) {
      rows_->EmptyKeepingCounters();
    } else {
      file->Empty();
    }
  }
  if (keep == TQLXEmptyKeep::Navigators) return;
  BuildNavigators();
  if (!HeldExclusively()) FlushBuffers(Host().Settings().ForceBufferFlush);
}

namespace {

// Whether a visible constraint of the table is referred to by a foreign key,
// or (withChecks) is a CHECK constraint.
bool AnyReferredConstraint(TQLXConstraints& constraints, bool withChecks) {
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    TQLXConstraint& constraint = *constraints.GetItem(i);
    if (constraint.Hidden()) continue;
    TQLXSourceConstraints* sources = constraint.SourceConstraints();
    if (sources != nullptr && sources->Count() > 0) return true;
    if (withChecks && constraint.ConstraintType() == CONSTRAINT_TYPE_CHECK) return true;
  }
  return false;
}

}  // namespace

bool TQLXTableManager::RowDeleteReachesNoOtherRow() {
  return !AnyReferredConstraint(table_.Constraints(), false);
}

bool TQLXTableManager::EmptyEveryRow(Int32& count, const std::function<void()>& checkRights) {
  if (InTransaction() || IsPublished() || !rows_) return false;
  if (AnyReferredConstraint(table_.Constraints(), true)) return false;
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  Revalidate();
  const Int32 rows = GetRowCount();
  // No row: the row pass does nothing either, and checks nothing.
  if (rows == 0) return false;
  checkRights();
  const bool exclusive = HeldExclusively();
  if (!exclusive && !rows_->LockAllRows()) return false;
  struct TEndLock {
    TQLXRowsetManager* rows;
    bool taken;
    ~TEndLock() {
      if (taken) rows->EndAllRowsLock({});
    }
  } endLock{rows_.get(), !exclusive};
  EmptyFiles(TQLXEmptyKeep::RowCounters);
  count = rows;
  return true;
}

}  // namespace qlx
