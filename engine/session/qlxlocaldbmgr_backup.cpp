// BACKUP and RESTORE DATABASE at the database: rights, locks, the backup
// file's header (qlxbackupfile.h) and the tables' chunk streams.
//
// A backup is written under its final name + ".Tmp" and renamed over the
// final name in one atomic step once complete, so an earlier backup of that
// name survives any failure, stop or crash. A restore reads and checks the
// whole header before it touches a file, then writes every table's new files
// beside the table's and keeps the backup's catalog uncommitted until they
// are in place; its intent (qlxrestoreintent.h) lets the next open complete
// or undo it after a crash. A failure or stop leaves the database as it was.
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
#include "qlxlogmgr.h"
#include "qlxprivilege.h"
#include "qlxquote.h"
#include "qlxrestoreintent.h"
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

namespace {

// The statement that runs the restore again, for the error of an open that
// finds it interrupted for good.
std::string RestoreStatement(const std::string& database, const TQLXRestoreOptions& options) {
  // Names quoted as identifiers, so the statement runs as it reads.
  std::string text = FormatText("RESTORE DATABASE %s FROM %s IN STORE %s",
                                {database, QuoteText(options.BackupName, '"'),
                                 QuoteText(options.StoreName, '"')});
  for (std::size_t i = 0; i < options.Tables.size(); ++i)
    text += (i == 0 ? " TABLES " : ", ") + QuoteText(options.Tables[i], '"');
  if (options.IncludeCatalog) text += " INCLUDE CATALOG";
  return text;
}

// What stands for the restore to run when the intent that would name it
// cannot be read: which backup it read is lost, and only every table with
// the catalog, from any backup of the database, puts it right.
std::string AnyBackupStatement(const std::string& database) {
  return FormatText("RESTORE DATABASE %s ... INCLUDE CATALOG", {database});
}

// The refusal of every open while statement (an interrupted restore's, or
// AnyBackupStatement) has not run; why says what stopped the open from
// completing it, when that is more than a lost file.
std::string InterruptedRestoreText(const std::string& database, const std::string& statement,
                                   const std::string& why) {
  const std::string cut =
      "A restore of the database was interrupted and cannot be completed" +
      (why.empty() ? std::string() : " (" + why + ")");
  if (statement == AnyBackupStatement(database))
    return FormatText("%s; run %s from a backup of the database", {cut, statement});
  return FormatText("%s; run %s again", {cut, statement});
}

}  // namespace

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
  // Exclusively: no session, this one included, may have it open. An
  // earlier restore that can be neither completed nor undone does not stop
  // this one, which takes its place.
  blockedRestore_.clear();
  restoreOpening_ = true;
  {
    TQLXScopeExit notOpening([this] { restoreOpening_ = false; });
    Open(2);
    TQLXScopeExit close([this] { Close(false); });
    // Open settles only at the first open of the session.
    SettleInterruptedRestore();
    close.Dismiss();
  }
  TQLXScopeExit close([this] { Close(false); });
  TQLXOpenStore store(session_, options.StoreName);
  session_.CheckPrivilege(store.Store().Store(), pkSelect, text);
  return ReadBackup(options, store.Store());
}

void TQLXLocalDatabaseManager::LoadRestoredCatalog(TQLXMemoryStream& stream, bool resetPublished) {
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
}

