// The local session's status messages and log events.
#include <array>

#include "qlxcompiler.h"
#include "qlxconfigobj.h"
#include "qlxdatetime.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocalsession.h"
#include "qlxstring.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// The forms of one operation that the status texts need. The phase picks among them: STATUS_START
// uses Verb, STATUS_INCOMPLETE uses Noun, and the finished text uses Participle.
struct OperationWords {
  const char* Verb;        // "Creating"
  // Read between "The" and "of the", as in "The creation of the ... did not complete", so it has
  // to work as a noun there.
  const char* Noun;        // "creation"
  const char* Participle;  // "created"
};

// By TQLXStatusOperation.
constexpr std::array<OperationWords, 16> kOperationWords{{
    {"Creating", "creation", "created"},
    {"Altering", "alteration", "altered"},
    {"Dropping", "drop", "dropped"},
    {"Renaming", "rename", "renamed"},
    {"Emptying", "empty", "emptied"},
    {"Verifying", "verify", "verified"},
    {"Optimizing", "optimization", "optimized"},
    {"Importing", "import", "imported"},
    {"Exporting", "export", "exported"},
    {"Backing up", "back up", "backed up"},
    {"Restoring", "restore", "restored"},
    {"Migrating", "migrate", "migrated"},
    {"Publishing", "publish", "published"},
    {"Unpublishing", "unpublish", "unpublished"},
    {"Saving updates for", "updates save", "saved"},
    {"Loading updates for", "updates load", "loaded"},
}};

// Milliseconds as seconds, with "." as decimal separator whatever the
// display settings say, and no trailing zeros ("1.5", "2", "0.001").
QLX_BEGIN_STRING_CONCAT
std::string SecondsText(Int32 milliseconds) {
  // Widened to 64 bits before the sign is turned, because the lowest Int32, -2147483648, has no
  // positive counterpart in 32 bits. It comes out as "-2147483.648".
  const Int64 ms = milliseconds;
  const Int64 magnitude = ms < 0 ? -ms : ms;
  // The sign is written by hand from ms, since the whole seconds can lose it: -500 divided by 1000
  // is 0, yet the text must be "-0.5".
  std::string text = (ms < 0 ? "-" : "") + Int64ToStr(magnitude / 1000);
  Int64 fraction = magnitude % 1000;
  // Whole seconds end here. The trimming loop below relies on a nonzero fraction: "000" would be
  // stripped to nothing and back() then called on an empty string.
  if (fraction == 0) return text;
  std::string digits = Int64ToStr(fraction);
  // The fraction counts thousandths, so its leading zeros matter. For 1050 ms the remainder 50
  // becomes "050", is trimmed to "05" and gives "1.05"; without the padding it would read "1.5".
  // The remainder is 1 to 999 here, so there are never more than three digits to pad.
  digits.insert(0, 3 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}
QLX_END_STRING_CONCAT

// The three texts of a phase that puts a subject between the verb and a
// target: "%s the %s %s on the %s %s..." and its kin.
std::string TargetStatusText(Int32 phase, const OperationWords& words, const std::string& kind,
                             const std::string& subject, const std::string& link,
                             const std::string& targetType, const std::string& targetName) {
  // A phase other than start or incomplete falls to the default and is reported as success, so a
  // new phase value needs its own case.
  switch (phase) {
    case STATUS_START:
      // The link word becomes part of the format string itself, unlike the names, which go in as
      // arguments. It must therefore hold no percent sign; the callers pass "to" or "on".
      return FormatText("%s the %s %s " + link + " the %s %s...",
                        {words.Verb, kind, subject, targetType, targetName});
    case STATUS_INCOMPLETE:
      return FormatText("The %s of the %s %s " + link + " the %s %s did not complete",
                        {words.Noun, kind, subject, targetType, targetName});
    default:
      // The participle moves to third place in the arguments, because this sentence starts with
      // the subject. The arguments must follow the order of the placeholders in each of the three
      // texts.
      return FormatText("The %s %s was %s successfully " + link + " the %s %s",
                        {kind, subject, words.Participle, targetType, targetName});
  }
}

// Store files: "%s the file %s in the %s %s..." and its kin.
std::string FileStatusText(Int32 phase, const OperationWords& words, const std::string& fileName,
                           const TQLXConfigObject& store) {
  switch (phase) {
    case STATUS_START:
      return FormatText("%s the file %s in the %s %s...",
                        {words.Verb, fileName, store.GetTypeName(), store.Name()});
    case STATUS_INCOMPLETE:
      return FormatText("The %s of the file %s in the %s %s did not complete",
                        {words.Noun, fileName, store.GetTypeName(), store.Name()});
    default:
      // Here the participle comes last, after the store's type and name, while the other two
      // phases begin with the operation's word.
      return FormatText("The file %s in the %s %s was %s successfully",
                        {fileName, store.GetTypeName(), store.Name(), words.Participle});
  }
}

// The success sentence shared by the finished phase of ObjectStatusText and by the messages that
// have no phases, such as those for settings, resets and enabling.
std::string DoneText(const std::string& typeName, const std::string& name,
                     const std::string& participle) {
  return FormatText("The %s %s was %s successfully", {typeName, name, participle});
}

}  // namespace

