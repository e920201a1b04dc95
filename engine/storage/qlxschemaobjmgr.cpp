/*
 * Ties scoped locks, per-object open state and the registry of managers together, so that a schema
 * object stays locked and open while someone holds it. GetManager finds or creates the manager
 * through the handle stored in the object, and OpenManager takes the lock before calling Open.
 * Open and Close share a holder count, a separate count for dependents and a keep-open flag that
 * lets the object stay open with no holder. Both guard against re-entry, since their steps can
 * lead back to the same manager. An open made through OpenManager is given back with Close;
 * ReleaseManager and Clear force the close and drop the manager.
 */
#include "qlxschemaobjmgr.h"

#include <exception>
#include <utility>

#include "qlxbuilder.h"
#include "qlxcommon.h"
#include "qlxdbhost.h"
#include "qlxlockmgr.h"
#include "qlxschemaobj.h"
#include "qlxstorageenv.h"

namespace qlx {

namespace {

using K = TQLXConfigLockType;


}  // namespace

// ----- TQLXObjectLock --------------------------------------------------------------

TQLXObjectLock::TQLXObjectLock(TQLXSchemaObjectManager& manager, TQLXConfigLockType kind)
    : manager_(&manager), kind_(kind), taken_(manager.LockObject(kind)) {}

// The source is left with no manager, so its destructor releases nothing and the lock has one
// owner.
TQLXObjectLock::TQLXObjectLock(TQLXObjectLock&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)),
      kind_(std::exchange(other.kind_, K::None)),
      taken_(std::exchange(other.taken_, false)) {}

// The lock already held here is given up before the other is taken over. A failure to release is
// swallowed because an exception leaving a noexcept function would end the program.
TQLXObjectLock& TQLXObjectLock::operator=(TQLXObjectLock&& other) noexcept {
  if (this != &other) {
    try {
      Release();
    } catch (...) {
    }
    manager_ = std::exchange(other.manager_, nullptr);
    kind_ = std::exchange(other.kind_, K::None);
    taken_ = std::exchange(other.taken_, false);
  }
  return *this;
}

TQLXObjectLock::~TQLXObjectLock() {
  try {
    Release();
  } catch (...) {
  }
}

// The fields are cleared before the unlock, so a second Release does nothing, even after the first
// one threw.
void TQLXObjectLock::Release() {
  TQLXSchemaObjectManager* manager = std::exchange(manager_, nullptr);
  const K kind = std::exchange(kind_, K::None);
  const bool taken = std::exchange(taken_, false);
  if (!manager) return;
  // The transaction kind nests in the lock manager: every take, also one that
  // answered false, is matched by a release. The others are released only by
  // whoever took them, so that an outer holder keeps its lock.
  if (kind == K::Transaction || taken) manager->UnlockObject(kind);
}

// ----- TQLXSchemaObjectManager ----------------------------------------------------

TQLXSchemaObjectManager::TQLXSchemaObjectManager(TQLXDatabaseHost& host,
                                                 TQLXPrivilegedSchemaObject& object)
    : host_(host), object_(object), evaluator_(host.Exec().Evaluator()) {
  context_.Database = &host;
  TQLXDatabaseHost* owner = &host;
  // The callbacks capture the host by pointer and ask it for its session at each call, so the host
  // must outlive every copy of these listeners.
  context_.Listeners = std::make_shared<const TQLXEvaluatorListeners>(TQLXEvaluatorListeners{
      [owner](Int32 percent) { return owner->Session().Progress(percent); },
      [owner](const std::string& text) { owner->Session().StatusMessage(text); },
      [owner](const std::string& text) { owner->Session().LogMessage(text); }});
}

TQLXSchemaObjectManager::~TQLXSchemaObjectManager() = default;

// Force closes the object whatever the holder count; on one that is not open, Close returns at
// once.
void TQLXSchemaObjectManager::Release() {
  keepOpen_ = false;
  Close(true, true, true);
}

// A failed Prepare is undone before its error goes on. An error from Unprepare is swallowed, so
// the caller sees the original cause.
void TQLXSchemaObjectManager::PrepareChecked() {
  try {
    Prepare();
    prepared_ = true;
  } catch (...) {
    try {
      Unprepare();
    } catch (...) {
    }
    prepared_ = false;
    throw;
  }
}

TQLXSchemaObjectManager& TQLXSchemaObjectManager::Open(bool withDependents) {
  return Open(withDependents, TQLXOpenStateLock::Release);
}

