// Row writes, row buffers, index keys and constraints of the table manager.
//
// A row operation runs under the table's transaction lock with the files
// revalidated. An insert assigns the row id, version, identity values,
// generated columns and defaults; an update recomputes only the generated
// columns (it assigns no defaults and no identity values). NOT NULL and every
// constraint are checked in catalog order, a change record is logged for a
// published table, every index is maintained (an update touches only the
// indexes whose key columns changed, a text index only the words that
// differ), the row is written, and the files are flushed under the write
// lock (inside a transaction only the change counters rise, and a new row
// stays locked to the transaction's end).
//
// Each operation is one TQLXRowOperationScope: whatever fails after the first
// cache change (a constraint, a full file, a failed flush) leaves every file
// as it was. The locks end in the order write lock, key rows of foreign keys,
// transaction lock.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxcontained.h"
#include "qlxdbhost.h"
#include "qlxindex.h"
#include "qlxrowopscope.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablefile.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// A row operation's transaction lock. Where the table already holds that
// lock for a statement or a transaction around the row, taking it again would
// only count one nesting level (that keeps FlushRowWrite's write lock off),
// and holding the exclusive open it would do nothing: the count is kept here
// without a lock manager call per row.
class TRowOperationLock {
 public:
  explicit TRowOperationLock(TQLXTableManager& manager) : object_(manager.Object()) {
    using K = TQLXConfigLockType;
    if (object_.HoldsLock(K::Exclusive)) return;
    if (object_.HoldsLock(K::Transaction) && !object_.HoldsLock(K::Read)) {
      object_.IncrementUpdateNesting();
      nested_ = true;
      return;
    }
    lock_ = TQLXObjectLock(manager, K::Transaction);
  }
  ~TRowOperationLock() {
    if (nested_) object_.DecrementUpdateNesting();
  }
  TRowOperationLock(const TRowOperationLock&) = delete;
  TRowOperationLock& operator=(const TRowOperationLock&) = delete;

 private:
  TQLXPrivilegedSchemaObject& object_;
  TQLXObjectLock lock_;
  bool nested_ = false;
};

// The key rows that foreign-key checks locked in the referenced tables, let
// go when the operation ends. Release() reports a failed unlock (1006); a
// release on the way out of a failure swallows it, so the first failure is
// the one reported.
class TForeignKeyRows {
 public:
  explicit TForeignKeyRows(TQLXTableManager& manager) : manager_(manager) {}
  ~TForeignKeyRows() {
    if (released_) return;
    try {
      manager_.UnlockForeignKeyRows();
    } catch (...) {
      // The failure that ends the operation is the one to report.
    }
  }
  TForeignKeyRows(const TForeignKeyRows&) = delete;
  TForeignKeyRows& operator=(const TForeignKeyRows&) = delete;

  // The rows stay locked; the caller's own guard lets them go.
  void Keep() { released_ = true; }
  void Release() {
    released_ = true;
    manager_.UnlockForeignKeyRows();
  }

 private:
  TQLXTableManager& manager_;
  bool released_ = false;
};

// The caller's row image as it was before the operation. A failed operation
// hands it back unchanged, so that a retry assigns its row id, identity
// values and BLOB chains afresh instead of keeping those of the attempt that
// was undone (another row may have taken them since). Loaded BLOB contents
// and the changed marks stay, so the retry stores the same data.
// The copy goes to a vector of spares, whose room the next write reuses.
class TRowImageUndo {
 public:
  TRowImageUndo(TQLXRowValues& row, std::vector<std::vector<UInt8>>& spares)
      : buffer_(row.RowBuffer()), spares_(spares) {
    if (buffer_ == nullptr) return;
    if (!spares_.empty()) {
      saved_ = std::move(spares_.back());
      spares_.pop_back();
    }
    saved_.assign(buffer_->Memory(), buffer_->Memory() + buffer_->Size());
  }
  ~TRowImageUndo() {
    if (buffer_ == nullptr) return;
    if (!kept_) {
      const std::size_t count = std::min(saved_.size(), static_cast<std::size_t>(buffer_->Size()));
      if (count > 0) std::memcpy(buffer_->Memory(), saved_.data(), count);
    }
    // A few cover the writes that nest; more would only keep memory.
    constexpr std::size_t MAX_SPARE_ROW_IMAGES = 4;
    try {
      if (spares_.size() < MAX_SPARE_ROW_IMAGES) spares_.push_back(std::move(saved_));
    } catch (...) {
      // Out of memory for a spare: the copy is simply freed.
    }
  }
  TRowImageUndo(const TRowImageUndo&) = delete;
  TRowImageUndo& operator=(const TRowImageUndo&) = delete;

  void Keep() { kept_ = true; }

 private:
  TQLXMemoryStream* buffer_;
  std::vector<std::vector<UInt8>>& spares_;
  std::vector<UInt8> saved_;
  bool kept_ = false;
};

