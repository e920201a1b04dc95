// The database's table access, prepared SQL and transactions.
#include <iterator>
#include <memory>
#include <vector>

#include "qlxcatalog.h"
#include "qlxcommon.h"
#include "qlxcursor.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxexecfactory.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxprocmgr.h"
#include "qlxroutine.h"
#include "qlxroutinemgr.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxscriptmgr.h"
#include "qlxstorageenv.h"
#include "qlxstmtmgr.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "qlxvtablemgr.h"

namespace qlx {

namespace {

// Logs a failure of request with the session and passes it on.
template <typename Step>
auto Logged(TQLXLocalSessionManager& session, Int32 request, Step step) -> decltype(step()) {
  // Exceptions derived from std::exception are logged here; others pass through unlogged. The
  // decltype return type keeps a step's reference result a reference, and void steps work too,
  // because a void expression may be returned.
  try {
    return step();
  } catch (const std::exception& error) {
    session.LogError(error, request);
    // A bare throw passes on the original exception object, so callers still see its derived type,
    // which rethrowing error by value would slice off.
    throw;
  }
}

// A manager that the execution layer makes for the database, registered in
// the database's and session's tables before it is prepared and freed again
// when preparing fails.
template <typename Manager, typename Create, typename Prepare>
Manager* PrepareManager(TQLXLocalDatabaseManager& database, TQLXDatabaseObjectKind kind,
                        Create create, Prepare prepare) {
  // Tested before anything is registered, so this failure needs no cleanup.
  TQLXSessionExecFactory* factory = SessionExecFactory();
  if (!factory) throw EQLXRuntimeError("No execution layer is registered with the engine");
  // AddObject takes over the new object and returns it as a base type. The cast is unchecked, so
  // Manager, kind and what create makes must agree in each caller.
  auto* made = static_cast<Manager*>(database.AddObject(kind, create(*factory)));
  try {
    prepare(*factory, *made);
  } catch (...) {
    // The caller never receives the pointer when preparing fails, so the registration has to be
    // undone here.
    database.FreeObject(kind, made);
    throw;
  }
  return made;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables and views

TQLXSchema& TQLXLocalDatabaseManager::GetSchema(const std::string& schemaName) {
  // An empty name stands for the default schema. The named lookup below is dereferenced without a
  // null test, so it relies on the lookup not returning null for an unknown name.
  if (schemaName.empty()) return *Catalog().DefaultSchema();
  return *static_cast<TQLXSchema*>(Catalog().Schemas().FindByName(schemaName, true));
}

// Resolves the name to a table or view, opens its manager and then checks it for changes. The
// manager comes back with an open that now belongs to the caller, who must close it or pass it on,
// as OpenCursor does with its cursor.
TQLXVirtualTableManager& TQLXLocalDatabaseManager::OpenObjectManager(
    const std::string& schemaName, const std::string& name, bool exclusive,
    TQLXObjectLock* checkedReadLock, TQLXCatalogRead catalogRead) {
  const bool lockCatalog = catalogRead == TQLXCatalogRead::Locked;
  if (lockCatalog) BeginCatalogRead();
  // Set up only after the read has begun, so a failing begin is not matched by an end. It runs
  // when the method leaves, which keeps the lookup, the open and the change check inside one
  // catalog read.
  TQLXScopeExit endRead([this, lockCatalog] {
    if (lockCatalog) EndCatalogRead();
  });
  TQLXSchema& schema = GetSchema(schemaName);
  TQLXVirtualTable* object = Catalog().FindTableOrView(schema, name, true, true, CurrentUser());
  const TQLXConfigLockType kind =
      exclusive ? TQLXConfigLockType::Exclusive : TQLXConfigLockType::Shared;
  TQLXVirtualTableManager* manager = nullptr;
  bool temporaryView = false;
  // Whatever is not a base table is cast to a view unchecked, so the lookup may return only these
  // two kinds.
  if (auto* table = dynamic_cast<TQLXBaseTable*>(object)) {
    // Marked before the manager opens, so that the open already finds the table read-only.
    if (!table->ReadOnly() && IsReadOnly()) table->SetReadOnly(true);
    // The private copy an alteration works on is nobody else's to lock.
    // The open's state read lock is kept for the check below, which takes it.
    manager = static_cast<TQLXVirtualTableManager*>(&TableManagers().OpenManager(
        *table, table->WorkCopy() ? TQLXConfigLockType::None : kind,
        TQLXOpenStateLock::KeepForCheck));
  } else {
    auto* view = static_cast<TQLXView*>(object);
    // Comparing the pointer as well as the ID keeps another view with the same ID from passing as
    // temporary. Temporary views skip the change check below.
    temporaryView = schema.TemporaryViews().FindByID(view->ID(), false) == view;
    manager = static_cast<TQLXVirtualTableManager*>(&ViewManagers().OpenManager(*view, kind));
  }
  if (!temporaryView) {
    try {
      // Rereads what another process changed (unless the open just read
      // it); the read lock goes with check, or to the caller that asked.
      TQLXChangeCheck check = manager->CheckAfterOpen();
      if (checkedReadLock != nullptr) *checkedReadLock = std::move(check.ReadLock);
    } catch (...) {
      // The caller gets no manager when the check fails, so the open taken above is given back
      // here.
      manager->Close(true, true, true);
      throw;
    }
  }
  return *manager;
}

TQLXCursor* TQLXLocalDatabaseManager::OpenCursor(const std::string& schemaName,
                                                 const std::string& tableName, bool exclusive,
                                                 bool readOnly, bool indexed) {
  return Logged(LocalSession(), REQUEST_OPEN_TABLE, [&] {
    CheckOpen(FormatText("OPEN TABLE %s", {tableName}));
    TQLXVirtualTableManager& manager = OpenObjectManager(schemaName, tableName, exclusive);
    // The cursor holds the open just taken on the manager.
    std::unique_ptr<TQLXCursor> cursor;
    // Until a cursor exists, nothing else would give back the manager's open. A null result is
    // turned into an exception inside the try so that it takes the same way out.
    try {
      cursor = manager.CreateCursor(tableName, readOnly, indexed, exclusive);
      if (!cursor) throw EQLXRuntimeError("The execution layer made no cursor for " + tableName);
    } catch (...) {
      manager.Close(false, true, true);
      throw;
    }
    // Ownership of the cursor moves into the database's object table; the caller gets only a plain
    // pointer to it.
    return static_cast<TQLXCursor*>(AddObject(TQLXDatabaseObjectKind::Cursor, std::move(cursor)));
  });
}

TQLXCursor* TQLXLocalDatabaseManager::OpenTable(const std::string& schemaName,
                                                const std::string& tableName, bool exclusive,
                                                bool readOnly) {
  return OpenCursor(schemaName, tableName, exclusive, readOnly, true);
}

TQLXCursor* TQLXLocalDatabaseManager::OpenTableCursor(const std::string& schemaName,
                                                      const std::string& tableName,
                                                      bool readOnly) {
  return OpenCursor(schemaName, tableName, false, readOnly, false);
}

TQLXVirtualTableManager& TQLXLocalDatabaseManager::OpenTableManager(const std::string& schemaName,
                                                                    const std::string& tableName) {
  TQLXObjectLock checked;  // released as the open hands the manager out
  return OpenTableManager(schemaName, tableName, checked);
}

TQLXVirtualTableManager& TQLXLocalDatabaseManager::OpenTableManager(
    const std::string& schemaName, const std::string& tableName, TQLXObjectLock& checkedReadLock,
    TQLXCatalogRead catalogRead) {
  // The lambda names its return type because it would otherwise deduce a value and try to copy the
  // manager instead of returning a reference.
  return Logged(LocalSession(), REQUEST_OPEN_TABLE, [&]() -> TQLXVirtualTableManager& {
    // The statement's text is made only for the error: a table opens on
    // every run of a kept statement.
    if (!IsOpen()) RaiseNotOpen(FormatText("OPEN TABLE %s", {tableName}));
    // Opens in shared mode. The read lock from the change check is moved into the caller's object,
    // so it lasts as long as the caller keeps it.
    return OpenObjectManager(schemaName, tableName, false, &checkedReadLock, catalogRead);
  });
}

TQLXRoutineManager& TQLXLocalDatabaseManager::OpenRoutineManager(const std::string& schemaName,
                                                                 const std::string& routineName) {
  BeginCatalogRead();
  // Runs after the return expression is evaluated, so the routine's manager is opened while the
  // catalog read is still held, and the read also ends when a lookup throws.
  TQLXScopeExit endRead([this] { EndCatalogRead(); });
  TQLXSchema& schema = GetSchema(schemaName);
  TQLXRoutines& routines = schema.Routines();
  auto* routine = static_cast<TQLXRoutine*>(routines.FindByName(routineName, true));
  // A routine the user may not see is reported as missing.
  if (CurrentUser() && !routine->IsVisibleTo(CurrentUser())) routines.RaiseNotFoundByName(routineName);
  return static_cast<TQLXRoutineManager&>(
      RoutineManagers().OpenManager(*routine, TQLXConfigLockType::Shared));
}

// ---------------------------------------------------------------------------
// Prepared SQL

TQLXStatementManager* TQLXLocalDatabaseManager::PrepareStatement(const std::string& sql) {
  return PrepareStatementEx(sql, 0, 0);
}

TQLXStatementManager* TQLXLocalDatabaseManager::PrepareStatementEx(const std::string& sql,
                                                                   Int32 errorLine,
                                                                   Int32 errorColumn) {
  return Logged(LocalSession(), REQUEST_PREPARE_STATEMENT, [&] {
    CheckOpen(FormatText("PREPARE STATEMENT %s", {sql}));
    // The lambdas capture locals by reference, which holds because PrepareManager calls both
    // before it returns.
    return PrepareManager<TQLXStatementManager>(
        *this, TQLXDatabaseObjectKind::Statement,
        [this](TQLXSessionExecFactory& f) { return f.CreateStatementManager(*this); },
        [&](TQLXSessionExecFactory& f, TQLXStatementManager& statement) {
          f.PrepareStatement(statement, sql, errorLine, errorColumn);
        });
  });
}

std::unique_ptr<TQLXStatementManager> TQLXLocalDatabaseManager::TakeCachedStatement(
    const std::string& text) {
  // Searches from the newest entry. A match leaves the cache while it runs, so a nested run of the
  // same text does not find it and compiles its own; KeepCachedStatement puts it back afterwards.
  for (auto entry = statementCache_.rbegin(); entry != statementCache_.rend(); ++entry) {
    if (entry->Text != text) continue;
    // The statement and the user comparison are both taken before the erase, which destroys the
    // entry.
    std::unique_ptr<TQLXStatementManager> statement = std::move(entry->Statement);
    const bool sameUser = entry->User == CurrentUser();
    // A reverse iterator's base lies one element further on, hence the step. With three entries
    // and a match on the newest, entry.base() is the end, index 3, and next(entry).base() is index
    // 2, the match itself.
    statementCache_.erase(std::next(entry).base());
    // Compiled for another user: its rights were checked for that one.
    if (!sameUser) return nullptr;
    return statement;
  }
  return nullptr;
}

void TQLXLocalDatabaseManager::KeepCachedStatement(
    std::string text, std::unique_ptr<TQLXStatementManager> statement) {
  // A statement that is not kept is destroyed with the parameter on return.
  if (statement == nullptr || !IsOpen()) return;
  // A nested run of the same text compiled its own: one is enough.
  std::erase_if(statementCache_, [&](const CachedStatement& entry) {
    return entry.Text == text && entry.User == CurrentUser();
  });
  // Entries are appended at the back, so the first one is the longest kept. Dropping it before the
  // append keeps the size within the limit.
  if (statementCache_.size() >= kStatementCacheSize)
    statementCache_.erase(statementCache_.begin());
  statementCache_.push_back({std::move(text), CurrentUser(), std::move(statement)});
}

void TQLXLocalDatabaseManager::ClearStatementCache() {
  // Moved out first: a statement's end may run code that looks here.
  std::vector<CachedStatement> cached = std::move(statementCache_);
  statementCache_.clear();
  // The statements end here, when the member is already empty, so code they run can use the cache
  // without touching the vector being destroyed.
  cached.clear();
}

TQLXProcedureManager* TQLXLocalDatabaseManager::PrepareProcedure(const std::string& name) {
  return Logged(LocalSession(), REQUEST_PREPARE_PROCEDURE, [&] {
    CheckOpen(FormatText("PREPARE PROCEDURE %s", {name}));
    return PrepareManager<TQLXProcedureManager>(
        *this, TQLXDatabaseObjectKind::Procedure,
        [this](TQLXSessionExecFactory& f) { return f.CreateProcedureManager(*this); },
        [&](TQLXSessionExecFactory& f, TQLXProcedureManager& procedure) {
          f.PrepareProcedure(procedure, name);
        });
  });
}

TQLXScriptManager* TQLXLocalDatabaseManager::PrepareScript(const std::string& scriptText) {
  return Logged(LocalSession(), REQUEST_PREPARE_SCRIPT, [&] {
    CheckOpen(FormatText("PREPARE SCRIPT %s", {scriptText}));
    return PrepareManager<TQLXScriptManager>(
        *this, TQLXDatabaseObjectKind::Script,
        [this](TQLXSessionExecFactory& f) { return f.CreateScriptManager(*this); },
        [&](TQLXSessionExecFactory& f, TQLXScriptManager& script) {
          f.PrepareScript(script, scriptText);
        });
  });
}

// ---------------------------------------------------------------------------
// Transactions

void TQLXLocalDatabaseManager::SelectTransactionTables(const TQLXStringsList* names) {
  TQLXSchema& schema = *Catalog().DefaultSchema();
  TQLXReferencedTables& list = schema.TransactionTables();
  // The list is also filled by LockTablesForCopy, and each use starts from an empty one.
  list.Clear();
  TQLXBaseTables& tables = schema.BaseTables();
  // A null list and an empty one both select every table.
  if (!names || names->Count() == 0) {
    for (Int32 i = 0; i < tables.Count(); ++i) list.Add(tables.GetItem(i));
  } else {
    for (const std::string& name : names->Items())
      list.Add(tables.FindByNameVisible(name, CurrentUser(), true));
  }
  // LockTransactionTables walks the list as it stands and relies on this order.
  list.SortByLockNumber();
  // AllTablesSelected compares counts, so a repeat would mislead it: in a database of two tables,
  // naming the same one twice would give 2 of 2 and lock the whole database.
  list.RemoveDuplicates();
}

bool TQLXLocalDatabaseManager::AllTablesSelected() const {
  TQLXSchema& schema = *catalog_->DefaultSchema();
  // Equal counts suffice because the list has no duplicates. A database without tables gives 0 and
  // 0, so it is locked as a whole.
  return schema.TransactionTables().Count() == schema.BaseTables().Count();
}

void TQLXLocalDatabaseManager::LockTransactionTables(TQLXConfigLockType kind, Int32 timeout) {
  // Every table at once: one lock over all the tables' bytes. A transaction
  // that began so locks so to its end, though another process may have
  // added a table since: the unlock goes by the same test.
  if (kind == TQLXConfigLockType::Transaction ? AllTablesSelected()
                                              : Entry().HoldsLock(TQLXConfigLockType::Transaction)) {
    LockManager().LockObject(&Entry(), kind, timeout);
    return;
  }
  // In ascending lock-number order, so that no two sessions wait on each
  // other; what this call took is given back when one fails.
  TQLXReferencedTables& list = catalog_->DefaultSchema()->TransactionTables();
  // Holds just the tables for which LockObject returned true; the undo leaves the others as they
  // were.
  std::vector<TQLXBaseTable*> taken;
  try {
    for (Int32 i = 0; i < list.Count(); ++i)
      if (LockManager().LockObject(list.GetItem(i), kind, timeout)) taken.push_back(list.GetItem(i));
  } catch (...) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      // A failing unlock is swallowed so that the remaining tables are still unlocked and the
      // caller gets the locking failure.
      try {
        LockManager().UnlockObject(*it, kind);
      } catch (...) {
      }
    }
    throw;
  }
}

void TQLXLocalDatabaseManager::UnlockTransactionTables(TQLXConfigLockType kind) {
  // The held lock decides, not the table count, which may have changed since. Write locks must
  // therefore be released before the transaction lock, or this test would send them to the table
  // list instead of the database.
  if (Entry().HoldsLock(TQLXConfigLockType::Transaction)) {
    if (Entry().HoldsLock(kind)) LockManager().UnlockObject(&Entry(), kind);
    return;
  }
  TQLXReferencedTables& list = catalog_->DefaultSchema()->TransactionTables();
  TQLXFirstFailure failure;
  // Releases in reverse of the locking order. One failing unlock does not stop the others; the
  // first failure is raised after the loop. An empty list starts at -1 and skips the loop.
  for (Int32 i = list.Count() - 1; i >= 0; --i) {
    TQLXBaseTable* table = list.GetItem(i);
    if (table->HoldsLock(kind))
      failure.Run([this, table, kind] { LockManager().UnlockObject(table, kind); });
  }
  failure.Rethrow();
}

void TQLXLocalDatabaseManager::EndTransaction() {
  TQLXFirstFailure failure;
  failure.Run([this] { Entry().ClearTransactionActive(); });
  failure.Run([this] { UnlockTransactionTables(TQLXConfigLockType::Transaction); });
  failure.Run([this] { TableManagers().CloseUnheld(); });
  // Cleared only after the unlock above, which reads this list, and before the rethrow, so that it
  // is emptied even when a step failed.
  catalog_->DefaultSchema()->TransactionTables().Clear();
  failure.Rethrow();
}

void TQLXLocalDatabaseManager::StartTransaction(const TQLXStringsList* tables, Int32 timeout) {
  Logged(LocalSession(), REQUEST_START_TRANSACTION, [&] {
    CheckNoTransaction(FormatText("START TRANSACTION ON %s", {Entry().Name()}));
    TQLXReferencedTables& list = catalog_->DefaultSchema()->TransactionTables();
    {
      // One catalog read covers both choosing the tables and locking them, and ends before the
      // open tables are switched over.
      BeginCatalogRead();
      TQLXScopeExit endRead([this] { EndCatalogRead(); });
      try {
        SelectTransactionTables(tables);
        LockTransactionTables(TQLXConfigLockType::Transaction, timeout);
      } catch (...) {
        // LockTransactionTables has already given back its own locks, so only the list is left to
        // reset.
        list.Clear();
        throw;
      }
    }
    try {
      Entry().SetTransactionActive();
      // Open tables switch their files to holding changes in their caches;
      // tables opened later join when they open.
      TableManagers().StartDatabaseTransaction();
    } catch (...) {
      // Undoes the steps in reverse. Failures collected here are not rethrown, so the caller sees
      // the one that stopped the start.
      TQLXFirstFailure undo;
      undo.Run([this] { TableManagers().RollbackDatabaseTransaction(); });
      undo.Run([this] { Entry().ClearTransactionActive(); });
      undo.Run([this] { UnlockTransactionTables(TQLXConfigLockType::Transaction); });
      list.Clear();
      throw;
    }
  });
}

void TQLXLocalDatabaseManager::Commit(bool forceFlush, bool keepTransaction) {
  Logged(LocalSession(), REQUEST_COMMIT_TRANSACTION, [&] {
    CheckInTransaction(FormatText("COMMIT ON %s", {Entry().Name()}));
    LockTransactionTables(TQLXConfigLockType::Write, LOCK_NO_TIME_LIMIT);
    {
      // The inner block releases the write locks before EndTransaction drops the transaction lock.
      // If the commit throws, EndTransaction is not reached and the transaction stays active, so
      // Rollback can still be called.
      TQLXScopeExit unlockWrite([this] { UnlockTransactionTables(TQLXConfigLockType::Write); });
      TableManagers().CommitDatabaseTransaction(forceFlush || LocalSession().ForceBufferFlush());
    }
    // Keeping the transaction leaves its locks, active flag and table list in place; only the open
    // tables start afresh.
    if (keepTransaction)
      TableManagers().StartDatabaseTransaction();
    else
      EndTransaction();
  });
}

void TQLXLocalDatabaseManager::Rollback() {
  Logged(LocalSession(), REQUEST_ROLLBACK_TRANSACTION, [&] {
    CheckInTransaction(FormatText("ROLLBACK ON %s", {Entry().Name()}));
    TQLXFirstFailure failure;
    failure.Run([this] { TableManagers().RollbackDatabaseTransaction(); });
    // Runs even when the rollback of the tables failed, so that the locks are not left behind. The
    // first of the two failures is the one raised and logged.
    failure.Run([this] { EndTransaction(); });
    failure.Rethrow();
  });
}

}  // namespace qlx
