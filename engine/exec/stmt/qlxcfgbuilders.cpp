// The definition builders of configuration objects: the clauses of CREATE
// and ALTER DATABASE, USER, ROLE, JOB and STORE turned into the object's
// properties, with every default the statement leaves to the engine. A
// builder only sets properties through the object's setters; the statement's
// handler commits or cancels the change.
//
// Clauses are evaluated as expressions and read as the type they stand for;
// a clause of another type raises 1011 from the value's conversion.
#include <optional>
#include <string>

#include "qlxauth.h"
#include "qlxdbcontainer.h"
#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxjob.h"
#include "qlxsecret.h"
#include "qlxsecurity.h"
#include "qlxstmteval.h"
#include "qlxstore.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Both counts serve as list lengths and as the highest number: slots 0 to 6 stand for days 1 to 7,
// and slots 0 to 11 for months 1 to 12.
constexpr Int32 kWeekdays = 7;
constexpr Int32 kMonths = 12;

using ddl::ClauseText;
using ddl::ClauseValue;

// DESCRIPTION and ATTRIBUTES, each only when the statement gives it.
void ApplyDescriptionAndAttributes(TQLXExprEvaluator& evaluator, TQLXLockableConfigObject& target,
                                   TQLXExprToken& statement, Int32 descriptionSlot,
                                   Int32 attributesSlot) {
  // A missing clause leaves the property untouched, so an ALTER without it keeps the earlier text.
  // Clearing a text takes a clause that gives an empty one.
  if (TQLXExprToken* description = statement.Item(descriptionSlot))
    target.SetDescription(ClauseText(evaluator, *description));
  if (TQLXExprToken* attributes = statement.Item(attributesSlot))
    target.SetAttributes(ClauseText(evaluator, *attributes));
}

// The configuration's user of that name; 401 when there is none.
TQLXUser& RunAsUser(const TQLXJob& job, const std::string& name) {
  // An object without a security root has no users to search, so it raises the same error as an
  // unknown name.
  TQLXSecurityRoot* security = SecurityRootOf(job);
  if (security == nullptr)
    throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {"user", name}));
  // The pointer is dereferenced unchecked because the true argument makes FindByName raise for a
  // missing name instead of answering null.
  return *static_cast<TQLXUser*>(security->Users().FindByName(name, true));
}

// Slot i of a day or month list chooses day or month i + 1; no list chooses
// them all.
template <typename Set>
void ApplySlots(const TQLXExprToken* list, Int32 count, Set set) {
  // The setter is called for off slots too, so earlier choices are overwritten. With slots 0 and 2
  // filled, it gets 1 on, 2 off, 3 on and the rest off. A list that is given must have count
  // slots, since each one is asked for.
  for (Int32 i = 0; i < count; ++i) set(i + 1, list == nullptr || list->Item(i) != nullptr);
}

}  // namespace

// The PATH clause decides the kind of database. Both branches set the flag and the path together,
// so a database that changes kind keeps nothing of the other one; an ALTER without PATH therefore
// makes it in-memory.
void TQLXStatementEvaluator::BuildDatabaseDefinition(TQLXDatabaseContainer& database,
                                                     TQLXExprToken& statement) {
  if (TQLXExprToken* path = statement.Item(stDatabasePath)) {
    database.SetInMemory(false);
    database.SetPath(ClauseText(*this, *path));
  } else {
    database.SetInMemory(true);
    database.SetPath(std::string());
  }
  // Without the clause the current setting stays, unlike the path above.
  if (TQLXExprToken* encrypted = statement.Item(stDatabaseEncryptedCatalog))
    database.SetEncryptedCatalog(ClauseValue(*this, *encrypted).GetAsBoolean());
  ApplyDescriptionAndAttributes(*this, database, statement, stDatabaseDescription,
                                stDatabaseAttributes);
}

void TQLXStatementEvaluator::BuildUserDefinition(TQLXUser& user, TQLXExprToken& statement) {
  TQLXExprToken* password = statement.Item(stUserPassword);
  user.SetPassword(TQLXSecretText(password != nullptr ? ClauseText(*this, *password) : ""));
  ApplyDescriptionAndAttributes(*this, user, statement, stUserDescription, stUserAttributes);
}