// The position of index in table's index list; -1 when it is not there.
Int32 IndexPosition(const TQLXBaseTable& table, const TQLXIndex* index) {
  TQLXIndexes& indexes = table.Indexes();
  for (Int32 i = 0; i < indexes.Count(); ++i) {
    if (indexes.GetItem(i) == index) return i;
  }
  return -1;
}

Int32 RowIdOf(const TQLXRowValues& row) { return row[0].IsNull() ? 0 : row[0].GetAsInteger(); }

bool IsTextIndex(const TQLXIndexNavigator& navigator) { return navigator.Layout().TextIndex(); }

}  // namespace

// ---------------------------------------------------------------------------
// Row writes

void TQLXTableManager::InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version,
                                 Int32& updateCount, bool keepRowId) {
  TRowOperationLock transaction(*this);
  CheckTransactionKept();
  Revalidate();
  TQLXRowOperationScope operation(*this);
  TRowImageUndo image(newRow, spareRowImages_);
  version = rows_->NextRowVersion();
  if (!keepRowId) newRow.Value(0).StoreInteger(rows_->NextRowID());
  AssignIdentityValues(newRow);
  ComputeGeneratedColumns(newRow, true);
  ApplyDefaults(newRow);
  {
    TForeignKeyRows keyRows(*this);
    CheckConstraints(newRow, rowNumber, TQLXConstraintCheck::Insert, false);
    if (!keepRowId) WriteChangeRecord(0, newRow, CHANGE_INSERT);
    navigator_->InsertRow(version, newRow, updateCount, rowNumber);
    InsertRowKeys(newRow, rowNumber);
    FlushRowWrite();
    operation.Commit();
    image.Keep();
    // Only now: a retry after a failure must still see what to store.
    newRow.ClearModified();
    keyRows.Release();
  }
  // A query's result is the session's alone: no one else could want its rows.
  if (InTransaction() && !table_.QueryResult()) HoldInsertedRow(rowNumber);
}

void TQLXTableManager::CheckAppendsResult() const {
  if (!table_.QueryResult())
    throw EQLXRuntimeError("Rows are appended in bulk only to a query's result table");
}

inline Int32 TQLXTableManager::AppendOneResultRow(TQLXRowValues& row, bool inTransaction) {
  const Int32 version = rows_->NextRowVersion();
  row.Value(0).StoreInteger(rows_->NextRowID());
  // A result's columns are plain values; these return at once for them and
  // keep the stored image that of InsertRow for any that is not.
  AssignIdentityValues(row);
  ComputeGeneratedColumns(row, true);
  ApplyDefaults(row);
  Int32 rowNumber = 0, updateCount = 0;
  navigator_->InsertRow(version, row, updateCount, rowNumber);
  InsertRowKeys(row, rowNumber);
  row.ClearModified();
  // Outside a table transaction each row is written as InsertRow writes it.
  if (!inTransaction) FlushRowWrite();
  return rowNumber;
}

void TQLXTableManager::CountAppendedResultRows(Int32 count, bool inTransaction) {
  // Inside one (a query's generation) InsertRow's flush only counts a change
  // of each file per row: counted here for the batch at once.
  if (inTransaction && count > 0 && !HeldExclusively()) {
    for (TQLXTableFileManager* file : NeededFileList()) file->IncrementChangeCounter(count);
  }
}

void TQLXTableManager::AppendResultRows(Int32 count,
                                        const std::function<TQLXRowValues&(Int32)>& rowAt,
                                        const std::function<void(Int32, Int32)>& stored) {
  CheckAppendsResult();
  const bool inTransaction = InTransaction();
  for (Int32 i = 0; i < count; ++i) stored(i, AppendOneResultRow(rowAt(i), inTransaction));
  CountAppendedResultRows(count, inTransaction);
}

Int32 TQLXTableManager::AppendResultRow(TQLXRowValues& row) {
  CheckAppendsResult();
  const bool inTransaction = InTransaction();
  const Int32 rowNumber = AppendOneResultRow(row, inTransaction);
  CountAppendedResultRows(1, inTransaction);
  return rowNumber;
}

void TQLXTableManager::InsertRowKeys(TQLXRowValues& row, Int32 rowNumber) {
  // Each index's navigator and key buffer taken once a row: a bulk insert
  // runs this for every row.
  const Int32 count = GetIndexes().Count();
  for (Int32 index = 0; index < count; ++index) {
    if (IndexDeferred(index)) continue;
    TQLXIndexNavigator& navigator = IndexNavigator(index);
    if (IsTextIndex(navigator)) {
      InsertTextIndexKeys(row, rowNumber, index);
      continue;
    }
    TQLXIndexKeyValues& key = GetKeyBuffer(index);
    LoadKeyInto(row, index, true, key);
    navigator.InsertKey(key, rowNumber);
  }
}