// Builds the text for an operation on a single named object. The detail appears in the start text
// only: altering "table" "Orders" with detail "step 2" gives "Altering the table Orders - step
// 2...", while the later phases name just the table.
std::string ObjectStatusText(TQLXStatusOperation operation, Int32 phase,
                             const std::string& typeName, const std::string& name,
                             const std::string& detail) {
  // The operation's numeric value is the row index, and operator[] does no range check. The
  // enumeration and the table must be kept in the same order, and a new operation needs its row in
  // the same change.
  const OperationWords& words = kOperationWords[static_cast<std::size_t>(operation)];
  switch (phase) {
    case STATUS_START:
      return FormatText("%s the %s %s...",
                        {words.Verb, typeName, detail.empty() ? name : name + " - " + detail});
    case STATUS_INCOMPLETE:
      return FormatText("The %s of the %s %s did not complete", {words.Noun, typeName, name});
    default:
      return DoneText(typeName, name, words.Participle);
  }
}

// Builds the texts for running a statement. The elapsed time is in milliseconds and is shown in
// seconds: 3 rows and 1500 ms give "... 3 rows were affected in 1.5 seconds". The start text uses
// neither figure.
std::string StatementStatusText(Int32 phase, const std::string& statementKind,
                                Int32 rowsAffected, bool withRows, Int32 elapsed, bool timed) {
  const std::string rows = Int32ToStr(rowsAffected);
  const std::string seconds = SecondsText(elapsed);
  switch (phase) {
    case STATUS_START:
      return FormatText("Executing the %s...", {statementKind});
    case STATUS_INCOMPLETE:
      // Tested before withRows, so an untimed run shows no row count even when one was asked for.
      // The finished phase follows the same order.
      if (!timed) return FormatText("The execution of the %s did not complete", {statementKind});
      if (withRows)
        return FormatText(
            "The execution of the %s did not complete, %s rows were affected in %s seconds",
            {statementKind, rows, seconds});
      return FormatText("The execution of the %s did not complete and was stopped at %s seconds",
                        {statementKind, seconds});
    default:
      if (!timed) return FormatText("The %s was executed successfully", {statementKind});
      if (withRows)
        return FormatText("The %s was executed successfully, %s rows were affected in %s seconds",
                          {statementKind, rows, seconds});
      return FormatText("The %s was executed successfully in %s seconds",
                        {statementKind, seconds});
  }
}

std::string FixedText(bool fixed) {
  return fixed ? "Fixed" : "Not Fixed";
}

// ---------------------------------------------------------------------------
// Status messages

void TQLXLocalSessionManager::SendStatus(const std::string& text) {
  // The qualified call goes to the base class's version directly, without virtual dispatch, and
  // passes false. The overloads that take a type name and a name call StatusMessage with the text
  // alone instead.
  TQLXSessionManager::StatusMessage(text, false);
}

