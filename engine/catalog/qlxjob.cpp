/*
 * Keeps scheduled jobs: their settings, stream form, SQL texts, validation and the arithmetic that
 * decides when a job runs. Edits pass through the setters and are checked as a whole by Validate;
 * Prepare then binds the body to the Configuration database's catalog before it can run. IsDueAt
 * answers whether a job should start now and NextRunTimeAt walks forward to a coming start, both
 * working from lastRun_, where 0 means the job has not run yet. The RUN AS user is stored by name
 * and looked up through a cache, so changes of that name must reach the job. The job list creates
 * the members and fills the rows of the Jobs system table from them.
 */
#include "qlxjob.h"

#include <algorithm>

#include "qlxauth.h"
#include "qlxcatobj.h"
#include "qlxdbcontainer.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxliteral.h"
#include "qlxlockfile.h"
#include "qlxquote.h"
#include "qlxroutine.h"
#include "qlxschemaobj.h"
#include "qlxsecurity.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The built-in database whose catalog job bodies bind against.
constexpr const char* kConfigurationDatabase = "Configuration";

constexpr Int64 kMSecsPerSecond = 1000;
constexpr Int64 kMSecsPerMinute = 60 * kMSecsPerSecond;
constexpr Int64 kMSecsPerHour = 60 * kMSecsPerMinute;
constexpr Int64 kMinutesPerDay = 24 * 60;

// Slot 0 belongs to weekday 1, so weekday numbers run from 1 for Monday to 7 for Sunday. days_
// uses the same offset, and the two must stay aligned for GetDaysText to name the right days.
constexpr const char* kWeekdayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kOrdinalNames[5] = {"First", "Second", "Third", "Fourth", "Last"};
// Indexed directly by the schedule type, so the order must follow the JOB_SCHEDULE constants from
// JOB_SCHEDULE_ONCE to JOB_SCHEDULE_AT_SERVER_START.
constexpr const char* kScheduleTypeNames[10] = {
    "Once",         "Daily",  "Weekly",        "Monthly",         "Every X Days",
    "Every X Weeks", "Hourly", "Every X Hours", "Every X Minutes", "At Server Start"};

// Parts of a local timestamp held as milliseconds (date × 86,400,000 + time).
Int64 DateOf(Int64 timestamp) { return timestamp / MSecsPerDay; }
// The remainder is the time of day in milliseconds, from which the helpers below cut their parts.
// For 13:45:30 it is 49,530,000: divided by 3,600,000 that gives hour 13, 825 whole minutes modulo
// 60 give 45, and 49,530 whole seconds modulo 60 give 30.
Int64 TimeOf(Int64 timestamp) { return timestamp % MSecsPerDay; }
Int64 HourOf(Int64 timestamp) { return TimeOf(timestamp) / kMSecsPerHour; }
Int64 MinuteOf(Int64 timestamp) { return TimeOf(timestamp) / kMSecsPerMinute % 60; }
Int64 SecondOf(Int64 timestamp) { return TimeOf(timestamp) / kMSecsPerSecond % 60; }
// Inverse of DateOf and TimeOf as long as time lies within one day; a larger time spills into the
// following date.
Int64 At(Int64 date, Int64 time) { return date * MSecsPerDay + time; }

bool InRange(Int64 value, Int64 low, Int64 high) { return value >= low && value <= high; }

// A calendar date for the calendar helpers; REQUIRES: 1 <= date <= MaxDateValue.
Date CalendarDate(Int64 date) { return Date(static_cast<Int32>(date)); }

// The names whose flags are set, joined with ", ".
template <size_t N>
std::string FlagNames(const std::array<bool, N>& flags, const char* const (&names)[N]) {
  std::string text;
  // The separator is added only once text holds a name, so flags 0 and 2 of the weekdays give
  // "Mon, Wed" and no flags give an empty text.
  for (size_t i = 0; i < N; ++i)
    if (flags[i]) text += (text.empty() ? "" : ", ") + std::string(names[i]);
  return text;
}

template <size_t N>
bool AnySet(const std::array<bool, N>& flags) {
  return std::find(flags.begin(), flags.end(), true) != flags.end();
}

std::string QuotedLiteral(const std::string& text) { return QuoteText(text, '\''); }

// The type test comes first, so an object of another kind that happens to carry the user's name
// leaves the job alone.
bool IsJobUserNamed(TQLXConfigObject* target, const std::string& name) {
  return dynamic_cast<TQLXUser*>(target) && TextEquals(target->GetName(), name);
}

// The schedules that read interval_, which must then be at least 1. Hourly is not among them
// because it counts with a fixed step of one hour.
bool IsIntervalSchedule(Int32 type) {
  return type == JOB_SCHEDULE_EVERY_DAYS || type == JOB_SCHEDULE_EVERY_WEEKS ||
         type == JOB_SCHEDULE_EVERY_HOURS || type == JOB_SCHEDULE_EVERY_MINUTES;
}

// The schedules that run on chosen weekdays.
bool IsWeekdaySchedule(Int32 type) {
  return type == JOB_SCHEDULE_DAILY || type == JOB_SCHEDULE_WEEKLY ||
         type == JOB_SCHEDULE_EVERY_WEEKS || type == JOB_SCHEDULE_HOURLY ||
         type == JOB_SCHEDULE_EVERY_HOURS || type == JOB_SCHEDULE_EVERY_MINUTES;
}

