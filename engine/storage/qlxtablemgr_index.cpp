// The table manager's index data (adding, emptying, rebuilding and dropping
// an index's keys against an ".Old" copy of the index file) and EMPTY TABLE.
#include "qlxtablemgr.h"

#include "qlxcolref.h"
#include "qlxconstraint.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

bool TQLXTableManager::BuildIndexKeys(Int32 index, bool honourCancel, bool repair) {
  TQLXProgressBracket progress(Session());
  const Int32 last = GetLastRowNumber();
  const bool text = IndexAt(index).IndexType() == INDEX_TYPE_TEXT;
  auto rowValues =
      TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), table_.Columns(), *this);
  TQLXRowsetRowValues& values = *rowValues;
  for (Int32 row = 1; row <= last; ++row) {
    TQLXRowRef ref = rows_->GetBlock(row, true, rows_->GetReadAheadCount(),
                                     TQLXReadDirection::Forward);
    if (ref->Status() != rows_file::STATUS_DELETED) {
      values.SetRow(ref.Get());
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
        if (!repair) {
          values.SetRow(nullptr);
          throw;
        }
        try {
          RemoveRowInRepair(values, *ref, row, e.ErrorMsg());
        } catch (...) {
          values.SetRow(nullptr);
          throw;
        }
        rowsDropped_ = true;
      } catch (...) {
        values.SetRow(nullptr);
        throw;
      }
      values.SetRow(nullptr);
    }
    ref.Release();
    const bool goOn =
        Session().Progress(static_cast<Int32>(static_cast<Int64>(row) * 100 / last));
    if (!goOn && honourCancel) return false;
  }
  return true;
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

// Emptying a table whose key another table's foreign key still refers to
// would leave those rows pointing at nothing: refused while the referencing
// foreign key's index holds any key. A table referring to itself loses the
// referencing rows with the others.
void TQLXTableManager::RefuseWhileReferenced() {
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    auto* key = static_cast<TQLXConstraint*>(constraints.GetItem(i));
    TQLXSourceConstraints* sources = key->SourceConstraints();
    if (sources == nullptr) continue;
    for (Int32 j = 0; j < sources->Count(); ++j) {
      TQLXSourceConstraint& source = *sources->GetItem(j);
      TQLXBaseTable& table = *source.GetSourceTable();
      if (&table == &table_) continue;
      TQLXConstraint& foreignKey = *source.GetSourceConstraint();
      TQLXTableManager& manager = GetTableManager(table);
      if (!manager.IsOpen()) RaiseNotOpenForCheck(table);
      Int32 position = -1;
      for (Int32 k = 0; k < table.Indexes().Count(); ++k) {
        if (table.Indexes().GetItem(k) == foreignKey.GetIndex()) position = k;
      }
      if (position < 0) continue;
      TQLXChangeCheck check = manager.HasChanged(false);
      TQLXIndexNavigator& navigator = manager.IndexNavigator(position);
      bool restart = true;
      bool found = false;
      while (restart) {
        restart = false;
        found = navigator.First(restart);
      }
      if (found) {
        manager.RaiseConstraintViolation(
            foreignKey,
            FormatText("Foreign keys exist which refer to the primary or unique key %s in the "
                       "table %s",
                       {key->Name(), table_.Name()}));
      }
    }
  }
}

bool TQLXTableManager::EmptyTable(bool /*skipChecks*/) {
  // The row-wise delete checks come with the constraint pass; until then only
  // the foreign-key refusal runs, with or without skipChecks.
  RefuseWhileReferenced();
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  for (TQLXTableFileManager* file : NeededFiles()) file->Empty();
  BuildNavigators();
  if (!HeldExclusively()) FlushBuffers(Host().Settings().ForceBufferFlush);
  return true;
}

}  // namespace qlx
