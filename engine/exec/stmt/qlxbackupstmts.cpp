// BACKUP and RESTORE DATABASE, PUBLISH and UNPUBLISH DATABASE, SAVE and LOAD
// UPDATES: their clauses become the session's options; a success writes an
// Information event that restates the settings, a failure is logged under
// the statement's request code and passes on.
#include <string>
#include <vector>

#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxstmteval.h"
#include "qlxlocalsession.h"
#include "qlxlogmgr.h"
#include "qlxstring.h"
#include "qlxvocab.h"

namespace qlx {

namespace {

using ddl::NameIn;
// These numbers go to RunLogged for the failure entry and to LogEvent for the success event, so
// both outcomes of one statement are found under the same code.
constexpr Int32 REQUEST_BACKUP_DATABASE = 51;
constexpr Int32 REQUEST_RESTORE_DATABASE = 53;
constexpr Int32 REQUEST_PUBLISH_DATABASE = 55;
constexpr Int32 REQUEST_UNPUBLISH_DATABASE = 56;
constexpr Int32 REQUEST_SAVE_UPDATES = 57;
constexpr Int32 REQUEST_LOAD_UPDATES = 59;

// PUBLISH and UNPUBLISH DATABASE's slots.
constexpr Int32 kPublishDatabase = 0;
// PUBLISH and UNPUBLISH share slots 0 and 1; slot 2 is read for PUBLISH alone.
constexpr Int32 kPublishTables = 1;
constexpr Int32 kPublishBy = 2;  // its Option: 1 BY ROW

// LOAD UPDATES' slots.
constexpr Int32 kLoadDatabase = 0;
constexpr Int32 kLoadUpdatesName = 1;
constexpr Int32 kLoadStore = 2;
constexpr Int32 kLoadTables = 3;
constexpr Int32 kLoadIgnoreMissing = 4;
constexpr Int32 kLoadDisableTriggers = 5;

// RESTORE DATABASE's slots.
constexpr Int32 kRestoreDatabase = 0;
constexpr Int32 kRestoreName = 1;
constexpr Int32 kRestoreStore = 2;
constexpr Int32 kRestoreTables = 3;
constexpr Int32 kRestoreIncludeCatalog = 4;
constexpr Int32 kRestoreCatalogOnly = 5;
constexpr Int32 kRestoreResetPublished = 6;


// A slot is null when its clause was not written, so presence alone is the flag and the clause's
// content is not read.
bool Given(const TQLXExprToken& statement, Int32 slot) {
  return statement.Item(slot) != nullptr;
}

// The TABLES names in the order written (none without the clause).
std::vector<std::string> TableNames(const TQLXExprToken& statement, Int32 slot) {
  std::vector<std::string> names;
  // A missing clause gives an empty vector, which reaches the session as it is; nothing here
  // expands it to the database's tables. Names are copied as they stand, so a name written twice
  // is passed twice.
  if (const TQLXExprToken* list = statement.Item(slot))
    for (Int32 i = 0; i < list->Count(); ++i) names.push_back(list->Item(i)->Name);
  return names;
}

// Serves the event text alone; the session gets the vector itself. An empty list reads "All
// Tables", and the names a and b read "a, b".
std::string TablesText(const std::vector<std::string>& names) {
  if (names.empty()) return "All Tables";
  std::string text;
  for (const std::string& name : names) {
    // The text is still empty on the first pass, so the separator lands between names and none
    // leads or trails.
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

// The lambda given to RunLogged gathers the options, runs the backup and then writes the event. An
// exception from one step skips the later ones, so no success event follows a failed backup. The
// null result means the statement hands no token back to its caller.
TQLXExprToken* TQLXStatementEvaluator::ExecuteBackupDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_BACKUP_DATABASE, [&] {
    const std::string database = NameIn(statement, stBackupDatabase);
    TQLXBackupOptions options;
    options.BackupName = NameIn(statement, stBackupName);
    options.StoreName = NameIn(statement, stBackupStore);
    options.Tables = TableNames(statement, stBackupTables);
    // Without the clause the description keeps the default of TQLXBackupOptions, and the event
    // shows that same value.
    if (TQLXExprToken* description = statement.Item(stBackupDescription))
      options.Description = ddl::ClauseText(*this, *description);
    // Used for the event when the clause is missing. It does not set options.Compression, which
    // then keeps its own default, so a change of that default has to be repeated here for the
    // event to stay true.
    std::string compressionText = "6";
    if (TQLXExprToken* compression = statement.Item(stBackupCompression)) {
      // The clause is evaluated twice, as an integer for the session and as text for the event.
      // ClauseInteger comes first, so a value it rejects ends the statement before the backup
      // starts.
      options.Compression = ddl::ClauseInteger(*this, *compression);
      compressionText = ddl::ClauseText(*this, *compression);
    }
    options.IncludeCatalog = Given(statement, stBackupIncludeCatalog);
    options.CatalogOnly = Given(statement, stBackupCatalogOnly);
    // The clause excludes while the option includes, so the flag is turned round here and back
    // again in the event. With the clause written the option is false and the event says
    // "Published Updates Excluded: Yes".
    options.IncludePublishedUpdates = !Given(statement, stBackupExcludeUpdates);
    // Must stay ahead of LogEvent, which reports the backup as done.
    session.BackupDatabase(database, options);
    session.LogEvent(
        LOG_CATEGORY_INFORMATION, REQUEST_BACKUP_DATABASE,
        FormatText("Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s "
                   "Compression: %s Catalog Included: %s Published Updates Excluded: %s",
                   {database, options.BackupName, options.StoreName, TablesText(options.Tables),
                    options.Description, compressionText, YesNo(options.IncludeCatalog),
                    YesNo(!options.IncludePublishedUpdates)}),
        0);
  });
  return nullptr;
}

// Takes the same course as the backup, but its clauses are all names, name lists or flags, so no
// expression is evaluated here.
TQLXExprToken* TQLXStatementEvaluator::ExecuteRestoreDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_RESTORE_DATABASE, [&] {
    const std::string database = NameIn(statement, kRestoreDatabase);
    TQLXRestoreOptions options;
    options.BackupName = NameIn(statement, kRestoreName);
    options.StoreName = NameIn(statement, kRestoreStore);
    options.Tables = TableNames(statement, kRestoreTables);
    // The two catalog flags are set independently, each from its own slot; a statement that gives
    // both clauses sets both, and the session receives them that way.
    options.IncludeCatalog = Given(statement, kRestoreIncludeCatalog);
    options.CatalogOnly = Given(statement, kRestoreCatalogOnly);
    options.ResetPublishedTables = Given(statement, kRestoreResetPublished);
    session.RestoreDatabase(database, options);
    session.LogEvent(
        LOG_CATEGORY_INFORMATION, REQUEST_RESTORE_DATABASE,
        FormatText("Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: "
                   "%s Published Tables Reset: %s",
                   {database, options.BackupName, options.StoreName, TablesText(options.Tables),
                    YesNo(options.IncludeCatalog), YesNo(options.ResetPublishedTables)}),
        0);
  });
  return nullptr;
}

