// The row passes that verification and the rebuilds share (a walk over the
// rows file, the key text of a row for messages, the maintenance log lines),
// and the rebuild passes that fill a work copy: OPTIMIZE's copy in index
// order, the row copies of an alteration, the re-checks of altered NOT NULL
// and CHECK rules, the identity restart, the referential check of the copy
// and the copy of the published-updates log.
//
// The source and the work copy are both held exclusively, so no row locks
// are taken and the work copy's inserts are not flushed row by row. Every
// pass reads the source's rows in row order with read-ahead, except
// OPTIMIZE, which follows an index but reads runs of consecutive row numbers
// in one block read.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxdatetime.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxliteral.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// Unbinds row values from a row block however the visit ends.
class TQLXRowBinding {
 public:
  TQLXRowBinding(TQLXRowsetRowValues& values, TQLXRowsetRow* row) : values_(values) {
    values_.SetRow(row);
  }
  ~TQLXRowBinding() { values_.SetRow(nullptr); }
  TQLXRowBinding(const TQLXRowBinding&) = delete;
  TQLXRowBinding& operator=(const TQLXRowBinding&) = delete;

 private:
  TQLXRowsetRowValues& values_;
};

Int32 Percent(Int32 done, Int32 total) {
  return total > 0 ? static_cast<Int32>(static_cast<Int64>(done) * 100 / total) : 100;
}

// The message an error is logged with.
std::string MessageOf(const std::exception& error) {
  if (const auto* engine = dynamic_cast<const EQLXException*>(&error)) return engine->ErrorMsg();
  return error.what();
}

// Logs the maintenance start line now and the end line however the scope ends.
class TQLXMaintenanceLines {
 public:
  TQLXMaintenanceLines(TQLXTableManager& manager, std::string what)
      : manager_(manager), what_(std::move(what)) {
    manager_.LogMaintenanceEvent(what_, false);
  }
  ~TQLXMaintenanceLines() {
    try {
      manager_.LogMaintenanceEvent(what_, true);
    } catch (...) {
      // The failure that ends the pass is the one reported.
    }
  }
  TQLXMaintenanceLines(const TQLXMaintenanceLines&) = delete;
  TQLXMaintenanceLines& operator=(const TQLXMaintenanceLines&) = delete;

 private:
  TQLXTableManager& manager_;
  std::string what_;
};

// The table a status names: for a work copy, the table it rebuilds (same
// ID among the base tables), whose name the user knows.
const TQLXBaseTable& StatusTable(const TQLXBaseTable& table) {
  if (!table.WorkCopy()) return table;
  TQLXSchemaTables* schema = table.GetSchemaTables();
  const auto* rebuilt =
      schema != nullptr ? dynamic_cast<const TQLXBaseTable*>(schema->BaseTables().FindByID(table.ID(), false))
                        : nullptr;
  return rebuilt != nullptr ? *rebuilt : table;
}

const char* const kAlterRowError = "The alteration could not complete due to an error with the row %s (%s)";
const char* const kOptimizeRowError =
    "The optimization could not complete due to an error with the row %s (%s)";

}  // namespace

// ----- Shared row passes ------------------------------------------------------------------

bool TQLXTableManager::ForEachRow(
    TQLXColumns* columns, bool withDeleted, bool progress,
    const std::function<void(TQLXRowsetRowValues& row, TQLXRowsetRow& block, Int32 rowNumber)>&
        visit) {
  std::unique_ptr<TQLXProgressBracket> bracket;
  if (progress) bracket = std::make_unique<TQLXProgressBracket>(Session());
  auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
      rows_->CharacterSet(), columns != nullptr ? *columns : table_.Columns(), *this);
  const Int32 last = GetLastRowNumber();
  for (Int32 r = 1; r <= last; ++r) {
    TQLXRowRef ref =
        rows_->GetBlock(r, true, rows_->GetReadAheadCount(), TQLXReadDirection::Forward);
    if (withDeleted || ref->Status() != rows_file::STATUS_DELETED) {
      TQLXRowBinding binding(*values, ref.Get());
      visit(*values, *ref, r);
    }
    ref.Release();
    if (progress && !Session().Progress(Percent(r, last))) return false;
  }
  return true;
}