void TQLXTableManager::UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 /*version*/,
                                 Int32& updateCount) {
  TRowOperationLock transaction(*this);
  CheckTransactionKept();
  Revalidate();
  StandOnRow(rowNumber);
  TQLXRowOperationScope operation(*this);
  TRowImageUndo image(newRow, spareRowImages_);
  ComputeGeneratedColumns(newRow, false);
  TForeignKeyRows keyRows(*this);
  CheckConstraints(newRow, rowNumber, TQLXConstraintCheck::Update, false);
  if (IsPublished() && RowChanged(newRow)) WriteChangeRecord(rowNumber, newRow, CHANGE_UPDATE);
  for (Int32 index = 0; index < GetIndexes().Count(); ++index) {
    if (IndexDeferred(index)) continue;
    if (IsTextIndex(IndexNavigator(index))) {
      UpdateTextIndexKeys(newRow, rowNumber, index);
    } else {
      UpdateIndexKey(newRow, rowNumber, index);
    }
  }
  navigator_->UpdateRow(newRow, rowNumber, updateCount);
  FlushRowWrite();
  operation.Commit();
  image.Keep();
  newRow.ClearModified();
  keyRows.Release();
}

void TQLXTableManager::DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 /*version*/,
                                 Int32& updateCount) {
  RemoveRow(row, rowNumber, nullptr, updateCount);
}

void TQLXTableManager::DeleteCheckedRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                                        Int32& updateCount) {
  RemoveRow(row, rowNumber, &version, updateCount);
}

void TQLXTableManager::RemoveRow(TQLXRowValues& row, Int32 rowNumber, const Int32* version,
                                 Int32& updateCount) {
  TRowOperationLock transaction(*this);
  CheckTransactionKept();
  Revalidate();
  // The caller's image of the row serves the index keys and the change
  // record (a cursor's row was checked against the stored block by version
  // and update count): the navigator moves to the row only for a caller that
  // hands its current values, and where a referenced key is read as stored.
  if (&row == &navigator_->CurrentValues()) {
    StandOnRow(rowNumber);
  } else if (rowNumber < 1 || rowNumber > GetLastRowNumber()) {
    RaiseRowDeleted();
  }
  TQLXRowOperationScope operation(*this);
  TForeignKeyRows keyRows(*this);
  CheckConstraints(row, rowNumber, TQLXConstraintCheck::Delete, false);
  WriteChangeRecord(rowNumber, row, CHANGE_DELETE);
  // The keys this delete keeps for later go again when the delete fails.
  struct TKeptKeys {
    std::vector<TDeferredKeys>* deferred = nullptr;
    ~TKeptKeys() {
      if (deferred == nullptr) return;
      for (TDeferredKeys& keys : *deferred) keys.count = std::min(keys.count, keys.mark);
    }
    void Keep() { deferred = nullptr; }
  } kept;
  if (keyDeletesDeferred_) {
    deferredKeys_.resize(static_cast<std::size_t>(GetIndexes().Count()));
    for (TDeferredKeys& keys : deferredKeys_) keys.mark = keys.count;
    kept.deferred = &deferredKeys_;
  }
  for (Int32 index = 0; index < GetIndexes().Count(); ++index) {
    if (IndexDeferred(index)) continue;
    if (IsTextIndex(IndexNavigator(index))) {
      DeleteTextIndexKeys(row, rowNumber, index);
    } else if (!keyDeletesDeferred_ || !DeferIndexKey(row, index)) {
      DeleteIndexKey(row, rowNumber, index);
    }
  }
  if (version == nullptr) {
    navigator_->DeleteRow(rowNumber, updateCount);
  } else {
    // What the row's lock would have checked before the change, now on the
    // block the change reads anyway; a refusal undoes the key deletes. The
    // check captures one reference, so that each row's call allocates nothing.
    const struct {
      TQLXTableManager& manager;
      Int32 rowNumber, version, expected;
    } checked{*this, rowNumber, *version, updateCount};
    navigator_->DeleteRow(rowNumber, updateCount, [&checked](const TQLXRowsetRow& stored) {
      const Int32 state = checked.manager.StoredRowState(stored, checked.rowNumber,
                                                         checked.version, checked.expected, true,
                                                         false);
      if (state == ROW_STATE_DELETED) checked.manager.RaiseRowDeleted();
      if (state == ROW_STATE_MODIFIED) checked.manager.RaiseRowModified();
    });
  }
  FlushRowWrite();
  operation.Commit();
  kept.Keep();
  row.ClearModified();
  keyRows.Release();
}

void TQLXTableManager::FlushRowWrite() {
  // The write lock is refused above the first nesting level and under the
  // exclusive open: a row inside a statement's lock asks for nothing.
  if (HeldExclusively()) return;
  TQLXObjectLock write;
  if (Object().UpdateNesting() == 1) write = TQLXObjectLock(*this, TQLXConfigLockType::Write);
  // Inside a transaction nothing is written (only the change counters
  // rise), so the setting is not asked for each row.
  FlushBuffers(!InTransaction() && Host().Settings().ForceBufferFlush);
}

// ---------------------------------------------------------------------------
// Engine-made values