void TQLXLocalDatabaseManager::CancelRestoredCatalog() {
  // The managers point at the catalog's objects, which the reload replaces.
  TableManagers().Clear();
  ViewManagers().Clear();
  RoutineManagers().Clear();
  CancelCatalogUpdate();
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

  // The backup's catalog in memory, inside an update cycle that commits it
  // only once every table's new files are in place; until then the catalog
  // file and every other session see the catalog as it was.
  TQLXMemoryStream catalogStream(charset);
  bool updating = false;
  TQLXScopeExit cancelCatalog([&] {
    if (updating) CancelRestoredCatalog();
  });
  if (options.IncludeCatalog) {
    in.SetPosition(header.CatalogOffset);
    catalogStream.SetSize(header.CatalogLength);
    if (in.Read(catalogStream.Memory(), header.CatalogLength) != header.CatalogLength)
      RaiseRestoreError("Error reading the header from the backup");
    BeginCatalogUpdate();
    updating = true;
    UnderDatabaseCode(ecRestore, entry_.Name(),
                      [&] { LoadRestoredCatalog(catalogStream, options.ResetPublishedTables); },
                      [this](const std::string& detail) { RaiseRestoreError(detail); });
  }

  struct Work {
    TQLXBaseTable* Table;
    Int64 Offset;
    Int64 Size;
  };
  std::vector<Work> work;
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

  // Only the catalog: its commit alone is whole or nothing.
  if (work.empty() && blockedRestore_.empty()) {
    if (updating) {
      UnderDatabaseCode(ecRestore, entry_.Name(), [&] { CommitCatalogUpdate(); },
                        [this](const std::string& detail) { RaiseRestoreError(detail); });
      updating = false;
    }
    return true;
  }

  TQLXRestoreFiles restore(files_, TableFolder(), ExtractFileName(catalogManager_->GetFileName()));
  TQLXRestoreIntent intent;
  intent.IncludesCatalog = options.IncludeCatalog;
  intent.ResetPublished = options.ResetPublishedTables;
  intent.Statement = RestoreStatement(entry_.Name(), options);
  intent.BlockedStatement = blockedRestore_;
  for (const Work& step : work) {
    auto& manager = static_cast<TQLXTableManager&>(TableManagers().GetManager(*step.Table));
    intent.Tables.push_back(step.Table->Name());
    for (auto& [live, aside] : manager.RestoreFileNames()) intent.Files.push_back({live, aside, false});
  }

  // Until the intent is Ready nothing of the database has changed: a failure
  // or a stop deletes what the run wrote (an earlier blocked restore stays
  // blocked). From Ready on, a failure before the catalog's commit puts the
  // files back.
  enum class Stage { Building, Ready, Committed } stage = Stage::Building;
  TQLXScopeExit undo([&] {
    if (stage == Stage::Committed) return;
    try {
      if (stage == Stage::Ready) restore.PutBackFiles(intent);
      restore.Undo(intent);
    } catch (...) {
      // The intent stays for the next open, which settles it; the failure
      // that ended the restore is the one reported.
    }
  });

  const bool result = UnderDatabaseCode(ecRestore, entry_.Name(), [&] {
    restore.DeleteNewFiles(intent);
    restore.Write(intent);  // Building
    if (options.IncludeCatalog) restore.SaveCatalog(catalogStream.Memory(), catalogStream.Size());

    session_.BeginProgress();
    TQLXScopeExit stopProgress([this] { session_.EndProgress(); });
    Int64 done = 0;
    for (const Work& step : work) {
      aloneTable_ = step.Table;
      TQLXScopeExit notAlone([this] { aloneTable_ = nullptr; });
      auto& manager = static_cast<TQLXTableManager&>(TableManagers().GetManager(*step.Table));
      if (manager.IsOpen()) manager.Close(true, true, true);
      manager.SetRestoreAside(true);
      TQLXScopeExit notAside([&manager] {
        if (manager.IsOpen()) manager.Close(true, true, true);
        manager.SetRestoreAside(false);
      });
      manager.CreateFiles();
      TableManagers().OpenManager(*step.Table, TQLXConfigLockType::Exclusive);
      in.SetPosition(step.Offset);
      if (!manager.RestoreFiles(in, done, header.CompressionLevel, total)) return false;
    }

    restore.NoteNewFiles(intent);
    intent.Phase = TQLXRestorePhase::Ready;
    restore.Write(intent);
    stage = Stage::Ready;
    restore.DeleteEarlierCopies(intent);
    intent.Phase = TQLXRestorePhase::Swapping;
    restore.Write(intent);
    restore.PlaceNewFiles(intent);
    if (updating) {
      CommitCatalogUpdate();
      updating = false;
    }
    stage = Stage::Committed;
    return true;
  }, [this](const std::string& detail) { RaiseRestoreError(detail); });
  if (!result) return false;
  try {
    restore.DeleteAll(intent);
  } catch (...) {
    // Done: the next open deletes what is left of the restore.
  }
  return true;
}

