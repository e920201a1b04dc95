// Progress of long operations (copies, backups, table maintenance, queries).
//
// An operation brackets its work with Start and Stop and calls Step after
// each unit of work; reports go out through DoProgress at most once per
// Interval milliseconds, plus a 0 % report at Start and a 100 % report at
// Stop. Operations nest: an operation that reports progress may call another
// one that does, and only the outermost one reports (inner Start/Stop pairs
// and inner steps are silent). Status messages follow the same rule.
//
// The clock and the receivers of reports and messages are the subclass's
// (the session's tick count and events); tests replace them with a fake.
//
// Thread safety: none; a progress object belongs to one session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxtypes.h"

namespace qlx {

// The values a progress report carries.
class TQLXProgressInfo {
 public:
  virtual ~TQLXProgressInfo() = default;

  Int32 PercentDone() const { return percentDone_; }
  void SetPercentDone(Int32 value) { percentDone_ = value; }
  void Reset() { percentDone_ = 0; }
  void Finish() { percentDone_ = 100; }

 private:
  Int32 percentDone_ = 0;
};

class TQLXProgress {
 public:
  // Milliseconds between two reports unless the subclass changes Interval.
  static constexpr Int32 DEFAULT_INTERVAL = 1000;

  TQLXProgress() = default;
  virtual ~TQLXProgress();
  TQLXProgress(const TQLXProgress&) = delete;
  TQLXProgress& operator=(const TQLXProgress&) = delete;

  virtual std::unique_ptr<TQLXProgressInfo> CreateProgressInfo();
  // Milliseconds of a clock that may wrap; TickDiff(start, end) is the time
  // from start to end on it.
  virtual Int32 GetTickCount() = 0;
  virtual Int32 TickDiff(Int32 start, Int32 end) = 0;
  // Reports Info(); false asks the running operation to stop.
  virtual bool DoProgress() = 0;
  virtual void DoStatusMessage(const std::string& message) = 0;
  virtual void DoLogMessage(const std::string& message) = 0;

  // Enters one nesting level; the outermost Start takes the start tick and
  // reports 0 %.
  virtual void Start();
  // True, except that at the outermost level, once Interval has passed since
  // the last report, it reports and answers the report's continue flag.
  virtual bool Step();
  // Reports at once at the outermost level (whatever the interval); true otherwise.
  virtual bool Update();
  // Leaves one nesting level (nothing when none is open); the outermost Stop
  // takes the end tick and reports 100 %.
  virtual void Stop();
  // Shown when no operation runs, or from the outermost one when nested is
  // set; dropped otherwise.
  virtual void StatusMessage(const std::string& message, bool nested);
  virtual void LogMessage(const std::string& message);

  // Milliseconds the last finished run took; 0 while a run is open or when
  // none has finished.
  Int32 GetElapsed();

  TQLXProgressInfo& Info() {
    if (!info_) info_ = CreateProgressInfo();
    return *info_;
  }
  Int32 Interval() const { return interval_; }
  void SetInterval(Int32 value) { interval_ = value; }
  Int32 Level() const { return level_; }

 protected:
  // Start's and Stop's work with the clock read and the report made by
  // clock() and report(): a subclass that knows its own calls them without
  // the virtual call to itself (every statement run starts and stops once).
  template <typename Clock, typename Report>
  void StartWith(Clock clock, Report report) {
    if (level_++ != 0) return;
    startTick_ = clock();
    lastTick_ = startTick_;
    endTick_ = 0;
    finished_ = false;
    Info().Reset();
    report();
  }
  template <typename Clock, typename Report>
  void StopWith(Clock clock, Report report) {
    if (level_ == 0) return;
    if (--level_ != 0) return;
    endTick_ = clock();
    finished_ = true;
    Info().Finish();
    report();
  }

 private:
  Int32 interval_ = DEFAULT_INTERVAL;
  Int32 level_ = 0;
  Int32 startTick_ = 0;
  Int32 lastTick_ = 0;
  Int32 currentTick_ = 0;
  Int32 endTick_ = 0;
  bool finished_ = false;
  // Made on first use by CreateProgressInfo, so that a subclass's info class
  // is the one created (a constructor cannot dispatch to the subclass).
  std::unique_ptr<TQLXProgressInfo> info_;
};

}  // namespace qlx