// A stream without a day flag runs these schedules on every day.
bool RunsEveryDayWithoutDays(Int32 type) {
  // Weekly and Every X Weeks are left out: without a chosen weekday they keep no day, and
  // ScheduleCanMatch then answers false for them.
  return type == JOB_SCHEDULE_DAILY || type == JOB_SCHEDULE_HOURLY ||
         type == JOB_SCHEDULE_EVERY_HOURS || type == JOB_SCHEDULE_EVERY_MINUTES;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXJob

TQLXJob::TQLXJob(TQLXConfigObject* root)
    : TQLXLockableConfigObject(root),
      body_(std::make_unique<TQLXJobRoutine>(*this, nullptr)),
      versionStamp_(GetVersion()) {}

TQLXJob::~TQLXJob() = default;

// Every change stamps the job with the current metadata version, so versionStamp_ tells under
// which version the job was last altered. Code that copies or loads a stamp must therefore set it
// after anything that may call this.
void TQLXJob::SetModified(bool flag) {
  TQLXLockableConfigObject::SetModified(flag);
  if (flag) versionStamp_ = GetVersion();
}

// The cached user belongs to the object tree being reset and must be looked up again by name. A
// pending run is forgotten as well.
void TQLXJob::ResetDependents() {
  TQLXLockableConfigObject::ResetDependents();
  runAsUser_.Reset();
  runPending_ = false;
}

void TQLXJob::ReportReferences(TQLXReferenceVisitor& visitor) {
  visitor.RefersByName(TQLXReferenceKind::User, runAsName_, this);
}

// The name is the job's lasting link to its user, so it has to follow the rename; a later lookup
// would otherwise search for the old name.
void TQLXJob::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  if (IsJobUserNamed(target, runAsName_)) StoreChanged(*this, runAsName_, newName);
}

void TQLXJob::DropReference(TQLXConfigObject* target) {
  if (!IsJobUserNamed(target, runAsName_)) return;
  // The job keeps no name that a later user of the same name would inherit.
  StoreChanged(*this, runAsName_, std::string());
  // The cached pointer must go together with the name, since it refers to the user being dropped.
  runAsUser_.Reset();
}

Int64 TQLXJob::GetMemorySize() const {
  return TQLXLockableConfigObject::GetMemorySize() + TextLength(runAsName_) +
         TextLength(category_) + body_->MemorySize();
}

// Copies the settings, the body and the run history; the lock number and the pending-run flag are
// not copied here.
void TQLXJob::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXLockableConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXJob*>(&source);
  if (!other || other == this) return;
  version_ = other->version_;
  runAsName_ = other->runAsName_;
  // Only the name is taken over. The user object is resolved again through this job's own root,
  // which may differ from the source's.
  runAsUser_.Reset();
  category_ = other->category_;
  scheduleType_ = other->scheduleType_;
  startDate_ = other->startDate_;
  endDate_ = other->endDate_;
  startTime_ = other->startTime_;
  endTime_ = other->endTime_;
  interval_ = other->interval_;
  days_ = other->days_;
  dayNumber_ = other->dayNumber_;
  dayOrdinal_ = other->dayOrdinal_;
  ordinalWeekday_ = other->ordinalWeekday_;
  months_ = other->months_;
  body_->Assign(*other->body_, false);
  lastRun_ = other->lastRun_;
  // After the body, whose change stamps the job anew.
  versionStamp_ = other->versionStamp_;
}

// Compares what defines the job. The last run, the version stamp and the lock number are left out,
// so a job that has merely run still equals its definition.
bool TQLXJob::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXLockableConfigObject::IsEqual(other, compareIDs)) return false;
  const auto* job = dynamic_cast<const TQLXJob*>(&other);
  if (!job) return true;
  return version_ == job->version_ && TextEquals(runAsName_, job->runAsName_) &&
         TextEquals(category_, job->category_) && scheduleType_ == job->scheduleType_ &&
         startDate_ == job->startDate_ && endDate_ == job->endDate_ &&
         startTime_ == job->startTime_ && endTime_ == job->endTime_ &&
         interval_ == job->interval_ && days_ == job->days_ && dayNumber_ == job->dayNumber_ &&
         dayOrdinal_ == job->dayOrdinal_ && ordinalWeekday_ == job->ordinalWeekday_ &&
         months_ == job->months_ && body_->Equals(*job->body_);
}

// The order of the writes is the stream format and must match the reads in LoadFromStream. keyOnly
// reaches only the base class; the job's own fields are written either way.
void TQLXJob::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXLockableConfigObject::SaveToStream(stream, keyOnly);
  stream.WriteInt64(version_);
  stream.WriteString(runAsName_);
  stream.WriteString(category_);
  for (Int32 value : {scheduleType_, startDate_.Value, endDate_.Value, startTime_.Value,
                      endTime_.Value, interval_})
    stream.WriteInteger(value);
  for (bool day : days_) stream.WriteBoolean(day);
  for (Int32 value : {dayNumber_, dayOrdinal_, ordinalWeekday_}) stream.WriteInteger(value);
  for (bool month : months_) stream.WriteBoolean(month);
  body_->WriteToStream(stream);
  stream.WriteInt64(lastRun_.Value);
  stream.WriteInt64(versionStamp_);
  stream.WriteInteger(lockNumber_);
}

