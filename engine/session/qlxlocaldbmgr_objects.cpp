// The database's definition operations on views, indexes, triggers,
// functions and procedures, ENABLE and DISABLE TRIGGER(S), and the drop of
// a derived table's temporary view.
//
// Like the table operations, each runs in one catalog update that commits
// or cancels whole. CREATE, ALTER, DROP and RENAME INDEX of a stored table
// change its files as an alteration does, through a work copy swapped in
// with the catalog commit inside the swap (see
// TQLXTableMaintenance::ChangeIndex): a crash at any moment leaves the
// files of the definition the catalog holds. A temporary table's index
// change works against the index file's ".Old" copy, which is put back
// whenever the catalog does not end up describing the changed file (a
// failed build or drop, a cancelled ALTER INDEX, a catalog commit that
// failed), together with the structure checksum the file headers carry.
#include <memory>
#include <optional>
#include <string>

#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocaldbmgr_ddl.h"
#include "qlxlocalsession.h"
#include "qlxprivilege.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemaint_scope.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx {

namespace {

// A transient table that is not a work copy. CheckIndexRights uses this narrower test, so a table
// that is Temporary() but not Transient() still goes through the transaction and privilege checks
// there.
bool IsUserTemporary(const TQLXVirtualTable& table) {
  return table.Transient() && !table.WorkCopy();
}

// Decides how an index change reaches the files: true means in place against the ".Old" copy, with
// the catalog update ended early by FindIndexTable; false for a base table means the work copy and
// swap. A work copy itself counts as not temporary, whatever its other flags say.
bool IsTemporary(const TQLXVirtualTable& table) {
  return (table.Temporary() || table.Transient()) && !table.WorkCopy();
}

// A base table's structure checksum after a change of its indexes, stamped
// into the headers of its open files; put back unless kept (when the
// catalog commit that would record it failed).
class TQLXChecksumChange {
 public:
  // Construct it after the index list has changed and before the catalog commit: the checksum is
  // computed from the table as it then stands. The previous value is read in the initializer list,
  // before the update overwrites it.
  TQLXChecksumChange(TQLXBaseTable& table, TQLXTableManager& manager)
      : manager_(manager), previous_(table.StructureChecksum()) {
    table.UpdateStructureChecksum();
    manager_.SetStructureChecksum(table.StructureChecksum());
  }
  // Puts back the headers alone; the table object keeps its new checksum. The manager must still
  // be open here, so an instance has to be declared after the TQLXOpenedTable or hold that keeps
  // it open.
  ~TQLXChecksumChange() {
    if (!kept_) Quietly([this] { manager_.SetStructureChecksum(previous_); });
  }
  TQLXChecksumChange(const TQLXChecksumChange&) = delete;
  TQLXChecksumChange& operator=(const TQLXChecksumChange&) = delete;
  void Keep() { kept_ = true; }

 private:
  TQLXTableManager& manager_;
  UInt32 previous_;
  bool kept_ = false;
};

// An unchecked downcast, needed because the manager registries take this type. It is valid for the
// members of the view and routine lists, which is what the callers pass.
TQLXPrivilegedSchemaObject& SchemaObject(TQLXConfigObject& object) {
  return static_cast<TQLXPrivilegedSchemaObject&>(object);
}

// A view's query compiles (a query that does not is refused before the
// commit) and gives the view the columns the catalog stores with it.
void PrepareDefinition(TQLXConfigObject& object) {
  // A routine falls through untouched, so nothing is compiled for it at this point. For a view,
  // what an earlier preparation left is dropped first, so that Prepare works from the query as it
  // now reads.
  if (auto* view = dynamic_cast<TQLXView*>(&object)) {
    view->Unprepare();
    view->Prepare();
  }
}

// The table or view of an index statement (temporary tables first). A
// temporary table's indexes are the session's, never the catalog file's:
// the catalog update ends at once.
TQLXVirtualTable& FindIndexTable(TQLXLocalDatabaseManager& database,
                                 const std::string& tableName) {
  // The fourth argument makes a missing name raise, which is why the result can be dereferenced at
  // once; RenameSchemaObject passes false there and tests for null instead.
  TQLXCatalog& catalog = database.Catalog();
  TQLXVirtualTable& table = *catalog.FindTableOrView(*catalog.DefaultSchema(), tableName, true,
                                                     true, database.CurrentUser());
  // The caller's TQLXCatalogUpdateScope does not learn of this: for a temporary table the later
  // commit or cancel calls still reach the database, with the update already ended here.
  if (IsTemporary(table)) database.CancelCatalogUpdate();
  return table;
}

// No transaction and the privilege on the table, unless it is a user's
// temporary table.
void CheckIndexRights(TQLXLocalDatabaseManager& database, TQLXVirtualTable& table,
                      Int32 privilege, const std::string& statementText) {
  // Returning before both checks is what lets a session index its own temporary table inside a
  // transaction and without being granted anything.
  if (IsUserTemporary(table)) return;
  database.CheckNoTransaction(statementText);
  database.CheckPrivilege(table, privilege, statementText);
}

}  // namespace

// ---------------------------------------------------------------------------
// Views, functions and procedures alike

TQLXPrivilegedConfigObject& TQLXLocalDatabaseManager::BeginCreateSchemaObject(
    TQLXPrivilegedConfigObjects& list, const std::string& name, const std::string& statementText) {
  // Forgets the object that an earlier failed commit cancelled. That object may be freed by now,
  // and a new one could be given the same address; with the old note still standing, cancelling
  // the new one would be taken as already done and its update left open.
  cancelledByCommit_ = nullptr;
  CheckDefinitionDatabase(statementText, true);
  CheckPrivilege(entry_, pkCreate, statementText);
  if (!IsSystemUser()) entry_.CheckNotSystem();
  TQLXCatalogUpdateScope update(*this);
  // The new object stays out of the list until the commit. Until KeepUnadded takes it over, this
  // pointer owns it, so a refused name or a failing status callback frees it and the scope then
  // cancels the update.
  std::unique_ptr<TQLXPrivilegedConfigObject> object = list.NewOwnedMember(CurrentUser());
  object->SetName(name);
  object->GrantDefaultPrivileges();
  session_.CreateStatus(STATUS_START, *object);
  // From here the update outlives this call: the caller must finish with CommitCreateSchemaObject
  // or CancelCreateSchemaObject.
  update.Keep();
  return KeepUnadded(std::move(object));
}

