// Runtime support shared by every engine layer: atomic operations on 32-bit
// words, spin locks with randomized back-off and the reader/writer section
// built on them, the engine's thread class, an auto-reset event, an owning
// object stack, byte-array routines, the growth rule of growable arrays and a
// 32-bit integer hash.
//
// Spin lock words: 0 = free, n > 0 = held by n readers, -1 = held by one
// writer. The spin locks and TQLXReadWriteSection are safe for concurrent use;
// neither is re-entrant and there is no writer preference. TQLXObjectStack
// takes no lock: its users guard it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "qlxhandle.h"
#include "qlxtypes.h"

namespace qlx {

// Value when it is a multiple of step, else the next multiple above it
// (signed division). Every growable array of the engine sizes itself with it.
inline Int32 RoundUpToMultiple(Int32 value, Int32 step) {
  if (value % step == 0) return value;
  return (value / step) * step + step;
}

// 32-bit integer hash (MurmurHash2 over the four little-endian key bytes).
UInt32 HashInteger(UInt32 key);

// ---------------------------------------------------------------------------
// Atomics

// One compare-exchange: target becomes newValue only when it held comparand.
// Returns the value target held before.
Int32 AtomicCompareExchange(std::atomic<Int32>& target, Int32 newValue, Int32 comparand);
void AtomicIncrement(std::atomic<Int32>& target);
void AtomicDecrement(std::atomic<Int32>& target);

// ---------------------------------------------------------------------------
// Spin locks

// Milliseconds to wait before retry number attempt: retryBase for attempt 0,
// else a random value below retryBase (attempt 1) or 4 x retryBase (later).
Int32 RetryDelay(Int32 attempt, Int32 retryBase);

// Acquires return false after maxAttempts blocked attempts (a lost race is not
// counted); the first two blocked attempts retry at once, later ones sleep
// RetryDelay. maxAttempts 0 returns false without reading the word.
// Releases return false, changing nothing, when the word is not held in that mode.
bool AcquireSharedSpin(std::atomic<Int32>& lockWord, UInt32 maxAttempts, Int32 retryBase);
bool ReleaseSharedSpin(std::atomic<Int32>& lockWord);
bool AcquireExclusiveSpin(std::atomic<Int32>& lockWord, UInt32 maxAttempts, Int32 retryBase);
bool ReleaseExclusiveSpin(std::atomic<Int32>& lockWord);

// A reader/writer section on one spin lock word; Begin* wait without limit.
class TQLXReadWriteSection {
 public:
  static constexpr UInt32 kUnlimitedAttempts = 4294967295u;

  TQLXReadWriteSection() = default;
  TQLXReadWriteSection(const TQLXReadWriteSection&) = delete;
  TQLXReadWriteSection& operator=(const TQLXReadWriteSection&) = delete;

  bool BeginRead(Int32 retryBase) {
    return AcquireSharedSpin(lockWord_, kUnlimitedAttempts, retryBase);
  }
  bool EndRead() { return ReleaseSharedSpin(lockWord_); }
  bool BeginWrite(Int32 retryBase) {
    return AcquireExclusiveSpin(lockWord_, kUnlimitedAttempts, retryBase);
  }
  bool EndWrite() { return ReleaseExclusiveSpin(lockWord_); }

  Int32 LockWord() const { return lockWord_.load(); }

 private:
  std::atomic<Int32> lockWord_{0};
};

// Scoped hold of a TQLXReadWriteSection: the read side or the write side.
template <bool Write>
class TQLXSectionGuard {
 public:
  TQLXSectionGuard(TQLXReadWriteSection& section, Int32 retryBase) : section_(section) {
    if constexpr (Write)
      section_.BeginWrite(retryBase);
    else
      section_.BeginRead(retryBase);
  }
  ~TQLXSectionGuard() {
    if constexpr (Write)
      section_.EndWrite();
    else
      section_.EndRead();
  }
  TQLXSectionGuard(const TQLXSectionGuard&) = delete;
  TQLXSectionGuard& operator=(const TQLXSectionGuard&) = delete;

 private:
  TQLXReadWriteSection& section_;
};
using TQLXReadGuard = TQLXSectionGuard<false>;
using TQLXWriteGuard = TQLXSectionGuard<true>;

// ---------------------------------------------------------------------------
// Threads

// The engine's thread: a subclass does its work in Execute, polling
// Terminated(). Life: created suspended (no OS thread) -> started -> terminating
// (Terminated set) -> finished (Finished set) -> destroyed.
//
// C++ cannot call the subclass's Execute before the subclass is constructed,
// so a thread that is to run at once is made with Create<T>(...), which
// constructs and then starts it. A thread constructed directly with
// createSuspended true starts on its first Resume.
//
// REQUIRES: a subclass whose Execute uses the subclass's own members stops the
// thread (Terminate, WaitFor) in its own destructor; the base destructor does
// the same, but by then the subclass's members are gone.
// With FreeOnTerminate the thread deletes itself when it ends: no other thread
// may touch the object after starting it.
//
// Priorities are stored (index 0..6, 3 = normal) but not applied: raising a
// thread's priority needs privileges an embedded engine does not have.
class TQLXThread : public TQLXHandleObject {
 public:
  using TNotifyEvent = std::function<void(TQLXThread& sender)>;

  explicit TQLXThread(bool createSuspended);
  ~TQLXThread() override;