// The common path for configuration objects: it takes the type name and name from the object, so
// callers only choose the operation and the phase.
void TQLXLocalSessionManager::ObjectStatus(TQLXStatusOperation operation, Int32 phase,
                                           const TQLXConfigObject& object,
                                           const std::string& detail) {
  SendStatus(ObjectStatusText(operation, phase, object.GetTypeName(), object.Name(), detail));
}

// Defines one method per use, for operations that need no detail. The second argument must be an
// enumerator of TQLXStatusOperation, and the class must declare a method of the first argument's
// name. Alter and Verify are written out below because they take a detail.
#define QLX_OBJECT_STATUS(Name, Operation)                                            \
  void TQLXLocalSessionManager::Name(Int32 phase, const TQLXConfigObject& object) { \
    ObjectStatus(TQLXStatusOperation::Operation, phase, object);                    \
  }
QLX_OBJECT_STATUS(CreateStatus, Create)
QLX_OBJECT_STATUS(DropStatus, Drop)
QLX_OBJECT_STATUS(RenameStatus, Rename)
QLX_OBJECT_STATUS(EmptyStatus, Empty)
QLX_OBJECT_STATUS(OptimizeStatus, Optimize)
QLX_OBJECT_STATUS(ImportStatus, Import)
QLX_OBJECT_STATUS(ExportStatus, Export)
QLX_OBJECT_STATUS(BackupStatus, Backup)
QLX_OBJECT_STATUS(RestoreStatus, Restore)
QLX_OBJECT_STATUS(MigrateStatus, Migrate)
QLX_OBJECT_STATUS(PublishStatus, Publish)
QLX_OBJECT_STATUS(UnpublishStatus, Unpublish)
QLX_OBJECT_STATUS(SaveUpdatesStatus, SaveUpdates)
QLX_OBJECT_STATUS(LoadUpdatesStatus, LoadUpdates)
#undef QLX_OBJECT_STATUS

void TQLXLocalSessionManager::AlterStatus(Int32 phase, const TQLXConfigObject& object,
                                          const std::string& detail) {
  ObjectStatus(TQLXStatusOperation::Alter, phase, object, detail);
}

void TQLXLocalSessionManager::VerifyStatus(Int32 phase, const TQLXConfigObject& object,
                                           const std::string& detail) {
  ObjectStatus(TQLXStatusOperation::Verify, phase, object, detail);
}

// Storage reports its steps from inside the progress run of the operation
// that called it: sent as nested, they show from the outermost run.
void TQLXLocalSessionManager::VerifyStatus(Int32 phase, const std::string& typeName,
                                           const std::string& name, const std::string& detail) {
  StatusMessage(ObjectStatusText(TQLXStatusOperation::Verify, phase, typeName, name, detail));
}

// Takes plain names instead of an object and, like the VerifyStatus above, sends through
// StatusMessage rather than SendStatus, so it is treated as nested too.
void TQLXLocalSessionManager::AlterStatus(Int32 phase, const std::string& typeName,
                                          const std::string& name, const std::string& detail) {
  StatusMessage(ObjectStatusText(TQLXStatusOperation::Alter, phase, typeName, name, detail));
}

void TQLXLocalSessionManager::OptimizeStatus(Int32 phase, const std::string& typeName,
                                             const std::string& name) {
  StatusMessage(ObjectStatusText(TQLXStatusOperation::Optimize, phase, typeName, name));
}

// Accepts a detail for the start text, which the EmptyStatus taking an object does not.
void TQLXLocalSessionManager::EmptyStatus(Int32 phase, const std::string& typeName,
                                          const std::string& name, const std::string& detail) {
  StatusMessage(ObjectStatusText(TQLXStatusOperation::Empty, phase, typeName, name, detail));
}