void TQLXJob::LoadFromStream(TQLXMemoryStream& stream) {
  constexpr Int32 kInt32 = sizeof(Int32);
  constexpr Int32 kInt64 = sizeof(Int64);
  TQLXLockableConfigObject::LoadFromStream(stream);
  // Streams from before this version hold neither version_ nor versionStamp_, so one flag governs
  // both reads. For such a stream version_ keeps the value it had.
  const bool stamped = GetVersion() >= METADATA_VERSION_2_04;
  if (stamped) {
    RequireStreamBytes(*this, stream, kInt64);
    version_ = stream.ReadInt64();
  }
  RequireStreamBytes(*this, stream, kInt32);
  stream.ReadString(runAsName_);
  RequireStreamBytes(*this, stream, kInt32);
  stream.ReadString(category_);
  // Each fixed block is checked for its full length before it is read. Here that is six integers
  // and seven day flags of one byte, 6 x 4 + 7 = 31 bytes; the monthly block below takes 3 x 4 +
  // 12 = 24.
  RequireStreamBytes(*this, stream, 6 * kInt32 + 7);
  scheduleType_ = stream.ReadInteger();
  startDate_ = Date(stream.ReadInteger());
  endDate_ = Date(stream.ReadInteger());
  startTime_ = Time(stream.ReadInteger());
  endTime_ = Time(stream.ReadInteger());
  interval_ = stream.ReadInteger();
  for (bool& day : days_) day = stream.ReadBoolean();
  // Needs the schedule type, which was read above. Without this step a daily or hourly job stored
  // with no day flag would never match a day.
  if (!AnySet(days_) && RunsEveryDayWithoutDays(scheduleType_)) days_.fill(true);
  RequireStreamBytes(*this, stream, 3 * kInt32 + 12);
  dayNumber_ = stream.ReadInteger();
  dayOrdinal_ = stream.ReadInteger();
  ordinalWeekday_ = stream.ReadInteger();
  for (bool& month : months_) month = stream.ReadBoolean();
  RequireStreamBytes(*this, stream, kInt32);
  body_->ReadFromStream(stream);
  // The closing block is last run, stamp and lock number, 8 + 8 + 4 = 20 bytes, or 12 when the
  // stream has no stamp.
  RequireStreamBytes(*this, stream, kInt64 + (stamped ? kInt64 : 0) + kInt32);
  lastRun_ = Timestamp(stream.ReadInt64());
  // An older stream's body was written in the older syntax.
  versionStamp_ = stamped ? stream.ReadInt64() : GetVersion();
  lockNumber_ = stream.ReadInteger();
  runAsUser_.Reset();
}

// Puts the limits into the message, for example "Weekday must be between 1 and 7".
void TQLXJob::RaiseRangeError(const std::string& what, Int32 low, Int32 high) const {
  TQLXConfigObject::RaiseMetadataError(
      FormatText("%s must be between %s and %s", {what, Int32ToStr(low), Int32ToStr(high)}), 0,
      0);
}

void TQLXJob::RaiseDayNumberError() const {
  RaiseRangeError("Day number for month", 1, 31);
}

// Checks only the settings the chosen schedule uses, so a leftover interval or day number of
// another schedule does not block the job. The setters store most values unchecked and leave the
// ranges to this method.
void TQLXJob::Validate() {
  TQLXLockableConfigObject::Validate();
  if (!InRange(scheduleType_, JOB_SCHEDULE_ONCE, JOB_SCHEDULE_AT_SERVER_START))
    RaiseRangeError("Schedule type", JOB_SCHEDULE_ONCE, JOB_SCHEDULE_AT_SERVER_START);
  if (scheduleType_ == JOB_SCHEDULE_MONTHLY) {
    if (!InRange(dayOrdinal_, JOB_ORDINAL_NONE, JOB_ORDINAL_LAST))
      RaiseRangeError("Day ordinal for month", JOB_ORDINAL_NONE, JOB_ORDINAL_LAST);
    // A monthly job is placed either by day number or by ordinal and weekday. JOB_ORDINAL_NONE
    // selects the day number, and only the selected form has to be in range.
    if (dayOrdinal_ == JOB_ORDINAL_NONE && !InRange(dayNumber_, 1, 31)) RaiseDayNumberError();
    if (dayOrdinal_ != JOB_ORDINAL_NONE && !InRange(ordinalWeekday_, 1, 7))
      RaiseRangeError("Weekday", 1, 7);
  }
  if (IsIntervalSchedule(scheduleType_) && interval_ < 1)
    RaiseMetadataError("Interval must be at least 1", 0, 0);
  // Equal dates are allowed and give a schedule of a single day, as DateWindow includes both ends.
  if (startDate_ > endDate_) RaiseMetadataError("Start date must not be after the end date", 0, 0);
  // Without a security root there is no user list to search, so the check would reject every job.
  if (SecurityRootOf(*this)) CheckRunAsUser();
}