std::string TQLXTableManager::PrimaryKeyText(TQLXRowValues& row) {
  const TQLXIndex* primaryKey = nullptr;
  for (Int32 i = 0; i < GetIndexes().Count() && primaryKey == nullptr; ++i) {
    if (GetIndexes().GetItem(i)->PrimaryKeyIndex()) primaryKey = GetIndexes().GetItem(i);
  }
  if (primaryKey == nullptr) return "";
  std::string text;
  TQLXIndexColumns& keyColumns = primaryKey->IndexColumns();
  for (Int32 i = 0; i < keyColumns.Count(); ++i) {
    if (i > 0) text += ",";
    auto* column =
        static_cast<TQLXColumn*>(row.Columns().FindByID(keyColumns.GetItem(i)->ColumnID(), false));
    const TQLXRowValue* value = column != nullptr ? row.ValueOf(*column) : nullptr;
    if (value == nullptr || value->IsNull()) continue;
    try {
      text += value->GetAsString();
    } catch (const EQLXException&) {
      // A message about the row must not fail on the row's own damage.
    }
  }
  return text;
}

void TQLXTableManager::LogRowError(const std::string& format, TQLXRowValues& row,
                                   const std::string& message) {
  LogLine(FormatText(format, {PrimaryKeyText(row), message}));
}

void TQLXTableManager::LogMaintenanceEvent(const std::string& what, bool ended) {
  LogLine(FormatText(ended ? "%s of the %s %s ended at %s"
                                        : "%s of the %s %s started at %s",
                                  {what, TableTypeName(), TableName(),
                                   TimestampToLiteral(true, CurrentTimestampValue(false))}));
}

// ----- Rebuilds into a work copy ---------------------------------------------------------

namespace {

// A fresh row of the work copy, outside its cache, with values over its columns.
struct TQLXWorkRow {
  explicit TQLXWorkRow(TQLXTableManager& target)
      : buffer(target.NewRowBuffer()),
        values(TQLXRowValues::Create<TQLXRowsetRowValues>(
            target.GetRowsFile()->CharacterSet(), target.Table().Columns(), target)) {
    values->SetRow(buffer.get());
  }
  ~TQLXWorkRow() { values->SetRow(nullptr); }
  TQLXWorkRow(const TQLXWorkRow&) = delete;
  TQLXWorkRow& operator=(const TQLXWorkRow&) = delete;

  // Stores the values as a new row keeping their row id.
  void Insert(TQLXTableManager& target) {
    Int32 rowNumber = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
    target.InsertRow(*values, rowNumber, version, updateCount, true);
  }

  std::unique_ptr<TQLXRowsetRow> buffer;
  std::unique_ptr<TQLXRowsetRowValues> values;
};

// Each value of to whose column names a source column (SourceColumnIndex)
// takes that value of from. A value the assignment cannot take (a failed
// conversion, an over-long text) becomes NULL and is logged with the source
// row's key; any other failure passes on. Answers the values set NULL.
Int32 AssignFromSourceColumns(TQLXTableManager& source, TQLXRowValues& from, TQLXRowValues& to) {
  Int32 nulled = 0;
  for (Int32 i = 0; i < to.Count(); ++i) {
    TQLXRowValue& value = to.Value(i);
    const Int32 origin = value.Column().SourceColumnIndex();
    if (origin < 0 || origin >= from.Count()) continue;
    try {
      value.Assign(from.Value(origin));
    } catch (const EQLXException& error) {
      value.SetNull(true);
      ++nulled;
      source.LogLine(FormatText(
          "The value for the %s column has been set to NULL for the row %s due to an error (%s)",
          {value.Column().Name(), source.PrimaryKeyText(from), error.ErrorMsg()}));
    }
  }
  return nulled;
}

// A move of an index navigator repeated until no other process's change
// aborts it (the repeat under the change check's read lock).
template <typename Move>
void MoveSettled(TQLXTableManager& manager, Move move) {
  bool aborted = false;
  move(aborted);
  while (aborted) {
    const TQLXChangeCheck check = manager.HasChanged(false);
    move(aborted);
  }
}

// What every full row copy ends with: the deferred foreign-key pass, the
// published-updates log, and the source's header counters (identities
// the alteration restarts start again).
bool FinishRowCopy(TQLXTableManager& source, TQLXTableManager& target, const char* errorFormat) {
  bool goOn = true;
  if (target.Table().DeferredKeyCheck()) {
    goOn = target.CheckReferentialConstraints(TQLXConstraintCheck::Insert, "Checking constraints",
                                              errorFormat);
  }
  if (goOn) goOn = source.CopyPublishedUpdates(target);
  if (goOn) {
    target.AssignCountersFrom(source);
    target.RestartIdentities(target.Table());
    target.MarkHeadersDirty();
  }
  return goOn;
}

}  // namespace

