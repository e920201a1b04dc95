// The lock manager: byte-range locks in one lock file coordinate every
// session, in this process and in others.
//
// A lock manager opens its lock file (the configuration's, or one database's)
// through a file manager, takes a session slot in it for its session, and takes
// and releases the locks of lockable objects at the offsets the objects give
// (layout in qlxlockfile.h). Nothing is ever written into the file.
//
// A shared take (kinds 1 and 3) locks one byte: the kind's position plus the
// session slot minus 1, so shared takes of different sessions never collide.
// An exclusive take (kinds 2, 4 and 5) locks the kind's whole range, so it
// fails while any session holds any byte of it and keeps shared takes out.
// A failed attempt waits RetryDelay(attempt, the object's base wait) through
// SleepMilliseconds (replaceable in tests) and tries again, up to the object's
// retry count or the caller's timeout of accumulated waiting.
//
// An owner that is read-only or temporary, and objects that are temporary or
// transient, take no lock at all: every lock and unlock answers true.
//
// Thread safety: each lock manager belongs to one session, whose threads call
// it in turn; the objects' held-kind bits and nesting counts are not guarded.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qlxfilemgr.h"
#include "qlxlockfile.h"
#include "qlxlocktarget.h"
#include "qlxtypes.h"

namespace qlx {

// Timeout without a limit: the retry count alone ends the attempts.
constexpr Int32 LOCK_NO_TIME_LIMIT = -1;

// Object lock and unlock calls of every lock manager of the process: tests
// count a statement's calls (sessions on other threads count too).
struct TQLXObjectLockCounters {
  std::atomic<UInt64> Calls{0};
};
TQLXObjectLockCounters& ObjectLockCounters();

class TQLXLockManager {
 public:
  // Neither the owner (the lock target whose lock file this is) nor the
  // file manager is owned. The lock file name starts as "qlx.lock".
  TQLXLockManager(TQLXLockTarget* owner, TQLXFileManager* fileManager);
  // Releases a held session slot and the lock file without calling the
  // subclass (a subclass that extends closing calls Close in its destructor).
  virtual ~TQLXLockManager();
  TQLXLockManager(const TQLXLockManager&) = delete;
  TQLXLockManager& operator=(const TQLXLockManager&) = delete;

  // The stored name; subclasses put the folder in front.
  virtual std::string GetLockFileName() const { return lockFileName_; }
  // 0 = no slot yet; subclasses keep the number.
  virtual Int32 GetSessionSlot() const = 0;
  virtual void SetSessionSlot(Int32 slot) = 0;
  virtual Int32 GetSessionSlotCount() const { return SESSION_SLOT_COUNT; }
  // Opens the lock file, or creates it; a lock file that cannot be created
  // makes the owner read-only instead of failing. Nothing for a temporary owner.
  virtual void OpenLockFile();
  virtual void CloseLockFile();
  // Takes the first free slot from 1 up; error 405 when all are taken.
  virtual void AcquireSessionSlot();
  virtual void ReleaseSessionSlot();
  // The one byte at offset slot - 1; one attempt, no waiting.
  virtual bool LockSession(Int32 slot);
  virtual bool UnlockSession(Int32 slot);
  virtual bool LockShared(TQLXLockTarget* object, TQLXConfigLockType kind, Int32 timeout);
  virtual bool UnlockShared(TQLXLockTarget* object, TQLXConfigLockType kind);
  virtual bool LockExclusive(TQLXLockTarget* object, TQLXConfigLockType kind,
                             Int32 timeout);
  virtual bool UnlockExclusive(TQLXLockTarget* object, TQLXConfigLockType kind);
  // Opens the lock file and takes the preset session slot, or a free one when
  // none is preset or the preset one is taken.
  virtual void Open();
  // Releases the slot and the file; the slot number is kept for a later Open.
  virtual void Close();
  // Close, then deletes the lock file; errors are swallowed (another process
  // may still have it open). Nothing for a temporary owner.
  virtual void CloseAndDeleteLockFile();

  // Ignored while open.
  void SetLockFileName(const std::string& name);
  // True only when this call took the lock (false when it was held already or
  // not needed); a lock not had within the object's retries raises 300.
  // timeout: milliseconds of accumulated waiting, or LOCK_NO_TIME_LIMIT.
  bool LockObject(TQLXLockTarget* object, TQLXConfigLockType kind, Int32 timeout);
  // Releases a held kind; a failed release raises 301. Transaction locks are
  // released at the outermost level only.
  void UnlockObject(TQLXLockTarget* object, TQLXConfigLockType kind);

  TQLXLockTarget* Owner() const { return owner_; }
  TQLXFileManager* FileManager() const { return fileManager_; }
  const std::string& LockFileName() const { return lockFileName_; }
  TQLXFileStream* LockFileStream() const { return stream_.get(); }
  bool IsOpen() const { return open_; }

 private:
  // The owner or the object takes no locks.
  bool IsExempt(const TQLXLockTarget* object) const;
  bool OwnerTakesNoLocks() const;
  bool LockBytes(bool lock, Int64 offset, Int64 length);
  // One attempt, then retries with waits until the object's retry count or
  // the timeout ends them.
  bool LockWithRetries(TQLXLockTarget* object, TQLXConfigLockType kind, Int32 timeout,
                       Int64 offset, Int64 length);
  Int64 SharedByte(TQLXLockTarget* object, TQLXConfigLockType kind) const;

  TQLXLockTarget* owner_;
  TQLXFileManager* fileManager_;
  std::string lockFileName_ = "qlx.lock";
  std::unique_ptr<TQLXFileStream> stream_;
  bool open_ = false;
  // The slot whose byte this manager holds in the file (0 when none).
  Int32 heldSlot_ = 0;
};

}  // namespace qlx
