#include "qlxhandle.h"

#include <algorithm>

#include "qlxbitmap.h"
#include "qlxcommon.h"
#include "qlxerror.h"
#include "qlxstring.h"

namespace qlx {

TQLXHandleObjects::TQLXHandleObjects(Int32 capacity, bool useLocks)
    : bitmap_(std::make_unique<TQLXBitmap>()),
      useLocks_(useLocks),
      // The arrays grow in sixteenths of the capacity; a smaller table grows
      // one entry at a time rather than dividing by zero.
      growth_(std::max<Int32>(capacity / 16, 1)) {
  bitmap_->SetSize(std::max<Int32>(capacity, 0));
}

TQLXHandleObjects::~TQLXHandleObjects() {
  FreeAll();
}

Int32 TQLXHandleObjects::Capacity() const {
  return bitmap_->Size();
}

bool TQLXHandleObjects::IsValidHandle(Int32 handle) const {
  return handle >= 1 && handle <= bitmap_->Size();
}

void TQLXHandleObjects::Grow(Int32 n) {
  Int32 c = RoundUpToMultiple(n, growth_);
  if (c <= allocated_) return;
  objects_.resize(static_cast<size_t>(c), nullptr);
  if (useLocks_) {
    // Atomics cannot move, so the words are copied into a new array; the
    // owner's write side keeps lock holders out while the table grows.
    auto locks = std::make_unique<std::atomic<Int32>[]>(static_cast<size_t>(c));
    for (Int32 i = 0; i < allocated_; ++i) locks[i].store(locks_[i].load());
    locks_ = std::move(locks);
  }
  allocated_ = c;
}

void TQLXHandleObjects::EnsureSlotCount(Int32 n) {
  if (n <= slotCount_) return;
  slotCount_ = n;
  Grow(n);
}

void TQLXHandleObjects::SetSlot(Int32 handle, TQLXHandleObject* obj, bool freeOld) {
  if (obj) {
    if (handle < slotCount_ && freeOld) {
      TQLXHandleObject* old = objects_[handle];
      objects_[handle] = nullptr;
      if (old != obj) delete old;
    }
    EnsureSlotCount(handle + 1);
    objects_[handle] = obj;
  } else if (handle < slotCount_) {
    TQLXHandleObject* old = objects_[handle];
    objects_[handle] = nullptr;
    if (freeOld) delete old;
  }
}

void TQLXHandleObjects::Add(TQLXHandleObject* obj, bool lock) {
  Int64 next = 0;
  if (!bitmap_->FindNextClear(next))
    throw EQLXRuntimeError(
        FormatText("Handle objects container capacity (%s) exceeded", {Int32ToStr(Capacity())}));
  Int32 handle = static_cast<Int32>(next);
  bitmap_->SetBit(handle);
  SetSlot(handle, obj, true);
  obj->SetHandle(handle);
  if (lock && useLocks_ && !LockHandle(obj, 1, 0))
    throw EQLXRuntimeError(FormatText("Cannot lock new handle object (%s)", {Int32ToStr(handle)}));
}

void TQLXHandleObjects::Reattach(TQLXHandleObject* obj) {
  Int32 handle = obj->Handle();
  if (!IsValidHandle(handle)) return;
  bitmap_->SetBit(handle);
  SetSlot(handle, obj, false);
}

void TQLXHandleObjects::Detach(TQLXHandleObject* obj) {
  Int32 handle = obj->Handle();
  if (!IsValidHandle(handle)) return;
  bitmap_->ClearBit(handle);
  SetSlot(handle, nullptr, false);
}

bool TQLXHandleObjects::Remove(TQLXHandleObject* obj, bool unlock) {
  Int32 handle = obj->Handle();
  if (handle == 0) return false;
  bool registered = IsValidHandle(handle) && bitmap_->GetBit(handle);
  if (registered) {
    bitmap_->ClearBit(handle);
    SetSlot(handle, nullptr, false);
    if (unlock && !clearing_ && useLocks_) UnlockHandle(obj);
  }
  obj->SetHandle(0);
  return registered;
}

bool TQLXHandleObjects::IsAllocated(Int32 handle) const {
  return IsValidHandle(handle) && bitmap_->GetBit(handle);
}

TQLXHandleObject* TQLXHandleObjects::Find(Int32 handle) const {
  if (!IsAllocated(handle)) return nullptr;
  return objects_[static_cast<size_t>(handle)];
}

bool TQLXHandleObjects::FindNext(Int32& handle, TQLXHandleObject*& obj) const {
  Int64 next = handle;
  // No handle past the highest ever stored is in use: the walk ends there,
  // not at the capacity.
  if (bitmap_->FindNextSetUpTo(next, slotCount_ - 1)) {
    handle = static_cast<Int32>(next);
    obj = objects_[static_cast<size_t>(handle)];
    return true;
  }
  obj = nullptr;
  return false;
}

std::atomic<Int32>* TQLXHandleObjects::LockWordOf(const TQLXHandleObject* obj) const {
  Int32 handle = obj->Handle();
  // A valid handle that was never stored here has no lock word yet.
  if (!useLocks_ || !IsValidHandle(handle) || handle >= slotCount_) return nullptr;
  return &locks_[static_cast<size_t>(handle)];
}

bool TQLXHandleObjects::LockHandle(const TQLXHandleObject* obj, UInt32 maxAttempts,
                                   Int32 retryBase) {
  std::atomic<Int32>* word = LockWordOf(obj);
  return word && AcquireExclusiveSpin(*word, maxAttempts, retryBase);
}

bool TQLXHandleObjects::UnlockHandle(const TQLXHandleObject* obj) {
  std::atomic<Int32>* word = LockWordOf(obj);
  return word && ReleaseExclusiveSpin(*word);
}

void TQLXHandleObjects::FreeAll() {
  struct ClearingFlag {
    bool& flag;
    explicit ClearingFlag(bool& f) : flag(f) { flag = true; }
    ~ClearingFlag() { flag = false; }
  } clearing(clearing_);
  Int32 handle = 0;
  TQLXHandleObject* obj = nullptr;
  while (FindNext(handle, obj)) {
    // Detached by slot, so that the walk moves on even if the object no
    // longer carries this number.
    bitmap_->ClearBit(handle);
    SetSlot(handle, nullptr, false);
    delete obj;
  }
}

}  // namespace qlx