TQLXSchemaObjectManager& TQLXSchemaObjectManager::Open(bool withDependents,
                                                       TQLXOpenStateLock stateLock) {
  if (!inOpen_) {
    TQLXFlagScope inOpen(inOpen_, true);
    // Remembered because the failure path must tell an object opened by this call from one that
    // was already open for others.
    const bool wasOpen = isOpen_;
    stateReadByOpen_ = false;
    ReleaseStateReadLock();
    // Only this outermost open's own state read is kept for its caller.
    struct TStateLockUse {
      // The destructor puts the mode back to Release on every exit, so a state read noted outside
      // this open is not kept.
      TQLXOpenStateLock& use;
      TStateLockUse(TQLXOpenStateLock& u, TQLXOpenStateLock value) : use(u) { use = value; }
      ~TStateLockUse() { use = TQLXOpenStateLock::Release; }
    } stateLockUse(stateLockUse_, stateLock);
    try {
      if (!isOpen_) {
        keepOpen_ = CanKeepOpen();
        DoOpen();
        isOpen_ = true;
        PrepareChecked();
      } else if (openCount_ == 0) {
        // A table in a transaction keeps what it has: its files are the
        // transaction's, not to be read again from disk.
        if (!InTransaction()) {
          DoReopen();
          // A reopen can only turn keep-open off; it is decided afresh when the object is next
          // opened from closed.
          keepOpen_ = keepOpen_ && !HeldExclusively();
        }
        if (!prepared_) PrepareChecked();
      }
      if (withDependents) {
        OpenDependents();
        // Counted only after OpenDependents succeeded, so Close does not close dependents for an
        // open that failed.
        ++dependentsCount_;
      }
    } catch (...) {
      ReleaseStateReadLock();
      // Holders keep a manager that was open for them; one nobody holds
      // stays closed.
      if (!wasOpen || openCount_ == 0) {
        if (prepared_) {
          try {
            Unprepare();
          } catch (...) {
          }
          prepared_ = false;
        }
        try {
          DoClose();
        } catch (...) {
        }
        isOpen_ = false;
        openCount_ = 0;
      }
      throw;
    }
  }
  // A nested call skips the work above. While the outer open has not yet set isOpen_, it is not
  // counted either. The first holder, count 0 to 1, triggers HeldChanged.
  if (isOpen_ && ++openCount_ == 1) HeldChanged();
  return *this;
}

// Gives back one holder and does the real closing when none is left or force is set. With two
// holders, the first Close only lowers the count to 1; the second unprepares the object and,
// unless it is kept open, closes it and with unlock set releases its open lock.
void TQLXSchemaObjectManager::Close(bool force, bool withDependents, bool unlock) {
  if (!isOpen_) return;
  ReleaseStateReadLock();
  // Lowered before the re-entry check, so a close nested in another still gives back its holder.
  if (openCount_ > 0 && --openCount_ == 0) HeldChanged();
  if (inClose_) return;
  TQLXFlagScope inClose(inClose_, true);
  TQLXFirstFailure failure;
  if (withDependents && dependentsCount_ > 0) {
    --dependentsCount_;
    failure.Run([this] { CloseDependents(); });
  }
  if (force || openCount_ == 0) {
    failure.Run([this] { Unprepare(); });
    prepared_ = false;
  }
  if (force || (openCount_ == 0 && !keepOpen_)) {
    failure.Run([this] { DoClose(); });
    if (unlock) {
      const K kind = HeldExclusively() ? K::Exclusive : K::Shared;
      failure.Run([this, kind] { UnlockObject(kind); });
    }
    // Reached with a count only when forced: three holders become 2 above and 0 here, and
    // HeldChanged runs because that decrement did not reach zero.
    if (openCount_ > 0) {
      openCount_ = 0;
      HeldChanged();
    }
    isOpen_ = false;
  }
  failure.Rethrow();
}

// The lock is moved out of the caller's object only when it was taken and the running open asked
// to keep it; otherwise the caller still owns it. Open and Close drop a kept one when they next
// run.
void TQLXSchemaObjectManager::NoteStateReadByOpen(TQLXObjectLock& read) {
  stateReadByOpen_ = true;
  if (stateLockUse_ == TQLXOpenStateLock::KeepForCheck && read.Taken())
    stateReadLock_ = std::move(read);
}

// None answers false without asking. Locks of this session that would stand in the way are given
// up first, because the request itself waits without a time limit.
bool TQLXSchemaObjectManager::LockObject(TQLXConfigLockType kind) {
  if (kind == K::None) return false;
  // A kept-open object that nobody holds still has its shared open lock; the
  // exclusive open lock cannot be had over it.
  if (kind == K::Exclusive && keepOpen_ && openCount_ == 0 && object_.HoldsLock(K::Shared))
    UnlockObject(K::Shared);
  // A read lock this session keeps over a query's execution or a cursor's
  // call (to spare the change checks of cache misses) yields to its own
  // writer, which would otherwise wait for it as for another's. Its holder's
  // release then finds nothing to release, and later misses check again.
  if ((kind == K::Write || kind == K::Exclusive || kind == K::Transaction) &&
      object_.HoldsLock(K::Read))
    UnlockObject(K::Read);
  return host_.LockManager().LockObject(&object_, kind, LOCK_NO_TIME_LIMIT);
}

void TQLXSchemaObjectManager::UnlockObject(TQLXConfigLockType kind) {
  if (kind == K::None) return;
  host_.LockManager().UnlockObject(&object_, kind);
}

