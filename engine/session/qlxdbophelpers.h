// Helpers the database-wide operations (backup, restore, update files)
// share: the mapping of a table step's failures onto the operation's code,
// and the store opened for the operation.
#pragma once

#include <exception>
#include <string>

#include "qlxbackupfile.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxfilemgr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxprivilege.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxtablemgr.h"

namespace qlx {

// Runs step; an engine error of code (from the table and file layers, which
// name the table and file) and any foreign failure come out through raise,
// which names the database. Other engine errors pass unchanged.
template <typename Step, typename Raise>
auto UnderDatabaseCode(Int32 code, const std::string& database, Step step, Raise raise)
    -> decltype(step()) {
  try {
    return step();
  } catch (const EQLXException& error) {
    if (error.ErrorCode() != code) throw;
    raise(error.ErrorMsg());
    throw;
  } catch (const std::exception& error) {
    raise(FormatText("Unknown error occurred with the %s %s (%s)",
                     {"database", database, error.what()}));
    throw;
  }
}

// Opens the store for the operation and closes it again.
class TQLXOpenStore {
 public:
  TQLXOpenStore(TQLXLocalSessionManager& session, const std::string& name) : session_(session) {
    manager_ = session.OpenStore(name, 1, true);
  }
  ~TQLXOpenStore() {
    try {
      session_.CloseStore(manager_);
    } catch (...) {
    }
  }
  TQLXLocalStoreManager& Store() const { return *static_cast<TQLXLocalStoreManager*>(manager_); }

 private:
  TQLXLocalSessionManager& session_;
  TQLXStoreManager* manager_ = nullptr;
};

// The header of a backup or update file of database begun now by the
// session's user (no tables yet).
inline TQLXBackupHeader NewFileHeader(TQLXLocalSessionManager& session,
                                      const TQLXDatabaseContainer& database,
                                      const std::string& description, Int32 compression) {
  TQLXBackupHeader header;
  header.Description = description;
  header.DatabaseName = database.Name();
  header.DatabasePath = database.Path();
  header.CreatedOn = CurrentTimestampValue(false);
  header.CreatedBy = session.GetCurrentUserName();
  header.CompressionLevel = compression;
  return header;
}

// A file of the store written under its final name + ".Tmp" (the store's
// own scratch name, so a death part-way leaves that one name): the write
// begins with the object; unless it ended, the end of the object cancels it
// and deletes the ".Tmp". keepAfterEnd: a ".Tmp" whose write ended (a
// complete file a failed rename could not move) stays for the user.
class TQLXScratchWrite {
 public:
  TQLXScratchWrite(TQLXLocalStoreManager& store, const std::string& finalName, bool keepAfterEnd)
      : store_(store),
        finalName_(finalName),
        scratchName_(finalName + STORE_TEMPORARY_SUFFIX),
        keepAfterEnd_(keepAfterEnd) {
    store_.BeginWrite(finalName_);
  }
  ~TQLXScratchWrite() {
    if (replaced_ || (ended_ && keepAfterEnd_)) return;
    try {
      if (!ended_) store_.CancelWrite();
      const std::string scratch = store_.FullName(scratchName_);
      if (store_.FileManager().FileExists(scratch)) store_.FileManager().DeleteFile(scratch);
    } catch (...) {
    }
  }
  TQLXScratchWrite(const TQLXScratchWrite&) = delete;
  TQLXScratchWrite& operator=(const TQLXScratchWrite&) = delete;

  TQLXFileStream& Out() const { return *store_.CurrentFile(); }
  // Ends the write, then renames the ".Tmp" over the final name in one step.
  void EndAndReplace() {
    store_.CloseWrite();
    ended_ = true;
    store_.ReplaceStoreFile(store_.FullName(scratchName_), store_.FullName(finalName_));
    replaced_ = true;
  }

 private:
  TQLXLocalStoreManager& store_;
  std::string finalName_;
  std::string scratchName_;
  bool keepAfterEnd_;
  bool ended_ = false;
  bool replaced_ = false;
};

// Writes the header of a backup or update file at position 0: HeaderLength,
// then proper; shortWrite raises when the file takes fewer bytes.
template <typename Raise>
void WriteFileHeader(TQLXStream& out, const TQLXMemoryStream& proper, Raise shortWrite) {
  TQLXMemoryStream length(-1);
  length.WriteInteger(proper.Size());
  out.SetPosition(0);
  if (out.Write(length.Memory(), length.Size()) != length.Size() ||
      out.Write(proper.Memory(), proper.Size()) != proper.Size())
    shortWrite();
}

template <typename Work>
auto TQLXLocalDatabaseManager::WithTableAlone(TQLXBaseTable& table, Work work) {
  aloneTable_ = &table;
  TQLXScopeExit notAlone([this] { aloneTable_ = nullptr; });
  auto& manager = static_cast<TQLXTableManager&>(
      TableManagers().OpenManager(table, TQLXConfigLockType::Shared));
  TQLXScopeExit closeTable([&manager] { manager.Close(false, true, true); });
  return work(manager);
}

template <typename Work>
bool TQLXLocalDatabaseManager::CopyTablesToStore(const std::string& statementText, Int32 privilege,
                                                 const std::string& storeName,
                                                 const std::string& fileName,
                                                 const std::vector<std::string>& tables,
                                                 Work work) {
  session_.CheckPrivilege(entry_, privilege, statementText);
  CheckNoTransaction(statementText);
  Open(1);
  TQLXScopeExit close([this] { Close(false); });
  TQLXOpenStore store(session_, storeName);
  session_.CheckPrivilege(store.Store().Store(), pkCreate, statementText);
  CheckPlainFileName(store.Store().StoreName(), fileName);
  BeginCatalogRead();
  TQLXScopeExit endRead([this] { EndCatalogRead(); });
  // Nobody commits into the tables while their files are copied.
  LockTablesForCopy(tables);
  TQLXScopeExit unlock([this] { UnlockTablesForCopy(); });
  return work(store.Store());
}

}  // namespace qlx