void TQLXStatementEvaluator::BuildDescriptionAndAttributes(TQLXRole& role,
                                                           TQLXExprToken& statement) {
  ApplyDescriptionAndAttributes(*this, role, statement, stRoleDescription, stRoleAttributes);
}

// A null list turns all seven days on, so callers must not call this for a schedule that has no
// weekdays.
void TQLXStatementEvaluator::ApplyJobDays(TQLXJob& job, const TQLXExprToken* days) {
  ApplySlots(days, kWeekdays, [&](Int32 day, bool on) { job.SetRunOnDay(day, on); });
}

void TQLXStatementEvaluator::ApplyJobMonths(TQLXJob& job, const TQLXExprToken* months) {
  ApplySlots(months, kMonths, [&](Int32 month, bool on) { job.SetRunInMonth(month, on); });
}

// Serves CREATE and ALTER alike. The schedule is first cleared and then filled with the parts its
// kind uses, while the user, dates, times, version, description and attributes change only when
// their clause is given.
void TQLXStatementEvaluator::BuildJobDefinition(TQLXJob& job, TQLXExprToken& statement) {
  // The parser keeps the job's stored text: JOB, the name in double quotes
  // (inner quotes doubled), CR LF, and the body as written.
  job.Body().SetText(statement.Text);
  // The user is looked up by the name on the token, not by evaluating an expression; an unknown
  // name ends the build here.
  if (const TQLXExprToken* user = statement.Item(stJobUser))
    job.SetRunAsUser(&RunAsUser(job, user->Name));
  if (TQLXExprToken* from = statement.Item(stJobStartDate))
    job.SetStartDate(ClauseValue(*this, *from).GetAsDate());
  if (TQLXExprToken* to = statement.Item(stJobEndDate))
    job.SetEndDate(ClauseValue(*this, *to).GetAsDate());

  // Nothing of an earlier schedule survives.
  job.SetInterval(0);
  // Needed because the code below sets only what the new kind uses. A weekly job altered to
  // EVERY_DAYS gets an interval but no weekday calls, so its old days would stay on without this
  // loop.
  for (Int32 day = 1; day <= kWeekdays; ++day) job.SetRunOnDay(day, false);
  job.SetDayNumber(0);
  job.SetDayOrdinal(JOB_ORDINAL_NONE);
  job.SetDayOrdinalWeekday(0);
  for (Int32 month = 1; month <= kMonths; ++month) job.SetRunInMonth(month, false);

  const TQLXExprToken* schedule = statement.Item(stJobSchedule);
  // No schedule clause means a job that runs once. That kind matches none of the tests below, so
  // the cleared values stand.
  const Int32 kind = schedule != nullptr ? schedule->Option : JOB_SCHEDULE_ONCE;
  job.SetScheduleType(kind);
  // The two groups overlap: EVERY_WEEKS, EVERY_HOURS and EVERY_MINUTES take an interval and
  // weekdays, EVERY_DAYS an interval alone, and DAILY, WEEKLY and HOURLY weekdays alone. A new
  // kind has to be placed in both tests.
  const bool interval = kind == JOB_SCHEDULE_EVERY_DAYS || kind == JOB_SCHEDULE_EVERY_WEEKS ||
                        kind == JOB_SCHEDULE_EVERY_HOURS || kind == JOB_SCHEDULE_EVERY_MINUTES;
  const bool weekdays = kind == JOB_SCHEDULE_DAILY || kind == JOB_SCHEDULE_WEEKLY ||
                        kind == JOB_SCHEDULE_EVERY_WEEKS || kind == JOB_SCHEDULE_HOURLY ||
                        kind == JOB_SCHEDULE_EVERY_HOURS || kind == JOB_SCHEDULE_EVERY_MINUTES;
  // If the clause is missing, the interval remains at the 0 set above.
  if (interval)
    if (TQLXExprToken* every = statement.Item(stJobInterval))
      job.SetInterval(ClauseValue(*this, *every).GetAsInteger());
  if (weekdays) ApplyJobDays(job, statement.Item(stJobDays));
  if (kind == JOB_SCHEDULE_MONTHLY) {
    // A day number and an ordinal exclude each other, and the day number is tried first. A clause
    // of 15 sets day number 15 and leaves the ordinal at JOB_ORDINAL_NONE.
    if (TQLXExprToken* day = statement.Item(stJobDayOfMonth)) {
      job.SetDayNumber(ClauseValue(*this, *day).GetAsInteger());
    } else if (TQLXExprToken* ordinal = statement.Item(stJobWeekOfMonth)) {
      job.SetDayOrdinal(ClauseValue(*this, *ordinal).GetAsInteger());
      // The weekday hangs below the ordinal's token as its first item, not in a slot of the
      // statement. Without it the weekday stays 0.
      if (TQLXExprToken* weekday = ordinal->Item(FirstItem))
        job.SetDayOrdinalWeekday(ClauseValue(*this, *weekday).GetAsInteger());
    }
    // Months count for the monthly kind alone. Without a month list all twelve are turned on; the
    // other kinds keep all twelve off.
    ApplyJobMonths(job, statement.Item(stJobMonths));
  }

  if (TQLXExprToken* start = statement.Item(stJobStartTime))
    job.SetStartTime(ClauseValue(*this, *start).GetAsTime());
  if (TQLXExprToken* end = statement.Item(stJobEndTime))
    job.SetEndTime(ClauseValue(*this, *end).GetAsTime());
  // Set on each build, so a statement without the clause empties the category; the version below
  // keeps its value instead.
  TQLXExprToken* category = statement.Item(stJobCategory);
  job.SetCategory(category != nullptr ? ClauseText(*this, *category) : std::string());
  if (TQLXExprToken* version = statement.Item(stJobVersion))
    job.SetVersion(ClauseValue(*this, *version).GetAsDecimal());
  ApplyDescriptionAndAttributes(*this, job, statement, stJobDescription, stJobAttributes);
}

