// Jobs for the tests and benchmarks of schedules: a configuration root whose
// authorization walks also visit its Jobs list and whose "Configuration"
// database has a real catalog for job bodies to bind against; a clock guard
// that makes the wall clock answer a chosen local timestamp; and the naive
// reference for NextRunTime, which walks the schedule's rules day by day
// (and hour by hour, minute by minute where the schedule steps so) with no
// shortcut, so that the job's own answer can be checked against it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "qlxjob.h"
#include "qlxos.h"
#include "qlxquote.h"
#include "table_test_support.h"

namespace qlx::job_test {

class JobRoot : public table_test::CompilingTestRoot {
 public:
  JobRoot() { jobs.SetOwner(this); }
  std::vector<TQLXConfigObjects*> AuthorizationReferrers() override {
    std::vector<TQLXConfigObjects*> lists = CompilingTestRoot::AuthorizationReferrers();
    lists.push_back(&jobs);
    return lists;
  }

  TQLXJobs jobs{this};
};

// The root with its "Configuration" database open on a real catalog.
struct JobTree {
  JobTree() {
    catalog.SetVersion(ENGINE_METADATA_VERSION);
    std::unique_ptr<TQLXConfigObject> member = root.databaseEntries.NewMember();
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName("Configuration");
    root.databaseEntries.Add(member.release());
    entry->SetCatalog(&catalog);
    catalog.SetOwner(entry);
  }
  ~JobTree() {
    for (Int32 i = 0; i < root.databaseEntries.Count(); ++i)
      root.databaseEntries.GetItem(i)->SetCatalog(nullptr);
  }

  // A new job of the list, running as user, not yet added.
  std::unique_ptr<TQLXJob> NewJob(const std::string& name, TQLXUser* user) {
    std::unique_ptr<TQLXJob> job(static_cast<TQLXJob*>(root.jobs.NewMember().release()));
    job->SetName(name);
    job->SetRunAsUser(user);
    job->Body().SetText("JOB " + QuoteText(name, '"') + "\r\nBEGIN\r\nEND");
    return job;
  }

  JobRoot root;
  TQLXCatalog catalog{&root};
};

// Local timestamps from calendar parts.
inline Timestamp LocalAt(Int32 year, Int32 month, Int32 day, Int32 hour = 0, Int32 minute = 0,
                         Int32 second = 0, Int32 msecond = 0) {
  Timestamp timestamp;
  EncodeTimestampValue({year, month, day, hour, minute, second, msecond}, timestamp, false);
  return timestamp;
}
inline Date DateOn(Int32 year, Int32 month, Int32 day) {
  Date date;
  EncodeDateValue({year, month, day}, date, false);
  return date;
}
inline Time TimeOf(Int32 hour, Int32 minute, Int32 second = 0, Int32 msecond = 0) {
  Time time;
  EncodeTimeValue({hour, minute, second, msecond}, time);
  return time;
}

// While it lives, the wall clock answers the local timestamp set last, in a
// zone offsetMinutes east of UTC.
class LocalClock {
 public:
  explicit LocalClock(Timestamp local, Int32 offsetMinutes = 120) : offset_(offsetMinutes) {
    Set(local);
    platform::SetClockHook([this] { return platform::WallClock{unixMs_, offset_}; });
  }
  ~LocalClock() { platform::SetClockHook(nullptr); }
  LocalClock(const LocalClock&) = delete;
  LocalClock& operator=(const LocalClock&) = delete;

  void Set(Timestamp local) {
    constexpr Int64 kUnixEpochDate = 719163;  // 1970-01-01
    unixMs_ = local.Value - kUnixEpochDate * MSecsPerDay - Int64{offset_} * 60000;
  }

