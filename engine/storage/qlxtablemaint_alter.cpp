// The commit of an ALTER TABLE: the passes that fill the work copy, in the
// order the restructure flags ask for, then the swap of its files into the
// table's place and the catalog change that makes the new definition the
// table's. The catalog commit is the moment the alteration takes effect: a
// crash before it leaves the old table, after it the new one (the swap's
// intent file lets the next open finish either way).
//
// The work copy always supplies a whole set of files: those no pass
// rebuilt are copied byte for byte, so every file of the new set carries
// the new structure checksum and none is left behind with the old one.
#include <functional>
#include <string>

#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxmgrregistry.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// The files of a table: rows and index, BLOBs with BLOB columns, published
// updates when published.
UInt32 FilesOf(const TQLXTableManager& manager) {
  UInt32 files = FileKindBit(TQLXTableFileKind::Rows) | FileKindBit(TQLXTableFileKind::Index);
  if (manager.HasBlobColumns()) files |= FileKindBit(TQLXTableFileKind::Blob);
  if (manager.IsPublished()) files |= FileKindBit(TQLXTableFileKind::PublishedUpdates);
  return files;
}

bool ChecksRows(const TQLXRestructureFlags& flags) {
  return flags.Has(rbConstraintsChanged) &&
         (flags.Has(rbCheckAdded) || flags.Has(rbCheckAltered));
}

// Runs at the end of a scope however it ends; a failure of its own is
// swallowed, so the failure that ended the scope passes on.
class TQLXFinally {
 public:
  explicit TQLXFinally(std::function<void()> step) : step_(std::move(step)) {}
  ~TQLXFinally() {
    if (!step_) return;
    try {
      step_();
    } catch (...) {
      // The statement's own outcome is what the caller hears of.
    }
  }
  void Dismiss() { step_ = nullptr; }
  TQLXFinally(const TQLXFinally&) = delete;
  TQLXFinally& operator=(const TQLXFinally&) = delete;

 private:
  std::function<void()> step_;
};

// The table takes the work copy's definition, keeping what makes it the
// stored table (its name and flags); its checksum is the one the work
// copy's files were stamped with.
void TakeDefinition(TQLXBaseTable& table, TQLXBaseTable& workCopy) {
  const std::string name = table.Name();
  const bool transient = table.Transient();
  table.Assign(workCopy, true);
  if (table.Name() != name) table.SetName(name);
  table.SetWorkCopy(false);
  table.SetTransient(transient);
  table.UpdateStructureChecksum();
  table.ClearConstraintCaches();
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
  TQLXDatabaseHost& database = host_.Database();
  TQLXTableManagers& managers = database.TableManagers();
  TQLXTableManager& source = managers.GetTableManager(table);
  source.LogMaintenanceEvent("Alteration", false);
  TQLXFinally endLine([&] { source.LogMaintenanceEvent("Alteration", true); });
  managers.OpenManager(table, TQLXConfigLockType::Exclusive);
  // The exclusive open lock is held to the very end, also while the files
  // are closed for the swap.
  TQLXFinally release([&] {
    if (source.IsOpen()) {
      source.Close(true, true, true);
    } else {
      source.UnlockObject(TQLXConfigLockType::Exclusive);
    }
  });
  source.ResetNulledValues();
  const TQLXRestructureFlags flags = workCopy.RestructureFlags();
  TQLXAlterResult result;

  if (!flags.Has(rbRestructure)) {
    // The rows stay where they are: checked against the new rules, the
    // identities restarted in the table's own rows file.
    bool goOn = true;
    if (ChecksRows(flags)) goOn = source.AlterCheckConstraints(workCopy);
    if (goOn && flags.Has(rbRestartIdentity)) goOn = source.RestartIdentities(workCopy);
    if (!goOn) return result;
    host_.CommitCatalogChange([&] { TakeDefinition(table, workCopy); });
    source.SetStructureChecksum(table.StructureChecksum());
    source.FlushBuffers(true);
    result.Completed = true;
    result.NulledValues = source.NulledValues();
    return result;
  }

  TQLXTableSwap swap(database.FileManagerFor(table), database.FilePathFor(table),
                     database.Session());
  TQLXSwapIntent intent;
  intent.Operation = TQLXSwapOperation::Alter;
  intent.OldChecksum = table.StructureChecksum();
  intent.NewChecksum = workCopy.StructureChecksumAs(table.Name());
  intent.OldFiles = FilesOf(source);
  intent.TableName = table.Name();
  intent.WorkCopyName = workCopy.Name();
  TQLXTableManager& target = managers.GetTableManager(workCopy);
  intent.NewFiles = FilesOf(target);
  swap.Begin(intent);
  // Until the renames: the work copy's files and the intent go, the table
  // is as it was. The work copy's manager deletes its files when freed.
  TQLXFinally abandon([&] {
    if (target.IsOpen()) target.Close(true, true, true);
    swap.Abandon();
    managers.ReleaseManager(workCopy);
  });
  workCopy.SetStructureChecksum(intent.NewChecksum);
  target.CreateFiles();
  managers.OpenManager(workCopy, TQLXConfigLockType::Exclusive);
  if (!RunAlterPasses(source, target, workCopy)) return result;
  // The passes fixed the definition (an added key's index is in it now).
  const UInt32 checksum = workCopy.StructureChecksumAs(table.Name());
  swap.SetNewChecksum(checksum);
  target.SetStructureChecksum(checksum);
  target.FlushBuffers(true);
  target.Close(true, true, true);
  source.Close(true, true, false);
  swap.MarkReady();
  abandon.Dismiss();
  {
    TQLXFinally rollBack([&] { swap.RollBack(); });
    swap.SwapFiles();
    host_.CommitCatalogChange([&] { TakeDefinition(table, workCopy); });
    rollBack.Dismiss();
  }
  // The work copy's names are gone: freeing its manager deletes nothing.
  managers.ReleaseManager(workCopy);
  try {
    swap.Finish();
  } catch (const EQLXBaseException&) {
    // The alteration took effect; the next open's recovery removes what
    // the swap left (the ".Old" copies, the intent).
  }
  result.Completed = true;
  result.NulledValues = source.NulledValues();
  return result;
}

}  // namespace qlx
