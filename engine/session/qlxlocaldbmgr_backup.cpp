// BACKUP and RESTORE DATABASE at the database: rights, locks, the backup
// file's header (qlxbackupfile.h) and the tables' chunk streams.
//
// A backup is written under its final name + ".Tmp" and renamed over the
// final name in one atomic step once complete, so an earlier backup of that
// name survives any failure, stop or crash. A restore reads and checks the
// whole header before it touches a file; each table's files are moved to
// their ".Old" names before its new files are written, and a failure or stop
// puts back the files of every table restored in the run (and the catalog).
#include <algorithm>
#include <array>

#include "qlxbackupfile.h"
#include "qlxcatalog.h"
#include "qlxdbophelpers.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilemgr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxversion.h"

namespace qlx {

namespace {

std::string BackupFileName(TQLXLocalSessionManager& session, const std::string& name) {
  return TrimChar(name, ' ') + session.Settings().BackupExtension();
}

}  // namespace

void TQLXLocalDatabaseManager::RaiseBackupError(const std::string& text) {
  throw EQLXException(ecBackup,
                      FormatText("Error backing up the %s %s (%s)", {"database", entry_.Name(), text}));
}

void TQLXLocalDatabaseManager::RaiseRestoreError(const std::string& text) {
  throw EQLXException(ecRestore,
                      FormatText("Error restoring the %s %s (%s)", {"database", entry_.Name(), text}));
}

bool TQLXLocalDatabaseManager::IsRestoring(const TQLXBaseTable& table) {
  return aloneTable_ == &table;
}

std::vector<TQLXBaseTable*> TQLXLocalDatabaseManager::SelectBackupTables(
    const std::vector<std::string>& names) {
  std::vector<TQLXBaseTable*> tables;
  TQLXBaseTables& all = catalog_->DefaultSchema()->BaseTables();
  if (names.empty()) {
    for (Int32 i = 0; i < all.Count(); ++i) tables.push_back(all.GetItem(i));
  } else {
    for (const std::string& name : names)
      tables.push_back(
          static_cast<TQLXBaseTable*>(all.FindByNameVisible(name, CurrentUser(), true)));
  }
  std::sort(tables.begin(), tables.end(),
            [](const TQLXBaseTable* a, const TQLXBaseTable* b) { return a->ID() < b->ID(); });
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  return tables;
}

// ----- Backup ----------------------------------------------------------------------------

void TQLXLocalDatabaseManager::LockTablesForCopy(const std::vector<std::string>& names) {
  // The tables' transaction locks (the database's when all are covered).
  TQLXStringsList lockNames;
  for (const std::string& name : names) lockNames.Add(name);
  TQLXReferencedTables& lockList = catalog_->DefaultSchema()->TransactionTables();
  try {
    SelectTransactionTables(names.empty() ? nullptr : &lockNames);
    LockTransactionTables(TQLXConfigLockType::Transaction, LOCK_NO_TIME_LIMIT);
  } catch (...) {
    lockList.Clear();
    throw;
  }
}

void TQLXLocalDatabaseManager::UnlockTablesForCopy() {
  TQLXReferencedTables& lockList = catalog_->DefaultSchema()->TransactionTables();
  TQLXScopeExit clear([&lockList] { lockList.Clear(); });
  UnlockTransactionTables(TQLXConfigLockType::Transaction);
}

bool TQLXLocalDatabaseManager::BackupDatabase(const TQLXBackupOptions& options) {
  const std::string text = FormatText("BACKUP DATABASE %s", {entry_.Name()});
  return CopyTablesToStore(text, pkBackup, options.StoreName,
                           BackupFileName(session_, options.BackupName), options.Tables,
                           [&](TQLXLocalStoreManager& store) {
                             std::vector<TQLXBaseTable*> tables;
                             if (!options.CatalogOnly) tables = SelectBackupTables(options.Tables);
                             return WriteBackup(options, store, tables);
                           });
}

bool TQLXLocalDatabaseManager::WriteBackup(const TQLXBackupOptions& options,
                                           TQLXLocalStoreManager& store,
                                           const std::vector<TQLXBaseTable*>& tables) {
  const Int32 charset = session_.CharacterSet();
  TQLXBackupHeader header =
      NewFileHeader(session_, entry_, options.Description, options.Compression);
  header.IncludesCatalog = options.IncludeCatalog;

  // The catalog's stream at the engine's metadata version; the catalog in
  // memory keeps its own version and state.
  TQLXMemoryStream catalogStream(charset);
  if (options.IncludeCatalog) {
    const Int64 version = catalog_->GetVersion();
    const bool modified = catalog_->GetModified();
    TQLXScopeExit restoreVersion([&] {
      catalog_->SetVersion(version);
      catalog_->SetModified(modified);
    });
    catalog_->SetVersion(ENGINE_METADATA_VERSION);
    catalog_->SaveToStream(catalogStream, false);
  }

  Int64 total = 0;
  for (TQLXBaseTable* table : tables) {
    const Int64 size = WithTableAlone(*table, [&](TQLXTableManager& manager) {
      return manager.GetBackupSize(options.IncludePublishedUpdates);
    });
    header.Tables.push_back({table->Name(), table->StructureChecksum(), 0, size});
    total += size;
  }

  auto writeHeader = [&](TQLXStream& out) {
    TQLXMemoryStream proper(charset);
    WriteBackupHeader(proper, session_.SignatureDigest(), header,
                      options.IncludeCatalog ? &catalogStream : nullptr);
    WriteFileHeader(out, proper, [this] { RaiseBackupError("Error writing the header to the backup"); });
  };

  TQLXScratchWrite write(store, BackupFileName(session_, options.BackupName), false);
  return UnderDatabaseCode(ecBackup, entry_.Name(), [&] {
    TQLXFileStream& out = write.Out();
    writeHeader(out);
    session_.BeginProgress();
    TQLXScopeExit stopProgress([this] { session_.EndProgress(); });
    Int64 done = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const bool goOn = WithTableAlone(*tables[i], [&](TQLXTableManager& manager) {
        header.Tables[i].SectionOffset = out.GetPosition();
        return manager.BackupFiles(out, done, options.IncludePublishedUpdates,
                                   options.Compression, total);
      });
      if (!goOn) return false;
    }
    // The same header with the sections' real offsets: the same length.
    writeHeader(out);
    write.EndAndReplace();
    return true;
  }, [this](const std::string& detail) { RaiseBackupError(detail); });
}

