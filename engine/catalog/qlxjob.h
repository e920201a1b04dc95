// Jobs: blocks of SQL that the engine's server runs on a schedule, as a
// chosen user, between a start and an end date and a start and an end time
// of day. A job holds its definition, writes its CREATE, ALTER and DROP
// texts, and answers the two questions a scheduler asks: is the job due now
// (IsDue), and when does it next run (NextRunTime). This engine runs no
// scheduler: jobs are configuration data whose schedules can be evaluated.
//
// Times are local: "now" is the wall clock's local timestamp, which tests
// replace through the platform clock hook; the *At forms take it as an
// argument.
//
// The RUN AS user is held by name. A job whose user is missing or was
// dropped runs as nobody: GetRunAsUser answers nil (never another user in
// its place), IsDue answers false, and Validate and CheckRunAsUser report it.
// A dropped user's name is cleared from the job, so a later user of the same
// name does not inherit its jobs.
//
// NextRunTime answers "no next run" at once for a schedule that can never
// match (no weekday or no month chosen, an interval below 1, a day or weekday
// outside its range, times outside a day); otherwise it walks forward from
// now by days, jumping over months that are not chosen and over the days an
// interval excludes, so its work is bounded by a few dozen steps whatever the
// date window. NextRunSteps tells how many steps the last call took.
//
// Stream form (after the lockable object's, which includes Attributes):
//   Int64 Version (from 2.04); RunAsName, Category; Int32 ScheduleType,
//   StartDate, EndDate, StartTime, EndTime, Interval; 7 day bytes (Monday
//   first); Int32 DayNumber, DayOrdinal, OrdinalWeekday; 12 month bytes
//   (January first); Body's text; Int64 LastRun; Int64 VersionStamp (from
//   2.04); Int32 LockNumber.
//
// Not thread-safe: a job belongs to one session's configuration tree.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "qlxcachedref.h"
#include "qlxcatexpr.h"
#include "qlxdatetime.h"
#include "qlxlockable.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXJob;
class TQLXUser;

constexpr Int32 MAX_JOB_COUNT = 4096;

// Schedule types.
constexpr Int32 JOB_SCHEDULE_ONCE = 0;
constexpr Int32 JOB_SCHEDULE_DAILY = 1;
constexpr Int32 JOB_SCHEDULE_WEEKLY = 2;
constexpr Int32 JOB_SCHEDULE_MONTHLY = 3;
constexpr Int32 JOB_SCHEDULE_EVERY_DAYS = 4;
constexpr Int32 JOB_SCHEDULE_EVERY_WEEKS = 5;
constexpr Int32 JOB_SCHEDULE_HOURLY = 6;
constexpr Int32 JOB_SCHEDULE_EVERY_HOURS = 7;
constexpr Int32 JOB_SCHEDULE_EVERY_MINUTES = 8;
constexpr Int32 JOB_SCHEDULE_AT_SERVER_START = 9;

// Day ordinals of a monthly schedule: none (a day number), first to fourth, last.
constexpr Int32 JOB_ORDINAL_NONE = 0;
constexpr Int32 JOB_ORDINAL_LAST = 5;

// The version of a new job: 1.00.
constexpr Int64 JOB_INITIAL_VERSION = 10000;

// What the engine's job scheduler reports of a job; the session layer's
// scheduler implements it. The local engine has none.
class TQLXJobScheduler {
 public:
  virtual ~TQLXJobScheduler() = default;
  virtual bool IsScheduled(const TQLXJob& job) const = 0;
};

class TQLXJob : public TQLXLockableConfigObject, public TQLXVersionStamped {
 public:
  // Version 1.00, VersionStamp the root's version, an empty body.
  explicit TQLXJob(TQLXConfigObject* root);
  ~TQLXJob() override;

