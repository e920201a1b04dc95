/*
 * Coordinates sessions through byte ranges locked in one shared file. Open gets the file and then
 * a session slot, whose number picks the byte for shared takes; Close gives them back in reverse.
 * LockObject and UnlockObject decide from the object's held kinds and nesting count whether the
 * file must be touched at all, then go through the shared or exclusive operations down to
 * LockBytes. Held kinds live in the object, not here, so each successful take must be matched by
 * an unlock on the same object.
 */
#include "qlxlockmgr.h"

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

TQLXLockManager::TQLXLockManager(TQLXLockTarget* owner, TQLXFileManager* fileManager)
    : owner_(owner), fileManager_(fileManager) {}

TQLXLockManager::~TQLXLockManager() {
  if (!open_) return;
  // The slot comes from heldSlot_ because GetSessionSlot is pure virtual and the subclass part is
  // already destroyed here.
  if (heldSlot_ > 0 && stream_) stream_->LockRange(false, TQLXLockRange{heldSlot_ - 1, 1});
  stream_.reset();
}

void TQLXLockManager::SetLockFileName(const std::string& name) {
  // CloseAndDeleteLockFile asks for the name again, so a change while open could make it delete a
  // file other than the one opened.
  if (!open_) lockFileName_ = name;
}

bool TQLXLockManager::OwnerTakesNoLocks() const {
  return owner_->LockTargetReadOnly() || owner_->LockTargetTemporary();
}

bool TQLXLockManager::IsExempt(const TQLXLockTarget* object) const {
  return OwnerTakesNoLocks() || object->LockTargetTemporary() || object->LockTargetTransient();
}

bool TQLXLockManager::LockBytes(bool lock, Int64 offset, Int64 length) {
  // Without a stream the answer is the same false as for a range held elsewhere, so a caller with
  // retries waits through them all.
  if (!stream_) return false;
  return stream_->LockRange(lock, TQLXLockRange{offset, length});
}

void TQLXLockManager::OpenLockFile() {
  if (owner_->LockTargetTemporary()) return;
  const std::string name = GetLockFileName();
  try {
    // One step, so a lock file another process makes meanwhile is shared,
    // never made again under it.
    stream_ = fileManager_->OpenOrCreateFileStream(name, false, false, true);
  } catch (const EQLXAbortException&) {
    // An abort must reach the caller; the handler below could otherwise turn it into a read-only
    // owner.
    throw;
  } catch (const std::exception&) {
    // An existing lock file that cannot be opened is an error of its own.
    if (fileManager_->FileExists(name)) throw;
    // A folder that cannot be written: the configuration or database runs
    // read-only and without locks.
    owner_->SetLockTargetReadOnly(true);
    return;
  }
  // An owner that is already read-only stays so; otherwise it follows the way the file could be
  // opened.
  if (!owner_->LockTargetReadOnly()) owner_->SetLockTargetReadOnly(stream_->IsReadOnly());
}

void TQLXLockManager::CloseLockFile() {
  stream_.reset();
}

void TQLXLockManager::AcquireSessionSlot() {
  const Int32 count = GetSessionSlotCount();
  for (Int32 slot = 1; slot <= count; ++slot) {
    // Each slot gets a single attempt, so a taken one costs no wait. For an owner that takes no
    // locks the first attempt answers true and slot 1 is stored.
    if (LockSession(slot)) {
      SetSessionSlot(slot);
      return;
    }
  }
  // Without a slot, shared takes would land on the byte before each range.
  throw EQLXException(ecMaximumReached, FormatText("The maximum number of %ss has been reached (%s)",
                                      {"session", Int32ToStr(count)}));
}

void TQLXLockManager::ReleaseSessionSlot() {
  UnlockSession(GetSessionSlot());
}

bool TQLXLockManager::LockSession(Int32 slot) {
  if (OwnerTakesNoLocks()) return true;
  return LockBytes(true, static_cast<Int64>(slot) - 1, 1);
}

bool TQLXLockManager::UnlockSession(Int32 slot) {
  if (OwnerTakesNoLocks()) return true;
  return LockBytes(false, static_cast<Int64>(slot) - 1, 1);
}

Int64 TQLXLockManager::SharedByte(TQLXLockTarget* object, TQLXConfigLockType kind) const {
  // Needs a slot of at least 1. With slot 5, a range starting at 0x5002 gives byte 0x5006.
  return static_cast<Int64>(object->GetLockPosition(kind)) + GetSessionSlot() - 1;
}