bool TQLXTableManager::MakesValueOf(const TQLXColumn& column) const {
  // A rebuild copies the values the rows already have; only a column that
  // the ALTER adds, while the rows are rewritten, gets its value made.
  if (!table_.WorkCopy()) return true;
  return table_.RestructureFlags().Has(rbAlterRows) && column.SourceColumnIndex() < 0;
}

void TQLXTableManager::AssignIdentityValues(TQLXRowValues& row) {
  TQLXColumns& columns = table_.Columns();
  if (!columns.HasIdentityColumns()) return;
  // Rows copied into a cache table keep the values the cursor showed.
  if (table_.CacheTable() && table_.Loading()) return;
  TQLXSelectedColumns& identities = columns.GetIdentityColumns();
  for (Int32 i = 0; i < identities.Count(); ++i) {
    TQLXColumn& column = *identities.GetItem(i);
    TQLXRowValue* value = row.ValueOf(column);
    if (value == nullptr || !MakesValueOf(column)) continue;
    // BY DEFAULT keeps a value the statement gave; ALWAYS replaces it.
    if (column.IdentityByDefault() && !value->IsNull()) continue;
    value->SetAsInteger(rows_->NextIdentity(column.IndexInOwner()));
  }
}

void TQLXTableManager::ComputeGeneratedColumns(TQLXRowValues& row, bool all) {
  TQLXColumns& columns = table_.Columns();
  if (!columns.HasGeneratedColumns()) return;
  EvaluateColumns(row, columns.GetGeneratedColumns(),
                  [this, all](TQLXColumn& column, TQLXRowValue& value) -> TQLXCatalogExpr* {
                    if (!MakesValueOf(column)) return nullptr;
                    // A value marked changed means a column the expression reads was set.
                    if (!all && !column.CallsFunctions() && !value.Modified()) return nullptr;
                    return column.GeneratedExpr();
                  });
}

void TQLXTableManager::ApplyDefaults(TQLXRowValues& row) {
  TQLXColumns& columns = table_.Columns();
  if (!columns.HasDefaultColumns() || table_.CacheTable()) return;
  EvaluateColumns(row, columns.GetDefaultColumns(),
                  [this](TQLXColumn& column, TQLXRowValue& value) -> TQLXCatalogExpr* {
                    if (!MakesValueOf(column)) return nullptr;
                    return value.IsNull() ? column.DefaultExpr() : nullptr;
                  });
}

template <typename Pick>
void TQLXTableManager::EvaluateColumns(TQLXRowValues& row, TQLXSelectedColumns& columns,
                                       Pick pick) {
  TQLXEvaluatorContext context = Context();
  context.CurrentRow = &row;
  TQLXContextScope scope(Evaluator(), context);
  for (Int32 i = 0; i < columns.Count(); ++i) {
    TQLXColumn& column = *columns.GetItem(i);
    TQLXRowValue* value = row.ValueOf(column);
    TQLXCatalogExpr* expr = value != nullptr ? pick(column, *value) : nullptr;
    if (expr != nullptr) Evaluator().Evaluate(*expr, *value);
  }
}

// ---------------------------------------------------------------------------
// Constraints

void TQLXTableManager::CheckConstraints(TQLXRowValues& row, Int32 rowNumber,
                                        TQLXConstraintCheck operation, bool referentialOnly) {
  TForeignKeyRows keyRows(*this);
  TQLXColumns& columns = table_.Columns();
  if (columns.HasNotNullColumns()) {
    TQLXSelectedColumns& notNull = columns.GetNotNullColumns();
    for (Int32 i = 0; i < notNull.Count(); ++i) {
      const TQLXRowValue* value = row.ValueOf(*notNull.GetItem(i));
      if (value != nullptr && value->IsNull()) RaiseNotNull(*notNull.GetItem(i));
    }
  }
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    CheckConstraint(*constraints.GetItem(i), row, rowNumber, operation, referentialOnly);
  }
  // Success: the key rows stay locked until the caller's operation ends.
  keyRows.Keep();
}

void TQLXTableManager::CheckConstraint(TQLXConstraint& constraint, TQLXRowValues& row,
                                       Int32 rowNumber, TQLXConstraintCheck operation,
                                       bool referentialOnly) {
  if (constraint.Hidden()) return;
  switch (constraint.ConstraintType()) {
    case CONSTRAINT_TYPE_PRIMARY_KEY:
    case CONSTRAINT_TYPE_UNIQUE:
      if (!referentialOnly) CheckKey(constraint, row, rowNumber, operation);
      return;
    case CONSTRAINT_TYPE_FOREIGN_KEY:
      CheckForeignKey(constraint, row, operation, referentialOnly);
      return;
    case CONSTRAINT_TYPE_CHECK:
      if (!referentialOnly) CheckExpression(constraint, row);
      return;
    default:
      return;
  }
}