  // Also stamps the job with the root's version when flag is true.
  void SetModified(bool flag) override;
  std::string GetTypeName() const override { return "job"; }
  // A job names no parent in messages.
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // Also forgets the cached RUN AS user and clears the pending-run flag.
  void ResetDependents() override;
  // The RUN AS user (named like RunAsName, ignoring case) has this job as a dependent.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // The RUN AS user's name is cleared: the job then runs as nobody.
  void DropReference(TQLXConfigObject* target) override;
  Int64 GetMemorySize() const override;
  // The lockable copy, then every field of the definition, Body, LastRun and
  // VersionStamp (not LockNumber).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // The definition: not LastRun, VersionStamp or LockNumber.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // A stream that ends before a fixed field raises 601.
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The name; the schedule's fields (error 100 with the reason); with a
  // security root, the RUN AS user (CheckRunAsUser).
  void Validate() override;
  // Binds Body against the catalog of the configuration's "Configuration"
  // database and prepares it; error 100 when that catalog is not open.
  void Prepare() override;
  void Unprepare() override;
  std::string GetCreateSQL(Int32 options) const override;
  // "ALTER JOB" and the new definition, empty when nothing changed.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  std::string GetDropSQL(Int32 options) const override;
  bool HasAttributes() const override { return true; }
  // Kinds 1 and 2 by lock number; no range otherwise.
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;

  // Error 100 "Day number for month must be between 1 and 31".
  [[noreturn]] virtual void RaiseDayNumberError() const;

  // ----- The RUN AS user ---------------------------------------------------------------
  // The user named RunAsName; nil when there is none (or no security root).
  TQLXUser* GetRunAsUser() const;
  // Caches the user and stores its name when different ignoring case; nil
  // clears the name.
  void SetRunAsUser(TQLXUser* user);
  // Error 100 when GetRunAsUser is nil.
  void CheckRunAsUser() const;

  // ----- Setters: each stores a changed value and marks the job modified ------------
  void SetVersion(Int64 value);
  void SetCategory(const std::string& value);
  void SetScheduleType(Int32 value);
  void SetStartDate(Date value);
  void SetEndDate(Date value);
  // Stored with its milliseconds set to 0.
  void SetStartTime(Time value);
  // Stored with its milliseconds set to 999.
  void SetEndTime(Time value);
  void SetInterval(Int32 value);
  // Weekday 1 Monday to 7 Sunday; error 100 for any other.
  void SetRunOnDay(Int32 weekday, bool flag);
  void SetDayNumber(Int32 value);
  void SetDayOrdinal(Int32 value);
  void SetDayOrdinalWeekday(Int32 value);
  // Month 1 to 12; error 100 for any other.
  void SetRunInMonth(Int32 month, bool flag);
  void SetLastRun(Timestamp value);
  void SetLockNumber(Int32 value);

  // ----- Texts -------------------------------------------------------------------------
  // "Mon, Wed": the chosen weekdays, Monday first; empty when none.
  std::string GetDaysText() const;
  // "Jan, Jul": the chosen months; empty when none.
  std::string GetMonthsText() const;
  // "Last Fri": the day ordinal and its weekday; empty without an ordinal.
  std::string GetDayOfMonthText() const;
  // "Once", "Daily", ... "At Server Start"; empty for an unknown type.
  std::string GetScheduleTypeText() const;

  // ----- Schedule evaluation -----------------------------------------------------------
  // Whether the job should run now (at a server's start, when atServerStart).
  // False without a RUN AS user.
  bool IsDue(bool atServerStart) const;
  bool IsDueAt(Timestamp now, bool atServerStart) const;
  // The next start, or 0 when there is none.
  Timestamp NextRunTime() const;
  Timestamp NextRunTimeAt(Timestamp now) const;
  // The steps the last NextRunTime took (0 when it answered without walking).
  UInt64 NextRunSteps() const { return nextRunSteps_; }
  // False when no day can ever match the schedule (see the file comment).
  bool ScheduleCanMatch() const;

