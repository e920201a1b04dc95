// The commit of an ALTER TABLE: the passes that fill the work copy, in the
// order the restructure flags ask for, then the swap of its files into the
// table's place and the catalog change that makes the new definition the
// table's. The catalog commit is the moment the alteration takes effect: a
// crash before it leaves the old table, after it the new one (the swap's
// intent file lets the next open finish either way).
//
// The work copy always supplies a whole set of files: those no pass
// rebuilt are copied byte for byte, so every file of the new set carries
// the new structure checksum and none is left behind with the old one. An
// alteration that needs no rebuild but changes the structure checksum (a
// renamed column, say) goes the same way: stamping the table's own files
// after the catalog commit would leave, after a crash between the two, a
// table whose files do not match its definition; and identities restarted
// in the table's own rows file before the commit would stay restarted when
// the commit fails (or be lost by a crash when restarted after it).
#include <functional>
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxmgrregistry.h"
#include "qlxstring.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemaint_scope.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

bool ChecksRows(const TQLXRestructureFlags& flags) {
  return flags.Has(rbConstraintsChanged) &&
         (flags.Has(rbCheckAdded) || flags.Has(rbCheckAltered));
}

// A column change not followed by the definition's validation leaves the
// row size and offsets of the old columns; rows rewritten under them would
// overlap or overrun their slots. Refused before anything is touched.
void CheckRowLayoutCurrent(const TQLXBaseTable& workCopy) {
  const TQLXColumns& columns = workCopy.Columns();
  Int32 offset = ROW_HEADER_SIZE;
  bool current = true;
  for (Int32 i = 0; i < columns.Count() && current; ++i) {
    const TQLXColumn& column = *columns.GetItem(i);
    current = column.RowOffset() == offset;
    if (!column.Computed()) offset += column.GetRowWidth();
  }
  const Int32 rowSize =
      (offset + TABLE_SIZE_ALIGNMENT - 1) / TABLE_SIZE_ALIGNMENT * TABLE_SIZE_ALIGNMENT;
  if (current && rowSize == workCopy.RowSize()) return;
  RaiseError(ecMetadata,
             FormatText("There is an error in the metadata for the %s %s (%s)",
                        {workCopy.GetTypeName(), workCopy.Name(),
                         "The row layout does not match the columns"}));
}

// The table takes the work copy's definition, keeping what makes it the
// stored table (its name, flags and place in its list); its checksum is the one the work
// copy's files were stamped with.
void TakeDefinition(TQLXBaseTable& table, TQLXBaseTable& workCopy) {
  const std::string name = table.Name();
  const bool transient = table.Transient();
  // Its place in its list too: the copy's is among the temporary tables,
  // and a list finds the member it removes by that place.
  const Int32 position = table.IndexInOwner();
  table.Assign(workCopy, true);
  table.SetIndexInOwner(position);
  if (table.Name() != name) table.SetName(name);
  table.SetWorkCopy(false);
  table.SetTransient(transient);
  table.UpdateStructureChecksum();
  table.ClearConstraintCaches();
}

// The rows, BLOB and published-updates files copied byte for byte to the
// work copy's; false when the progress answer stopped a copy.
bool CopyRowFiles(TQLXTableManager& source, TQLXTableManager& target) {
  bool goOn = target.CopyFileFrom(source, TQLXTableFileKind::Rows);
  if (goOn && source.HasBlobColumns()) goOn = target.CopyFileFrom(source, TQLXTableFileKind::Blob);
  if (goOn && target.IsPublished())
    goOn = target.CopyFileFrom(source, TQLXTableFileKind::PublishedUpdates);
  return goOn;
}

// The passes of an alteration in their order, each only while the ones
// before it answered true.
bool RunAlterPasses(TQLXTableManager& source, TQLXTableManager& target,
                    TQLXBaseTable& workCopy) {
  const TQLXRestructureFlags flags = workCopy.RestructureFlags();
  bool goOn = true;
  if (flags.Has(rbCopyAll)) return source.CopyRowsCompacting(target);
  if (flags.Has(rbAlterRows)) {
    goOn = source.AlterRowsInPlace(target);
  } else {
    // A CHECK or NOT NULL rule added in the same statement that dropped
    // another CHECK is checked all the same: the drop alone asks for no check.
    if (ChecksRows(flags)) goOn = source.AlterCheckConstraints(workCopy);
    if (goOn) goOn = target.CopyFileFrom(source, TQLXTableFileKind::Rows);
    if (goOn && source.HasBlobColumns()) goOn = target.CopyFileFrom(source, TQLXTableFileKind::Blob);
    if (goOn && flags.Has(rbRestartIdentity)) goOn = target.RestartIdentities(workCopy);
  }
  if (goOn && flags.Has(rbRebuildIndexes)) {
    const bool indexes = flags.Has(rbIndexPageSize) || flags.Has(rbIndexAltered) ||
                         flags.Has(rbResultSetIndexes);
    if (indexes) goOn = target.AlterIndexes(source);
    if (goOn && flags.Has(rbConstraintsChanged) &&
        (flags.Has(rbKeyAdded) || flags.Has(rbKeyAltered) || flags.Has(rbKeyDropped))) {
      goOn = target.AlterConstraints(source);
    } else if (goOn && !indexes) {
      goOn = target.BackupIndexFile(source);
    }
  } else if (goOn) {
    goOn = target.BackupIndexFile(source);
  }
  if (goOn && target.IsPublished()) {
    goOn = flags.Has(rbAlterPublished) ? source.CopyPublishedUpdates(target)
                                       : target.CopyFileFrom(source, TQLXTableFileKind::PublishedUpdates);
  }
  return goOn;
}

}  // namespace