Int32 TQLXTableManager::ConstraintIndex(const TQLXConstraint& constraint) {
  const Int32 index = IndexPosition(*constraint.GetTable(), constraint.GetIndex());
  if (index < 0) {
    RaiseMetadataError("The index of the " + constraint.GetKindDescription() + " " +
                       constraint.Name() + " is missing");
  }
  return index;
}

void TQLXTableManager::CheckKey(TQLXConstraint& key, TQLXRowValues& row, Int32 rowNumber,
                                TQLXConstraintCheck operation) {
  if (operation == TQLXConstraintCheck::VerifyRows) return;  // a repair tests keys on the rows
  // A delete reads the key only where other keys refer to it (CheckReferences
  // finds the index itself): a table nobody refers to checks nothing a row.
  if (operation == TQLXConstraintCheck::Delete) {
    CheckReferences(key, row, rowNumber, operation);
    return;
  }
  const Int32 k = ConstraintIndex(key);
  const bool keyChanged = operation == TQLXConstraintCheck::Update && KeyColumnsChanged(row, k);
  if (operation == TQLXConstraintCheck::Insert || operation == TQLXConstraintCheck::Verify ||
      keyChanged) {
    LoadKey(row, k, false);
    const Int32 excluded = operation == TQLXConstraintCheck::Verify ? rowNumber : 0;
    if (key.ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY && KeyHasNull(k)) {
      RaiseConstraintViolation(key, "NULL values are not allowed in a primary key");
    }
    // Only an all-NULL unique key is exempt: with some columns NULL, NULL
    // compares equal to NULL.
    const bool searched = key.ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY || !KeyIsAllNull(k);
    if (searched && KeyExists(GetKeyBuffer(k), k, excluded)) {
      RaiseConstraintViolation(key, "Duplicate key " + KeyValuesToText(GetKeyBuffer(k)) + " found");
    }
  }
  if (keyChanged) CheckReferences(key, row, rowNumber, operation);
}

void TQLXTableManager::CheckReferences(TQLXConstraint& key, TQLXRowValues& row, Int32 rowNumber,
                                       TQLXConstraintCheck operation) {
  TQLXSourceConstraints* sources = key.SourceConstraints();
  if (sources == nullptr || sources->Count() == 0) return;
  const Int32 k = ConstraintIndex(key);
  // The key as stored: the one that referencing rows hold (a delete of a
  // referenced row was checked by a move onto it).
  StandOnRow(rowNumber);
  LoadKey(navigator_->CurrentValues(), k, false);
  TQLXIndexKeyValues& storedKey = GetKeyBuffer(k);
  const std::string detail =
      FormatText("Foreign keys exist which refer to the primary or unique key %s in the %s %s",
                 {KeyValuesToText(storedKey), table_.GetTypeName(), table_.Name()});
  for (Int32 i = 0; i < sources->Count(); ++i) {
    TQLXSourceConstraint& source = *sources->GetItem(i);
    TQLXBaseTable& referencing = *source.GetSourceTable();
    TQLXConstraint& foreignKey = *source.GetSourceConstraint();
    TQLXTableManager& manager = GetTableManager(referencing);
    const Int32 f = manager.ConstraintIndex(foreignKey);
    if (&manager == this) {
      LoadKey(row, f, false);
      // An update whose row would refer to its own old key, or any other row
      // that refers to the old key.
      const bool selfReference = operation == TQLXConstraintCheck::Update && KeysEqual(storedKey, f);
      if (selfReference || KeyExists(storedKey, f, rowNumber)) {
        RaiseConstraintViolation(foreignKey, detail);
      }
      continue;
    }
    if (!manager.IsOpen()) RaiseNotOpenForCheck(referencing);
    const TQLXChangeCheck check = manager.HasChanged(false);
    if (manager.KeyExists(storedKey, f, 0)) manager.RaiseConstraintViolation(foreignKey, detail);
  }
}

void TQLXTableManager::CheckForeignKey(TQLXConstraint& foreignKey, TQLXRowValues& row,
                                       TQLXConstraintCheck operation, bool referentialOnly) {
  if (operation != TQLXConstraintCheck::Insert && operation != TQLXConstraintCheck::Update) return;
  const Int32 c = ConstraintIndex(foreignKey);
  if (operation == TQLXConstraintCheck::Update && !KeyColumnsChanged(row, c)) return;
  TQLXBaseTable& target = *foreignKey.GetTargetTable();
  if (target.WorkCopy() && !referentialOnly) {
    // A table being rebuilt checks its foreign keys in a pass of its own.
    table_.SetDeferredKeyCheck(true);
    return;
  }
  LoadKey(row, c, false);
  // A NULL foreign key matches nothing and needs nothing.
  if (KeyHasNull(c)) return;
  TQLXConstraint* referenced = foreignKey.GetTargetConstraint();
  if (referenced == nullptr) RaiseMetadataError("The key that " + foreignKey.Name() + " refers to is missing");
  TQLXTableManager& parent = GetTableManager(target);
  const Int32 e = parent.ConstraintIndex(*referenced);
  TQLXIndexKeyValues& key = GetKeyBuffer(c);
  const std::string keyText = KeyValuesToText(key);
  auto matchAndLock = [&] {
    if (!parent.KeyExists(key, e, 0)) {
      RaiseConstraintViolation(
          foreignKey,
          FormatText("The foreign key %s does not match any existing primary or unique key in the %s %s",
                     {keyText, target.GetTypeName(), target.Name()}));
    }
    if (!parent.LockKeyRow(e)) {
      RaiseKeyLockFailed(foreignKey,
                         FormatText("Cannot lock the matching primary or unique key %s in the %s %s",
                                    {keyText, target.GetTypeName(), target.Name()}));
    }
  };
  if (&parent == this) {
    // A row that refers to its own key is its own match.
    LoadKey(row, e, false);
    if (!KeysEqual(key, e)) matchAndLock();
    return;
  }
  if (!parent.IsOpen()) RaiseNotOpenForCheck(target);
  const TQLXChangeCheck check = parent.HasChanged(false);
  matchAndLock();
}