// One handler serves both verbs. The operator selects the request code and the session call, and
// an operator other than sqPublish is taken as UNPUBLISH.
TQLXExprToken* TQLXStatementEvaluator::ExecutePublishDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  const bool publish = statement.Op == sqPublish;
  // Chosen outside the lambda because RunLogged needs the code before the work starts; LogEvent
  // inside uses the same value.
  const Int32 request = publish ? REQUEST_PUBLISH_DATABASE : REQUEST_UNPUBLISH_DATABASE;
  ddl::RunLogged(session, request, [&] {
    const std::string database = NameIn(statement, kPublishDatabase);
    const std::vector<std::string> tables = TableNames(statement, kPublishTables);
    if (publish) {
      // The count is tested first because the statement may have been built without this slot:
      // with two items, slot 2 is not asked for and by stays null.
      const TQLXExprToken* by = statement.Count() > kPublishBy ? statement.Item(kPublishBy) : nullptr;
      // Option 1 passes 1; a missing clause or another Option passes 0.
      session.PublishDatabase(database, tables, by != nullptr && by->Option == 1 ? 1 : 0);
    } else {
      session.UnpublishDatabase(database, tables);
    }
    // Shared by both branches, so the text is the same for either verb and the request code tells
    // them apart. The BY choice does not appear in it.
    session.LogEvent(LOG_CATEGORY_INFORMATION, request,
                     FormatText("Database: %s Tables: %s", {database, TablesText(tables)}), 0);
  });
  return nullptr;
}