TQLXAlterResult TQLXTableMaintenance::AlterTable(TQLXBaseTable& table, TQLXBaseTable& workCopy) {
  CheckRowLayoutCurrent(workCopy);
  TQLXDatabaseHost& database = host_.Database();
  database.TableManagers().GetTableManager(table).LogMaintenanceEvent("Alteration", false);
  // The registry drops the manager again when the lock below cannot be had:
  // the end line asks for it anew.
  TQLXFinally endLine([&] {
    database.TableManagers().GetTableManager(table).LogMaintenanceEvent("Alteration", true);
  });
  // The exclusive open lock is held to the very end, also while the files
  // are closed for the swap.
  const TQLXOpenedTable opened(database, table, TQLXConfigLockType::Exclusive);
  TQLXTableManager& source = opened.Manager();
  source.ResetNulledValues();
  const UInt32 newChecksum = workCopy.StructureChecksumAs(table.Name());
  // Only an alteration that writes nothing to the table's files stays in
  // place; any other goes through a work copy swapped in crash-safely.
  if (newChecksum != table.StructureChecksum() ||
      workCopy.RestructureFlags().Has(rbRestartIdentity)) {
    workCopy.AddRestructureFlags({rbRestructure});
  }
  const TQLXRestructureFlags flags = workCopy.RestructureFlags();
  TQLXAlterResult result;
  // The moment the alteration takes effect.
  const std::function<void()> takeOver = [&] {
    host_.CommitCatalogChange([&] {
      TakeDefinition(table, workCopy);
      host_.DefinitionTaken(table);
    });
  };

  if (!flags.Has(rbRestructure)) {
    // The rows are checked against the new rules where they are.
    if (ChecksRows(flags) && !source.AlterCheckConstraints(workCopy)) return result;
    takeOver();
    result.Completed = true;
    result.NulledValues = source.NulledValues();
    return result;
  }

  // Until the renames: the work copy's files and the intent go, the table
  // is as it was.
  TQLXWorkCopySwap swap(database, source, workCopy, TQLXSwapOperation::Alter, newChecksum);
  if (!RunAlterPasses(source, swap.Target(), workCopy)) return result;
  // The passes fixed the definition (an added key's index is in it now).
  swap.SetNewChecksum(workCopy.StructureChecksumAs(table.Name()));
  swap.Complete(takeOver);
  result.Completed = true;
  result.NulledValues = source.NulledValues();
  return result;
}

// An index change through the work copy rather than in the table's own
// index file: changed in place, the file would hold the new index while the
// catalog still described the old one, and the headers of every file carry
// the structure checksum, which the catalog commit and the files' flush
// would change in two steps: a death between them left a table whose files
// matched no definition. Swapped in, the files are always one whole set of
// the definition the catalog holds. ALTER INDEX builds the copy's whole
// index file from the rows: the table's list already holds the index's new
// definition, and the old keys could not be freed without the old one.
bool TQLXTableMaintenance::ChangeIndex(TQLXBaseTable& table, const TQLXIndexChange& change,
                                       const std::function<void()>& define,
                                       const std::function<void()>& commit) {
  TQLXDatabaseHost& database = host_.Database();
  const UInt32 oldSortOrder = change.Altered >= 0 ? change.OldSortOrder : SortOrderChecksum(table);
  TQLXBaseTable& workCopy = CreateWorkCopy(table);
  TQLXFinally dropCopy([&] { DropWorkCopy(table, workCopy); });
  // A new index enters the copy's definition once the copied index file
  // is in place: the copy's files are made and opened without it.
  std::unique_ptr<TQLXConfigObject> added;
  if (change.Added != nullptr) {
    added = workCopy.Indexes().NewMember();
    added->Assign(*change.Added, true);
  }
  const TQLXOpenedTable opened(database, table, TQLXConfigLockType::Exclusive);
  TQLXTableManager& source = opened.Manager();
  TQLXWorkCopySwap swap(database, source, workCopy, TQLXSwapOperation::Alter,
                        workCopy.StructureChecksumAs(table.Name()));
  TQLXTableManager& target = swap.Target();
  bool goOn = CopyRowFiles(source, target);
  if (change.Altered >= 0) {
    for (Int32 i = 0; goOn && i < workCopy.Indexes().Count(); ++i) {
      TQLXProgressBracket progress(database.Session());
      goOn = target.BuildIndexFromRows(target, i);
    }
    if (goOn) target.MarkHeadersDirty();
  } else {
    goOn = goOn && target.BackupIndexFile(source);
  }
  if (goOn && added) {
    workCopy.Indexes().Add(added.get());
    auto& index = static_cast<TQLXIndex&>(*added.release());
    goOn = target.AddIndexFromRows(index.IndexInOwner());
  }
  if (goOn && change.Dropped >= 0) goOn = target.RemoveIndex(change.Dropped);
  if (goOn && change.Renamed >= 0) {
    workCopy.Indexes().GetItem(change.Renamed)->SetName(change.NewName);
    target.MarkHeadersDirty();
  }
  if (!goOn) return false;
  const UInt32 newChecksum = workCopy.StructureChecksumAs(table.Name());
  swap.SetNewChecksum(newChecksum);
  swap.SetSortOrders(oldSortOrder, SortOrderChecksum(workCopy));
  swap.Complete([&] {
    define();
    table.UpdateStructureChecksum();
    if (table.StructureChecksum() != newChecksum) {
      RaiseError(ecMetadata,
                 FormatText("There is an error in the metadata for the %s %s (%s)",
                            {table.GetTypeName(), table.Name(),
                             "The changed index files do not match the changed definition"}));
    }
    commit();
  });
  return true;
}

}  // namespace qlx