void TQLXTableManager::CheckExpression(TQLXConstraint& check, TQLXRowValues& row) {
  if (check.CheckExpr() == nullptr) return;
  TQLXEvaluatorContext context = Context();
  context.CurrentRow = &row;
  TQLXContextScope scope(Evaluator(), context);
  std::unique_ptr<TQLXContainedValue> answer = TQLXContainedValue::Create(table_.GetCharacterSet());
  Evaluator().Evaluate(*check.CheckExpr(), *answer);
  // Unknown (NULL) passes; only false violates.
  if (!answer->IsNull() && !answer->GetAsBoolean()) {
    RaiseConstraintViolation(check, "Check expression evaluated to False");
  }
}

// ---------------------------------------------------------------------------
// Keys

bool TQLXTableManager::KeyHasNull(Int32 index) const {
  const TQLXIndexKeyValues& key = GetKeyBuffer(index);
  for (Int32 i = 0; i < key.Count(); ++i) {
    if (key[i].IsNull()) return true;
  }
  return false;
}

bool TQLXTableManager::KeyIsAllNull(Int32 index) const {
  const TQLXIndexKeyValues& key = GetKeyBuffer(index);
  for (Int32 i = 0; i < key.Count(); ++i) {
    if (!key[i].IsNull()) return false;
  }
  return true;
}

bool TQLXTableManager::KeysEqual(const TQLXKeyValues& keyValues, Int32 index) const {
  const TQLXIndexKeyValues& key = GetKeyBuffer(index);
  if (keyValues.Count() != key.Count()) return false;
  for (Int32 i = 0; i < key.Count(); ++i) {
    if (keyValues[i].Compare(key[i]) != 0) return false;
  }
  return true;
}

bool TQLXTableManager::KeyColumnsChanged(TQLXRowValues& row, Int32 index) {
  TQLXRowValues& stored = navigator_->CurrentValues();
  TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    TQLXIndexColumn& column = *columns.GetItem(i);
    const TQLXRowValue* value = IndexColumnValue(row, column);
    const TQLXRowValue* old = IndexColumnValue(stored, column);
    if (value == nullptr || old == nullptr || !value->Modified()) continue;
    // Case-sensitively: a change of case is a change of the stored key.
    if (value->Compare(*old, TQLXCompareOptions{0, false, column.Collation()}) != 0) return true;
  }
  return false;
}

bool TQLXTableManager::RowChanged(TQLXRowValues& row) {
  TQLXRowValues& stored = navigator_->CurrentValues();
  for (Int32 i = 0; i < row.Count() && i < stored.Count(); ++i) {
    const TQLXRowValue& value = row.Value(i);
    if (!value.Modified()) continue;
    const TQLXCompareOptions options{0, false, value.Column().Collation()};
    if (value.Compare(stored.Value(i), options) != 0) return true;
  }
  return false;
}

bool TQLXTableManager::KeyExists(const TQLXKeyValues& keyValues, Int32 index,
                                 Int32 excludeRowNumber) {
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  bool restart = false;
  Int32 found = navigator.FindKey(keyValues, restart);
  if (restart) {
    // Another process changed the index: searched again under the read
    // lock, which keeps writers out meanwhile.
    const TQLXChangeCheck check = HasChanged(false);
    found = navigator.FindKey(keyValues, restart);
  }
  if (found != 0) return false;
  if (excludeRowNumber == 0 || navigator.GetCurrentRow() != excludeRowNumber) return true;
  navigator.Next(restart);
  if (restart || navigator.IsEOF()) return false;
  return navigator.CurrentKey().Compare(keyValues, TQLXListCompareOptions{0, false, 0}) == 0;
}

// ---------------------------------------------------------------------------
// Row buffers and positioning

std::unique_ptr<TQLXRowsetRow> TQLXTableManager::NewRowBuffer() {
  return rows_->CreateBlockBuffer();
}

