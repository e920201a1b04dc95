// The work copy of a rebuild and OPTIMIZE TABLE. VERIFY/REPAIR and the
// ALTER commit live in their own files.
//
// OPTIMIZE writes the live rows in index order into a work copy beside the
// table and swaps the copy's files in through TQLXTableSwap: the table's
// files are not touched before the copy is complete and on disk, and a crash
// at any moment leaves the old files or the new ones.
#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxmgrregistry.h"
#include "qlxos.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxstring.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemaint_scope.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// The position of the index named name (401 when there is none) or, for
// no name, of the primary key's index in table's index list.
Int32 IndexToFollow(const TQLXBaseTable& table, const std::string& name) {
  TQLXIndexes& indexes = table.Indexes();
  if (!name.empty()) return indexes.FindByName(name, true)->IndexInOwner();
  for (Int32 i = 0; i < indexes.Count(); ++i) {
    if (indexes.GetItem(i)->PrimaryKeyIndex()) return i;
  }
  RaiseError(ecMetadata, FormatText("There is an error in the metadata for the %s %s (%s)",
                                    {table.GetTypeName(), table.Name(),
                                     "The primary key index is missing"}));
}

}  // namespace

TQLXTableMaintenance::TQLXTableMaintenance(TQLXMaintenanceHost& host) : host_(host) {}

TQLXMaintenanceStatement::TQLXMaintenanceStatement(
    TQLXMaintenanceHost& host, const std::string& statementText, const std::string& tableName,
    const std::function<void(TQLXBaseTable&)>& found) {
  host.CheckOpen(statementText);
  host.CheckNotReadOnly(statementText);
  host.CheckNoTransaction(statementText);
  catalogRead_.emplace(host);
  TQLXCatalog& catalog = host.Catalog();
  TQLXDatabaseHost& database = host.Database();
  table_ = catalog.FindBaseTable(*catalog.DefaultSchema(), tableName, false, true,
                                 database.CurrentUser());
  if (found) found(*table_);
  if (!host.HoldsDatabasePrivilege(pkMaintain)) {
    database.CheckPrivilege(*table_, pkMaintain, statementText);
  }
  if (!host.IsSystemUser()) table_->CheckNotSystem();
}

TQLXOpenedTable::TQLXOpenedTable(TQLXDatabaseHost& database, TQLXBaseTable& table,
                                 TQLXConfigLockType kind)
    : manager_(static_cast<TQLXTableManager&>(database.TableManagers().OpenManager(table, kind))),
      kind_(kind) {}

TQLXOpenedTable::~TQLXOpenedTable() {
  const bool exclusive = kind_ == TQLXConfigLockType::Exclusive;
  try {
    if (manager_.IsOpen()) {
      manager_.Close(exclusive, true, true);
    } else if (exclusive) {
      manager_.UnlockObject(kind_);
    }
  } catch (...) {
    // The failure that ends the statement is the one to report.
  }
}

TQLXBaseTable& TQLXTableMaintenance::CreateWorkCopy(TQLXBaseTable& table) {
  TQLXCatalog& catalog = host_.Catalog();
  TQLXTemporaryTables& copies = catalog.DefaultSchema()->TemporaryTables();
  std::unique_ptr<TQLXConfigObject> member = copies.NewMember();
  auto* copy = static_cast<TQLXBaseTable*>(member.get());
  copy->Assign(table, true);
  // Nothing else of this process, of another process or of another machine
  // sharing the folder makes the same name.
  copy->SetName(copies.MakeTemporaryName(
      platform::ComputerName() + std::to_string(platform::ProcessId()) +
      std::to_string(platform::ThreadId()) + std::to_string(platform::TickCount()) +
      catalog.Name()));
  copy->SetWorkCopy(true);
  TQLXColumns& columns = copy->Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    TQLXColumn& column = *columns.GetItem(i);
    column.SetSourceColumnIndex(i);
    if (column.RestartIdentity()) column.SetRestartIdentity(false);
  }
  copies.Add(copy);
  member.release();
  // The list makes its members temporary; a work copy's files live beside
  // the table's, so that they can take the table's names.
  copy->SetTemporary(false);
  copy->SetTransient(true);
  copy->SetStructureChecksum(table.StructureChecksum());
  table.SetHasWorkCopy(true);
  return *copy;
}

void TQLXTableMaintenance::DropWorkCopy(TQLXBaseTable& table, TQLXBaseTable& workCopy) {
  host_.Database().TableManagers().ReleaseManager(workCopy);
  std::unique_ptr<TQLXConfigObject> dropped =
      host_.Catalog().DefaultSchema()->TemporaryTables().Extract(&workCopy);
  table.SetHasWorkCopy(false);
}

