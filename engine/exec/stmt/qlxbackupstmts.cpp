// BACKUP DATABASE and RESTORE DATABASE: their clauses become the session's
// backup and restore options; a success writes an Information event that
// restates the settings, a failure is logged under the statement's request
// code and passes on.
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
constexpr Int32 REQUEST_BACKUP_DATABASE = 51;
constexpr Int32 REQUEST_RESTORE_DATABASE = 53;

// RESTORE DATABASE's slots.
constexpr Int32 kRestoreDatabase = 0;
constexpr Int32 kRestoreName = 1;
constexpr Int32 kRestoreStore = 2;
constexpr Int32 kRestoreTables = 3;
constexpr Int32 kRestoreIncludeCatalog = 4;
constexpr Int32 kRestoreCatalogOnly = 5;
constexpr Int32 kRestoreResetPublished = 6;


bool Given(const TQLXExprToken& statement, Int32 slot) {
  return statement.Item(slot) != nullptr;
}

// The TABLES names in the order written (none without the clause).
std::vector<std::string> TableNames(const TQLXExprToken& statement, Int32 slot) {
  std::vector<std::string> names;
  if (const TQLXExprToken* list = statement.Item(slot))
    for (Int32 i = 0; i < list->Count(); ++i) names.push_back(list->Item(i)->Name);
  return names;
}

std::string TablesText(const std::vector<std::string>& names) {
  if (names.empty()) return "All Tables";
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

TQLXExprToken* TQLXStatementEvaluator::ExecuteBackupDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_BACKUP_DATABASE, [&] {
    const std::string database = NameIn(statement, stBackupDatabase);
    TQLXBackupOptions options;
    options.BackupName = NameIn(statement, stBackupName);
    options.StoreName = NameIn(statement, stBackupStore);
    options.Tables = TableNames(statement, stBackupTables);
    if (TQLXExprToken* description = statement.Item(stBackupDescription))
      options.Description = ddl::ClauseText(*this, *description);
    std::string compressionText = "6";
    if (TQLXExprToken* compression = statement.Item(stBackupCompression)) {
      options.Compression = ddl::ClauseInteger(*this, *compression);
      compressionText = ddl::ClauseText(*this, *compression);
    }
    options.IncludeCatalog = Given(statement, stBackupIncludeCatalog);
    options.CatalogOnly = Given(statement, stBackupCatalogOnly);
    options.IncludePublishedUpdates = !Given(statement, stBackupExcludeUpdates);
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

TQLXExprToken* TQLXStatementEvaluator::ExecuteRestoreDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  ddl::RunLogged(session, REQUEST_RESTORE_DATABASE, [&] {
    const std::string database = NameIn(statement, kRestoreDatabase);
    TQLXRestoreOptions options;
    options.BackupName = NameIn(statement, kRestoreName);
    options.StoreName = NameIn(statement, kRestoreStore);
    options.Tables = TableNames(statement, kRestoreTables);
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

}  // namespace qlx
