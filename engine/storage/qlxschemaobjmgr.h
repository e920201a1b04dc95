// Schema-object managers: the one object per table, view or routine in use in
// an open database, and the registries that find or make them.
//
// A manager is opened and closed by reference count. The first Open opens
// the object (DoOpen) and prepares its expressions (Prepare); later ones only
// count. The last Close unprepares it and, unless it is kept open, closes it
// (DoClose) and releases its open lock. A manager kept open (KeepOpen: the
// session's KeepTablesOpen, or a transaction) keeps its files and its open
// lock at count 0; the next Open revalidates it (DoReopen) instead of
// reopening, unless the object is in a transaction. A forced Close closes
// whatever the count.
//
// Locks on the catalog object go through the database's lock manager with
// the object's own retry count and wait. TQLXObjectLock releases a kind for
// a scope; for the read, write and open kinds only when its own call took the
// lock, so an outer holder keeps its lock; the transaction kind nests in the
// lock manager and is always handed back.
//
// The catalog object keeps the number of its manager in the registry
// (ManagerHandle, 0 for none), so the registry finds the manager from the
// object without a table of pointers that a dropped object could leave stale.
//
// Thread safety: a manager and its registry belong to one database manager
// and are used from its session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxevaluator.h"
#include "qlxhandle.h"
#include "qlxlockfile.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXDatabaseHost;
class TQLXPrivilegedSchemaObject;
class TQLXSchemaObjectManager;

// Capacity of each registry of managers.
constexpr Int32 SCHEMA_OBJECT_MANAGER_CAPACITY = 4096;

// Holds one lock kind of a manager's catalog object for a scope. Movable;
// empty when default-constructed or moved from.
class TQLXObjectLock {
 public:
  TQLXObjectLock() = default;
  // LockObject(kind); 300 when the lock cannot be had.
  TQLXObjectLock(TQLXSchemaObjectManager& manager, TQLXConfigLockType kind);
  TQLXObjectLock(TQLXObjectLock&& other) noexcept;
  TQLXObjectLock& operator=(TQLXObjectLock&& other) noexcept;
  TQLXObjectLock(const TQLXObjectLock&) = delete;
  TQLXObjectLock& operator=(const TQLXObjectLock&) = delete;
  // Release, with a failed unlock swallowed (a destructor never throws).
  ~TQLXObjectLock();

  // Hands the kind back now (301 when the unlock fails); then empty.
  void Release();
  // This guard's construction took the lock (LockObject answered true).
  bool Taken() const { return taken_; }

 private:
  TQLXSchemaObjectManager* manager_ = nullptr;
  TQLXConfigLockType kind_ = TQLXConfigLockType::None;
  bool taken_ = false;
};

// What an outermost Open does with the read lock it read the object's state
// under: releases it at once, or keeps it for the change check its caller
// makes right after the open (TakeStateReadLock), so that the check and a
// run that follows it need not read that state again.
enum class TQLXOpenStateLock { Release, KeepForCheck };

class TQLXSchemaObjectManager : public TQLXHandleObject {
 public:
  // Takes the session's evaluator from host and makes the manager's own
  // context, bound to host, with notices forwarded to the session's progress.
  // Neither host nor object is owned; both outlive the manager.
  TQLXSchemaObjectManager(TQLXDatabaseHost& host, TQLXPrivilegedSchemaObject& object);
  ~TQLXSchemaObjectManager() override;
  TQLXSchemaObjectManager(const TQLXSchemaObjectManager&) = delete;
  TQLXSchemaObjectManager& operator=(const TQLXSchemaObjectManager&) = delete;

  // ----- Slots (base: nothing, CanKeepOpen false) ---------------------------
  virtual bool CanKeepOpen() { return false; }
  virtual void DoOpen() {}
  virtual void DoReopen() {}
  virtual void OpenDependents() {}
  virtual void Prepare() {}
  virtual void Unprepare() {}
  virtual void CloseDependents() {}
  virtual void DoClose() {}
  // OpenCount went from 0 or to 0: the object is held open or no longer.
  virtual void HeldChanged() noexcept {}
  // KeepOpen cleared, then a forced Close with dependents and unlock. The
  // registry calls it before it frees the manager.
  virtual void Release();

  // ----- The open cycle -------------------------------------------------------
  // Opens or revalidates as the file comment says; undoes its own steps when
  // one fails (the manager stays closed). Re-entrant calls from inside Open
  // only count.
  TQLXSchemaObjectManager& Open(bool withDependents);
  // Open, keeping the state read lock as stateLock says.
  TQLXSchemaObjectManager& Open(bool withDependents, TQLXOpenStateLock stateLock);
  // Nothing when not open. Always clears Prepared, IsOpen and OpenCount
  // when it closes, and releases the open lock (when unlock) even when
  // DoClose fails.
  void Close(bool force, bool withDependents, bool unlock);

  // ----- Locks on the catalog object --------------------------------------------
  // Kind None does nothing and answers false. Taking the exclusive open lock
  // while kept open, unheld and holding the shared one releases the shared
  // one first. True only when this call took the lock; 300 when it cannot.
  bool LockObject(TQLXConfigLockType kind);
  // Kind None does nothing; 301 when the release fails.
  void UnlockObject(TQLXConfigLockType kind);
  // 503 through the session when the current user lacks privilege.
  void CheckPrivilege(Int32 privilege, const std::string& statementText);

