/*
 * Tests the runtime helpers from the smallest up: integer hashing, rounding and retry delays, then
 * spin locks on an atomic word, threads, events, an owning object stack and byte-array helpers.
 * The lock tests rest on one encoding of the word: 0 is free, a positive value counts readers and
 * -1 marks a writer. Single-threaded tests set that word by hand and check each transition; the
 * Concurrency tests then drive the same locks from several threads and compare plain counters with
 * atomic tallies. Thread tests use CountingThread, whose run count, return value and event show
 * how far Execute got.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qlxos.h"
#include "qlxcommon.h"
#include "qlxerror.h"

namespace qlx {
namespace {

// Replaces the sleeper for one test and records every requested sleep.
class SleepRecorder {
 public:
  // The hook keeps this object's address, so the recorder must stay where it was built. The
  // destructor puts null back before the vector is destroyed, so no later sleep can reach a dead
  // one.
  SleepRecorder() {
    platform::SetSleepHook([this](std::uint32_t ms) { sleeps.push_back(ms); });
  }
  ~SleepRecorder() { platform::SetSleepHook(nullptr); }
  std::vector<std::uint32_t> sleeps;
};

TEST(Runtime, HashIntegerAndRoundUp) {
  // Exact values are pinned, so a change to the mixing fails here even if the new hash still tells
  // these inputs apart.
  EXPECT_EQ(HashInteger(0), 0xADDF6EF3u);
  EXPECT_EQ(HashInteger(1), 0x7882D4B9u);
  EXPECT_EQ(HashInteger(2), 0x50FF163Du);

  struct Case {
    // Exact multiples and 0 stay as they are, anything else goes up: 4099 lies just past 16 x 256
    // = 4096 and so becomes 17 x 256 = 4352.
    Int32 value, step, expected;
  } cases[] = {{17, 8, 24}, {16, 8, 16}, {0, 8, 0}, {1, 8, 8}, {4099, 256, 4352}};
  for (const auto& c : cases)
    EXPECT_EQ(RoundUpToMultiple(c.value, c.step), c.expected) << c.value << "/" << c.step;
}

TEST(Runtime, AtomicCompareExchangeReturnsPreviousValue) {
  std::atomic<Int32> word{5};
  // The new value comes before the comparand, so this call asks to store 9 if the word holds 4.
  // Success shows only by comparing the returned previous value with the comparand.
  EXPECT_EQ(AtomicCompareExchange(word, 9, 4), 5);  // comparand differs: unchanged
  EXPECT_EQ(word.load(), 5);
  EXPECT_EQ(AtomicCompareExchange(word, 9, 5), 5);
  EXPECT_EQ(word.load(), 9);
  AtomicIncrement(word);
  AtomicIncrement(word);
  AtomicDecrement(word);
  EXPECT_EQ(word.load(), 10);
}

TEST(Runtime, RetryDelayRanges) {
  EXPECT_EQ(RetryDelay(0, 5), 5);
  EXPECT_EQ(RetryDelay(3, 0), 0);
  // Starting at -1, below any legal delay, makes the final checks prove that the top value was
  // really drawn during the loop.
  Int32 max1 = -1, max7 = -1;
  for (int i = 0; i < 2000; ++i) {
    Int32 d1 = RetryDelay(1, 5);
    Int32 d7 = RetryDelay(7, 5);
    ASSERT_GE(d1, 0);
    ASSERT_LE(d1, 4);
    ASSERT_GE(d7, 0);
    ASSERT_LE(d7, 19);
    max1 = std::max(max1, d1);
    max7 = std::max(max7, d7);
  }
  // The ranges are used to their tops: attempt 1 below the base, later ones below 4 x base.
  EXPECT_EQ(max1, 4);
  EXPECT_EQ(max7, 19);
}

TEST(Spin, ExclusiveBlockedByReadersSleepsFromTheThirdAttempt) {
  SleepRecorder recorder;
  std::atomic<Int32> word{2};
  // Three attempts give one recorded sleep, so the first two fail without sleeping. A refused
  // acquire must leave the reader count at 2, or a later release would unbalance it.
  EXPECT_FALSE(AcquireExclusiveSpin(word, 3, 1));
  EXPECT_EQ(recorder.sleeps.size(), 1u);
  EXPECT_EQ(word.load(), 2);
  EXPECT_TRUE(AcquireSharedSpin(word, 3, 1));
  EXPECT_EQ(word.load(), 3);

  // Blocked by a writer, every sleep from the third attempt on stays below 4 x base.
  std::atomic<Int32> held{-1};
  recorder.sleeps.clear();
  EXPECT_FALSE(AcquireSharedSpin(held, 200, 5));
  // 200 attempts less the two that do not sleep leave 198. Sleeps of 0 ms count too, because the
  // hook records every request.
  EXPECT_EQ(recorder.sleeps.size(), 198u);
  for (auto ms : recorder.sleeps) ASSERT_LT(ms, 20u);
  EXPECT_EQ(held.load(), -1);
}

TEST(Spin, AcquireAndReleaseByWordValue) {
  SleepRecorder recorder;
  struct Case {
    // Each row gives the word before the call, the expected result and the word after it. In the
    // rows that fail, before and after are equal: a refused acquire or a release of a lock not
    // held changes nothing.
    const char* op;
    Int32 before;
    bool result;
    Int32 after;
  } cases[] = {
      {"shared", 0, true, 1},
      {"shared", 4, true, 5},
      {"shared", -1, false, -1},
      {"exclusive", 0, true, -1},
      {"exclusive", 1, false, 1},
      {"exclusive", -1, false, -1},
      {"release-shared", 3, true, 2},
      {"release-shared", 0, false, 0},
      {"release-shared", -1, false, -1},
      {"release-exclusive", -1, true, 0},
      {"release-exclusive", 0, false, 0},
      {"release-exclusive", 5, false, 5},
  };
  for (const auto& c : cases) {
    std::atomic<Int32> word{c.before};
    std::string op = c.op;
    // The last branch takes any name not matched above, so a misspelt op in the table would run as
    // a release-exclusive.
    bool result = op == "shared"           ? AcquireSharedSpin(word, 4, 1)
                  : op == "exclusive"      ? AcquireExclusiveSpin(word, 4, 1)
                  : op == "release-shared" ? ReleaseSharedSpin(word)
                                           : ReleaseExclusiveSpin(word);
    EXPECT_EQ(result, c.result) << op << " on " << c.before;
    EXPECT_EQ(word.load(), c.after) << op << " on " << c.before;
  }
  // MaxAttempts 0 gives up before looking at a free word.
  std::atomic<Int32> free{0};
  EXPECT_FALSE(AcquireSharedSpin(free, 0, 1));
  EXPECT_FALSE(AcquireExclusiveSpin(free, 0, 1));
  EXPECT_EQ(free.load(), 0);
}

TEST(Spin, ReadWriteSectionCycle) {
  TQLXReadWriteSection section;
  EXPECT_TRUE(section.BeginRead(1));
  EXPECT_TRUE(section.BeginRead(1));
  EXPECT_EQ(section.LockWord(), 2);
  EXPECT_TRUE(section.EndRead());
  EXPECT_TRUE(section.EndRead());
  // The word is back at 0 after two releases. A third must fail and not step down to -1, which
  // would read as a writer holding the section.
  EXPECT_FALSE(section.EndRead());
  EXPECT_FALSE(section.EndWrite());
  {
    // The inner block ends the guard's life before the last check, so the word goes from -1 back
    // to 0 through its destructor alone.
    TQLXWriteGuard guard(section, 1);
    EXPECT_EQ(section.LockWord(), -1);
  }
  EXPECT_EQ(section.LockWord(), 0);
}

// Counts its runs, returns 42 and, when asked, runs until terminated.
class CountingThread : public TQLXThread {
 public:
  CountingThread(bool createSuspended, std::atomic<int>& runs, bool untilTerminated = false,
                 bool raise = false)
      : TQLXThread(createSuspended),
        runs_(runs),
        untilTerminated_(untilTerminated),
        raise_(raise) {}
  // Execute uses members of this class, so a started thread must end before they are destroyed;
  // the base destructor would be too late for that. Terminate comes first because an
  // untilTerminated thread would otherwise never let WaitFor return. A thread never started is
  // skipped, since WaitFor raises for it.
  ~CountingThread() override {
    Terminate();
    if (Started()) WaitFor();
  }

 protected:
  void Execute() override {
    // The count goes up before the signal, so whoever wakes on running already sees this run.
    runs_.fetch_add(1);
    running.Signal();
    // Set before the throw, so the value 42 is there for WaitFor even when Execute ends by an
    // exception.
    SetReturnValue(42);
    if (raise_) throw EQLXException(1011, "from Execute");
    while (untilTerminated_ && !Terminated()) std::this_thread::yield();
  }

 private:
  std::atomic<int>& runs_;
  bool untilTerminated_;

 public:
  TQLXEvent running;  // signalled when Execute begins

 private:
  bool raise_;
};

TEST(Thread, CreatedSuspendedRunsNothingUntilResume) {
  std::atomic<int> runs{0};
  auto thread = TQLXThread::Create<CountingThread>(true, runs);
  EXPECT_TRUE(thread->Suspended());
  EXPECT_EQ(thread->SuspendCount(), 1);
  EXPECT_EQ(thread->Priority(), 3);
  EXPECT_FALSE(thread->Started());  // no OS thread exists yet
  EXPECT_EQ(thread->ThreadID(), 0u);
  EXPECT_EQ(runs.load(), 0);

  thread->Resume();
  EXPECT_TRUE(thread->Started());
  EXPECT_FALSE(thread->Suspended());
  EXPECT_NE(thread->ThreadID(), 0u);
  EXPECT_EQ(thread->WaitFor(), 42);
  EXPECT_TRUE(thread->Finished());
  // The thread has finished by now; neither the suspend count nor the number of runs may change,
  // and WaitFor can be asked again for the same value.
  thread->Resume();  // a second Resume does nothing
  EXPECT_EQ(thread->SuspendCount(), 0);
  EXPECT_EQ(thread->WaitFor(), 42);
  EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, RunsAtOnceAndStopsOnTerminate) {
  std::atomic<int> runs{0};
  std::atomic<TQLXThread*> sender{nullptr};
  auto thread = TQLXThread::Create<CountingThread>(false, runs, true);
  // The handler is set after the thread has started. That works here because the third argument
  // keeps Execute running until Terminate, so the thread cannot end before the handler is in
  // place.
  thread->SetOnTerminate([&](TQLXThread& t) { sender = &t; });
  EXPECT_TRUE(thread->Started());
  EXPECT_FALSE(thread->Suspended());
  // Without this wait, Terminate could arrive before Execute begins. Execute would then be
  // skipped, as the next test shows, and WaitFor would return 0 and not 42.
  ASSERT_TRUE(thread->running.WaitFor(-1));
  EXPECT_FALSE(thread->Finished());  // runs until told to stop
  thread->Terminate();
  EXPECT_EQ(thread->WaitFor(), 42);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sender.load(), thread.get());
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteButFinishes) {
  std::atomic<int> runs{0};
  std::atomic<bool> notified{false};
  auto thread = TQLXThread::Create<CountingThread>(true, runs);
  thread->SetOnTerminate([&](TQLXThread&) { notified = true; });
  thread->Terminate();
  thread->Resume();
  // 0 is the return value of a thread whose Execute never ran to set one. The termination handler
  // is still called, so code relying on it hears of the end either way.
  EXPECT_EQ(thread->WaitFor(), 0);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(notified.load());
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, ExceptionInExecuteEndsTheThreadQuietly) {
  std::atomic<int> runs{0};
  auto thread = TQLXThread::Create<CountingThread>(false, runs, false, true);
  EXPECT_EQ(thread->WaitFor(), 42);
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, DestroyingAnUnstartedThreadRunsNothing) {
  std::atomic<int> runs{0};
  // A plain bool is enough, as no second thread ever runs. It is declared outside the block so
  // that the handler's reference stays valid while the thread object is destroyed.
  bool notified = false;
  {
    auto idle = TQLXThread::Create<CountingThread>(true, runs);
    idle->SetOnTerminate([&](TQLXThread&) { notified = true; });
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(notified);
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  class SelfFreeing : public TQLXThread {
   public:
    explicit SelfFreeing(TQLXEvent& destroyed) : TQLXThread(true), destroyed_(destroyed) {
      SetFreeOnTerminate(true);
    }
    ~SelfFreeing() override { destroyed_.Signal(); }

   protected:
    void Execute() override {}

   private:
    TQLXEvent& destroyed_;
  };
  TQLXEvent destroyed;
  auto thread = TQLXThread::Create<SelfFreeing>(destroyed);
  // Ownership has to be given up before Resume: the thread deletes itself when it ends, and a
  // unique_ptr still holding it would delete it again. Nothing here may touch the thread
  // afterwards, so the event is the only sign of its end.
  thread.release()->Resume();
  EXPECT_TRUE(destroyed.WaitFor(-1));
}

TEST(Thread, WaitForAThreadNeverStartedRaisesThreadError) {
  std::atomic<int> runs{0};
  auto thread = TQLXThread::Create<CountingThread>(true, runs);
  try {
    thread->WaitFor();
    FAIL() << "no error";
  } catch (const EQLXRuntimeError& e) {
    std::string text = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Thread error: ", 0), 0u) << text;
    EXPECT_NE(text.find(" (22)"), std::string::npos) << text;
  }
}

TEST(Event, AutoResetAndTimeouts) {
  TQLXEvent event;
  EXPECT_FALSE(event.ManualReset());
  EXPECT_FALSE(event.WaitFor(0));  // answers at once: a blocked wait would hang the test
  EXPECT_FALSE(event.WaitFor(5));

  // A signal with nobody waiting stays for the next wait, which resets it.
  event.Signal();
  // Signals are not counted. Two in a row leave one set state, so the first wait succeeds and the
  // second finds nothing.
  event.Signal();
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(0));

  // The signal may come before or during the wait; both orders pass, because an early one is kept
  // until a wait takes it.
  std::thread signaller([&] { event.Signal(); });
  EXPECT_TRUE(event.WaitFor(-1));
  signaller.join();
}

// Records the order in which objects are destroyed.
struct Tracked {
  // The log is held by reference and written by the destructor, so the vector must outlive every
  // object that was given it.
  Tracked(int id, std::vector<int>& log) : id(id), log(log) {}
  ~Tracked() { log.push_back(id); }
  int id;
  std::vector<int>& log;
};

TEST(ObjectStack, GrowsInStepsAndFreesFromTheTop) {
  std::vector<int> freed;
  {
    TQLXObjectStack<Tracked> stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Capacity(), 0);
    for (int i = 1; i <= 9; ++i) stack.Push(std::make_unique<Tracked>(i, freed));
    EXPECT_EQ(stack.Count(), 9);
    EXPECT_EQ(stack.Capacity(), 16);

    std::unique_ptr<Tracked> top = stack.Pop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->id, 9);
    EXPECT_TRUE(freed.empty());  // the caller owns a popped object
    top.reset();
    EXPECT_EQ(freed, std::vector<int>({9}));

    stack.Clear();
    // The 9 was logged when the popped object was reset; Clear adds 8 down to 1, last pushed
    // first.
    EXPECT_EQ(freed, std::vector<int>({9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(stack.Capacity(), 16);  // never shrinks

    freed.clear();
    stack.Push(std::make_unique<Tracked>(1, freed));
    stack.Push(std::make_unique<Tracked>(2, freed));
  }
  EXPECT_EQ(freed, std::vector<int>({2, 1}));  // destruction clears the stack
}

TEST(Runtime, CompareByteArrays) {
  struct Case {
    // The first differing byte decides before length does, so {2} beats {1, 9, 9}; when one array
    // is a prefix of the other, the shorter is less. Bytes compare unsigned: 0x80 ranks above
    // 0x7F.
    TQLXBytes a, b;
    Int32 expected;
  } cases[] = {
      {{1, 2}, {1, 2, 0}, -1}, {{2}, {1, 9, 9}, 1}, {{}, {}, 0},   {{0x80}, {0x7F}, 1},
      {{1, 2, 0}, {1, 2}, 1},  {{5, 6}, {5, 6}, 0}, {{}, {0}, -1}, {{0x7F, 0xFF}, {0x80, 0x00}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareByteArrays(c.a, c.b), c.expected);
    EXPECT_EQ(CompareByteArrays(c.b, c.a), -c.expected);
  }
  const char x[] = "abcd";
  EXPECT_EQ(CompareBuffers(x, 3, x, 4), -1);
  EXPECT_EQ(CompareBuffers(x + 1, 2, x, 2), 1);
  EXPECT_EQ(BytesLength({}), 0);
  EXPECT_EQ(BytesLength({1, 2, 3}), 3);
}

TEST(Runtime, CopyAndZeroArrays) {
  const UInt8 source[] = {10, 11, 12, 13, 14};
  TQLXBytes dest(6, 0xEE);
  // Arguments are source, source index, target, target index and count: source[1..3] lands in
  // dest[2..4].
  CopyToBytes(source, 1, dest, 2, 3);
  EXPECT_EQ(dest, TQLXBytes({0xEE, 0xEE, 11, 12, 13, 0xEE}));
  CopyToBytes(source, 0, dest, 0, 0);  // nothing
  TQLXBytes empty;
  CopyToBytes(source, 0, empty, 0, 3);  // nothing into an empty array
  EXPECT_TRUE(empty.empty());

  ZeroBytes(dest, 1, 3);
  EXPECT_EQ(dest, TQLXBytes({0xEE, 0, 0, 0, 13, 0xEE}));
  TQLXWords words{1, 2, 3};
  ZeroWords(words, 2, 1);
  // A negative count is ignored, while the negative start further down raises.
  ZeroWords(words, 0, -1);
  EXPECT_EQ(words, TQLXWords({1, 2, 0}));
  TQLXIntegers integers{-1, -1, -1, -1};
  ZeroIntegers(integers, 0, 2);
  EXPECT_EQ(integers, TQLXIntegers({0, 0, -1, -1}));

  // A range beyond the array is refused rather than written past its end.
  EXPECT_THROW(CopyToBytes(source, 0, dest, 4, 3), EQLXRuntimeError);
  EXPECT_THROW(ZeroBytes(dest, 5, 2), EQLXRuntimeError);
  EXPECT_THROW(ZeroIntegers(integers, -1, 1), EQLXRuntimeError);
  // Index 5 was inside the array in both refused calls on dest. It still holds 0xEE, so the range
  // is checked before the first byte is written.
  EXPECT_EQ(dest, TQLXBytes({0xEE, 0, 0, 0, 13, 0xEE}));
}

// ---------------------------------------------------------------------------
// Multi-thread stress, each test bounded by a deadline; run under ThreadSanitizer.

constexpr auto kStressTime = std::chrono::milliseconds(400);

TEST(Concurrency, ExclusiveSpinSerialisesWriters) {
  constexpr int kThreads = 6;
  std::atomic<Int32> word{0};
  long counter = 0;  // deliberately plain: only the lock protects it
  std::atomic<long> operations{0};
  auto deadline = std::chrono::steady_clock::now() + kStressTime;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      long done = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 100; ++i, ++done) {
          // With no limit on attempts the call can end only by getting the lock, so false is an
          // error here and not a timeout.
          ASSERT_TRUE(AcquireExclusiveSpin(word, TQLXReadWriteSection::kUnlimitedAttempts, 0));
          ++counter;
          ASSERT_TRUE(ReleaseExclusiveSpin(word));
        }
      }
      operations += done;
    });
  // The joins come before counter is read: they order every thread's plain writes ahead of the
  // checks below.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, operations.load());
  EXPECT_GT(counter, 0);
  EXPECT_EQ(word.load(), 0);
}

TEST(Concurrency, ReadWriteSectionReadersShareWritersExclude) {
  constexpr int kReaders = 4;
  constexpr int kWriters = 3;
  TQLXReadWriteSection section;
  long first = 0, second = 0;  // a writer changes both; readers must see them equal
  std::atomic<long> writes{0}, reads{0};
  std::atomic<int> readersInside{0}, writersInside{0};
  std::atomic<bool> broken{false};
  auto deadline = std::chrono::steady_clock::now() + kStressTime;
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      // The body runs before the clock is looked at, so each reader reads at least once and the
      // reads check cannot fail on a slow start.
      do {
        {
          TQLXReadGuard guard(section, 1);
          readersInside.fetch_add(1);
          if (writersInside.load() != 0 || first != second || section.LockWord() <= 0)
            broken = true;
          // The count drops while the guard still holds the section. Dropped after the release, it
          // could make an entering writer see a reader that had already left.
          readersInside.fetch_sub(1);
        }
        reads.fetch_add(1);
        std::this_thread::yield();  // no writer preference: leave writers a gap
      } while (std::chrono::steady_clock::now() < deadline);
    });
  for (int w = 0; w < kWriters; ++w)
    // The section gives writers no preference, so on a loaded machine the
    // readers can hold it through the whole stress time; each writer still
    // writes once, after the readers have gone.
    threads.emplace_back([&] {
      do {
        TQLXWriteGuard guard(section, 1);
        // fetch_add returns the value before the addition, so anything but 0 means another writer
        // is inside.
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0 ||
            section.LockWord() != -1)
          broken = true;
        ++first;
        ++second;
        writersInside.fetch_sub(1);
        writes.fetch_add(1);
      } while (std::chrono::steady_clock::now() < deadline);
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(broken.load());
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(first, writes.load());
  EXPECT_EQ(second, first);
  EXPECT_EQ(section.LockWord(), 0);
}

TEST(Concurrency, EventPingPong) {
  constexpr int kRounds = 2000;
  TQLXEvent ping, pong;
  // It needs no atomic because the two sides strictly alternate: each touches it only after the
  // other's signal. In round i the partner has added exactly i + 1 times when pong arrives.
  int value = 0;  // handed back and forth; the events order the accesses
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.WaitFor(-1);
      ++value;
      pong.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Signal();
    ASSERT_TRUE(pong.WaitFor(-1));
    ASSERT_EQ(value, i + 1);
  }
  partner.join();
}

}  // namespace
}  // namespace qlx