void TQLXLocalSessionManager::CompareStatus(Int32 phase, const TQLXConfigObject& object,
                                            const TQLXConfigObject& other) {
  // Comparing has no row in kOperationWords and names two objects, so its words are kept here and
  // go through TargetStatusText: "Comparing the table A to the table B...".
  static constexpr OperationWords kCompare{"Comparing", "comparison", "compared"};
  SendStatus(TargetStatusText(phase, kCompare, object.GetTypeName(), object.Name(), "to",
                                 other.GetTypeName(), other.Name()));
}

void TQLXLocalSessionManager::CopyFileStatus(Int32 phase, const TQLXConfigObject& store,
                                             const std::string& fileName) {
  static constexpr OperationWords kCopy{"Copying", "copy", "copied"};
  SendStatus(FileStatusText(phase, kCopy, fileName, store));
}

// Only one file name is taken, so the message cannot show both the old and the new name; it names
// whichever one the caller passes.
void TQLXLocalSessionManager::RenameFileStatus(Int32 phase, const TQLXConfigObject& store,
                                               const std::string& fileName) {
  static constexpr OperationWords kRename{"Renaming", "rename", "renamed"};
  SendStatus(FileStatusText(phase, kRename, fileName, store));
}

void TQLXLocalSessionManager::DeleteFileStatus(Int32 phase, const TQLXConfigObject& store,
                                               const std::string& fileName) {
  // Files are "deleted", whereas configuration objects are "dropped" by the table's wording.
  static constexpr OperationWords kDelete{"Deleting", "deletion", "deleted"};
  SendStatus(FileStatusText(phase, kDelete, fileName, store));
}

namespace {

// Shared by the privilege and the role messages, which differ in their subject and not in these
// words.
constexpr OperationWords kGrant{"Granting", "grant", "granted"};
constexpr OperationWords kRevoke{"Revoking", "revoke", "revoked"};

}  // namespace

// The privileges text is placed as given where a name would stand, after the fixed word
// "privilege": "SELECT" on the table Orders gives "Granting the privilege SELECT on the table
// Orders...".
void TQLXLocalSessionManager::GrantPrivilegeStatus(Int32 phase, const TQLXConfigObject& object,
                                                   const std::string& privileges) {
  SendStatus(TargetStatusText(phase, kGrant, "privilege", privileges, "on",
                                 object.GetTypeName(), object.Name()));
}

void TQLXLocalSessionManager::RevokePrivilegeStatus(Int32 phase, const TQLXConfigObject& object,
                                                    const std::string& privileges) {
  SendStatus(TargetStatusText(phase, kRevoke, "privilege", privileges, "on",
                                 object.GetTypeName(), object.Name()));
}

// The role is the subject and the user the target, so swapping the two arguments would still
// compile but reverse the message.
void TQLXLocalSessionManager::GrantRoleStatus(Int32 phase, const TQLXConfigObject& role,
                                              const TQLXConfigObject& user) {
  SendStatus(TargetStatusText(phase, kGrant, role.GetTypeName(), role.Name(), "on",
                                 user.GetTypeName(), user.Name()));
}

void TQLXLocalSessionManager::RevokeRoleStatus(Int32 phase, const TQLXConfigObject& role,
                                               const TQLXConfigObject& user) {
  SendStatus(TargetStatusText(phase, kRevoke, role.GetTypeName(), role.Name(), "on",
                                 user.GetTypeName(), user.Name()));
}

// The item fills the type's place and the word "setting" the name's place: "Language" gives "The
// Language setting was set successfully".
void TQLXLocalSessionManager::SettingStatus(const std::string& item) {
  SendStatus(DoneText(item, "setting", "set"));
}

// There is no phase here or in the two methods below: the text always reports success, so the call
// belongs after the work has been done.
void TQLXLocalSessionManager::ResetStatus(const TQLXConfigObject& object) {
  SendStatus(DoneText(object.GetTypeName(), object.Name(), "reset"));
}

void TQLXLocalSessionManager::EnabledStatus(const TQLXConfigObject& object) {
  SendStatus(DoneText(object.GetTypeName(), object.Name(), "enabled"));
}