// Both a root that hosts no catalogs and a missing database entry end in a null catalog, which
// gives one common error.
void TQLXJob::Prepare() {
  auto* host = dynamic_cast<TQLXCatalogRootHost*>(Root());
  TQLXDatabaseContainer* entry =
      host ? host->FindDatabaseEntry(kConfigurationDatabase, nullptr, false) : nullptr;
  TQLXConfigObject* catalog = entry ? entry->Catalog() : nullptr;
  if (!catalog)
    RaiseMetadataError("The catalog of the Configuration database is not open", 0, 0);
  // The catalog must be set before the body is prepared, because the names in the body are bound
  // against it.
  body_->SetCatalog(catalog);
  body_->Prepare();
}

void TQLXJob::Unprepare() {
  body_->Unprepare();
}

// ----- SQL texts ---------------------------------------------------------------

std::string TQLXJob::GetBodySQL() const {
  // The stored text starts with JOB and the job's name, which may itself
  // spell BEGIN.
  return TextFromBeginWord(TrimForSQL(body_->Text()));
}

// Builds the schedule clause from the same texts the system table shows, in upper case. An
// interval of 2 on Monday and Wednesday gives "EVERY 2 WEEKS ON MON, WED"; a monthly job gives
// "MONTHLY ON DAY 15 OF JAN, JUL" or "MONTHLY ON FIRST MON OF JAN, JUL". An unknown type gives an
// empty text.
std::string TQLXJob::GetScheduleSQL() const {
  const std::string days = UpperCaseText(GetDaysText());
  const std::string every = "EVERY " + Int32ToStr(interval_);
  switch (scheduleType_) {
    case JOB_SCHEDULE_ONCE:
      return "ONCE";
    case JOB_SCHEDULE_DAILY:
      return "DAILY ON " + days;
    case JOB_SCHEDULE_WEEKLY:
      return "WEEKLY ON " + days;
    case JOB_SCHEDULE_MONTHLY:
      return "MONTHLY" +
             (dayOrdinal_ == JOB_ORDINAL_NONE ? " ON DAY " + Int32ToStr(dayNumber_)
                                              : " ON " + UpperCaseText(GetDayOfMonthText())) +
             " OF " + UpperCaseText(GetMonthsText());
    case JOB_SCHEDULE_EVERY_DAYS:
      return every + " DAYS";
    case JOB_SCHEDULE_EVERY_WEEKS:
      return every + " WEEKS ON " + days;
    case JOB_SCHEDULE_HOURLY:
      return "HOURLY ON " + days;
    case JOB_SCHEDULE_EVERY_HOURS:
      return every + " HOURS ON " + days;
    case JOB_SCHEDULE_EVERY_MINUTES:
      return every + " MINUTES ON " + days;
    case JOB_SCHEDULE_AT_SERVER_START:
      return "AT SERVER START";
    default:
      return {};
  }
}

// Shared by the CREATE and ALTER texts, so a clause added here appears in both. Category,
// description and attributes are written only when they are not empty.
std::string TQLXJob::GetDefinitionSQL() const {
  const TQLXUser* user = GetRunAsUser();
  // A job without its user names the user it lost (or none): the text then
  // fails where it is run instead of running as somebody else.
  std::string sql = "JOB " + QuotedName(Name());
  sql += Line("RUN AS " + QuotedName(user ? user->Name() : runAsName_));
  sql += Line("FROM DATE " + QuotedLiteral(DateToLiteral(startDate_)) + " TO DATE " +
              QuotedLiteral(DateToLiteral(endDate_)));
  sql += Line(GetScheduleSQL());
  sql += Line("BETWEEN TIME " + QuotedLiteral(TimeToLiteral(startTime_, true)) + " AND TIME " +
              QuotedLiteral(TimeToLiteral(endTime_, true)));
  if (!category_.empty()) sql += Line("CATEGORY " + QuotedLiteral(category_));
  sql += Line(GetBodySQL());
  if (!Description().empty()) sql += Line("DESCRIPTION " + QuotedLiteral(TrimForSQL(Description())));
  sql += Line("VERSION " + CurrencyToLiteral(2, version_));
  if (!Attributes().empty()) sql += Line("ATTRIBUTES " + QuotedLiteral(TrimForSQL(Attributes())));
  return sql;
}

std::string TQLXJob::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE " + GetDefinitionSQL();
}

// The ALTER text restates the whole definition instead of listing the differences. It is kept in
// alterSQL_ until the next call replaces it.
void TQLXJob::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 /*flags*/) {
  alterSQL_ = AlterSQLOf(*this, kind, other,
                         [](const TQLXJob& changed) { return "ALTER " + changed.GetDefinitionSQL(); });
}

std::string TQLXJob::GetDropSQL(Int32 /*options*/) const {
  return "DROP JOB " + QuotedName(Name());
}

// A lock number outside 1 to MAX_LOCK_NUMBER has no span in the lock file. Position and length
// both answer 0 for it, so the two range tests must stay the same.
Int32 TQLXJob::GetLockPosition(TQLXConfigLockType kind) const {
  if (!InRange(lockNumber_, 1, MAX_LOCK_NUMBER)) return 0;
  return JobLockSpan(lockNumber_, kind).Position;
}