  // ----- Fields ------------------------------------------------------------------------
  Int64 Version() const { return version_; }
  const std::string& RunAsName() const { return runAsName_; }
  const std::string& Category() const { return category_; }
  Int32 ScheduleType() const { return scheduleType_; }
  Date StartDate() const { return startDate_; }
  Date EndDate() const { return endDate_; }
  Time StartTime() const { return startTime_; }
  Time EndTime() const { return endTime_; }
  Int32 Interval() const { return interval_; }
  // Weekday 1 Monday to 7 Sunday; false outside.
  bool RunOnDay(Int32 weekday) const;
  Int32 DayNumber() const { return dayNumber_; }
  Int32 DayOrdinal() const { return dayOrdinal_; }
  Int32 OrdinalWeekday() const { return ordinalWeekday_; }
  // Month 1 to 12; false outside.
  bool RunInMonth(Int32 month) const;
  TQLXJobRoutine& Body() const { return *body_; }
  Timestamp LastRun() const { return lastRun_; }
  Int64 VersionStamp() const override { return versionStamp_; }
  Int32 LockNumber() const { return lockNumber_; }
  // Run state of a scheduler, not stored.
  bool Running() const { return running_; }
  void SetRunning(bool value) { running_ = value; }
  bool RunPending() const { return runPending_; }
  void SetRunPending(bool value) { runPending_ = value; }

 private:
  // Whether the date falls on a chosen weekday.
  bool DayOK(Int64 date) const;
  // Whether the date is in a chosen month on the chosen day or ordinal weekday.
  bool MonthMatch(Int64 date) const;
  bool DateWindow(Int64 date) const;
  bool TimeWindow(Int64 time) const;
  // The definition from "JOB" on, without "CREATE " or "ALTER ".
  std::string GetDefinitionSQL() const;
  std::string GetScheduleSQL() const;
  // The body's text from its BEGIN on.
  std::string GetBodySQL() const;
  [[noreturn]] void RaiseRangeError(const std::string& what, Int32 low, Int32 high) const;

  Int64 version_ = JOB_INITIAL_VERSION;
  mutable TQLXCachedRef<TQLXUser> runAsUser_;
  std::string runAsName_;
  std::string category_;
  Int32 scheduleType_ = JOB_SCHEDULE_ONCE;
  Date startDate_{};
  Date endDate_{};
  Time startTime_{};
  Time endTime_{};
  Int32 interval_ = 0;
  std::array<bool, 7> days_{};
  Int32 dayNumber_ = 0;
  Int32 dayOrdinal_ = JOB_ORDINAL_NONE;
  Int32 ordinalWeekday_ = 0;
  std::array<bool, 12> months_{};
  std::unique_ptr<TQLXJobRoutine> body_;
  Timestamp lastRun_{};
  Int64 versionStamp_ = 0;
  bool running_ = false;
  bool runPending_ = false;
  Int32 lockNumber_ = 0;
  std::string alterSQL_;
  mutable UInt64 nextRunSteps_ = 0;
};

// One row of the "Jobs" system table; an empty optional is NULL.
struct TQLXJobRow {
  std::string Name;
  std::string Description;
  std::string Attributes;
  Int64 Version = 0;  // scaled by 10,000
  std::string Category;
  std::optional<std::string> UserName;
  Date StartDate{};
  Date EndDate{};
  std::string Type;
  std::optional<Int32> Interval;
  std::optional<std::string> Days;
  std::optional<Int32> DayNumber;
  std::optional<std::string> DayOfMonth;
  std::optional<std::string> Months;
  Time StartTime{};
  Time EndTime{};
  std::string Definition;
  std::optional<Timestamp> LastRun;
  std::optional<Timestamp> NextRun;
  bool Enabled = false;
  std::string CreateSQL;
  std::string DropSQL;
};

class TQLXJobs : public TQLXConfigObjects {
 public:
  explicit TQLXJobs(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "job"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_JOB_COUNT; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXJob* GetItem(Int32 index) const;

  // "Jobs", indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
  // The job's row. NextRun and Enabled are filled only when scheduler reports
  // the job as scheduled; without a scheduler (the local engine) NextRun is
  // NULL and Enabled false.
  static TQLXJobRow SystemTableRow(const TQLXJob& job, const TQLXJobScheduler* scheduler);
};

}  // namespace qlx