TQLXRowRef TQLXTableManager::GetRowBuffer(Int32 rowNumber, bool readAhead) {
  return rows_->GetBlock(rowNumber, readAhead, readAhead ? rows_->GetReadAheadCount() : 0,
                         readAhead ? TQLXReadDirection::Forward : TQLXReadDirection::None);
}

void TQLXTableManager::ReleaseRowBuffer(TQLXRowRef& buffer) { buffer.Release(); }

void TQLXTableManager::StandOnRow(Int32 rowNumber) {
  if (navigator_->GetCurrentRow() == rowNumber) return;
  // A move past the end stops on the last row: never write over that one.
  if (rowNumber >= 1 && rowNumber <= GetLastRowNumber()) GotoRow(rowNumber);
  if (navigator_->GetCurrentRow() != rowNumber) RaiseRowDeleted();
}

void TQLXTableManager::GotoRow(Int32 rowNumber) {
  bool aborted = false;
  navigator_->GoToRow(rowNumber, 0, aborted);
  // An abort means another process changed the table and the cache was
  // dropped. The move is made again under the read lock, which keeps other
  // processes from writing meanwhile: a busy writer cannot make it start
  // over and over. (Under a lock this session holds already, nothing can
  // change, and the first move is not aborted.)
  while (aborted) {
    const TQLXChangeCheck check = HasChanged(false);
    navigator_->GoToRow(rowNumber, 0, aborted);
  }
}

// ---------------------------------------------------------------------------
// Index keys

TQLXRowValue* TQLXTableManager::IndexColumnValue(TQLXRowValues& row,
                                                const TQLXIndexColumn& indexColumn) {
  // By ID among the table's columns, which the row is built on: an index
  // column's cached column may belong to an older copy of the definition.
  auto* column = static_cast<TQLXColumn*>(table_.Columns().FindByID(indexColumn.ColumnID(), false));
  return column != nullptr ? row.ValueOf(*column) : nullptr;
}

void TQLXTableManager::LoadKey(TQLXRowValues& row, Int32 index, bool withRowId) {
  LoadKeyInto(row, index, withRowId, GetKeyBuffer(index));
}

void TQLXTableManager::LoadKeyInto(TQLXRowValues& row, Int32 index, bool withRowId,
                                   TQLXIndexKeyValues& key) {
  ++keysLoaded_;
  TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
  const Int32 count = columns.Count();
  // A key that points into the row already points at the very values it
  // would be given again: every row of a prepared insert comes from one
  // row object, and rebuilding the list would cost each of them its growth.
  bool bound = !key.Owning() && key.Count() == count;
  for (Int32 i = 0; bound && i < count; ++i)
    bound = &key[i] == IndexColumnValue(row, *columns.GetItem(i));
  if (!bound) {
    if (!key.Owning()) key.FreeValues();
    for (Int32 i = 0; i < count; ++i) {
      TQLXRowValue* value = IndexColumnValue(row, *columns.GetItem(i));
      if (value == nullptr) RaiseMetadataError("The index column of index " + key.Layout().IndexName() + " is missing");
      if (key.Owning()) {
        key[i].Assign(*value);
      } else {
        key.Add(*value);
      }
    }
  }
  // A primary key is unique by its values: its entries carry no row id.
  const bool rowIdKept = withRowId && !key.Layout().UniqueLayout() && !row[0].IsNull();
  key.SetRowId(rowIdKept ? row[0].GetAsInteger() : 0);
}

bool TQLXTableManager::EncodeRowKey(TQLXRowValues& row, Int32 index, UInt8* key, bool exact) {
  const TQLXIndexKeyLayout& layout = GetKeyBuffer(index).Layout();
  TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
  std::memset(key, 0, static_cast<std::size_t>(layout.KeySize()));
  const Int32 count = std::min(columns.Count(), layout.ColumnCount());
  for (Int32 i = 0; i < count; ++i) {
    const TQLXRowValue* value = IndexColumnValue(row, *columns.GetItem(i));
    if (value == nullptr || !layout.EncodeColumn(i, *value, key, exact)) return false;
  }
  return true;
}

void TQLXTableManager::InsertIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  LoadKey(row, index, true);
  IndexNavigator(index).InsertKey(GetKeyBuffer(index), rowNumber);
}

void TQLXTableManager::DeleteIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  LoadKey(row, index, true);
  IndexNavigator(index).DeleteKey(GetKeyBuffer(index));
  (void)rowNumber;
}