bool TQLXLockManager::LockWithRetries(TQLXLockTarget* object, TQLXConfigLockType kind,
                                      Int32 timeout, Int64 offset, Int64 length) {
  // Nearly every lock is had at once: the object is asked how to retry only
  // when the first attempt fails.
  if (LockBytes(true, offset, length)) return true;
  const Int32 retries = object->GetLockRetries(kind);
  const Int32 retryWait = object->GetLockRetryWait(kind);
  Int64 waited = 0;
  // The retry count excludes the first attempt above: with 2 retries the range is tried at most 3
  // times.
  for (Int32 attempt = 0;; ++attempt) {
    // No wait after the last attempt: it could not change the answer.
    if (attempt + 1 > retries) return false;
    // Checked before the wait, so the total can pass the timeout by part of one delay. A timeout
    // of 0 means a single attempt. The sum counts requested delays, not measured time.
    if (timeout != LOCK_NO_TIME_LIMIT && waited >= timeout) return false;
    const Int32 delay = RetryDelay(attempt, retryWait);
    SleepMilliseconds(delay);
    waited += delay;
    if (LockBytes(true, offset, length)) return true;
  }
}

bool TQLXLockManager::LockShared(TQLXLockTarget* object, TQLXConfigLockType kind,
                                 Int32 timeout) {
  // A kind without a range needs no lock (a byte at position 0 would be a
  // session slot).
  if (IsExempt(object) || object->GetLockLength(kind) == 0) return true;
  return LockWithRetries(object, kind, timeout, SharedByte(object, kind), 1);
}

bool TQLXLockManager::UnlockShared(TQLXLockTarget* object, TQLXConfigLockType kind) {
  if (IsExempt(object) || object->GetLockLength(kind) == 0) return true;
  return LockBytes(false, SharedByte(object, kind), 1);
}

bool TQLXLockManager::LockExclusive(TQLXLockTarget* object, TQLXConfigLockType kind,
                                    Int32 timeout) {
  const Int32 length = object->GetLockLength(kind);
  if (IsExempt(object) || length == 0) return true;
  return LockWithRetries(object, kind, timeout, object->GetLockPosition(kind), length);
}

bool TQLXLockManager::UnlockExclusive(TQLXLockTarget* object, TQLXConfigLockType kind) {
  if (IsExempt(object) || object->GetLockLength(kind) == 0) return true;
  // Position and length must be those used by LockExclusive, since the same range has to be
  // released.
  return LockBytes(false, object->GetLockPosition(kind), object->GetLockLength(kind));
}