void TQLXLocalDatabaseManager::SettleInterruptedRestore() {
  TQLXRestoreFiles restore(files_, TableFolder(), ExtractFileName(catalogManager_->GetFileName()));
  if (!restore.LeftOver()) return;
  const bool took =
      !entry_.HoldsLock(TQLXConfigLockType::Exclusive) &&
      lockManager_->LockObject(&entry_, TQLXConfigLockType::Exclusive, LOCK_NO_TIME_LIMIT);
  TQLXScopeExit unlock([this, took] {
    if (took) lockManager_->UnlockObject(&entry_, TQLXConfigLockType::Exclusive);
  });
  // Another process may have settled it while this one waited.
  if (!restore.LeftOver()) return;
  TQLXRestoreIntent intent;
  try {
    if (!restore.Read(intent)) return;
  } catch (const EQLXException& e) {
    // A damaged intent names neither the restore nor the files it moved; a
    // restore that runs now replaces it.
    const std::string statement = AnyBackupStatement(entry_.Name());
    if (restoreOpening_) {
      blockedRestore_ = statement;
      return;
    }
    RaiseRestoreError(InterruptedRestoreText(entry_.Name(), statement, e.ErrorMsg()));
  }
  auto blocked = [&](const std::string& statement) {
    if (restoreOpening_) {
      blockedRestore_ = statement;
      return;
    }
    RaiseRestoreError(InterruptedRestoreText(entry_.Name(), statement, {}));
  };
  switch (intent.Phase) {
    case TQLXRestorePhase::Blocked:
      blocked(intent.BlockedStatement.empty() ? intent.Statement : intent.BlockedStatement);
      return;
    case TQLXRestorePhase::Building:
      // Nothing of the database was touched yet.
      if (restore.Undo(intent)) blocked(intent.BlockedStatement);
      session_.LogEvent(LOG_CATEGORY_WARNING, REQUEST_OPEN_DATABASE,
                        FormatText("An interrupted restore of the database %s was undone (%s)",
                                   {entry_.Name(), intent.Statement}),
                        0);
      return;
    case TQLXRestorePhase::Ready:
      restore.DeleteEarlierCopies(intent);
      intent.Phase = TQLXRestorePhase::Swapping;
      restore.Write(intent);
      break;
    case TQLXRestorePhase::Swapping:
      break;
  }
  // The saved catalog is loaded before a file moves: one that cannot be
  // read or loaded blocks the restore as a lost new file does, where it
  // would otherwise refuse every open, the restore's own included.
  bool complete = restore.MissingNewFile(intent).empty();
  bool updating = false;
  TQLXScopeExit cancelCatalog([&] {
    if (updating) CancelRestoredCatalog();
  });
  std::vector<UInt8> saved;
  bool hasSaved = false;
  if (complete && intent.IncludesCatalog) {
    try {
      hasSaved = restore.ReadSavedCatalog(saved);
    } catch (const EQLXException&) {
      complete = false;
    }
  }
  if (hasSaved) {
    TQLXMemoryStream stream(session_.CharacterSet());
    stream.SetSize(static_cast<Int32>(saved.size()));
    std::copy(saved.begin(), saved.end(), static_cast<UInt8*>(stream.Memory()));
    BeginCatalogUpdate();
    updating = true;
    try {
      LoadRestoredCatalog(stream, intent.ResetPublished);
    } catch (const EQLXException&) {
      complete = false;
    }
  }
  if (!complete) {
    if (updating) {
      updating = false;
      CancelRestoredCatalog();
    }
    intent.Phase = TQLXRestorePhase::Blocked;
    intent.BlockedStatement.clear();
    restore.Write(intent);
    blocked(intent.Statement);
    return;
  }
  restore.PlaceNewFiles(intent);
  if (updating) {
    CommitCatalogUpdate();
    updating = false;
  }
  restore.DeleteAll(intent);
  session_.LogEvent(LOG_CATEGORY_WARNING, REQUEST_OPEN_DATABASE,
                    FormatText("An interrupted restore of the database %s was completed (%s)",
                               {entry_.Name(), intent.Statement}),
                    0);
}

}  // namespace qlx