  // KeepOpen saved when a table transaction starts and put back when it ends.
  void SaveKeepOpen() { savedKeepOpen_ = keepOpen_; }
  void RestoreKeepOpen() { keepOpen_ = savedKeepOpen_; }

  // ----- State ----------------------------------------------------------------------
  TQLXDatabaseHost& Host() const { return host_; }
  TQLXPrivilegedSchemaObject& Object() const { return object_; }
  TQLXEvaluator& Evaluator() const { return evaluator_; }
  // The manager's own context; evaluations install a copy (TQLXContextScope).
  TQLXEvaluatorContext& Context() { return context_; }
  bool Prepared() const { return prepared_; }
  bool IsOpen() const { return isOpen_; }
  bool InOpen() const { return inOpen_; }
  bool InClose() const { return inClose_; }
  Int32 OpenCount() const { return openCount_; }
  Int32 DependentsCount() const { return dependentsCount_; }
  bool KeepOpen() const { return keepOpen_; }
  void SetKeepOpen(bool value) { keepOpen_ = value; }
  // The catalog object's transaction flags (1: in a transaction, 2: in a
  // table transaction) and its exclusive open lock.
  bool InTransaction() const;
  bool InTableTransaction() const;
  bool HeldExclusively() const;
  // The last outermost Open read the object's state from its files under
  // the object's read lock (DoOpen or DoReopen said so): a change check
  // right after it would read the same again.
  bool StateReadByLastOpen() const { return stateReadByOpen_; }
  // The read lock the last outermost Open read the state under, when that
  // Open was asked to keep it and nothing let go of it since; empty
  // otherwise. A Close releases what nobody took.
  TQLXObjectLock TakeStateReadLock() { return std::move(stateReadLock_); }

 protected:
  // For DoOpen and DoReopen: what StateReadByLastOpen answers; read, the lock
  // the state was read under (empty when another lock kept writers out), is
  // kept for TakeStateReadLock when the Open was asked to keep it.
  void NoteStateReadByOpen(TQLXObjectLock& read);
  // The state read lock let go before the open does more than read (opening
  // other objects, say); StateReadByLastOpen still answers true.
  void ReleaseStateReadLock() noexcept { stateReadLock_ = TQLXObjectLock(); }

 private:
  // Prepare, with Unprepare and Prepared cleared when it fails.
  void PrepareChecked();

  TQLXDatabaseHost& host_;
  TQLXPrivilegedSchemaObject& object_;
  TQLXEvaluator& evaluator_;
  TQLXEvaluatorContext context_;
  bool prepared_ = false;
  bool isOpen_ = false;
  bool inOpen_ = false;
  bool inClose_ = false;
  Int32 openCount_ = 0;
  Int32 dependentsCount_ = 0;
  bool keepOpen_ = false;
  bool stateReadByOpen_ = false;
  TQLXOpenStateLock stateLockUse_ = TQLXOpenStateLock::Release;
  TQLXObjectLock stateReadLock_;
  bool savedKeepOpen_ = false;
};

// The registry of one kind of manager in one database. Owns its managers.
class TQLXSchemaObjectManagers {
 public:
  explicit TQLXSchemaObjectManagers(TQLXDatabaseHost& host);
  // Clear.
  virtual ~TQLXSchemaObjectManagers();
  TQLXSchemaObjectManagers(const TQLXSchemaObjectManagers&) = delete;
  TQLXSchemaObjectManagers& operator=(const TQLXSchemaObjectManagers&) = delete;

  // A new manager for object, of the registry's kind.
  virtual std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) = 0;
  virtual Int32 GetCapacity() const { return SCHEMA_OBJECT_MANAGER_CAPACITY; }

  // The manager whose number object keeps; else a new one, registered, its
  // number stored in object.
  TQLXSchemaObjectManager& GetManager(TQLXPrivilegedSchemaObject& object);
  // GetManager, then Open(true) under LockObject(lockKind) (only counting
  // when the manager is inside its own Open). A failed Open releases the
  // lock; any failure drops a manager nobody holds before it passes on.
  TQLXSchemaObjectManager& OpenManager(TQLXPrivilegedSchemaObject& object,
                                       TQLXConfigLockType lockKind,
                                       TQLXOpenStateLock stateLock = TQLXOpenStateLock::Release);
  // Unregisters object's manager, Releases and frees it; nothing when object
  // has none.
  void ReleaseManager(TQLXPrivilegedSchemaObject& object);
  // Close(false, true, true) of every manager at count 0 (after a database
  // commit or rollback).
  void CloseUnheld();
  // KeepOpen cleared and Close(false, true, true) for every manager (the
  // database closes).
  void CloseAll();
  // Walks the managers in handle order: start with position 0; false at the end.
  bool NextManager(Int32& position, TQLXSchemaObjectManager*& manager) const;
  // Releases and frees every manager (errors of Release are swallowed).
  void Clear();

  TQLXDatabaseHost& Host() const { return host_; }
  Int32 Count() const;

 private:
  TQLXDatabaseHost& host_;
  std::unique_ptr<TQLXHandleObjects> managers_;  // made with GetCapacity on first use
};

}  // namespace qlx