bool TQLXTableManager::DeferIndexKey(TQLXRowValues& row, Int32 index) {
  const TQLXIndexKeyLayout& layout = GetKeyBuffer(index).Layout();
  if (GetIndexes().GetItem(index)->IndexColumns().Count() != layout.ColumnCount()) return false;
  TDeferredKeys& deferred = deferredKeys_[static_cast<std::size_t>(index)];
  const std::size_t size = static_cast<std::size_t>(layout.KeySize());
  if (deferred.images.size() < (deferred.count + 1) * size) {
    deferred.images.resize(std::max<std::size_t>(2 * deferred.images.size(), 64 * size));
    deferred.rowIds.resize(deferred.images.size() / std::max<std::size_t>(size, 1));
  }
  if (!EncodeRowKey(row, index, deferred.images.data() + deferred.count * size, true)) return false;
  // As LoadKey's: a primary key's entries carry no row id.
  deferred.rowIds[deferred.count] = layout.UniqueLayout() || row[0].IsNull()
                                        ? 0
                                        : row[0].GetAsInteger();
  ++deferred.count;
  return true;
}

void TQLXTableManager::BeginDeferredKeyDeletes() {
  DropDeferredKeys();
  keyDeletesDeferred_ = true;
}

void TQLXTableManager::ApplyDeferredKeyDeletes() {
  for (std::size_t index = 0; index < deferredKeys_.size(); ++index) {
    TDeferredKeys& deferred = deferredKeys_[index];
    if (deferred.count == 0) continue;
    const std::size_t size = static_cast<std::size_t>(GetKeyBuffer(static_cast<Int32>(index)).Layout().KeySize());
    std::vector<TQLXKeyImage> keys(deferred.count);
    for (std::size_t i = 0; i < deferred.count; ++i)
      keys[i] = TQLXKeyImage{deferred.images.data() + i * size, deferred.rowIds[i]};
    IndexNavigator(static_cast<Int32>(index)).DeleteKeys(keys);
    deferred.count = 0;
  }
}

void TQLXTableManager::EndDeferredKeyDeletes() {
  keyDeletesDeferred_ = false;
  DropDeferredKeys();
}

void TQLXTableManager::DropDeferredKeys() {
  for (TDeferredKeys& deferred : deferredKeys_) deferred.count = 0;
}

void TQLXTableManager::UpdateIndexKey(TQLXRowValues& newRow, Int32 rowNumber, Int32 index) {
  // An update that leaves the key as stored does not touch the index.
  if (!KeyColumnsChanged(newRow, index)) return;
  DeleteIndexKey(navigator_->CurrentValues(), navigator_->GetCurrentRow(), index);
  InsertIndexKey(newRow, rowNumber, index);
}

std::unique_ptr<TQLXWordList> TQLXTableManager::GetIndexWords(TQLXRowValues& row, Int32 index) {
  TQLXIndex& definition = *GetIndexes().GetItem(index);
  TQLXIndexColumns& columns = definition.IndexColumns();
  TQLXRowValue* textValue = columns.Count() > 0 ? IndexColumnValue(row, *columns.GetItem(0)) : nullptr;
  if (textValue == nullptr || textValue->IsNull()) return definition.GetWords(std::string(), false);
  std::string text = textValue->GetAsString();
  if (TQLXColumn* filterColumn = definition.GetFilterTypeColumn()) {
    const TQLXRowValue* filter = row.ValueOf(*filterColumn);
    if (filter != nullptr && !filter->IsNull()) text = definition.FilterText(filter->GetAsString(), text);
  }
  return definition.GetWords(text, false);
}

void TQLXTableManager::ApplyWordKeys(const TQLXWordList& words, Int32 rowId, Int32 rowNumber,
                                     Int32 index, bool insert) {
  TQLXIndexKeyValues& key = GetKeyBuffer(index);
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  for (Int32 i = 0; i < words.Count(); ++i) {
    key[0].SetAsString(words.Word(i).Text());
    key.SetRowId(rowId);
    if (insert) {
      navigator.InsertKey(key, rowNumber);
    } else {
      navigator.DeleteKey(key);
    }
  }
}

void TQLXTableManager::InsertTextIndexKeys(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  ApplyWordKeys(*GetIndexWords(row, index), RowIdOf(row), rowNumber, index, true);
}

void TQLXTableManager::DeleteTextIndexKeys(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  ApplyWordKeys(*GetIndexWords(row, index), RowIdOf(row), rowNumber, index, false);
}

void TQLXTableManager::UpdateTextIndexKeys(TQLXRowValues& newRow, Int32 rowNumber, Int32 index) {
  TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
  const TQLXRowValue* text = columns.Count() > 0 ? IndexColumnValue(newRow, *columns.GetItem(0)) : nullptr;
  if (text == nullptr || !text->Modified()) return;
  TQLXRowValues& stored = navigator_->CurrentValues();
  const std::unique_ptr<TQLXWordList> oldWords = GetIndexWords(stored, index);
  const std::unique_ptr<TQLXWordList> newWords = GetIndexWords(newRow, index);
  // Only the words that differ: a long text with one word changed costs two
  // key changes, not all of its words twice.
  ApplyWordKeys(*oldWords->Difference(*newWords), RowIdOf(stored), rowNumber, index, false);
  ApplyWordKeys(*newWords->Difference(*oldWords), RowIdOf(newRow), rowNumber, index, true);
}

}  // namespace qlx