Int32 TQLXJob::GetLockLength(TQLXConfigLockType kind) const {
  if (!InRange(lockNumber_, 1, MAX_LOCK_NUMBER)) return 0;
  return JobLockSpan(lockNumber_, kind).Length;
}

// ----- The RUN AS user ---------------------------------------------------------

TQLXUser* TQLXJob::GetRunAsUser() const {
  // An empty name is answered before the cache is consulted, so a job without a user never returns
  // an earlier cached one.
  if (runAsName_.empty()) return nullptr;
  return CachedLookup(*this, runAsUser_, [this](TQLXSecurityRoot& security) {
    return security.Users().FindUser(runAsName_);
  });
}

// The cache is filled even when the name stays the same, together with the current object
// generation, so that it can be recognised as outdated later. Only a different name changes the
// stored text and marks the job modified; a null user clears the name.
void TQLXJob::SetRunAsUser(TQLXUser* user) {
  runAsUser_.Set(user, ObjectGenerationOf(*this));
  const std::string name = user ? user->Name() : std::string();
  if (TextEquals(name, runAsName_)) return;
  runAsName_ = name;
  SetModified(true);
}

// Separates a job that names no user from one whose named user cannot be found, so the error tells
// which of the two has to be corrected.
void TQLXJob::CheckRunAsUser() const {
  if (GetRunAsUser()) return;
  if (runAsName_.empty()) RaiseMetadataError("The job has no RUN AS user", 0, 0);
  RaiseMetadataError(FormatText("The RUN AS user %s does not exist", {runAsName_}), 0, 0);
}

// ----- Setters -----------------------------------------------------------------

void TQLXJob::SetVersion(Int64 value) {
  StoreChanged(*this, version_, value);
}

// A value that TextEquals takes for the stored one leaves both the stored spelling and the
// modified state as they are.
void TQLXJob::SetCategory(const std::string& value) {
  if (TextEquals(value, category_)) return;
  category_ = value;
  SetModified(true);
}

// Stored without a range check. Validate rejects a type outside the known ones, and until then
// ScheduleCanMatch answers false for it.
void TQLXJob::SetScheduleType(Int32 value) {
  StoreChanged(*this, scheduleType_, value);
}

void TQLXJob::SetStartDate(Date value) {
  StoreChanged(*this, startDate_, value);
}

void TQLXJob::SetEndDate(Date value) {
  StoreChanged(*this, endDate_, value);
}

// The milliseconds are set to 0 here and to 999 in SetEndTime, so the window covers whole seconds
// at both ends. An end of 17:30:00 becomes 17:30:00.999, and a check at 17:30:00.400 still falls
// inside.
void TQLXJob::SetStartTime(Time value) {
  SetTimeMilliseconds(value, 0);
  StoreChanged(*this, startTime_, value);
}

void TQLXJob::SetEndTime(Time value) {
  SetTimeMilliseconds(value, 999);
  StoreChanged(*this, endTime_, value);
}

void TQLXJob::SetInterval(Int32 value) {
  StoreChanged(*this, interval_, value);
}

// Weekdays count from 1, the flags from 0. The range test protects the array access, and unlike
// RunOnDay, which answers false, the setter raises an error.
void TQLXJob::SetRunOnDay(Int32 weekday, bool flag) {
  if (!InRange(weekday, 1, 7)) RaiseRangeError("Weekday", 1, 7);
  StoreChanged(*this, days_[static_cast<size_t>(weekday - 1)], flag);
}

void TQLXJob::SetDayNumber(Int32 value) {
  StoreChanged(*this, dayNumber_, value);
}

// Any value other than JOB_ORDINAL_NONE makes MonthMatch use the ordinal and weekday and ignore
// the day number.
void TQLXJob::SetDayOrdinal(Int32 value) {
  StoreChanged(*this, dayOrdinal_, value);
}

void TQLXJob::SetDayOrdinalWeekday(Int32 value) {
  StoreChanged(*this, ordinalWeekday_, value);
}

void TQLXJob::SetRunInMonth(Int32 month, bool flag) {
  if (!InRange(month, 1, 12)) RaiseRangeError("Month", 1, 12);
  StoreChanged(*this, months_[static_cast<size_t>(month - 1)], flag);
}

// Moves the starting point of the interval schedules. Resetting it to 0 lets a job of type Once
// become due again.
void TQLXJob::SetLastRun(Timestamp value) {
  StoreChanged(*this, lastRun_, value);
}

// The number is checked before it is stored, because the lock position and length in the lock file
// are computed from it.
void TQLXJob::SetLockNumber(Int32 value) {
  CheckLockNumber(value);
  StoreChanged(*this, lockNumber_, value);
}

bool TQLXJob::RunOnDay(Int32 weekday) const {
  return InRange(weekday, 1, 7) && days_[static_cast<size_t>(weekday - 1)];
}

bool TQLXJob::RunInMonth(Int32 month) const {
  return InRange(month, 1, 12) && months_[static_cast<size_t>(month - 1)];
}

// ----- Texts -------------------------------------------------------------------

std::string TQLXJob::GetDaysText() const {
  return FlagNames(days_, kWeekdayNames);
}

