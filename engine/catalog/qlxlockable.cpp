/*
 * Adds a free-text attribute and lock bookkeeping to configuration objects. The copy, compare,
 * stream and size methods each call the base class first and then deal with attributes_. Held lock
 * kinds sit in heldLocks_, one bit per kind, which the add and remove calls change, while the
 * retry and error methods answer from the kind passed in.
 */
#include "qlxlockable.h"

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

void TQLXLockableConfigObject::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXConfigObject::Assign(source, flag);
  // Held locks and nesting stay out of the copy, because they describe the session's locks on this
  // one object.
  if (const auto* lockable = dynamic_cast<const TQLXLockableConfigObject*>(&source))
    attributes_ = lockable->attributes_;
}

bool TQLXLockableConfigObject::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXConfigObject::IsEqual(other, compareIDs)) return false;
  const auto* lockable = dynamic_cast<const TQLXLockableConfigObject*>(&other);
  // An object of a non-lockable class has no attributes to compare, so the base result stands.
  return !lockable || TextEquals(attributes_, lockable->attributes_);
}

void TQLXLockableConfigObject::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXConfigObject::SaveToStream(stream, keyOnly);
  if (HasAttributes() && !keyOnly) stream.WriteString(attributes_);
}

void TQLXLockableConfigObject::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXConfigObject::LoadFromStream(stream);
  // With an older stream attributes_ keeps its present value, as nothing is read into it.
  if (HasAttributes() && GetVersion() >= METADATA_VERSION_2_04) stream.ReadString(attributes_);
}

Int64 TQLXLockableConfigObject::GetMemorySize() const {
  return TQLXConfigObject::GetMemorySize() + TextLength(attributes_);
}

Int32 TQLXLockableConfigObject::GetLockRetries(TQLXConfigLockType kind) const {
  switch (kind) {
    case TQLXConfigLockType::Shared:
    case TQLXConfigLockType::Exclusive:
      return 256;
    case TQLXConfigLockType::Read:
    case TQLXConfigLockType::Write:
    case TQLXConfigLockType::Transaction:
      return 32768;
    default:
      return 0;
  }
}

Int32 TQLXLockableConfigObject::GetLockRetryWait(TQLXConfigLockType kind) const {
  return LockTypeBit(kind) != 0 ? 3 : 0;
}

void TQLXLockableConfigObject::AddLockedKind(TQLXConfigLockType kind) {
  // The bits do not count: adding a held kind twice changes nothing, and one removal clears it.
  heldLocks_ = static_cast<UInt8>(heldLocks_ | LockTypeBit(kind));
}

void TQLXLockableConfigObject::RemoveLockedKind(TQLXConfigLockType kind) {
  heldLocks_ = static_cast<UInt8>(heldLocks_ & ~LockTypeBit(kind));
}

void TQLXLockableConfigObject::RaiseLockError(TQLXConfigLockType kind) const {
  if (HasParent())
    throw EQLXException(ecCannotLock, FormatText("Cannot lock the %s %s in the %s %s for %s access",
                                        {GetTypeName(), GetName(), GetParentTypeName(),
                                         GetParentName(), LockTypeWord(kind)}));
  throw EQLXException(ecCannotLock, FormatText("Cannot lock the %s %s for %s access",
                                      {GetTypeName(), GetName(), LockTypeWord(kind)}));
}

void TQLXLockableConfigObject::RaiseUnlockError(TQLXConfigLockType kind) const {
  if (HasParent())
    throw EQLXException(ecCannotUnlock, FormatText("Cannot unlock the %s %s in the %s %s for %s access",
                                        {GetTypeName(), GetName(), GetParentTypeName(),
                                         GetParentName(), LockTypeWord(kind)}));
  throw EQLXException(ecCannotUnlock, FormatText("Cannot unlock the %s %s for %s access",
                                      {GetTypeName(), GetName(), LockTypeWord(kind)}));
}

void TQLXLockableConfigObject::CheckLockNumber(Int32 lockNumber) const {
  // The limit itself is allowed: 4096 passes and 4097 raises.
  if (lockNumber > MAX_LOCK_NUMBER) RaiseMaximumNumberReached(MAX_LOCK_NUMBER);
}

void TQLXLockableConfigObject::SetAttributes(const std::string& text) {
  // The test is exact, unlike IsEqual, so a change of letter case alone is still stored and marks
  // the object modified.
  if (text == attributes_) return;
  attributes_ = text;
  SetModified(true);
}

}  // namespace qlx
