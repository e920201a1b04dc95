// IMPORT TABLE and EXPORT TABLE on the database's side: the store file, the
// table's cursor and the status messages around the cursor's run.
#include "qlxcatalog.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxschemaobj.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxtransfer.h"

namespace qlx {

namespace {

constexpr Int32 REQUEST_TRANSFER_IMPORT = 126;
constexpr Int32 REQUEST_TRANSFER_EXPORT = 127;

// The table or view the transfer names, as the current user may see it.
TQLXVirtualTable& TransferTableOf(TQLXLocalDatabaseManager& database,
                                  const std::string& schemaName, const std::string& tableName) {
  database.BeginCatalogRead();
  TQLXScopeExit endCatalog([&database] { database.EndCatalogRead(); });
  return *database.Catalog().FindTableOrView(database.GetSchema(schemaName), tableName, true,
                                             true, database.CurrentUser());
}

}  // namespace

bool TQLXLocalDatabaseManager::ImportTable(const std::string& schemaName,
                                           const std::string& tableName,
                                           const TQLXTransferOptions& options,
                                           const std::string& storeName,
                                           const std::string& fileName) {
  const std::string text = FormatText("IMPORT TABLE %s", {tableName});
  try {
    CheckOpen(text);
    CheckPlainFileName(storeName, fileName);
    TQLXOpenedStore store(session_, storeName, pkSelect, text);
    TQLXCursor* cursor = OpenTableCursor(schemaName, tableName, false);
    TQLXScopeExit freeCursor([&] { FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); });
    TQLXVirtualTable* table = &TransferTableOf(*this, schemaName, tableName);
    // Every refusal comes before the file is opened: a user who may not
    // insert learns nothing of the file, not even through the error a line
    // of it would raise (and the log would keep).
    if (table->ReadOnly() && !table->System())
      throw EQLXException(
          ecReadOnlyTable,
          FormatText("The %s %s is read-only and this operation cannot be performed (%s)",
                     {table->GetTypeName(), table->Name(), text}));
    if (!IsSystemUser()) table->CheckNotSystem();
    CheckPrivilege(*table, pkInsert, text);
    store->BeginRead(fileName);
    bool done = false;
    TQLXScopeExit endRead([&] {
      if (done)
        store->EndRead();
      else
        store->CancelRead();
    });
    session_.ImportStatus(STATUS_START, *table);
    try {
      done = cursor->ImportTable(*store->CurrentFile(), fileName, options);
    } catch (...) {
      session_.ImportStatus(STATUS_INCOMPLETE, *table);
      throw;
    }
    session_.ImportStatus(done ? STATUS_DONE : STATUS_INCOMPLETE, *table);
    return done;
  } catch (const std::exception& error) {
    session_.LogError(error, REQUEST_TRANSFER_IMPORT);
    throw;
  }
}

bool TQLXLocalDatabaseManager::ExportTable(const std::string& schemaName,
                                           const std::string& tableName,
                                           const TQLXTransferOptions& options,
                                           const std::string& storeName,
                                           const std::string& fileName) {
  const std::string text = FormatText("EXPORT TABLE %s", {tableName});
  try {
    CheckOpen(text);
    CheckPlainFileName(storeName, fileName);
    TQLXOpenedStore store(session_, storeName, pkCreate, text);
    TQLXCursor* cursor = OpenTable(schemaName, tableName, false, true);
    TQLXScopeExit freeCursor([&] { FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); });
    TQLXVirtualTable* table = &TransferTableOf(*this, schemaName, tableName);
    store->BeginWrite(fileName);
    bool done = false;
    // Until the file took its name, the scratch file goes and the old file stays.
    TQLXScopeExit cancel([&] {
      if (!done) store->CancelWrite();
    });
    session_.ExportStatus(STATUS_START, *table);
    try {
      done = cursor->ExportTable(*store->CurrentFile(), fileName, options);
      if (done) store->EndWrite();
    } catch (...) {
      done = false;
      session_.ExportStatus(STATUS_INCOMPLETE, *table);
      throw;
    }
    session_.ExportStatus(done ? STATUS_DONE : STATUS_INCOMPLETE, *table);
    return done;
  } catch (const std::exception& error) {
    session_.LogError(error, REQUEST_TRANSFER_EXPORT);
    throw;
  }
}

}  // namespace qlx