std::string TQLXJob::GetMonthsText() const {
  return FlagNames(months_, kMonthNames);
}

// Both numbers count from 1 while the name tables count from 0, so ordinal 2 with weekday 5 gives
// "Second Fri". A number out of range gives an empty text instead of reading past a table.
std::string TQLXJob::GetDayOfMonthText() const {
  if (!InRange(dayOrdinal_, 1, JOB_ORDINAL_LAST) || !InRange(ordinalWeekday_, 1, 7)) return {};
  return std::string(kOrdinalNames[dayOrdinal_ - 1]) + " " + kWeekdayNames[ordinalWeekday_ - 1];
}

std::string TQLXJob::GetScheduleTypeText() const {
  if (!InRange(scheduleType_, JOB_SCHEDULE_ONCE, JOB_SCHEDULE_AT_SERVER_START)) return {};
  return kScheduleTypeNames[scheduleType_];
}

// ----- Schedule evaluation -----------------------------------------------------

bool TQLXJob::DayOK(Int64 date) const {
  // The range test must come first, since CalendarDate requires a date from 1 to MaxDateValue.
  return InRange(date, 1, MaxDateValue) && RunOnDay(DayOfWeekValue(CalendarDate(date)));
}

// The month must be chosen, then either the ordinal weekday or the day number has to fit. With day
// number 31, April 30 matches because it is the month's last day and 31 is beyond it, while April
// 29 does not.
bool TQLXJob::MonthMatch(Int64 date) const {
  if (!InRange(date, 1, MaxDateValue)) return false;
  const Date day = CalendarDate(date);
  TQLXDateParts parts;
  DecodeDateValue(day, parts);
  if (!RunInMonth(parts.Month)) return false;
  if (dayOrdinal_ != JOB_ORDINAL_NONE) return IsNthWeekdayOfMonth(day, dayOrdinal_, ordinalWeekday_);
  // A day number beyond a short month's end falls on its last day.
  return parts.Day == dayNumber_ || (dayNumber_ > parts.Day && LastDayOfMonthValue(day) == day);
}

bool TQLXJob::DateWindow(Int64 date) const {
  return startDate_.Value <= date && date <= endDate_.Value;
}

// Both ends belong to the window, which is why SetEndTime fills the milliseconds of the last
// second.
bool TQLXJob::TimeWindow(Int64 time) const {
  return startTime_.Value <= time && time <= endTime_.Value;
}

// Sorts out settings that can match no day. Without it NextRunTimeAt would step through the
// calendar up to the end date for a job that has no weekday or no month chosen.
bool TQLXJob::ScheduleCanMatch() const {
  // A start time outside one day would make At land on another date than the one asked for.
  const auto inDay = [](Time time) { return InRange(time.Value, 0, MSecsPerDay - 1); };
  if (!inDay(startTime_) || !inDay(endTime_)) return false;
  if (IsIntervalSchedule(scheduleType_) && interval_ < 1) return false;
  if (IsWeekdaySchedule(scheduleType_)) return AnySet(days_);
  switch (scheduleType_) {
    case JOB_SCHEDULE_ONCE:
    case JOB_SCHEDULE_EVERY_DAYS:
    case JOB_SCHEDULE_AT_SERVER_START:
      return true;
    case JOB_SCHEDULE_MONTHLY:
      if (!AnySet(months_)) return false;
      // No upper limit is needed, as MonthMatch moves a day number beyond the month's end to its
      // last day.
      if (dayOrdinal_ == JOB_ORDINAL_NONE) return dayNumber_ >= 1;
      return InRange(dayOrdinal_, 1, JOB_ORDINAL_LAST) && InRange(ordinalWeekday_, 1, 7);
    default:
      return false;
  }
}

bool TQLXJob::IsDue(bool atServerStart) const {
  return IsDueAt(CurrentTimestampValue(false), atServerStart);
}