bool TQLXTableManager::OptimizeInto(TQLXTableManager& target, Int32 index) {
  TQLXMaintenanceLines lines(*this, "Optimization");
  bool goOn = true;
  {
    TQLXProgressBracket progress(Session());
    auto from =
        TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), table_.Columns(), *this);
    TQLXWorkRow to(target);
    TQLXIndexNavigator& navigator = IndexNavigator(index);
    const Int32 last = GetLastRowNumber();
    const Int32 readAhead = rows_->GetReadAheadCount();
    bool found = false;
    MoveSettled(*this, [&](bool& aborted) { found = navigator.First(aborted); });
    for (Int32 r = 1; goOn && found && !navigator.IsEOF(); ++r) {
      const Int32 rowNumber = navigator.GetCurrentRow();
      if (rowNumber < 1) break;
      // Rows already in index order come in one read.
      const Int32 run = navigator.GetReadAheadCount(rowNumber, NAVIGATE_FORWARD, readAhead);
      {
        TQLXRowRef ref = rows_->GetBlock(rowNumber, run > 1, run, TQLXReadDirection::Forward);
        TQLXRowBinding bound(*from, ref.Get());
        to.values->SetAllNull();
        try {
          for (Int32 i = 0; i < to.values->Count() && i < from->Count(); ++i) {
            to.values->Value(i).Assign(from->Value(i));
          }
          to.Insert(target);
        } catch (const std::exception& error) {
          LogRowError(kOptimizeRowError, *from, MessageOf(error));
          throw;
        }
      }
      goOn = Session().Progress(Percent(r, last));
      MoveSettled(*this, [&](bool& aborted) { navigator.Next(aborted); });
    }
  }
  return goOn && FinishRowCopy(*this, target, kOptimizeRowError);
}

bool TQLXTableManager::CopyRowsCompacting(TQLXTableManager& target) {
  target.DropResultSetIndexes();
  TQLXWorkRow to(target);
  const bool goOn = ForEachRow(nullptr, false, true, [&](TQLXRowsetRowValues& from, TQLXRowsetRow&, Int32) {
    to.values->SetAllNull();
    try {
      nulledValues_ += AssignFromSourceColumns(*this, from, *to.values);
      to.Insert(target);
    } catch (const std::exception& error) {
      LogRowError(kAlterRowError, from, MessageOf(error));
      throw;
    }
  });
  return goOn && FinishRowCopy(*this, target, kAlterRowError);
}

bool TQLXTableManager::AlterRowsInPlace(TQLXTableManager& target) {
  Session().AlterStatus(0, TableTypeName(), TableName(), "Altering rows");
  TQLXRowsetManager& targetRows = *target.GetRowsFile();
  TQLXBaseTable& definition = target.Table();
  auto to = TQLXRowValues::Create<TQLXRowsetRowValues>(targetRows.CharacterSet(),
                                                       definition.Columns(), target);
  const bool goOn = ForEachRow(nullptr, true, true, [&](TQLXRowsetRowValues& from, TQLXRowsetRow& block,
                                                        Int32 r) {
    TQLXRowRef out = targetRows.AllocateRowBlock();
    if (out->BlockNumber() != r) {
      RaiseMetadataError("The work copy's rows file is not empty");
    }
    if (block.Status() == rows_file::STATUS_DELETED) {
      // Kept as it is, free-list link and all, so the free list stays whole.
      out->AssignRow(block);
      TQLXRowBinding bound(*to, out.Get());
      to->SetAllNull();
      out->SetDirty();
      return;
    }
    TQLXRowBinding bound(*to, out.Get());
    to->SetAllNull();
    out->SetVersion(block.Version());
    out->SetUpdateCount(block.UpdateCount());
    try {
      nulledValues_ += AssignFromSourceColumns(*this, from, *to);
      target.AssignIdentityValues(*to);
      targetRows.RaiseIdentities(*to);
      target.ComputeGeneratedColumns(*to, true);
      target.ApplyDefaults(*to);
      CheckNotNullColumns(definition, *to);
      CheckAlteredCheckConstraints(definition, *to);
      // The BLOB contents were read from the source's file; they go into the
      // work copy's under the row's version.
      to->SetBlobOwner(block.Version());
      to->SaveBlobs(nullptr);
    } catch (const std::exception& error) {
      LogRowError(kAlterRowError, from, MessageOf(error));
      throw;
    }
    out->SetDirty();
  });
  if (goOn) {
    targetRows.AssignCounters(*rows_);
    targetRows.SetRowCount(rows_->RowCount());
    // The deleted rows were copied with their links: the list needs its head.
    targetRows.SetFreeListHead(rows_->Header().FreeListHead);
    target.MarkHeadersDirty();
  }
  return goOn;
}