// Must be given the object returned by BeginCreateSchemaObject and the same list. If it throws,
// the cancel has already been done, and a CancelCreateSchemaObject that the caller still makes for
// the object returns at once.
void TQLXLocalDatabaseManager::CommitCreateSchemaObject(TQLXPrivilegedConfigObjects& list,
                                                        TQLXPrivilegedConfigObject& object) {
  // The order inside matters: the cancel begins by asking whether this object was already
  // cancelled by a commit, so noting it first would make the cancel return without undoing
  // anything.
  TQLXScopeExit cancel([this, &object] {
    CancelCreateSchemaObject(&object);
    NoteCancelledByCommit(&object);
  });
  list.Add(&object);
  // Ownership passes to the list only after Add has succeeded. If Add throws, the object still
  // counts as unadded and FreeUnadded disposes of it; after this line the catalog cancel does.
  ReleaseUnadded(&object);
  PrepareDefinition(object);
  CommitCatalogUpdate();
  // Dismissed before the status goes out: the object is committed by now, and an exception from a
  // status callback must not start a cancel.
  cancel.Dismiss();
  session_.CreateStatus(STATUS_DONE, object);
}

// Accepts null, for a caller whose Begin gave it no object: no status is sent, but the update is
// still cancelled.
void TQLXLocalDatabaseManager::CancelCreateSchemaObject(TQLXPrivilegedConfigObject* object) {
  if (CancelledByCommit(object)) return;
  // Reported while it exists: the cancel frees one that its list took.
  if (object != nullptr) Quietly([this, object] { session_.CreateStatus(STATUS_INCOMPLETE, *object); });
  FreeUnadded(object);
  CancelCatalogUpdate();
}