void TQLXLockManager::Open() {
  if (open_) return;
  try {
    // Must come before the slot is taken: opening may turn the owner read-only, and LockSession
    // then answers true without touching the file.
    OpenLockFile();
    const Int32 preset = GetSessionSlot();
    // A preset slot that another session holds now is not shared: two
    // sessions on one slot would take the same shared bytes.
    if (preset == 0 || !LockSession(preset)) AcquireSessionSlot();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  // Stays 0 when no byte was really locked, so the destructor has nothing to release.
  heldSlot_ = OwnerTakesNoLocks() ? 0 : GetSessionSlot();
  open_ = true;
}

void TQLXLockManager::Close() {
  if (!open_) return;
  // A destructor does the cleanup so that the file is closed and the state reset even when
  // releasing the slot throws. It runs after ReleaseSessionSlot, which still needs the stream.
  struct CloseFile {
    TQLXLockManager& manager;
    ~CloseFile() {
      manager.CloseLockFile();
      manager.heldSlot_ = 0;
      manager.open_ = false;
    }
  } closeFile{*this};
  ReleaseSessionSlot();
}

void TQLXLockManager::CloseAndDeleteLockFile() {
  if (owner_->LockTargetTemporary()) return;
  try {
    // The own handle has to go before the file can be deleted; Close does nothing when the manager
    // is not open.
    Close();
    fileManager_->DeleteFile(GetLockFileName());
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const std::exception&) {
    // Another process may still have the file open.
  }
}

TQLXObjectLockCounters& ObjectLockCounters() {
  // A function-local static gives one counter per process with thread-safe initialization; relaxed
  // increments suffice because only the total matters.
  static TQLXObjectLockCounters counters;
  return counters;
}

bool TQLXLockManager::LockObject(TQLXLockTarget* object, TQLXConfigLockType kind,
                                 Int32 timeout) {
  using K = TQLXConfigLockType;
  ObjectLockCounters().Calls.fetch_add(1, std::memory_order_relaxed);
  const bool readOnly = object->LockTargetReadOnly();
  switch (kind) {
    case K::Shared:
      if (object->HoldsLock(K::Shared)) return false;
      // A session that holds the object exclusively cannot also open it shared: that is an error,
      // not a silent success. The code after the switch relies on RaiseLockError not returning.
      if (object->HoldsLock(K::Exclusive) || !LockShared(object, kind, timeout))
        object->RaiseLockError(kind);
      break;
    case K::Exclusive:
      // There is no upgrade from shared to exclusive; the shared lock must be released first.
      if (object->HoldsLock(K::Exclusive) || object->HoldsLock(K::Shared) ||
          !LockExclusive(object, kind, timeout))
        object->RaiseLockError(kind);
      break;
    case K::Read:
      // Any of these held kinds makes a separate read lock unnecessary, and false tells the caller
      // it has nothing to release.
      if (readOnly || object->HoldsLock(K::Exclusive) || object->HoldsLock(K::Read) ||
          object->HoldsLock(K::Write) || object->HoldsLock(K::Transaction))
        return false;
      if (!LockShared(object, kind, timeout)) object->RaiseLockError(kind);
      break;
    case K::Write:
      // A write lock is taken only at nesting level 1, so a Transaction call must come first; at
      // level 0 or in nested levels the answer is false.
      if (readOnly || object->HoldsLock(K::Exclusive) || object->UpdateNesting() != 1 ||
          object->HoldsLock(K::Write))
        return false;
      if (!LockExclusive(object, kind, timeout)) object->RaiseLockError(kind);
      break;
    case K::Transaction:
      if (readOnly || object->HoldsLock(K::Exclusive)) return false;
      // Counted before the held check, so a nested call that returns false still needs its own
      // UnlockObject. Two calls give level 1 with the lock taken and true, then level 2 and false.
      object->IncrementUpdateNesting();
      if (object->HoldsLock(K::Transaction)) return false;
      if (!LockExclusive(object, kind, timeout)) {
        // Undoes the count, since a failed take gets no matching unlock.
        object->DecrementUpdateNesting();
        object->RaiseLockError(kind);
      }
      break;
    default:
      return false;
  }
  // Also recorded when the take was exempt and no byte was locked, so nesting and repeated calls
  // behave the same for such objects.
  object->AddLockedKind(kind);
  return true;
}

void TQLXLockManager::UnlockObject(TQLXLockTarget* object, TQLXConfigLockType kind) {
  using K = TQLXConfigLockType;
  ObjectLockCounters().Calls.fetch_add(1, std::memory_order_relaxed);
  const bool readOnly = object->LockTargetReadOnly();
  switch (kind) {
    case K::Shared:
    case K::Exclusive: {
      if (!object->HoldsLock(kind)) return;
      const bool released =
          kind == K::Shared ? UnlockShared(object, kind) : UnlockExclusive(object, kind);
      if (!released) object->RaiseUnlockError(kind);
      // Cleared only after the release succeeded, so the held kinds keep showing a lock that could
      // not be released.
      object->RemoveLockedKind(kind);
      return;
    }
    case K::Read:
    case K::Write: {
      if (readOnly || object->HoldsLock(K::Exclusive) || !object->HoldsLock(kind)) return;
      const bool released =
          kind == K::Read ? UnlockShared(object, kind) : UnlockExclusive(object, kind);
      if (!released) object->RaiseUnlockError(kind);
      object->RemoveLockedKind(kind);
      return;
    }
    case K::Transaction:
      if (readOnly || object->HoldsLock(K::Exclusive)) return;
      // From level 2 the first unlock only lowers the count to 1; the second finds level 1,
      // releases the range and ends at 0.
      if (object->HoldsLock(K::Transaction) && object->UpdateNesting() == 1) {
        if (!UnlockExclusive(object, kind)) object->RaiseUnlockError(kind);
        object->RemoveLockedKind(kind);
      }
      object->DecrementUpdateNesting();
      return;
    default:
      return;
  }
}

}  // namespace qlx