// A job whose RUN AS user cannot be found is never due. For the rest, the date and time windows
// are combined with the distance from the last run, measured in the unit of the schedule.
bool TQLXJob::IsDueAt(Timestamp now, bool atServerStart) const {
  if (!GetRunAsUser()) return false;
  const Int64 today = DateOf(now.Value);
  // At server start only jobs of that type count, and just their date window is checked, not the
  // time of day. In a normal check the same type reaches the default branch and is not due.
  if (atServerStart) return scheduleType_ == JOB_SCHEDULE_AT_SERVER_START && DateWindow(today);
  if (!ScheduleCanMatch()) return false;
  const Int64 last = lastRun_.Value;
  const Int64 lastDate = DateOf(last);
  const Int64 hour = HourOf(now.Value);
  const Int64 minute = MinuteOf(now.Value);
  const bool window = DateWindow(today) && TimeWindow(TimeOf(now.Value));
  // Hourly schedules start at the minute of the start time. With a start of 08:30 and a last run
  // at 08:30, a check at 09:10 fails on the minute and one at 09:30 succeeds.
  const bool onTheMinute = minute >= MinuteOf(startTime_.Value);
  switch (scheduleType_) {
    case JOB_SCHEDULE_ONCE:
      return last == 0 && window;
    case JOB_SCHEDULE_DAILY:
    case JOB_SCHEDULE_WEEKLY:
      // Requiring a later date than the last run limits the job to one run a day, however often
      // the check is made inside the window.
      return DayOK(today) && window && today > lastDate;
    case JOB_SCHEDULE_MONTHLY:
      return window && MonthMatch(today) && today > lastDate;
    case JOB_SCHEDULE_EVERY_DAYS:
      return window && today >= lastDate + interval_;
    case JOB_SCHEDULE_EVERY_WEEKS:
      // The interval is widened before the multiplication, so a very large number of weeks does
      // not overflow an Int32.
      return DayOK(today) && window && today >= lastDate + 7 * Int64{interval_};
    case JOB_SCHEDULE_HOURLY:
    case JOB_SCHEDULE_EVERY_HOURS: {
      if (!DayOK(today) || !window || !onTheMinute) return false;
      const Int64 hours = scheduleType_ == JOB_SCHEDULE_HOURLY ? 1 : interval_;
      if (today == lastDate) return hour >= HourOf(last) + hours;
      // Counts clock hours across midnight: a last run in hour 22 and a check in hour 1 of the
      // next day are 24 + 1 - 22 = 3 hours apart. A last run dated after today, as when the clock
      // was set back, is not due.
      return today > lastDate && 24 * (today - lastDate) + hour - HourOf(last) >= hours;
    }
    case JOB_SCHEDULE_EVERY_MINUTES: {
      if (!DayOK(today) || !window) return false;
      // Minutes between the two times with seconds ignored. From 23:50 to 00:05 on the next day
      // this is 1440 + 60 x (0 - 23) + 5 - 50 = 15.
      const Int64 minutes = kMinutesPerDay * (today - lastDate) + 60 * (hour - HourOf(last)) +
                            minute - MinuteOf(last);
      if (today == lastDate && hour < HourOf(last)) return false;
      return today >= lastDate && minutes >= interval_;
    }
    default:
      return false;
  }
}

Timestamp TQLXJob::NextRunTime() const {
  return NextRunTimeAt(CurrentTimestampValue(false));
}