// Finds the object, checks the rights and leaves both the catalog update and the hold on the
// object's manager open for the commit or cancel. The caller then edits the returned object in
// place; it is the catalog's own, not a copy, so undoing the edit means reading the catalog again.
TQLXPrivilegedConfigObject& TQLXLocalDatabaseManager::BeginAlterSchemaObject(
    TQLXPrivilegedConfigObjects& list, TQLXSchemaObjectManagers& registry, const std::string& name,
    const std::string& statementText, bool ownerOnly) {
  cancelledByCommit_ = nullptr;
  CheckDefinitionDatabase(statementText, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXPrivilegedConfigObject* object = nullptr;
  // Captures the pointer by reference: while the lookup has not succeeded it is null, and the
  // cancel then sends no status. Declared after the update scope, it runs before it, while the
  // object still exists to be reported.
  TQLXScopeExit cancel([this, &object] { CancelAlterSchemaObject(object); });
  object = static_cast<TQLXPrivilegedConfigObject*>(list.FindByName(name, true));
  session_.AlterStatus(STATUS_START, *object);
  CheckPrivilege(entry_, pkAlter, statementText);
  // A routine runs with its owner's rights: only the owner or an
  // administrator may give it another body.
  if (ownerOnly && CurrentUser() != object->GetOwner() && !session_.IsAdministrator())
    session_.RaiseNoPrivilege(statementText);
  // The hold lasts beyond this call, until ReleaseHold in CommitAlterSchemaObject or
  // CancelAlterSchemaObject.
  Hold(registry.GetManager(SchemaObject(*object)), false);
  update.Keep();
  cancel.Dismiss();
  return *object;
}

void TQLXLocalDatabaseManager::CommitAlterSchemaObject(TQLXPrivilegedConfigObject& object) {
  // As in CommitCreateSchemaObject, the note follows the cancel, which would otherwise do nothing.
  // It covers a query that does not compile as well as a catalog commit that fails.
  TQLXScopeExit cancel([this, &object] {
    CancelAlterSchemaObject(&object);
    NoteCancelledByCommit(&object);
  });
  PrepareDefinition(object);
  // What reads it compiles against the new definition.
  UnprepareDependentViews(object);
  CommitCatalogUpdate();
  cancel.Dismiss();
  // The hold is given up after the commit, so the altered definition is in the catalog before
  // others can get at the object's manager. The cancel, which releases the hold itself, must be
  // dismissed by then.
  ReleaseHold();
  session_.AlterStatus(STATUS_DONE, object);
}

// The status goes out before the catalog cancel, because reading the catalog again may free the
// object that the pointer refers to. Quietly keeps a failing status callback from stopping that
// cancel.
void TQLXLocalDatabaseManager::CancelAlterSchemaObject(TQLXPrivilegedConfigObject* object) {
  if (CancelledByCommit(object)) return;
  ReleaseHold();
  if (object != nullptr) Quietly([this, object] { session_.AlterStatus(STATUS_INCOMPLETE, *object); });
  // The object as the catalog file holds it.
  CancelCatalogUpdate();
}

void TQLXLocalDatabaseManager::DropSchemaObject(TQLXPrivilegedConfigObjects& list,
                                                TQLXSchemaObjectManagers& registry,
                                                const std::string& name,
                                                const std::string& statementText) {
  CheckDefinitionDatabase(statementText, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXPrivilegedConfigObject* object = list.FindByNameVisible(name, CurrentUser(), true);
  // Declared before the guard below and after the update scope on purpose. Locals are destroyed in
  // reverse, so on a failure the guard reports the object while it is still alive, then the object
  // is freed, then the update is cancelled. On success it keeps the object alive for the
  // STATUS_DONE report.
  std::unique_ptr<TQLXConfigObject> removed;
  TQLXScopeExit incomplete([this, object] { session_.DropStatus(STATUS_INCOMPLETE, *object); });
  session_.DropStatus(STATUS_START, *object);
  CheckPrivilege(entry_, pkDrop, statementText);
  if (!IsSystemUser()) object->CheckNotSystem();
  object->CheckNotReferenced("dropped");
  {
    // The exclusive lock is confined to this block because the manager it locks is released right
    // after; a lock still standing then would have to unlock a manager that is gone.
    TQLXObjectLock exclusive(registry.GetManager(SchemaObject(*object)), TQLXConfigLockType::Exclusive);
    removed = list.Extract(object);
  }
  registry.ReleaseManager(SchemaObject(*object));
  update.Commit();
  incomplete.Dismiss();
  session_.DropStatus(STATUS_DONE, *object);
}

void TQLXLocalDatabaseManager::RenameSchemaObject(TQLXPrivilegedConfigObjects& list,
                                                  TQLXSchemaObjectManagers& registry,
                                                  const std::string& name,
                                                  const std::string& newName,
                                                  const std::string& statementText) {
  CheckDefinitionDatabase(statementText, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXPrivilegedConfigObject* object = list.FindByNameVisible(name, CurrentUser(), true);
  // Declared after the update scope, so it reports the object before a cancelled update can
  // replace it with the one read from the file.
  TQLXScopeExit incomplete([this, object] { session_.RenameStatus(STATUS_INCOMPLETE, *object); });
  session_.RenameStatus(STATUS_START, *object);
  CheckPrivilege(entry_, pkAlter, statementText);
  if (!IsSystemUser()) object->CheckNotSystem();
  // This looks at the one list the object is in. The lookup that follows covers the sibling kind:
  // renaming a view to "Orders" when a table "Orders" exists passes here and is refused there.
  list.CheckRename(object, newName);
  // Views share their names with tables, functions with procedures.
  TQLXSchema& schema = *catalog_->DefaultSchema();
  TQLXConfigObject* other =
      dynamic_cast<TQLXVirtualTable*>(object) != nullptr
          ? static_cast<TQLXConfigObject*>(catalog_->FindTableOrView(schema, newName, true, false, nullptr))
          : schema.Routines().FindByName(newName, false);
  // Finding the object itself is no clash, so a new name that the lookup takes for the present one
  // is let through.
  if (other != nullptr && other != object) list.RaiseAlreadyExists(other);
  const TQLXObjectLock exclusive(registry.GetManager(SchemaObject(*object)),
                                 TQLXConfigLockType::Exclusive);
  // What refers to it (views, routines) is rewritten to the new name first,
  // so that it goes on working.
  object->NotifyRenamed(newName);
  object->SetName(newName);
  // A routine's text names it too.
  if (auto* routine = dynamic_cast<TQLXRoutine*>(object)) routine->Statement().SetRoutineName(newName);
  // If this throws, the scope's cancel reads the catalog again, which takes back the new name and
  // the rewritten references together. The exclusive lock is held until after the commit.
  update.Commit();
  incomplete.Dismiss();
  session_.RenameStatus(STATUS_DONE, *object);
}

// ---------------------------------------------------------------------------
// Views

TQLXView& TQLXLocalDatabaseManager::BeginCreateView(const std::string& viewName) {
  auto& view = static_cast<TQLXView&>(BeginCreateSchemaObject(
      catalog_->DefaultSchema()->Views(), viewName, FormatText("CREATE VIEW %s", {viewName})));
  // Views draw their lock number from the counter tables use; functions and procedures have a
  // counter of their own (see BeginCreateRoutine).
  view.SetLockNumber(catalog_->NextTableNumber());
  return view;
}

void TQLXLocalDatabaseManager::CommitCreateView(TQLXView& view) {
  CommitCreateSchemaObject(catalog_->DefaultSchema()->Views(), view);
}

void TQLXLocalDatabaseManager::CancelCreateView(TQLXView* view) {
  CancelCreateSchemaObject(view);
}

TQLXView& TQLXLocalDatabaseManager::BeginAlterView(const std::string& viewName) {
  return static_cast<TQLXView&>(BeginAlterSchemaObject(catalog_->DefaultSchema()->Views(),
                                                       ViewManagers(), viewName,
                                                       FormatText("ALTER VIEW %s", {viewName}),
                                                       false));
}

void TQLXLocalDatabaseManager::CommitAlterView(TQLXView& view) {
  CommitAlterSchemaObject(view);
}

void TQLXLocalDatabaseManager::CancelAlterView(TQLXView* view) {
  CancelAlterSchemaObject(view);
}

void TQLXLocalDatabaseManager::DropView(const std::string& viewName) {
  DropSchemaObject(catalog_->DefaultSchema()->Views(), ViewManagers(), viewName,
                   FormatText("DROP VIEW %s", {viewName}));
}

void TQLXLocalDatabaseManager::RenameView(const std::string& viewName, const std::string& newName) {
  RenameSchemaObject(catalog_->DefaultSchema()->Views(), ViewManagers(), viewName, newName,
                     FormatText("RENAME VIEW %s TO %s", {viewName, newName}));
}

void TQLXLocalDatabaseManager::OnDerivedViewCreated(TQLXView& /*view*/) {
  MarkInformationTableStale(TQLXTemporaryViews::SystemTableDef().Name);
}

// Takes the caller's pointer by reference to clear it once the view is dropped. When a cursor
// keeps the view open the pointer is left as it was, so a non-null value afterwards means the view
// still exists.
void TQLXLocalDatabaseManager::OnDerivedViewDropped(TQLXView*& view) {
  if (view == nullptr) return;
  if (view->ManagerHandle() != 0) {
    // A cursor still reads it: it goes when the database closes.
    if (ViewManagers().GetManager(*view).OpenCount() > 0) return;
    ViewManagers().ReleaseManager(*view);
  }
  // Taking the view out of its list may mark the catalog as changed, though a temporary view is
  // not part of what the file stores. Restoring the flag keeps it as it was: false stays false, so
  // no update takes the catalog for changed on this account, and a true set by a real change is
  // not lost.
  const bool modified = catalog_->GetModified();
  std::unique_ptr<TQLXConfigObject> dropped = catalog_->DefaultSchema()->TemporaryViews().Extract(view);
  catalog_->SetModified(modified);
  // The view itself is freed when dropped goes out of scope at the end of this method; the
  // caller's pointer is cleared before that.
  view = nullptr;
  MarkInformationTableStale(TQLXTemporaryViews::SystemTableDef().Name);
}

// ---------------------------------------------------------------------------
// Indexes

TQLXIndex& TQLXLocalDatabaseManager::BeginCreateIndex(const std::string& tableName,
                                                      TQLXVirtualTable*& table,
                                                      const std::string& indexName) {
  const std::string text = FormatText("CREATE INDEX %s ON %s", {indexName, tableName});
  cancelledByCommit_ = nullptr;
  // The transaction check is left to CheckIndexRights, since it depends on whether the table is a
  // user's temporary one, and that is known only after the lookup.
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXVirtualTable* found = &FindIndexTable(*this, tableName);
  CheckIndexRights(*this, *found, pkCreate, text);
  if (!IsSystemUser()) found->CheckNotSystem();
  found->CheckIndexAllowed();
  std::unique_ptr<TQLXIndex> index(
      static_cast<TQLXIndex*>(found->Indexes().NewMember().release()));
  index->SetName(indexName);
  session_.CreateStatus(STATUS_START, *index);
  update.Keep();
  // Set last, so that a Begin that failed before this point leaves the caller's table pointer
  // alone.
  table = found;
  return KeepUnadded(std::move(index));
}

// Takes one of three ways. A stored table is changed through a work copy, a temporary base table
// has the index built in its own files, and a view has no files here, so that the catalog commit
// is all there is. In each, leaving without dismissing the guard cancels the whole creation.
void TQLXLocalDatabaseManager::CommitCreateIndex(TQLXVirtualTable& table, TQLXIndex& index) {
  auto* base = dynamic_cast<TQLXBaseTable*>(&table);
  if (base != nullptr && !IsTemporary(*base)) {
    TQLXScopeExit cancel([this, &index] {
      CancelCreateIndex(nullptr, &index);
      NoteCancelledByCommit(&index);
    });
    // Its ID now, so that the work copy's index is the same one.
    index.AssignNewID();
    TQLXIndexChange change;
    change.Added = &index;
    // The first callback changes the definition and the second commits it, both at the moment
    // ChangeIndex picks. A failure before the first leaves the index unadded and owned by the
    // database; after it the list owns the index. The cancel copes with either.
    const bool built = TQLXTableMaintenance(*this).ChangeIndex(
        *base, change,
        [this, &table, &index] {
          table.Indexes().Add(&index);
          ReleaseUnadded(&index);
        },
        [this] { CommitCatalogUpdate(); });
    // False means that the build was stopped without an exception. The guard is still armed, so
    // this return cancels the creation and reports it as incomplete.
    if (!built) return;
    cancel.Dismiss();
    session_.CreateStatus(STATUS_DONE, index);
    return;
  }
  // The index file's ".Old" copy made by this commit, and so the file to
  // put back: an older copy would be the keys of another generation.
  TQLXTableManager* copied = nullptr;
  // Shared by the two guards below. It reads copied by reference when it runs, so the index file
  // is put back only if this commit had got as far as the build.
  const auto cancelCommit = [this, &index, &copied] {
    CancelCreateIndex(nullptr, &index);
    NoteCancelledByCommit(&index);
    if (copied != nullptr) copied->RestoreIndexFile();
  };
  // Open until the cancel has put the index file back.
  std::optional<TQLXOpenedTable> opened;
  {
    // Two guards are needed. This one covers a table that cannot be opened. The later one is
    // declared after opened, so it runs before the table closes and can still restore the index
    // file; a single guard declared ahead of opened would run after the close.
    TQLXScopeExit cancelOpen(cancelCommit);
    if (base != nullptr) opened.emplace(*this, *base, TQLXConfigLockType::Exclusive);
    cancelOpen.Dismiss();
  }
  TQLXScopeExit cancel(cancelCommit);
  // Added before the build because AddTableIndex is told the index by its position in the list,
  // which it has only once it is a member.
  table.Indexes().Add(&index);
  ReleaseUnadded(&index);
  if (base != nullptr) {
    TQLXTableManager& manager = opened->Manager();
    // Built against a copy of the index file, put back by the manager when
    // the build fails or is stopped.
    copied = &manager;
    if (!manager.AddTableIndex(index.IndexInOwner(), false)) return;
    // Declared after the cancel guard, so when the commit fails the headers get their old checksum
    // back first, then the catalog is cancelled and the index file restored, all with the table
    // still open.
    TQLXChecksumChange checksum(*base, manager);
    CommitCatalogUpdate();
    checksum.Keep();
  } else {
    CommitCatalogUpdate();
  }
  copied = nullptr;
  cancel.Dismiss();
  session_.CreateStatus(STATUS_DONE, index);
}

// The table is not used, and CommitCreateIndex passes null for it. Null for the index skips the
// status and still ends the update.
void TQLXLocalDatabaseManager::CancelCreateIndex(TQLXVirtualTable* /*table*/, TQLXIndex* index) {
  if (CancelledByCommit(index)) return;
  // Reported while it exists: the cancel frees one that its list took.
  if (index != nullptr) Quietly([this, index] { session_.CreateStatus(STATUS_INCOMPLETE, *index); });
  FreeUnadded(index);
  CancelCatalogUpdate();
}

TQLXIndex& TQLXLocalDatabaseManager::BeginAlterIndex(const std::string& tableName,
                                                     TQLXVirtualTable*& table,
                                                     const std::string& indexName) {
  const std::string text = FormatText("ALTER INDEX %s ON %s", {indexName, tableName});
  cancelledByCommit_ = nullptr;
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXVirtualTable* found = &FindIndexTable(*this, tableName);
  auto* index = static_cast<TQLXIndex*>(found->Indexes().FindByName(indexName, true));
  if (!IsSystemUser()) index->CheckNotSystem();
  // Armed once the index is found, so a missing or system index is refused without any status, by
  // the update scope alone. From here on, failures go through the same cancel that the caller
  // would use.
  TQLXScopeExit cancel([this, found, index] { CancelAlterIndex(found, index); });
  session_.AlterStatus(STATUS_START, *index);
  CheckIndexRights(*this, *found, pkAlter, text);
  // A stored table's files change only at the commit, through a work copy.
  auto* base = dynamic_cast<TQLXBaseTable*>(found);
  // Taken now because the caller edits the index in place after this returns; by the commit the
  // old sort order could no longer be worked out. CommitAlterIndex hands it on as OldSortOrder.
  if (base != nullptr && !IsTemporary(*base)) alteredIndexSortOrder_ = SortOrderChecksum(*base);
  if (base != nullptr && IsTemporary(*base)) {
    TQLXTableManager& manager = TableManagers().GetTableManager(*base);
    Hold(manager, true);
    // The keys go; the index file keeps them in its ".Old" copy.
    indexFileCopied_ = true;
    manager.EmptyTableIndex(index->IndexInOwner());
  }
  update.Keep();
  cancel.Dismiss();
  table = found;
  return *index;
}

// Relies on what BeginAlterIndex left in the database object: the recorded sort order for a stored
// table, the opened and held manager for a temporary one. The index already carries its new
// definition when this is called.
void TQLXLocalDatabaseManager::CommitAlterIndex(TQLXVirtualTable& table, TQLXIndex& index) {
  TQLXScopeExit cancel([this, &table, &index] {
    CancelAlterIndex(&table, &index);
    NoteCancelledByCommit(&index);
  });
  auto* base = dynamic_cast<TQLXBaseTable*>(&table);
  if (base != nullptr && !IsTemporary(*base)) {
    TQLXIndexChange change;
    change.Altered = index.IndexInOwner();
    // The callback that would change the definition is empty in the call below, since the caller
    // has altered the index already; ChangeIndex is left with the files and the commit.
    change.OldSortOrder = alteredIndexSortOrder_;
    if (!TQLXTableMaintenance(*this).ChangeIndex(*base, change, [] {},
                                                 [this] { CommitCatalogUpdate(); }))
      return;
  } else if (base != nullptr) {
    // The manager that BeginAlterIndex held open for this temporary table; it has been without
    // this index's keys since then. A rebuild that is stopped returns false, and the armed guard
    // brings the old keys back.
    auto& manager = static_cast<TQLXTableManager&>(*held_);
    if (!manager.RebuildTableIndex(index.IndexInOwner(), false)) return;
    TQLXChecksumChange checksum(*base, manager);
    CommitCatalogUpdate();
    checksum.Keep();
  } else {
    CommitCatalogUpdate();
  }
  cancel.Dismiss();
  // Cleared with the commit: the changed file is now the one the catalog describes, and a later
  // cancel must not put the ".Old" copy over it.
  indexFileCopied_ = false;
  ReleaseHold();
  session_.AlterStatus(STATUS_DONE, index);
}

void TQLXLocalDatabaseManager::CancelAlterIndex(TQLXVirtualTable* /*table*/, TQLXIndex* index) {
  if (CancelledByCommit(index)) return;
  if (index != nullptr) Quietly([this, index] { session_.AlterStatus(STATUS_INCOMPLETE, *index); });
  // The definition as the file holds it, then the keys as they were: the
  // catalog lists the index, so its file must hold it whole.
  TQLXFirstFailure failure;
  // Both steps are run even when the first fails, since giving up after the catalog would leave
  // the index file without its keys. The first failure is kept and thrown at the very end, once
  // the flag is cleared and the hold released.
  failure.Run([this] { CancelCatalogUpdate(); });
  if (held_ != nullptr && heldOpen_ && indexFileCopied_)
    failure.Run([this] { static_cast<TQLXTableManager&>(*held_).RestoreIndexFile(); });
  indexFileCopied_ = false;
  ReleaseHold();
  failure.Rethrow();
}

void TQLXLocalDatabaseManager::DropIndex(const std::string& tableName,
                                         const std::string& indexName) {
  const std::string text = FormatText("DROP INDEX %s FROM %s", {indexName, tableName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXVirtualTable* table = &FindIndexTable(*this, tableName);
  TQLXIndexes& indexes = table->Indexes();
  auto* index = static_cast<TQLXIndex*>(indexes.FindByName(indexName, true));
  // Outlives the guard declared after it and the callbacks that fill it, so that the index can
  // still be reported after it has left the list, whether the drop completes or not.
  std::unique_ptr<TQLXConfigObject> removed;
  TQLXScopeExit incomplete([this, index] { session_.DropStatus(STATUS_INCOMPLETE, *index); });
  session_.DropStatus(STATUS_START, *index);
  CheckIndexRights(*this, *table, pkDrop, text);
  if (!IsSystemUser()) index->CheckNotSystem();
  index->CheckNotReferenced("dropped");
  auto* base = dynamic_cast<TQLXBaseTable*>(table);
  if (base != nullptr && !IsTemporary(*base)) {
    // The position is read here, while the index is still in the list; the callback takes it out
    // later, when ChangeIndex asks for it.
    TQLXIndexChange change;
    change.Dropped = index->IndexInOwner();
    if (!TQLXTableMaintenance(*this).ChangeIndex(
            *base, change, [&removed, &indexes, index] { removed = indexes.Extract(index); },
            [&update] { update.Commit(); }))
      return;
  } else if (base != nullptr) {
    const TQLXOpenedTable opened(*this, *base, TQLXConfigLockType::Exclusive);
    TQLXTableManager& manager = opened.Manager();
    // Against an ".Old" copy of the index file, put back when the drop
    // does not complete.
    if (!manager.DropTableIndex(index->IndexInOwner(), true)) return;
    // Taken from the list after its keys are dropped from the file, because DropTableIndex needs
    // the position that the index loses here.
    removed = indexes.Extract(index);
    // Armed only now: up to this point the manager puts the file back by itself. If the commit
    // fails, the checksum below is undone first, then this cancels the catalog update and restores
    // the file, before opened closes the table.
    TQLXScopeExit restoreFile([this, &manager] {
      CancelCatalogUpdate();
      manager.RestoreIndexFile();
    });
    TQLXChecksumChange checksum(*base, manager);
    update.Commit();
    checksum.Keep();
    restoreFile.Dismiss();
  } else {
    removed = indexes.Extract(index);
    update.Commit();
  }
  incomplete.Dismiss();
  session_.DropStatus(STATUS_DONE, *index);
}

void TQLXLocalDatabaseManager::RenameIndex(const std::string& tableName,
                                           const std::string& indexName,
                                           const std::string& newName) {
  const std::string text =
      FormatText("RENAME INDEX %s ON %s TO %s", {indexName, tableName, newName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXVirtualTable* table = &FindIndexTable(*this, tableName);
  auto* index = static_cast<TQLXIndex*>(table->Indexes().FindByName(indexName, true));
  TQLXScopeExit incomplete([this, index] { session_.RenameStatus(STATUS_INCOMPLETE, *index); });
  session_.RenameStatus(STATUS_START, *index);
  CheckIndexRights(*this, *table, pkAlter, text);
  if (!IsSystemUser()) index->CheckNotSystem();
  // Refuses a name that the table's index list does not allow, before any file is touched.
  table->Indexes().CheckRename(index, newName);
  auto* base = dynamic_cast<TQLXBaseTable*>(table);
  if (base != nullptr && !IsTemporary(*base)) {
    // The work copy learns the new name from NewName; the callback gives it to the definition in
    // the catalog. Both are needed for the swapped files and the catalog to agree.
    TQLXIndexChange change;
    change.Renamed = index->IndexInOwner();
    change.NewName = newName;
    if (!TQLXTableMaintenance(*this).ChangeIndex(
            *base, change, [index, &newName] { index->SetName(newName); },
            [&update] { update.Commit(); }))
      return;
  } else if (base != nullptr) {
    // No keys change, so there is no ".Old" copy to make or restore. If the commit fails, the old
    // checksum goes back into the headers while the table is open, and the scope's cancel then
    // ends the update.
    const TQLXOpenedTable opened(*this, *base, TQLXConfigLockType::Exclusive);
    index->SetName(newName);
    // The file headers carry the structure, index names and all.
    TQLXChecksumChange checksum(*base, opened.Manager());
    update.Commit();
    checksum.Keep();
  } else {
    index->SetName(newName);
    update.Commit();
  }
  incomplete.Dismiss();
  session_.RenameStatus(STATUS_DONE, *index);
}

// ---------------------------------------------------------------------------
// Triggers

TQLXTrigger& TQLXLocalDatabaseManager::BeginCreateTrigger(const std::string& tableName,
                                                          TQLXBaseTable*& table,
                                                          const std::string& triggerName) {
  const std::string text = FormatText("CREATE TRIGGER %s ON %s", {triggerName, tableName});
  cancelledByCommit_ = nullptr;
  CheckDefinitionDatabase(text, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTable* found =
      catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, false, true, CurrentUser());
  if (!IsSystemUser()) found->CheckNotSystem();
  CheckPrivilege(*found, pkCreate, text);
  std::unique_ptr<TQLXTrigger> trigger(
      static_cast<TQLXTrigger*>(found->Triggers().NewMember().release()));
  trigger->SetName(triggerName);
  session_.CreateStatus(STATUS_START, *trigger);
  // Covers the one step between the start report and the hand-over, taking the hold. It must be
  // dismissed before the trigger is moved into KeepUnadded, because it reads this pointer by
  // reference.
  TQLXScopeExit incomplete(
      [this, &trigger] { session_.CreateStatus(STATUS_INCOMPLETE, *trigger); });
  Hold(TableManagers().GetTableManager(*found), false);
  incomplete.Dismiss();
  update.Keep();
  table = found;
  return KeepUnadded(std::move(trigger));
}

void TQLXLocalDatabaseManager::CommitCreateTrigger(TQLXBaseTable& table, TQLXTrigger& trigger) {
  TQLXScopeExit cancel([this, &table, &trigger] {
    CancelCreateTrigger(&table, &trigger);
    NoteCancelledByCommit(&trigger);
  });
  // At its POSITION when it asked for one, else last.
  table.Triggers().Place(&trigger);
  // As with the other creations, ownership passes once the trigger has its place in the list;
  // before that a failure leaves it to FreeUnadded.
  ReleaseUnadded(&trigger);
  CommitCatalogUpdate();
  cancel.Dismiss();
  ReleaseHold();
  session_.CreateStatus(STATUS_DONE, trigger);
}

void TQLXLocalDatabaseManager::CancelCreateTrigger(TQLXBaseTable* table, TQLXTrigger* trigger) {
  if (CancelledByCommit(trigger)) return;
  ReleaseHold();
  // Reported before FreeUnadded and the catalog cancel, either of which may free the trigger.
  if (table != nullptr && trigger != nullptr)
    Quietly([this, trigger] { session_.CreateStatus(STATUS_INCOMPLETE, *trigger); });
  FreeUnadded(trigger);
  CancelCatalogUpdate();
}

TQLXTrigger& TQLXLocalDatabaseManager::BeginAlterTrigger(const std::string& tableName,
                                                         TQLXBaseTable*& table,
                                                         const std::string& triggerName) {
  const std::string text = FormatText("ALTER TRIGGER %s ON %s", {triggerName, tableName});
  cancelledByCommit_ = nullptr;
  CheckDefinitionDatabase(text, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTable* found =
      catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, false, true, CurrentUser());
  auto* trigger = static_cast<TQLXTrigger*>(found->Triggers().FindByName(triggerName, true));
  TQLXScopeExit cancel([this, found, trigger] { CancelAlterTrigger(found, trigger); });
  session_.AlterStatus(STATUS_START, *trigger);
  CheckPrivilege(*found, pkAlter, text);
  Hold(TableManagers().GetTableManager(*found), false);
  // Where it stands, for a POSITION that moves it.
  trigger->SetPreviousIndex(trigger->IndexInOwner());
  // Cleared so that a request left from an earlier statement does not move the trigger;
  // CommitAlterTrigger places it anew only if the flag is set between now and then.
  trigger->SetPositionRequested(false);
  update.Keep();
  cancel.Dismiss();
  table = found;
  return *trigger;
}

void TQLXLocalDatabaseManager::CommitAlterTrigger(TQLXBaseTable& table, TQLXTrigger& trigger) {
  TQLXScopeExit cancel([this, &table, &trigger] {
    CancelAlterTrigger(&table, &trigger);
    NoteCancelledByCommit(&trigger);
  });
  // Without a request the trigger keeps its position in the list, yet its events may have been
  // altered, so the event lists are built again.
  if (trigger.PositionRequested())
    table.Triggers().Place(&trigger);
  else
    table.Triggers().BuildEventLists();
  CommitCatalogUpdate();
  cancel.Dismiss();
  ReleaseHold();
  session_.AlterStatus(STATUS_DONE, trigger);
}

void TQLXLocalDatabaseManager::CancelAlterTrigger(TQLXBaseTable* table, TQLXTrigger* trigger) {
  if (CancelledByCommit(trigger)) return;
  ReleaseHold();
  if (table != nullptr && trigger != nullptr)
    Quietly([this, trigger] { session_.AlterStatus(STATUS_INCOMPLETE, *trigger); });
  CancelCatalogUpdate();
}

void TQLXLocalDatabaseManager::DropTrigger(const std::string& tableName,
                                           const std::string& triggerName) {
  const std::string text = FormatText("DROP TRIGGER %s FROM %s", {triggerName, tableName});
  CheckDefinitionDatabase(text, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTable* table =
      catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, false, true, CurrentUser());
  auto* trigger = static_cast<TQLXTrigger*>(table->Triggers().FindByName(triggerName, true));
  // As in DropIndex, declared ahead of the guard so that the trigger is alive for either closing
  // status.
  std::unique_ptr<TQLXConfigObject> removed;
  TQLXScopeExit incomplete([this, trigger] { session_.DropStatus(STATUS_INCOMPLETE, *trigger); });
  session_.DropStatus(STATUS_START, *trigger);
  CheckPrivilege(*table, pkDrop, text);
  if (!IsSystemUser()) table->CheckNotSystem();
  trigger->CheckNotReferenced("dropped");
  {
    // The lock is on the table's manager, as triggers have none of their own here. It ends before
    // the commit, and the extracted trigger lives on in removed.
    const TQLXObjectLock exclusive(TableManagers().GetTableManager(*table),
                                   TQLXConfigLockType::Exclusive);
    removed = table->Triggers().Extract(trigger);
  }
  update.Commit();
  incomplete.Dismiss();
  session_.DropStatus(STATUS_DONE, *trigger);
}

void TQLXLocalDatabaseManager::RenameTrigger(const std::string& tableName,
                                             const std::string& triggerName,
                                             const std::string& newName) {
  const std::string text =
      FormatText("RENAME TRIGGER %s ON %s TO %s", {triggerName, tableName, newName});
  CheckDefinitionDatabase(text, true);
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTable* table =
      catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, false, true, CurrentUser());
  auto* trigger = static_cast<TQLXTrigger*>(table->Triggers().FindByName(triggerName, true));
  TQLXScopeExit incomplete([this, trigger] { session_.RenameStatus(STATUS_INCOMPLETE, *trigger); });
  session_.RenameStatus(STATUS_START, *trigger);
  CheckPrivilege(*table, pkAlter, text);
  if (!IsSystemUser()) table->CheckNotSystem();
  table->Triggers().CheckRename(trigger, newName);
  // Unlike in DropTrigger, the lock stays until the method ends, so the commit happens under it.
  const TQLXObjectLock exclusive(TableManagers().GetTableManager(*table),
                                 TQLXConfigLockType::Exclusive);
  trigger->SetName(newName);
  update.Commit();
  incomplete.Dismiss();
  session_.RenameStatus(STATUS_DONE, *trigger);
}

// A null triggerName means all the table's triggers. It runs in a catalog read, not an update, so
// nothing is committed and no cancel is needed.
void TQLXLocalDatabaseManager::SetTriggersEnabled(const std::string& tableName,
                                                  const std::string* triggerName, bool enabled) {
  const char* verb = enabled ? "ENABLE" : "DISABLE";
  const std::string text =
      triggerName != nullptr
          ? FormatText("%s TRIGGER %s ON %s", {verb, *triggerName, tableName})
          : FormatText("%s TRIGGERS ON %s", {verb, tableName});
  CheckOpen(text);
  BeginCatalogRead();
  TQLXScopeExit endRead([this] { EndCatalogRead(); });
  TQLXBaseTable* table =
      catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, false, true, CurrentUser());
  TQLXTriggers& triggers = table->Triggers();
  // Triggers are gathered first and changed after the checks, so an unknown name or a missing
  // privilege leaves all as they were. A table without triggers gives an empty list, and the
  // statement succeeds without a status.
  std::vector<TQLXTrigger*> chosen;
  if (triggerName != nullptr)
    chosen.push_back(static_cast<TQLXTrigger*>(triggers.FindByName(*triggerName, true)));
  else
    for (Int32 i = 0; i < triggers.Count(); ++i) chosen.push_back(triggers.GetItem(i));
  CheckPrivilege(*table, pkAlter, text);
  if (!IsSystemUser()) table->CheckNotSystem();
  // The catalog in memory only: a catalog read anew has them all enabled.
  for (TQLXTrigger* trigger : chosen) trigger->SetEnabled(enabled);
  MarkInformationTableStale(TQLXTriggers::SystemTableDef().Name);
  // Reported in a second pass: with three triggers, all three are switched before the first status
  // goes out, so a callback that throws cannot leave some of them switched and others not.
  for (TQLXTrigger* trigger : chosen) {
    if (enabled)
      session_.EnabledStatus(*trigger);
    else
      session_.DisabledStatus(*trigger);
  }
}

void TQLXLocalDatabaseManager::EnableTrigger(const std::string& tableName,
                                             const std::string& triggerName) {
  SetTriggersEnabled(tableName, &triggerName, true);
}

void TQLXLocalDatabaseManager::DisableTrigger(const std::string& tableName,
                                              const std::string& triggerName) {
  SetTriggersEnabled(tableName, &triggerName, false);
}

void TQLXLocalDatabaseManager::EnableTriggers(const std::string& tableName) {
  SetTriggersEnabled(tableName, nullptr, true);
}

void TQLXLocalDatabaseManager::DisableTriggers(const std::string& tableName) {
  SetTriggersEnabled(tableName, nullptr, false);
}

// ---------------------------------------------------------------------------
// Functions and procedures

namespace {

// Any kind other than Function gets the procedures.
TQLXRoutineList& RoutineList(TQLXSchema& schema, TQLXRoutineKind kind) {
  if (kind == TQLXRoutineKind::Function) return schema.Functions();
  return schema.Procedures();
}

// For the commit of a creation, which is given the routine but not its kind: the object's own type
// picks the list, and so it is the one BeginCreateRoutine made it from.
TQLXRoutineList& RoutineList(TQLXSchema& schema, const TQLXRoutine& routine) {
  return RoutineList(schema, dynamic_cast<const TQLXFunction*>(&routine) != nullptr
                                 ? TQLXRoutineKind::Function
                                 : TQLXRoutineKind::Procedure);
}

// "CREATE FUNCTION %s" and its kin, with the routine's name.
std::string RoutineText(const char* verb, TQLXRoutineKind kind, const std::string& name) {
  // For example, "DROP", Function and "Tax" give "DROP FUNCTION Tax". The text serves as the
  // statement named by the checks and their errors; it is not run.
  return FormatText("%s %s %s",
                    {verb, kind == TQLXRoutineKind::Function ? "FUNCTION" : "PROCEDURE", name});
}

}  // namespace

TQLXRoutine& TQLXLocalDatabaseManager::BeginCreateRoutine(TQLXRoutineKind kind,
                                                         const std::string& name) {
  auto& routine = static_cast<TQLXRoutine&>(BeginCreateSchemaObject(
      RoutineList(*catalog_->DefaultSchema(), kind), name, RoutineText("CREATE", kind, name)));
  // Functions and procedures share this counter, so the two kinds do not get the same number from
  // it.
  routine.SetLockNumber(catalog_->NextRoutineNumber());
  return routine;
}

void TQLXLocalDatabaseManager::CommitCreateRoutine(TQLXRoutine& routine) {
  CommitCreateSchemaObject(RoutineList(*catalog_->DefaultSchema(), routine), routine);
}

void TQLXLocalDatabaseManager::CancelCreateRoutine(TQLXRoutine* routine) {
  CancelCreateSchemaObject(routine);
}

TQLXRoutine& TQLXLocalDatabaseManager::BeginAlterRoutine(TQLXRoutineKind kind,
                                                        const std::string& name) {
  // The final true is ownerOnly: altering a routine takes its owner or an administrator on top of
  // the ALTER privilege.
  return static_cast<TQLXRoutine&>(
      BeginAlterSchemaObject(RoutineList(*catalog_->DefaultSchema(), kind), RoutineManagers(),
                             name, RoutineText("ALTER", kind, name), true));
}

void TQLXLocalDatabaseManager::CommitAlterRoutine(TQLXRoutine& routine) {
  CommitAlterSchemaObject(routine);
}

void TQLXLocalDatabaseManager::CancelAlterRoutine(TQLXRoutine* routine) {
  CancelAlterSchemaObject(routine);
}

void TQLXLocalDatabaseManager::DropRoutine(TQLXRoutineKind kind, const std::string& name) {
  DropSchemaObject(RoutineList(*catalog_->DefaultSchema(), kind), RoutineManagers(), name,
                   RoutineText("DROP", kind, name));
}

void TQLXLocalDatabaseManager::RenameRoutine(TQLXRoutineKind kind, const std::string& name,
                                             const std::string& newName) {
  // Renaming procedure "Pay" to "Settle" gives the statement text "RENAME PROCEDURE Pay TO
  // Settle".
  RenameSchemaObject(RoutineList(*catalog_->DefaultSchema(), kind), RoutineManagers(), name,
                     newName, RoutineText("RENAME", kind, name) + " TO " + newName);
}

}  // namespace qlx