  // Constructs a T (a TQLXThread subclass) and, unless it was created
  // suspended, starts it.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    if (!thread->CreateSuspended()) thread->StartThread();
    return thread;
  }

  // Starts a suspended thread when its suspend count reaches 0; does nothing
  // once the count is 0.
  void Resume();
  // Only sets Terminated; Execute is expected to poll it.
  virtual void Terminate();
  // Waits without limit for the thread to end and returns its exit code.
  Int32 WaitFor();

  UInt8 Priority() const { return priority_; }
  void SetPriority(UInt8 index);

  UInt32 ThreadID() const { return threadId_; }
  bool CreateSuspended() const { return createSuspended_; }
  bool Suspended() const { return suspended_; }
  Int32 SuspendCount() const { return suspendCount_; }
  bool Terminated() const { return terminated_.load(); }
  bool Started() const { return started_; }
  bool Finished() const { return finished_.load(); }
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  Int32 ReturnValue() const { return returnValue_; }
  void SetOnTerminate(TNotifyEvent handler) { onTerminate_ = std::move(handler); }

 protected:
  virtual void DoTerminate();
  virtual void Execute() = 0;
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  void SetReturnValue(Int32 value) { returnValue_ = value; }

 private:
  static void ThreadProc(TQLXThread* thread);
  void StartThread();
  void ApplyPriority();

  std::thread threadHandle_;
  UInt32 threadId_ = 0;
  UInt8 priority_ = 3;
  bool createSuspended_ = false;
  bool suspended_ = false;
  Int32 suspendCount_ = 0;
  std::atomic<bool> terminated_{false};
  bool freeOnTerminate_ = false;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  Int32 returnValue_ = 0;
  Int32 exitCode_ = 0;
  TNotifyEvent onTerminate_;

  // Start handshake: the new thread reports its id and waits until the
  // starting thread has stored the OS thread handle.
  std::mutex startMutex_;
  std::condition_variable startSignal_;
  bool idReported_ = false;
  bool startReleased_ = false;
};

// ---------------------------------------------------------------------------
// Events

// An auto-reset event, created non-signalled: a WaitFor that succeeds resets
// it, and a Signal with nobody waiting stays set for the next WaitFor.
// Safe for concurrent use.
class TQLXEvent {
 public:
  TQLXEvent() = default;
  TQLXEvent(const TQLXEvent&) = delete;
  TQLXEvent& operator=(const TQLXEvent&) = delete;

  bool ManualReset() const { return false; }
  void Signal();
  // True when signalled within milliseconds; a negative value waits without limit.
  bool WaitFor(Int32 milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
};

// ---------------------------------------------------------------------------
// Steps that must all run

// Runs every step and passes on the first failure once all have run: closing
// or releasing one thing must not leave the others behind.
class TQLXFirstFailure {
 public:
  template <typename F>
  void Run(F&& step) {
    try {
      step();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

// ---------------------------------------------------------------------------
// Object stack

// An owning stack; its array grows in steps of GetGrowth() and never shrinks.
template <class T>
class TQLXObjectStack {
 public:
  TQLXObjectStack() = default;
  virtual ~TQLXObjectStack() { Clear(); }
  TQLXObjectStack(const TQLXObjectStack&) = delete;
  TQLXObjectStack& operator=(const TQLXObjectStack&) = delete;

  void Push(std::unique_ptr<T> obj) {
    EnsureCapacity(count_ + 1);
    items_[count_] = std::move(obj);
    ++count_;
  }
  // Empty when the stack is empty; the caller then owns the object.
  std::unique_ptr<T> Pop() {
    if (count_ < 1) return nullptr;
    --count_;
    return std::move(items_[count_]);
  }
  // Frees the objects from the top down.
  void Clear() {
    for (Int32 i = count_ - 1; i >= 0; --i) items_[i].reset();
    count_ = 0;
  }
  virtual Int32 GetGrowth() const { return 8; }

  Int32 Count() const { return count_; }
  Int32 Capacity() const { return static_cast<Int32>(items_.size()); }

 private:
  void EnsureCapacity(Int32 n) {
    Int32 c = RoundUpToMultiple(n, GetGrowth());
    if (c > Capacity()) items_.resize(static_cast<size_t>(c));
  }

  Int32 count_ = 0;
  std::vector<std::unique_ptr<T>> items_;
};

// ---------------------------------------------------------------------------
// Byte arrays

inline Int32 BytesLength(const TQLXBytes& bytes) {
  return static_cast<Int32>(bytes.size());
}

// -1, 0 or 1: bytes compare unsigned; on a common prefix the longer is greater.
Int32 CompareBuffers(const void* a, Int32 aLength, const void* b, Int32 bLength);
Int32 CompareByteArrays(const TQLXBytes& a, const TQLXBytes& b);

// Copies count bytes from source + sourceOffset into dest from destIndex; does
// nothing when count <= 0 or dest is empty. A range beyond dest raises
// EQLXRuntimeError instead of writing past the array.
void CopyToBytes(const void* source, Int32 sourceOffset, TQLXBytes& dest, Int32 destIndex,
                 Int32 count);

// Zero count elements from index; nothing when count <= 0 or the array is
// empty. A range beyond the array raises EQLXRuntimeError.
void ZeroBytes(TQLXBytes& bytes, Int32 index, Int32 count);
void ZeroWords(TQLXWords& words, Int32 index, Int32 count);
void ZeroIntegers(TQLXIntegers& integers, Int32 index, Int32 count);

}  // namespace qlx