// Moves a candidate time t forward until the schedule accepts it or the last day is passed. Each
// branch either returns t or advances it, which is what ends the loop; a new branch must do the
// same. A zero timestamp means no coming run, and nextRunSteps_ counts the passes.
Timestamp TQLXJob::NextRunTimeAt(Timestamp now) const {
  nextRunSteps_ = 0;
  const Int64 start = startTime_.Value;
  const Int64 end = endTime_.Value;
  if (start >= end || !ScheduleCanMatch()) return {};
  // Relies on JOB_SCHEDULE_AT_SERVER_START being numbered after the timed schedules; a server
  // start has no time that could be predicted.
  if (scheduleType_ > JOB_SCHEDULE_EVERY_MINUTES) return {};
  const Int64 last = lastRun_.Value;
  if (scheduleType_ == JOB_SCHEDULE_ONCE && last != 0) return {};
  const Int64 lastDate = DateOf(last);
  const Int64 base = std::max(last, now.Value);
  // Limited to MaxDateValue so that the dates decoded in the loop stay within what CalendarDate
  // accepts.
  const Int64 lastDay = std::min<Int64>(endDate_.Value, MaxDateValue);
  // Before the start date the search begins at that date's window start. Otherwise it begins on
  // the current day, at the later of window start and base time: with a start of 08:00, 06:15
  // becomes 08:00 and 10:20 stays 10:20.
  Int64 t = DateOf(base) < startDate_.Value ? At(startDate_.Value, start)
                                             : At(DateOf(base), std::max(start, TimeOf(base)));
  // Going to another day always returns to the window's start, so the time of day the search began
  // with is not carried over.
  const auto dayAt = [&](Int64 date) { t = At(date, start); };
  while (DateOf(t) <= lastDay) {
    ++nextRunSteps_;
    const Int64 date = DateOf(t);
    // A step of hours or minutes that crossed midnight lands before the
    // window opens: the run is then at the window's start.
    if (TimeOf(t) < start) t = At(date, start);
    // Past the window the search goes on at the next day's start, and continue makes the loop test
    // that day against lastDay first.
    if (TimeOf(t) > end) {
      dayAt(date + 1);
      continue;
    }
    switch (scheduleType_) {
      case JOB_SCHEDULE_ONCE:
        return Timestamp(t);
      case JOB_SCHEDULE_DAILY:
      case JOB_SCHEDULE_WEEKLY:
        if (DayOK(date)) return Timestamp(t);
        dayAt(date + 1);
        break;
      case JOB_SCHEDULE_MONTHLY: {
        TQLXDateParts parts;
        DecodeDateValue(CalendarDate(date), parts);
        // An unchosen month is skipped in one step: from April 10 the last day, April 30, plus 1
        // gives May 1.
        if (!RunInMonth(parts.Month))
          dayAt(Int64{LastDayOfMonthValue(CalendarDate(date)).Value} + 1);
        else if (MonthMatch(date))
          return Timestamp(t);
        else
          dayAt(date + 1);
        break;
      }
      case JOB_SCHEDULE_EVERY_DAYS:
      case JOB_SCHEDULE_EVERY_WEEKS: {
        // The first day after the interval has passed, then a chosen weekday.
        const Int64 days = scheduleType_ == JOB_SCHEDULE_EVERY_DAYS ? 1 : 7;
        const Int64 due = lastDate + days * interval_;
        if (date <= due)
          dayAt(due + 1);
        else if (scheduleType_ == JOB_SCHEDULE_EVERY_DAYS || DayOK(date))
          return Timestamp(t);
        else
          dayAt(date + 1);
        break;
      }
      case JOB_SCHEDULE_HOURLY:
      case JOB_SCHEDULE_EVERY_HOURS: {
        if (!DayOK(date)) {
          dayAt(date + 1);
          break;
        }
        const Int64 hours = scheduleType_ == JOB_SCHEDULE_HOURLY ? 1 : interval_;
        if (date > lastDate || HourOf(t) >= HourOf(last) + hours) return Timestamp(t);
        t += hours * kMSecsPerHour;
        // Puts the time back on the start's minute after the step. With a start of 08:30, 10:47
        // plus one hour is 11:47 and becomes 11:30.
        t = At(DateOf(t), HourOf(t) * kMSecsPerHour + MinuteOf(start) * kMSecsPerMinute);
        break;
      }
      case JOB_SCHEDULE_EVERY_MINUTES: {
        if (!DayOK(date)) {
          dayAt(date + 1);
          break;
        }
        if (date > lastDate || HourOf(last) < HourOf(t) || MinuteOf(t) >= MinuteOf(last) + interval_)
          return Timestamp(t);
        t += interval_ * kMSecsPerMinute;
        // Keeps hour and minute but takes the seconds of the window's start: with a start of
        // 08:00:00, 10:05:42 plus 15 minutes becomes 10:20:00.
        t = At(DateOf(t), HourOf(t) * kMSecsPerHour + MinuteOf(t) * kMSecsPerMinute +
                              SecondOf(start) * kMSecsPerSecond);
        break;
      }
      default:
        return {};
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// TQLXJobs

std::unique_ptr<TQLXConfigObject> TQLXJobs::CreateMember() {
  return std::make_unique<TQLXJob>(Root());
}

// The cast is unchecked and relies on the list holding TQLXJob members, the type CreateMember
// makes.
TQLXJob* TQLXJobs::GetItem(Int32 index) const {
  return static_cast<TQLXJob*>(TQLXConfigObjects::GetItem(index));
}

// Built on the first call and shared afterwards. The text columns must hold the longest generated
// value: "Every X Minutes" fills the 15 characters of Type, and all twelve months take 12 x 3 + 11
// x 2 = 58 of the 60 characters of Months.
const TQLXSystemTableDef& TQLXJobs::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Jobs",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysDecimal("Version", 2), SysVarChar("Category", 15), SysVarChar("UserName", 40),
       {"StartDate", DT_DATE}, {"EndDate", DT_DATE}, SysVarChar("Type", 15),
       SysInteger("Interval"), SysVarChar("Days", 60), SysInteger("DayNumber"),
       SysVarChar("DayOfMonth", 15), SysVarChar("Months", 60), {"StartTime", DT_TIME},
       {"EndTime", DT_TIME}, SysClob("Definition"), SysTimestamp("LastRun"),
       SysTimestamp("NextRun"), SysBoolean("Enabled"), SysClob("CreateSQL", true),
       SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

// Sets only the columns that have a meaning for the job's schedule, so an interval or day number
// left from another schedule does not show up.
TQLXJobRow TQLXJobs::SystemTableRow(const TQLXJob& job, const TQLXJobScheduler* scheduler) {
  TQLXJobRow row;
  row.Name = job.Name();
  row.Description = job.Description();
  row.Attributes = job.Attributes();
  row.Version = job.Version();
  row.Category = job.Category();
  if (const TQLXUser* user = job.GetRunAsUser()) row.UserName = user->Name();
  row.StartDate = job.StartDate();
  row.EndDate = job.EndDate();
  row.Type = job.GetScheduleTypeText();
  const Int32 type = job.ScheduleType();
  if (IsIntervalSchedule(type)) row.Interval = job.Interval();
  if (IsWeekdaySchedule(type)) row.Days = job.GetDaysText();
  if (type == JOB_SCHEDULE_MONTHLY) {
    if (job.DayOrdinal() == JOB_ORDINAL_NONE)
      row.DayNumber = job.DayNumber();
    else
      row.DayOfMonth = job.GetDayOfMonthText();
    row.Months = job.GetMonthsText();
  }
  row.StartTime = job.StartTime();
  row.EndTime = job.EndTime();
  row.Definition = job.Body().Text();
  if (job.LastRun().Value != 0) row.LastRun = job.LastRun();
  // Without a scheduler the job counts as not enabled, and NextRun is then left unset although the
  // schedule itself might have a coming time.
  row.Enabled = scheduler && scheduler->IsScheduled(job);
  if (row.Enabled) {
    const Timestamp next = job.NextRunTime();
    // NextRunTime answers 0 when no run is coming, which must not appear in the table as a date.
    if (next.Value != 0) row.NextRun = next;
  }
  row.CreateSQL = job.GetCreateSQL(0);
  row.DropSQL = job.GetDropSQL(0);
  return row;
}

}  // namespace qlx