// Follows the backup's order of options, session call and event, with the same treatment of
// description and compression.
TQLXExprToken* TQLXStatementEvaluator::ExecuteSaveUpdates(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_SAVE_UPDATES, [&] {
    const std::string database = NameIn(statement, stSaveDatabase);
    TQLXSaveUpdatesOptions options;
    options.UpdateName = NameIn(statement, stSaveUpdatesName);
    options.StoreName = NameIn(statement, stSaveStore);
    options.Tables = TableNames(statement, stSaveTables);
    if (TQLXExprToken* description = statement.Item(stSaveDescription))
      options.Description = ddl::ClauseText(*this, *description);
    // As in the backup, this is the event's text for a missing clause, and it has to agree with
    // the default Compression of TQLXSaveUpdatesOptions.
    std::string compressionText = "6";
    if (TQLXExprToken* compression = statement.Item(stSaveCompression)) {
      options.Compression = ddl::ClauseInteger(*this, *compression);
      compressionText = ddl::ClauseText(*this, *compression);
    }
    // Passed on to the session and not repeated in the event. The result of SaveUpdates is not
    // looked at here, so the event follows whenever the call returns without throwing.
    options.IfNotEmpty = Given(statement, stSaveIfNotEmpty);
    session.SaveUpdates(database, options);
    session.LogEvent(LOG_CATEGORY_INFORMATION, REQUEST_SAVE_UPDATES,
                     FormatText("Database: %s Updates Name: %s Destination: %s Tables: %s "
                                "Description: %s Compression: %s",
                                {database, options.UpdateName, options.StoreName,
                                 TablesText(options.Tables), options.Description, compressionText}),
                     0);
  });
  return nullptr;
}

// Unlike the other handlers here, this one looks at the session's answer: false leaves the lambda
// early without an exception, so RunLogged sees a normal end.
TQLXExprToken* TQLXStatementEvaluator::ExecuteLoadUpdates(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_LOAD_UPDATES, [&] {
    const std::string database = NameIn(statement, kLoadDatabase);
    TQLXLoadUpdatesOptions options;
    options.UpdateName = NameIn(statement, kLoadUpdatesName);
    options.StoreName = NameIn(statement, kLoadStore);
    options.Tables = TableNames(statement, kLoadTables);
    // This flag and the next are handed to the session but left out of the event text.
    options.IgnoreMissingUpdates = Given(statement, kLoadIgnoreMissing);
    options.DisableTriggers = Given(statement, kLoadDisableTriggers);
    // A stopped load changed nothing and writes no event.
    if (!session.LoadUpdates(database, options)) return;
    session.LogEvent(LOG_CATEGORY_INFORMATION, REQUEST_LOAD_UPDATES,
                     FormatText("Database: %s Updates Name: %s Destination: %s Tables: %s",
                                {database, options.UpdateName, options.StoreName,
                                 TablesText(options.Tables)}),
                     0);
  });
  return nullptr;
}

}  // namespace qlx
