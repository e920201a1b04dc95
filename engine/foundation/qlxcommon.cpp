#include "qlxcommon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "qlxos.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxstring.h"

namespace qlx {

UInt32 HashInteger(UInt32 key) {
  constexpr UInt32 m = 0x5BD1E995u;
  UInt32 k = key * m;
  k ^= k >> 24;
  k *= m;
  UInt32 h = 0xC58F1A7Fu * m;
  h ^= k;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// ---------------------------------------------------------------------------
// Atomics

Int32 AtomicCompareExchange(std::atomic<Int32>& target, Int32 newValue, Int32 comparand) {
  // On failure compare_exchange stores the value it found in comparand, so
  // comparand always ends up holding the previous value.
  target.compare_exchange_strong(comparand, newValue);
  return comparand;
}

void AtomicIncrement(std::atomic<Int32>& target) {
  target.fetch_add(1);
}

void AtomicDecrement(std::atomic<Int32>& target) {
  target.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Spin locks

Int32 RetryDelay(Int32 attempt, Int32 retryBase) {
  if (attempt == 0) return retryBase;
  Int64 factor = std::min<Int64>(attempt, 2);
  Int64 range = static_cast<Int64>(retryBase) * factor * factor;
  if (range <= 0) return 0;
  range = std::min<Int64>(range, INT32_MAX);
  return static_cast<Int32>(platform::RandomBelow(static_cast<UInt32>(range)));
}

namespace {

// The back-off of a blocked attempt: the first two retry at once.
void BlockedAttempt(UInt32& attempts, Int32 retryBase) {
  if (attempts > 1)
    SleepMilliseconds(RetryDelay(static_cast<Int32>(std::min<UInt32>(attempts, 2)), retryBase));
  ++attempts;
}

}  // namespace

bool AcquireSharedSpin(std::atomic<Int32>& lockWord, UInt32 maxAttempts, Int32 retryBase) {
  UInt32 attempts = 0;
  while (attempts < maxAttempts) {
    Int32 value = lockWord.load();
    if (value >= 0) {
      if (AtomicCompareExchange(lockWord, value + 1, value) == value) return true;
      continue;  // lost a race with another reader: not a blocked attempt
    }
    BlockedAttempt(attempts, retryBase);
  }
  return false;
}

bool ReleaseSharedSpin(std::atomic<Int32>& lockWord) {
  for (;;) {
    Int32 value = lockWord.load();
    if (value <= 0) return false;
    if (AtomicCompareExchange(lockWord, value - 1, value) == value) return true;
  }
}

bool AcquireExclusiveSpin(std::atomic<Int32>& lockWord, UInt32 maxAttempts, Int32 retryBase) {
  UInt32 attempts = 0;
  while (attempts < maxAttempts) {
    if (lockWord.load() == 0) {
      if (AtomicCompareExchange(lockWord, -1, 0) == 0) return true;
      continue;
    }
    BlockedAttempt(attempts, retryBase);
  }
  return false;
}

bool ReleaseExclusiveSpin(std::atomic<Int32>& lockWord) {
  // Only the holder writes a word that reads -1, so a load and a store suffice;
  // the store is still atomic so that readers spinning on the word see it whole.
  if (lockWord.load() != -1) return false;
  lockWord.store(0);
  return true;
}

// ---------------------------------------------------------------------------
// Threads

namespace {

void CheckThreadError(int code) {
  if (code == 0) return;
  throw EQLXRuntimeError(
      FormatText("Thread error: %s (%s)", {GetSystemErrorText(code), Int32ToStr(code)}));
}

}  // namespace

TQLXThread::TQLXThread(bool createSuspended)
    : createSuspended_(createSuspended),
      suspended_(createSuspended),
      suspendCount_(createSuspended ? 1 : 0) {}

TQLXThread::~TQLXThread() {
  if (threadHandle_.joinable() && started_ && !finished_.load()) {
    Terminate();
    WaitFor();
  }
  // A finished thread may still be on its last steps: join it before the
  // object goes away.
  if (threadHandle_.joinable()) threadHandle_.join();
}

void TQLXThread::StartThread() {
  started_ = true;
  try {
    threadHandle_ = std::thread(&TQLXThread::ThreadProc, this);
  } catch (const std::system_error& e) {
    started_ = false;
    CheckThreadError(e.code().value() != 0 ? e.code().value() : EAGAIN);
  }
  std::unique_lock<std::mutex> lock(startMutex_);
  startSignal_.wait(lock, [this] { return idReported_; });
  ApplyPriority();
  // Notified under the lock: once it is released the new thread may run to
  // its end and, with FreeOnTerminate, delete this object.
  startReleased_ = true;
  startSignal_.notify_all();
}

void TQLXThread::ThreadProc(TQLXThread* thread) {
  {
    std::unique_lock<std::mutex> lock(thread->startMutex_);
    thread->threadId_ = platform::ThreadId();
    thread->idReported_ = true;
    thread->startSignal_.notify_all();
    thread->startSignal_.wait(lock, [thread] { return thread->startReleased_; });
  }
  if (!thread->Terminated()) {
    try {
      thread->Execute();
    } catch (...) {
      // An exception from Execute ends the thread and goes no further.
    }
  }
  bool freeThread = thread->freeOnTerminate_;
  thread->exitCode_ = thread->returnValue_;
  thread->DoTerminate();
  thread->finished_.store(true);
  if (freeThread) {
    thread->threadHandle_.detach();
    delete thread;
  }
}

void TQLXThread::ApplyPriority() {
  // Priorities are kept for the engine's bookkeeping only (see the header).
}

void TQLXThread::SetPriority(UInt8 index) {
  priority_ = index;
  if (started_) ApplyPriority();
}

void TQLXThread::Resume() {
  if (suspendCount_ <= 0) return;
  --suspendCount_;
  if (suspendCount_ == 0) {
    // A running thread cannot be suspended, so only a never-started one waits
    // here. Nothing of this object is touched once the thread is released:
    // with FreeOnTerminate it may already be gone.
    suspended_ = false;
    if (!started_) StartThread();
  }
}

void TQLXThread::Terminate() {
  terminated_.store(true);
}

Int32 TQLXThread::WaitFor() {
  if (!started_) CheckThreadError(EINVAL);
  if (threadHandle_.joinable()) {
    try {
      threadHandle_.join();
    } catch (const std::system_error& e) {
      CheckThreadError(e.code().value() != 0 ? e.code().value() : EINVAL);
    }
  }
  return exitCode_;
}

void TQLXThread::DoTerminate() {
  if (onTerminate_) onTerminate_(*this);
}

// ---------------------------------------------------------------------------
// Events

void TQLXEvent::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  signal_.notify_one();
}

bool TQLXEvent::WaitFor(Int32 milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto isSignalled = [this] { return signalled_; };
  if (milliseconds < 0) {
    signal_.wait(lock, isSignalled);
  } else if (!signal_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled)) {
    return false;
  }
  signalled_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// Byte arrays

Int32 CompareBuffers(const void* a, Int32 aLength, const void* b, Int32 bLength) {
  Int32 n = std::min(aLength, bLength);
  if (n > 0) {
    int c = std::memcmp(a, b, static_cast<size_t>(n));  // memcmp compares unsigned bytes
    if (c != 0) return c > 0 ? 1 : -1;
  }
  if (aLength == bLength) return 0;
  return aLength > bLength ? 1 : -1;
}

Int32 CompareByteArrays(const TQLXBytes& a, const TQLXBytes& b) {
  return CompareBuffers(a.data(), BytesLength(a), b.data(), BytesLength(b));
}

namespace {

// Refuses a range that does not lie within an array of the given length.
void CheckArrayRange(Int32 index, Int32 count, size_t length) {
  if (index < 0 || static_cast<Int64>(index) + count > static_cast<Int64>(length))
    throw EQLXRuntimeError(
        FormatText("Array range exceeded (index %s, count %s, length %s)",
                   {Int32ToStr(index), Int32ToStr(count), Int64ToStr(static_cast<Int64>(length))}));
}

template <class Array>
void ZeroElements(Array& array, Int32 index, Int32 count) {
  if (count <= 0 || array.empty()) return;
  CheckArrayRange(index, count, array.size());
  std::fill_n(array.begin() + index, count, 0);
}

}  // namespace

void CopyToBytes(const void* source, Int32 sourceOffset, TQLXBytes& dest, Int32 destIndex,
                 Int32 count) {
  if (count <= 0 || dest.empty()) return;
  CheckArrayRange(destIndex, count, dest.size());
  std::memcpy(dest.data() + destIndex, static_cast<const UInt8*>(source) + sourceOffset,
              static_cast<size_t>(count));
}

void ZeroBytes(TQLXBytes& bytes, Int32 index, Int32 count) {
  ZeroElements(bytes, index, count);
}

void ZeroWords(TQLXWords& words, Int32 index, Int32 count) {
  ZeroElements(words, index, count);
}

void ZeroIntegers(TQLXIntegers& integers, Int32 index, Int32 count) {
  ZeroElements(integers, index, count);
}

}  // namespace qlx