 private:
  Int32 offset_;
  Int64 unixMs_ = 0;
};

// The next run by the schedule's rules, searched day by day from the later
// of the last run and now; steps (when given) counts the days and the hour
// or minute hops it looked at. Like the job, it never answers a time before
// the window opens. REQUIRES: an interval of at least 1 for the interval
// schedules (the walk does not end otherwise).
inline Timestamp NaiveNextRunTime(const TQLXJob& job, Timestamp now, UInt64* steps = nullptr) {
  constexpr Int64 D = MSecsPerDay;
  constexpr Int64 H = 3600000;
  constexpr Int64 M = 60000;
  constexpr Int64 S = 1000;
  const Int64 start = job.StartTime().Value;
  const Int64 end = job.EndTime().Value;
  const Int32 type = job.ScheduleType();
  const Int64 last = job.LastRun().Value;
  const Int64 n = job.Interval();
  if (start >= end || type < JOB_SCHEDULE_ONCE || type > JOB_SCHEDULE_EVERY_MINUTES) return {};
  if (type == JOB_SCHEDULE_ONCE && last != 0) return {};
  const Int64 base = std::max(last, now.Value);
  Int64 t = base / D < job.StartDate().Value ? job.StartDate().Value * D + start
                                              : base / D * D + std::max(start, base % D);
  const Int64 lastDate = last / D;
  const auto hourOf = [](Int64 x) { return x % D / H; };
  const auto minuteOf = [](Int64 x) { return x % D / M % 60; };
  const auto dayOK = [&](Int64 d) { return job.RunOnDay(DayOfWeekValue(Date(Int32(d)))); };
  const auto monthMatch = [&](Int64 d) {
    TQLXDateParts parts;
    DecodeDateValue(Date(Int32(d)), parts);
    if (!job.RunInMonth(parts.Month)) return false;
    if (job.DayOrdinal() != JOB_ORDINAL_NONE)
      return IsNthWeekdayOfMonth(Date(Int32(d)), job.DayOrdinal(), job.OrdinalWeekday());
    return parts.Day == job.DayNumber() ||
           (job.DayNumber() > parts.Day && LastDayOfMonthValue(Date(Int32(d))).Value == d);
  };
  const auto nextDay = [&] { t = (t / D + 1) * D + start; };
  const Int64 lastDay = std::min<Int64>(job.EndDate().Value, MaxDateValue);
  while (t / D <= lastDay) {
    if (steps) ++*steps;
    if (t % D < start) t = t / D * D + start;
    const Int64 d = t / D;
    const bool inTime = t % D <= end;
    switch (type) {
      case JOB_SCHEDULE_ONCE:
        if (inTime) return Timestamp(t);
        nextDay();
        break;
      case JOB_SCHEDULE_DAILY:
      case JOB_SCHEDULE_WEEKLY:
        if (inTime && dayOK(d)) return Timestamp(t);
        nextDay();
        break;
      case JOB_SCHEDULE_MONTHLY:
        if (inTime && monthMatch(d)) return Timestamp(t);
        nextDay();
        break;
      case JOB_SCHEDULE_EVERY_DAYS:
        if (inTime && d > lastDate + n) return Timestamp(t);
        nextDay();
        break;
      case JOB_SCHEDULE_EVERY_WEEKS:
        if (inTime && dayOK(d) && d > lastDate + 7 * n) return Timestamp(t);
        nextDay();
        break;
      case JOB_SCHEDULE_HOURLY:
      case JOB_SCHEDULE_EVERY_HOURS: {
        const Int64 h = type == JOB_SCHEDULE_HOURLY ? 1 : n;
        if (!inTime || !dayOK(d)) {
          nextDay();
        } else if (d > lastDate || hourOf(t) >= hourOf(last) + h) {
          return Timestamp(t);
        } else {
          t += h * H;
          t = t / D * D + hourOf(t) * H + minuteOf(start) * M;
        }
        break;
      }
      default: {  // every n minutes
        if (!inTime || !dayOK(d)) {
          nextDay();
        } else if (d > lastDate || hourOf(last) < hourOf(t) || minuteOf(t) >= minuteOf(last) + n) {
          return Timestamp(t);
        } else {
          t += n * M;
          t = t / D * D + hourOf(t) * H + minuteOf(t) * M + start % D / S % 60 * S;
        }
      }
    }
  }
  return {};
}

}  // namespace qlx::job_test
