// What the lock manager needs of an object whose locks it takes: where each
// lock kind's byte range lies in the lock file, how often and how long to
// retry, which kinds this session holds, how deep its transaction locks nest,
// and the errors to raise when a lock or an unlock fails.
//
// The configuration and catalog objects that are locked implement it; the
// lock manager and the log manager see nothing else of them.
//
// Not thread-safe: the held kinds and the nesting belong to one session.
#pragma once

#include <string>

#include "qlxlockfile.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXLockTarget {
 public:
  virtual ~TQLXLockTarget() = default;

  // A read-only target takes no read, write or transaction locks; the owner
  // of a lock file becomes read-only when the file cannot be written.
  virtual bool LockTargetReadOnly() const = 0;
  virtual void SetLockTargetReadOnly(bool flag) = 0;
  // Temporary and transient targets take no file locks at all.
  virtual bool LockTargetTemporary() const = 0;
  virtual bool LockTargetTransient() const = 0;
  // The type word and the name, for messages about the target.
  virtual std::string LockTargetTypeName() const = 0;
  virtual std::string LockTargetName() const = 0;
  // The character set of the texts in the files the target guards.
  virtual Int32 LockTargetCharacterSet() const = 0;

  // The kind's range in the lock file; a length of 0 means the kind is not locked.
  virtual Int32 GetLockPosition(TQLXConfigLockType kind) const = 0;
  virtual Int32 GetLockLength(TQLXConfigLockType kind) const = 0;
  virtual Int32 GetLockRetries(TQLXConfigLockType kind) const = 0;
  // The base of the random wait between attempts, in milliseconds.
  virtual Int32 GetLockRetryWait(TQLXConfigLockType kind) const = 0;

  virtual bool HoldsLock(TQLXConfigLockType kind) const = 0;
  virtual void AddLockedKind(TQLXConfigLockType kind) = 0;
  virtual void RemoveLockedKind(TQLXConfigLockType kind) = 0;
  virtual Int32 UpdateNesting() const = 0;
  virtual void IncrementUpdateNesting() = 0;
  virtual void DecrementUpdateNesting() = 0;

  // Error 300 (lock) and 301 (unlock), worded by the target.
  [[noreturn]] virtual void RaiseLockError(TQLXConfigLockType kind) const = 0;
  [[noreturn]] virtual void RaiseUnlockError(TQLXConfigLockType kind) const = 0;
};

}  // namespace qlx