// All clauses are collected in a local definition and handed over in one call at the end, so a
// clause that fails to evaluate leaves the store as it was.
void TQLXStatementEvaluator::BuildStoreDefinition(TQLXStore& store, TQLXExprToken& statement) {
  TQLXStoreDefinition definition;
  // An empty optional means the clause was not written, which ApplyDefinition can tell apart from
  // a clause that gives an empty text.
  auto text = [&](Int32 slot) -> std::optional<std::string> {
    TQLXExprToken* clause = statement.Item(slot);
    if (clause == nullptr) return std::nullopt;
    return ClauseText(*this, *clause);
  };
  auto integer = [&](Int32 slot) -> std::optional<Int32> {
    TQLXExprToken* clause = statement.Item(slot);
    if (clause == nullptr) return std::nullopt;
    return ClauseValue(*this, *clause).GetAsInteger();
  };
  auto secret = [&](Int32 slot) -> std::optional<TQLXSecretText> {
    std::optional<std::string> value = text(slot);
    if (!value) return std::nullopt;
    return TQLXSecretText(*value);
  };
  // Reads the identifier on the token without evaluating it. A missing clause gives an empty
  // string here, not an empty optional.
  auto name = [&](Int32 slot) {
    const TQLXExprToken* clause = statement.Item(slot);
    return clause != nullptr ? clause->Name : std::string();
  };

  // PATH alone decides between local and remote. When it is given, the remote clauses are not even
  // evaluated, and their fields keep the definition's defaults.
  if (std::optional<std::string> path = text(stStorePath)) {
    definition.StoreType = STORE_TYPE_LOCAL;
    definition.Path = *path;
  } else {
    definition.StoreType = STORE_TYPE_REMOTE;
    definition.Address = text(stStoreAddress);
    definition.Host = text(stStoreHost);
    definition.Port = integer(stStorePort);
    definition.Service = text(stStoreService);
    definition.Signature = secret(stStoreSignature);
    definition.Encrypted = statement.Item(stStoreEncrypted) != nullptr;
    definition.EncryptionPassword = secret(stStoreEncryptionPassword);
    definition.Compression = integer(stStoreCompression);
    definition.Timeout = integer(stStoreTimeout);
    definition.Ping = integer(stStorePing);
    definition.UserName = name(stStoreUser);
    // Unlike the signature and the encryption password, this field gets a plain value, so a
    // missing clause becomes a default TQLXSecretText.
    definition.Password = secret(stStorePassword).value_or(TQLXSecretText());
    definition.RemoteStore = name(stStoreRemoteStore);
  }
  // Outside the branches because both kinds of store have them.
  definition.Description = text(stStoreDescription);
  definition.Attributes = text(stStoreAttributes);
  store.ApplyDefinition(definition);
}

}  // namespace qlx