bool TQLXTableManager::AlterCheckConstraints(TQLXBaseTable& definition) {
  Session().AlterStatus(0, TableTypeName(), TableName(), "Altering check constraints");
  ForEachRow(&definition.Columns(), false, false, [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32) {
    try {
      CheckNotNullColumns(definition, row);
      CheckAlteredCheckConstraints(definition, row);
    } catch (const std::exception& error) {
      LogRowError(kAlterRowError, row, MessageOf(error));
      throw;
    }
  });
  return true;
}

void TQLXTableManager::CheckNotNullColumns(TQLXBaseTable& definition, TQLXRowValues& row) {
  TQLXColumns& columns = definition.Columns();
  if (!columns.HasNotNullColumns()) return;
  TQLXSelectedColumns& notNull = columns.GetNotNullColumns();
  for (Int32 i = 0; i < notNull.Count(); ++i) {
    const TQLXRowValue* value = row.ValueOf(*notNull.GetItem(i));
    if (value != nullptr && value->IsNull()) RaiseNotNull(*notNull.GetItem(i));
  }
}

void TQLXTableManager::CheckAlteredCheckConstraints(TQLXBaseTable& definition, TQLXRowValues& row) {
  const TQLXRestructureFlags flags = definition.RestructureFlags();
  if (!flags.Has(rbConstraintsChanged) || !(flags.Has(rbCheckAdded) || flags.Has(rbCheckAltered))) {
    return;
  }
  TQLXConstraints& constraints = definition.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    TQLXConstraint& constraint = *constraints.GetItem(i);
    if (constraint.Hidden() || constraint.ConstraintType() != CONSTRAINT_TYPE_CHECK) continue;
    CheckExpression(constraint, row);
  }
}

bool TQLXTableManager::RestartIdentities(TQLXBaseTable& definition) {
  TQLXColumns& columns = definition.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const TQLXColumn& column = *columns.GetItem(i);
    if (!column.Identity() || !column.RestartIdentity()) continue;
    // By ID: definition may be another copy of this table's columns.
    auto* own = static_cast<TQLXColumn*>(table_.Columns().FindByID(column.ID(), false));
    if (own != nullptr) rows_->SetIdentity(own->IndexInOwner(), column.IdentitySeed());
  }
  return true;
}

bool TQLXTableManager::CheckReferentialConstraints(TQLXConstraintCheck operation,
                                                   const std::string& detail,
                                                   const std::string& errorFormat) {
  if (operation != TQLXConstraintCheck::Delete) {
    const TQLXBaseTable& named = StatusTable(table_);
    Session().AlterStatus(0, named.GetTypeName(), named.Name(), detail);
  }
  return ForEachRow(nullptr, false, true, [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 r) {
    try {
      CheckConstraints(row, r, operation, true);
    } catch (const std::exception& error) {
      LogRowError(errorFormat, row, MessageOf(error));
      throw;
    }
    UnlockForeignKeyRows();
  });
}

bool TQLXTableManager::CopyPublishedUpdates(TQLXTableManager& target) {
  if (!IsPublished() || !publish_) return true;
  Session().AlterStatus(0, TableTypeName(), TableName(), "Altering published updates");
  bool goOn = true;
  {
    TQLXProgressBracket progress(Session());
    TQLXMemoryStream record(rows_->CharacterSet());
    const bool compressed = table_.PublishCompression() > 0;
    const Int32 level = target.Table().PublishCompression();
    const Int32 blocks = publish_->GetBlockCount();
    for (Int32 position = 1; goOn && position <= blocks;) {
      ReadPublishedUpdate(position, record, compressed);
      target.AppendPublishedUpdate(record, level);
      goOn = Session().Progress(Percent(position - 1, blocks));
    }
  }
  if (goOn && target.GetPublishFile() != nullptr) {
    target.GetPublishFile()->AssignCounters(*publish_);
    target.MarkHeadersDirty();
  }
  return goOn;
}

void TQLXTableManager::SetStructureChecksum(UInt32 checksum) {
  table_.SetStructureChecksum(checksum);
  if (rows_) MarkHeadersDirty();
}

}  // namespace qlx
