// Handle objects and handle tables, and the engine's critical section.
//
// Objects handed across the engine's interfaces carry a handle number from 1;
// their owners keep them in handle tables. A table hands out the lowest free
// number, finds an object by number, walks the registered objects in number
// order, frees them all on shutdown and, when asked, keeps one spin lock word
// per handle so that a thread can hold an object exclusively.
//
// Thread safety: a table takes no lock of its own; its owner guards Add,
// Remove, Reattach, Detach and FreeAll (the write side) against lookups and
// LockHandle/UnlockHandle (the read side). The per-handle lock words
// themselves are atomic.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

class TQLXBitmap;

// Handle 0 while the object is in no table, otherwise the number a table gave it.
class TQLXHandleObject {
 public:
  TQLXHandleObject() = default;
  virtual ~TQLXHandleObject() = default;
  TQLXHandleObject(const TQLXHandleObject&) = delete;
  TQLXHandleObject& operator=(const TQLXHandleObject&) = delete;

  Int32 Handle() const { return handle_; }
  void SetHandle(Int32 handle) { handle_ = handle; }

  // Asked when the object is freed through its tables, after it left them:
  // true when an owner took it back to use again, so that it must not be
  // deleted; by default it is.
  virtual bool HandBack() { return false; }

 private:
  Int32 handle_ = 0;
};

// The table owns nothing until FreeAll: Remove and Detach never free an
// object; FreeAll and the table's destruction delete every object still
// registered, in ascending handle order. The same object may be listed in two
// tables under the same number (Add in one, Reattach in the other).
class TQLXHandleObjects {
 public:
  // Capacity (at least 16) is the highest handle the table gives out; it
  // never changes.
  TQLXHandleObjects(Int32 capacity, bool useLocks);
  virtual ~TQLXHandleObjects();
  TQLXHandleObjects(const TQLXHandleObjects&) = delete;
  TQLXHandleObjects& operator=(const TQLXHandleObjects&) = delete;

  // Registers obj under the lowest free handle and stores it in obj's Handle;
  // with lock (and UseLocks) also takes the handle's lock in one attempt.
  // Raises EQLXRuntimeError when the table is full (obj stays unregistered)
  // or the lock is not obtained at once (obj stays registered).
  void Add(TQLXHandleObject* obj, bool lock);
  // Registers obj again under the number it carries; nothing when that
  // number is not a valid handle here.
  void Reattach(TQLXHandleObject* obj);
  // Unregisters obj without freeing it, keeping its Handle.
  void Detach(TQLXHandleObject* obj);
  // Unregisters obj (releasing its lock when unlock), sets its Handle to 0;
  // true when it was registered.
  bool Remove(TQLXHandleObject* obj, bool unlock);

  bool IsAllocated(Int32 handle) const;
  // Nil when the handle is invalid or free.
  TQLXHandleObject* Find(Int32 handle) const;
  // The next handle in use after handle (start with 0) and its object.
  bool FindNext(Int32& handle, TQLXHandleObject*& obj) const;

  // Exclusive spin lock on the lock word of obj's handle.
  bool LockHandle(const TQLXHandleObject* obj, UInt32 maxAttempts, Int32 retryBase);
  bool UnlockHandle(const TQLXHandleObject* obj);

  void FreeAll();

  Int32 Capacity() const;
  bool UseLocks() const { return useLocks_; }

 private:
  bool IsValidHandle(Int32 handle) const;
  // The handle's lock word, or nil when the table keeps none for it.
  std::atomic<Int32>* LockWordOf(const TQLXHandleObject* obj) const;
  void Grow(Int32 n);
  void EnsureSlotCount(Int32 n);
  void SetSlot(Int32 handle, TQLXHandleObject* obj, bool freeOld);

  std::unique_ptr<TQLXBitmap> bitmap_;
  bool useLocks_ = false;
  bool clearing_ = false;
  // Indexed by the handle itself; entry 0 is never used.
  std::vector<TQLXHandleObject*> objects_;
  // One spin lock word per entry of objects_ when useLocks_.
  std::unique_ptr<std::atomic<Int32>[]> locks_;
  // One more than the highest handle ever stored.
  Int32 slotCount_ = 0;
  Int32 growth_ = 0;
  Int32 allocated_ = 0;
};

// A re-entrant critical section.
class TQLXCriticalSection {
 public:
  TQLXCriticalSection() = default;
  TQLXCriticalSection(const TQLXCriticalSection&) = delete;
  TQLXCriticalSection& operator=(const TQLXCriticalSection&) = delete;

  void Enter() { section_.lock(); }
  void Leave() { section_.unlock(); }

 private:
  std::recursive_mutex section_;
};

// Holds a TQLXCriticalSection for a scope.
class TQLXCriticalSectionGuard {
 public:
  explicit TQLXCriticalSectionGuard(TQLXCriticalSection& section) : section_(section) {
    section_.Enter();
  }
  ~TQLXCriticalSectionGuard() { section_.Leave(); }
  TQLXCriticalSectionGuard(const TQLXCriticalSectionGuard&) = delete;
  TQLXCriticalSectionGuard& operator=(const TQLXCriticalSectionGuard&) = delete;

 private:
  TQLXCriticalSection& section_;
};

}  // namespace qlx