// ----- Restore ----------------------------------------------------------------------------

bool TQLXLocalDatabaseManager::RestoreDatabase(const TQLXRestoreOptions& options) {
  const std::string text = FormatText("RESTORE DATABASE %s", {entry_.Name()});
  session_.CheckPrivilege(entry_, pkRestore, text);
  // The catalog carries owners and grants.
  if (options.IncludeCatalog) session_.CheckAdministrator(text);
  CheckNoTransaction(text);
  if (options.IncludeCatalog && !options.Tables.empty())
    RaiseRestoreError(
        "Restoration of individual tables is not permitted when also restoring the database "
        "catalog");
  // Exclusively: no session, this one included, may have it open.
  Open(2);
  TQLXScopeExit close([this] { Close(false); });
  TQLXOpenStore store(session_, options.StoreName);
  session_.CheckPrivilege(store.Store().Store(), pkSelect, text);
  return ReadBackup(options, store.Store());
}

bool TQLXLocalDatabaseManager::ReadBackup(const TQLXRestoreOptions& options,
                                          TQLXLocalStoreManager& store) {
  const Int32 charset = session_.CharacterSet();
  store.BeginRead(BackupFileName(session_, options.BackupName));
  TQLXScopeExit endRead([&store] { store.EndRead(); });
  TQLXFileStream& in = *store.CurrentFile();
  TQLXBackupHeader header;
  const TQLXHeaderError headerError =
      ReadBackupHeader(in, TQLXHeaderKind::Backup, charset, session_.SignatureDigest(), header);
  if (headerError == TQLXHeaderError::Signature)
    RaiseRestoreError("Invalid backup header signature");
  if (headerError != TQLXHeaderError::None)
    RaiseRestoreError("Error reading the header from the backup");
  if (options.IncludeCatalog && !header.IncludesCatalog)
    RaiseRestoreError("Cannot restore the catalog, the backup does not contain a catalog");

  // Nothing of this session may hold the tables' files open.
  TableManagers().CloseUnheld();

  // The catalog first, the previous one kept for a put-back.
  TQLXMemoryStream previousCatalog(charset);
  bool catalogRestored = false;
  auto loadCatalog = [this](TQLXMemoryStream& stream, bool resetPublished) {
    BeginCatalogUpdate();
    try {
      TableManagers().Clear();
      ViewManagers().Clear();
      RoutineManagers().Clear();
      // A dry run on a scratch catalog first: a damaged stream fails there,
      // before the live catalog changed field by field.
      if (std::unique_ptr<TQLXConfigObject> scratch = catalogManager_->CreateScratchRoot()) {
        stream.SetPosition(0);
        scratch->LoadFromStream(stream);
        scratch->Validate();
      }
      stream.SetPosition(0);
      catalog_->LoadFromStream(stream);
      MarkInformationTablesStale();
      if (resetPublished) {
        TQLXBaseTables& all = catalog_->DefaultSchema()->BaseTables();
        for (Int32 i = 0; i < all.Count(); ++i)
          if (all.GetItem(i)->Published()) all.GetItem(i)->RegeneratePublishID();
      }
      catalog_->Validate();
      catalog_->SetModified(true);
      CommitCatalogUpdate();
    } catch (...) {
      CancelCatalogUpdate();
      throw;
    }
  };
  if (options.IncludeCatalog) {
    TQLXMemoryStream catalogStream(charset);
    in.SetPosition(header.CatalogOffset);
    catalogStream.SetSize(header.CatalogLength);
    if (in.Read(catalogStream.Memory(), header.CatalogLength) != header.CatalogLength)
      RaiseRestoreError("Error reading the header from the backup");
    BeginCatalogRead();
    {
      TQLXScopeExit endCatalogRead([this] { EndCatalogRead(); });
      catalog_->SaveToStream(previousCatalog, false);
    }
    UnderDatabaseCode(ecRestore, entry_.Name(), [&] { loadCatalog(catalogStream, options.ResetPublishedTables); },
                      [this](const std::string& detail) { RaiseRestoreError(detail); });
    catalogRestored = true;
  }

  struct Work {
    TQLXBaseTable* Table;
    Int64 Offset;
    Int64 Size;
  };
  std::vector<Work> work;
  struct Moved {
    TQLXBaseTable* Table;
    std::array<bool, 4> Kinds;
  };
  std::vector<Moved> moved;
  bool completed = false;
  // Whatever happens before the end: every table restored in the run, and
  // the catalog, as they were.
  TQLXScopeExit putBack([&] {
    if (completed) return;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        auto& manager = static_cast<TQLXTableManager&>(
            TableManagers().GetManager(*it->Table));
        if (manager.IsOpen()) manager.Close(true, true, true);
        manager.PutBackFilesMovedAside(it->Kinds);
      } catch (...) {
        // The failure that ended the restore is the one reported.
      }
    }
    if (catalogRestored) {
      try {
        loadCatalog(previousCatalog, false);
      } catch (...) {
      }
    }
  });

  Int64 total = 0;
  if (!options.CatalogOnly) {
    BeginCatalogRead();
    TQLXScopeExit endCatalogRead([this] { EndCatalogRead(); });
    std::vector<TQLXBaseTable*> selected = SelectBackupTables(options.Tables);
    for (TQLXBaseTable* table : selected) {
      for (const TQLXBackupTableEntry& entry : header.Tables) {
        if (!TextEquals(entry.Name, table->Name())) continue;
        if (entry.StructureChecksum != table->StructureChecksum())
          RaiseRestoreError(
              FormatText("The %s %s version in the backup does not match the version in the "
                         "database catalog",
                         {"table", table->Name()}));
        if (entry.Size != 0) {
          work.push_back({table, entry.SectionOffset, entry.Size});
          total += entry.Size;
        }
        break;
      }
    }
  }

  const bool result = UnderDatabaseCode(ecRestore, entry_.Name(), [&] {
    session_.BeginProgress();
    TQLXScopeExit stopProgress([this] { session_.EndProgress(); });
    Int64 done = 0;
    for (const Work& step : work) {
      aloneTable_ = step.Table;
      TQLXScopeExit notAlone([this] { aloneTable_ = nullptr; });
      auto& manager = static_cast<TQLXTableManager&>(TableManagers().GetManager(*step.Table));
      if (manager.IsOpen()) manager.Close(true, true, true);
      moved.push_back({step.Table, manager.MoveFilesAsideForRestore()});
      // Fresh files made here: an open that found files missing would bring
      // the ".Old" copies back.
      manager.CreateFiles();
      TableManagers().OpenManager(*step.Table, TQLXConfigLockType::Exclusive);
      TQLXScopeExit closeTable([&manager] {
        if (manager.IsOpen()) manager.Close(true, true, true);
      });
      in.SetPosition(step.Offset);
      if (!manager.RestoreFiles(in, done, header.CompressionLevel, total)) return false;
    }
    return true;
  }, [this](const std::string& detail) { RaiseRestoreError(detail); });
  if (!result) return false;
  completed = true;
  return true;
}

}  // namespace qlx