void TQLXLocalSessionManager::DisabledStatus(const TQLXConfigObject& object) {
  SendStatus(DoneText(object.GetTypeName(), object.Name(), "disabled"));
}

void TQLXLocalSessionManager::StatementStatus(Int32 phase, const std::string& statementKind,
                                              Int32 rowsAffected, bool withRows, Int32 elapsed,
                                              bool timed) {
  // Every run of a statement reports twice: with no one listening, the
  // text is not worth making.
  if (!OnStatusMessage()) return;
  SendStatus(
      StatementStatusText(phase, statementKind, rowsAffected, withRows, elapsed, timed));
}

// ---------------------------------------------------------------------------
// Log events

void TQLXLocalSessionManager::LogEvent(Int32 category, Int32 requestCode,
                                       const std::string& message, Int32 errorCode) {
  // Row conflicts are logged as warnings whatever category the caller gave, including the error
  // category from LogError. This has to precede the mask test, so that the warning bit decides
  // whether they are written.
  if (errorCode == ecRowModified || errorCode == ecRowNotVisible) category = LOG_CATEGORY_WARNING;
  // The range is checked before the category is used as a shift count, since shifting by a
  // negative number is undefined.
  if (category < 0 || category > LOG_CATEGORY_ERROR) return;
  // Each category has one bit in the setting. With a mask of 5, categories 0 and 2 are logged,
  // while category 1 tests bit 2 and is dropped.
  if ((settings_->LogCategories() & (1 << category)) == 0) return;
  // Before the configuration opens and after it closes there is no log.
  if (logManager_ == nullptr || !logManager_->IsOpen()) return;
  // One event object is reused for each entry, so a field left unset would carry over the value of
  // the previous entry. The fields specific to this event are set here and the rest by
  // FillLogEventHeader, before the event is written.
  TQLXLogEvent& event = *logEvent_;
  event.Category = category;
  event.RequestCode = requestCode;
  event.ErrorCode = errorCode;
  event.Description = message;
  event.LogTimeStamp = CurrentTimestampValue(false);
  FillLogEventHeader();
  logManager_->WriteEvent(event);
}

// Sets the engine, user and session fields on the same shared event that LogEvent is filling. They
// are read anew for each entry, so a changed user or session name shows from the next entry on. A
// new field of the event should be set here or in LogEvent.
void TQLXLocalSessionManager::FillLogEventHeader() {
  TQLXLogEvent& event = *logEvent_;
  event.Version = ENGINE_VERSION;
  event.Build = ENGINE_BUILD;
  event.ProductType = LOG_EDITION;
  event.User = currentUserName_;
  event.Process = SessionAddress();
  event.ThreadID = static_cast<Int32>(EngineManager()->Environment().GetThreadID());
  event.SessionID = Handle();
  event.SessionName = SessionName();
  event.SessionDescription = SessionDescription();
  // Cleared explicitly because the event is reused; the session's address goes into Process
  // instead.
  event.IPAddress.clear();
  event.Encrypted = false;
}

// Logs an exception on its way to the caller without throwing one of its own. An engine exception
// keeps its message and code; another exception is logged with its what() text and
// ecNotEngineError.
void TQLXLocalSessionManager::LogError(const std::exception& error, Int32 requestCode) {
  // An abort is the user's choice, not a failure.
  if (dynamic_cast<const EQLXAbortException*>(&error) != nullptr) return;
  // The failure being reported is what the caller passes on: a log that
  // cannot be written must not replace it.
  try {
    // The code passed on here also lets LogEvent recognize row conflicts and lower them from error
    // to warning.
    if (const auto* engineError = dynamic_cast<const EQLXException*>(&error))
      LogEvent(LOG_CATEGORY_ERROR, requestCode, engineError->ErrorMsg(),
               engineError->ErrorCode());
    else
      LogEvent(LOG_CATEGORY_ERROR, requestCode, error.what(), ecNotEngineError);
  } catch (...) {
  }
}

}  // namespace qlx