void TQLXSchemaObjectManager::CheckPrivilege(Int32 privilege, const std::string& statementText) {
  host_.CheckPrivilege(object_, privilege, statementText);
}

bool TQLXSchemaObjectManager::InTransaction() const {
  return (object_.StateFlags() & TQLXPrivilegedConfigObject::STATE_TRANSACTION_ACTIVE) != 0;
}

bool TQLXSchemaObjectManager::InTableTransaction() const {
  return (object_.StateFlags() & TQLXPrivilegedConfigObject::STATE_FLAG_2) != 0;
}

bool TQLXSchemaObjectManager::HeldExclusively() const {
  return object_.HoldsLock(K::Exclusive);
}

// ----- TQLXSchemaObjectManagers ---------------------------------------------------

TQLXSchemaObjectManagers::TQLXSchemaObjectManagers(TQLXDatabaseHost& host) : host_(host) {}

TQLXSchemaObjectManagers::~TQLXSchemaObjectManagers() { Clear(); }

TQLXSchemaObjectManager& TQLXSchemaObjectManagers::GetManager(TQLXPrivilegedSchemaObject& object) {
  if (!managers_) managers_ = std::make_unique<TQLXHandleObjects>(GetCapacity(), false);
  if (object.ManagerHandle() != 0) {
    if (TQLXHandleObject* found = managers_->Find(object.ManagerHandle())) {
      auto* manager = static_cast<TQLXSchemaObjectManager*>(found);
      // A handle left by another database's registry may name someone else.
      if (&manager->Object() == &object) return *manager;
    }
  }
  // The smart pointer owns the new manager until it is registered and its handle stored, so an
  // exception on the way frees it.
  std::unique_ptr<TQLXSchemaObjectManager> manager = CreateManager(object);
  managers_->Add(manager.get(), false);
  object.SetManagerHandle(manager->Handle());
  return *manager.release();
}

TQLXSchemaObjectManager& TQLXSchemaObjectManagers::OpenManager(TQLXPrivilegedSchemaObject& object,
                                                                TQLXConfigLockType lockKind,
                                                                TQLXOpenStateLock stateLock) {
  TQLXSchemaObjectManager& manager = GetManager(object);
  try {
    // Reached when opening an object leads back to itself: the outer open already has its lock, so
    // none is taken here.
    if (manager.InOpen()) {
      manager.Open(true);
    } else {
      manager.LockObject(lockKind);
      try {
        manager.Open(true, stateLock);
      } catch (...) {
        try {
          manager.UnlockObject(lockKind);
        } catch (...) {
        }
        throw;
      }
    }
  } catch (...) {
    // A manager others still hold must survive this failure; only an unheld one is dropped.
    if (manager.OpenCount() == 0) {
      try {
        ReleaseManager(object);
      } catch (...) {
      }
    }
    throw;
  }
  return manager;
}

// The object's handle and the registry entry go before the close, so neither leads to a manager
// being destroyed. The local owner frees it even when Release throws.
void TQLXSchemaObjectManagers::ReleaseManager(TQLXPrivilegedSchemaObject& object) {
  const Int32 handle = object.ManagerHandle();
  if (handle == 0 || !managers_) return;
  object.SetManagerHandle(0);
  TQLXHandleObject* found = managers_->Find(handle);
  if (!found) return;
  std::unique_ptr<TQLXSchemaObjectManager> manager(static_cast<TQLXSchemaObjectManager*>(found));
  managers_->Remove(manager.get(), false);
  manager->Release();
}

// A manager marked keep-open is only unprepared here and stays open, because the close is not
// forced.
void TQLXSchemaObjectManagers::CloseUnheld() {
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (NextManager(position, manager))
    if (manager->OpenCount() == 0) manager->Close(false, true, true);
}

void TQLXSchemaObjectManagers::CloseAll() {
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (NextManager(position, manager)) {
    // Without this, a close that brings the count to zero would leave a kept-open object open.
    manager->SetKeepOpen(false);
    manager->Close(false, true, true);
  }
}

// Start position at 0 and pass it back unchanged to walk the registry; a registry not yet created
// counts as empty.
bool TQLXSchemaObjectManagers::NextManager(Int32& position,
                                          TQLXSchemaObjectManager*& manager) const {
  if (!managers_) return false;
  TQLXHandleObject* found = nullptr;
  if (!managers_->FindNext(position, found)) return false;
  manager = static_cast<TQLXSchemaObjectManager*>(found);
  return true;
}

void TQLXSchemaObjectManagers::Clear() {
  if (!managers_) return;
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (NextManager(position, manager)) {
    // Cleared while the manager still exists, so the object keeps no handle to a freed one. A
    // failing release does not stop the walk.
    manager->Object().SetManagerHandle(0);
    try {
      manager->Release();
    } catch (...) {
    }
  }
  managers_->FreeAll();
}

Int32 TQLXSchemaObjectManagers::Count() const {
  Int32 count = 0;
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (NextManager(position, manager)) ++count;
  return count;
}

}  // namespace qlx
