// Configuration objects that the lock manager locks: where each lock kind's
// byte range lies in the object's lock file, how often and how long to retry,
// which kinds this session holds, and how deep its transaction locks nest.
// Also the free-text Attributes of users, roles and privileged objects.
//
// HeldLocks and UpdateNesting describe one session's locks on its own copy of
// the object; other processes see only the byte ranges. Not thread-safe.
#pragma once

#include <string>

#include "qlxconfigobj.h"
#include "qlxlockfile.h"
#include "qlxlocktarget.h"

namespace qlx {

class TQLXLockableConfigObject : public TQLXConfigObject, public TQLXLockTarget {
 public:
  explicit TQLXLockableConfigObject(TQLXConfigObject* root) : TQLXConfigObject(root) {}

  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Attributes compare ignoring case.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  // The base form, then Attributes when HasAttributes (not in the key-only form).
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // Attributes are read only from stream version 2.04 on.
  void LoadFromStream(TQLXMemoryStream& stream) override;
  Int64 GetMemorySize() const override;

  virtual bool HasAttributes() const { return false; }

  // The lock manager's view of the object.
  bool LockTargetReadOnly() const override { return ReadOnly(); }
  void SetLockTargetReadOnly(bool flag) override { SetReadOnly(flag); }
  bool LockTargetTemporary() const override { return Temporary(); }
  bool LockTargetTransient() const override { return Transient(); }
  std::string LockTargetTypeName() const override { return GetTypeName(); }
  std::string LockTargetName() const override { return GetName(); }
  Int32 LockTargetCharacterSet() const override { return GetCharacterSet(); }
  // The kind's range in the object's lock file; 0 and 0 when the class does
  // not lock that kind.
  Int32 GetLockPosition(TQLXConfigLockType /*kind*/) const override { return 0; }
  Int32 GetLockLength(TQLXConfigLockType /*kind*/) const override { return 0; }
  // 256 for kinds 1 and 2, 32768 for kinds 3 to 5, 0 otherwise.
  Int32 GetLockRetries(TQLXConfigLockType kind) const override;
  // The base of the random wait between attempts: 3 ms for kinds 1 to 5.
  Int32 GetLockRetryWait(TQLXConfigLockType kind) const override;
  // Set or clear the kind's bit in HeldLocks; other kinds are ignored.
  void AddLockedKind(TQLXConfigLockType kind) override;
  void RemoveLockedKind(TQLXConfigLockType kind) override;
  // Error 300 "Cannot lock the %s %s[ in the %s %s] for %s access".
  [[noreturn]] void RaiseLockError(TQLXConfigLockType kind) const override;
  // Error 301 "Cannot unlock the %s %s[ in the %s %s] for %s access".
  [[noreturn]] void RaiseUnlockError(TQLXConfigLockType kind) const override;
  void IncrementUpdateNesting() override { ++updateNesting_; }
  // Never below 0.
  void DecrementUpdateNesting() override {
    if (updateNesting_ > 0) --updateNesting_;
  }

  // Raises error 405 "The maximum number of %ss[ in the %s %s] has been
  // reached (4096)" for a lock number above MAX_LOCK_NUMBER; whoever assigns
  // lock numbers calls it before the number is stored.
  void CheckLockNumber(Int32 lockNumber) const;

  const std::string& Attributes() const { return attributes_; }
  void SetAttributes(const std::string& text);
  UInt8 HeldLocks() const { return heldLocks_; }
  bool HoldsLock(TQLXConfigLockType kind) const override {
    return (heldLocks_ & LockTypeBit(kind)) != 0;
  }
  Int32 UpdateNesting() const override { return updateNesting_; }

 private:
  std::string attributes_;
  UInt8 heldLocks_ = 0;
  Int32 updateNesting_ = 0;
};

// Gives the lock manager the byte ranges of the log file's read, write and
// transaction locks in the configuration lock file.
class TQLXLog : public TQLXLockableConfigObject {
 public:
  explicit TQLXLog(TQLXConfigObject* root) : TQLXLockableConfigObject(root) {}

  std::string GetTypeName() const override { return "log"; }
  Int32 GetLockPosition(TQLXConfigLockType kind) const override {
    return LogLockSpan(kind).Position;
  }
  Int32 GetLockLength(TQLXConfigLockType kind) const override { return LogLockSpan(kind).Length; }
};

}  // namespace qlx