// ----- The work copy's swap ---------------------------------------------------------------

TQLXWorkCopySwap::TQLXWorkCopySwap(TQLXDatabaseHost& database, TQLXTableManager& source,
                                   TQLXBaseTable& workCopy, TQLXSwapOperation operation,
                                   UInt32 newChecksum)
    : database_(database),
      source_(source),
      workCopy_(workCopy),
      swap_(database.FileManagerFor(source.Table()), database.FilePathFor(source.Table()),
            database.Session()),
      target_(database.TableManagers().GetTableManager(workCopy)) {
  TQLXSwapIntent intent;
  intent.Operation = operation;
  intent.OldChecksum = source.Table().StructureChecksum();
  intent.NewChecksum = newChecksum;
  intent.OldFiles = TableFileSet(source);
  intent.NewFiles = TableFileSet(target_);
  intent.TableName = source.FileBaseName();
  intent.WorkCopyName = workCopy.Name();
  swap_.Begin(intent);
  try {
    workCopy.SetStructureChecksum(newChecksum);
    target_.CreateFiles();
    database.TableManagers().OpenManager(workCopy, TQLXConfigLockType::Exclusive);
  } catch (...) {
    Abandon();
    throw;
  }
}

TQLXWorkCopySwap::~TQLXWorkCopySwap() {
  if (!ready_) Abandon();
}

void TQLXWorkCopySwap::Abandon() noexcept {
  try {
    if (target_.IsOpen()) target_.Close(true, true, true);
  } catch (...) {
    // The files are deleted below all the same (or by the manager when freed).
  }
  swap_.Abandon();
  try {
    database_.TableManagers().ReleaseManager(workCopy_);
  } catch (...) {
    // Nothing of the table depends on the copy's manager.
  }
}

void TQLXWorkCopySwap::SetNewChecksum(UInt32 checksum) {
  swap_.SetNewChecksum(checksum);
  target_.SetStructureChecksum(checksum);
}

void TQLXWorkCopySwap::Complete(const std::function<void()>& commit) {
  // A transient table's flush skips the syncs; the copy takes the table's
  // own setting for its last flush, so that a stored table's new files are
  // on disk before the intent says they are ready.
  workCopy_.SetTransient(source_.Table().Transient());
  target_.FlushBuffers(true);
  target_.Close(true, true, true);
  source_.Close(true, true, false);
  swap_.MarkReady();
  ready_ = true;
  {
    TQLXFinally rollBack([&] { swap_.RollBack(); });
    swap_.SwapFiles();
    if (commit) commit();
    rollBack.Dismiss();
  }
  // The work copy's names are gone: freeing its manager deletes nothing.
  database_.TableManagers().ReleaseManager(workCopy_);
  try {
    swap_.Finish();
  } catch (const EQLXBaseException&) {
    // The new files are in place; the next open's recovery removes what
    // the swap left (the ".Old" copies, the intent).
  }
}

bool TQLXTableMaintenance::OptimizeTable(const std::string& tableName,
                                         const std::string& indexName) {
  Int32 index = 0;
  const TQLXMaintenanceStatement statement(
      host_, FormatText("OPTIMIZE TABLE %s", {tableName}), tableName,
      [&](TQLXBaseTable& table) { index = IndexToFollow(table, indexName); });
  TQLXBaseTable& table = statement.Table();
  TQLXCatalog& catalog = host_.Catalog();
  TQLXDatabaseHost& database = host_.Database();

  TQLXBaseTable& workCopy = CreateWorkCopy(table);
  TQLXFinally dropCopy([&] { DropWorkCopy(table, workCopy); });
  // The exclusive open lock is held to the very end, also while the files
  // are closed for the swap: nobody opens the table between the renames.
  const TQLXOpenedTable opened(database, table, TQLXConfigLockType::Exclusive);
  TQLXTableManager& source = opened.Manager();

  TQLXStorageSession& session = database.Session();
  const std::string typeName = table.GetTypeName();
  TQLXFinally incomplete([&] { session.OptimizeStatus(1, typeName, table.Name()); });
  TQLXWorkCopySwap swap(database, source, workCopy, TQLXSwapOperation::Optimize,
                        table.StructureChecksum());
  session.OptimizeStatus(0, typeName, table.Name());
  if (!source.OptimizeInto(swap.Target(), index)) return false;
  swap.Complete(nullptr);
  incomplete.Dismiss();
  session.OptimizeStatus(2, typeName, table.Name());
  catalog.ResetAllDependents();
  return true;
}

}  // namespace qlx
