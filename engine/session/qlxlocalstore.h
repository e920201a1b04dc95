// The local store manager: one local store (a folder of the configuration)
// opened by one session under the store's lock in the configuration's lock
// file. It makes the folder on open, lists its files (reading only the
// headers of backup and update files), streams one file in or out at a time
// and copies, renames and deletes files.
//
// Paths: a relative store Path lies under the configuration folder. Every
// file name a caller passes must be a plain file name (no folder part, no
// "..", no NUL, no drive form): anything else is refused with 1306 before a
// file is touched, so SQL text can never reach outside the store's folder.
//
// Copies, backups and every file written through BeginWrite go to the final
// name + ".Tmp" and are renamed over the target only when complete: a failed
// or stopped write keeps the old target.
//
// Ownership: made by the session and kept in its store table.
// Thread safety: none; used by the session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxstoremgr.h"

namespace qlx {

class TQLXFileManager;
class TQLXFileStream;
class TQLXLocalSessionManager;
class TQLXStore;

// The suffix of a file being written under its final name.
inline constexpr char STORE_TEMPORARY_SUFFIX[] = ".Tmp";

// True when name is a plain file name: not empty, no "/", "\", NUL or "..",
// no drive form such as "C:".
bool IsPlainFileName(const std::string& name);
// 1306 "Error with the store S (The file name N must be a plain file name)"
// unless IsPlainFileName(name).
void CheckPlainFileName(const std::string& storeName, const std::string& name);

class TQLXLocalStoreManager : public TQLXStoreManager {
 public:
  TQLXLocalStoreManager(TQLXStore& store, TQLXLocalSessionManager& session,
                        TQLXFileManager& files);
  // Cancels a pending read or write and releases the lock (errors swallowed).
  ~TQLXLocalStoreManager() override;

  // lockKind 1 shared, 2 exclusive; counted.
  void Open(Int32 lockKind) override;
  void Close() override;
  void Close(bool force);
  void ListFiles(const std::string& pattern) override;
  Int64 BeginRead(const std::string& fileName) override;
  Int32 Read(TQLXMemoryStream& buffer, Int32 count) override;
  void CancelRead() override;
  void EndRead() override;
  // Writes fileName + ".Tmp"; EndWrite renames it over fileName in one
  // step, CancelWrite deletes it: until the write completes, an existing
  // fileName stays byte for byte as it was.
  void BeginWrite(const std::string& fileName) override;
  Int32 Write(TQLXMemoryStream& buffer, Int32 count) override;
  void CancelWrite() override;
  // A failed rename cancels the write and passes on.
  void EndWrite() override;
  // Ends the write like EndWrite but leaves the complete file under its
  // scratch name (fileName + ".Tmp") for the caller to rename; a failed
  // flush cancels the write and passes on.
  void CloseWrite();
  void CopyFile(const std::string& fileName, const std::string& newFileName) override;
  void RenameFile(const std::string& fileName, const std::string& newName) override;
  void DeleteFile(const std::string& fileName) override;

  // Under the store's exclusive lock: unless keepContents, deletes every file
  // of the folder and the folder; refused (1306) when the folder is, holds or
  // lies inside the configuration folder or a database's folder.
  void DeleteStore(bool keepContents);
  void RenameStore(const std::string& newName);

  // Renames from over to in one atomic step (an existing to is replaced,
  // never deleted first). Both are full names in the store's folder.
  void ReplaceStoreFile(const std::string& from, const std::string& to);

  // Makes the folder when it is missing (401 when it cannot).
  void CheckPath();
  // Cancels a pending read, else a pending write.
  void FinishPending();
  [[noreturn]] void RaiseNotOpen(const std::string& detail);
  [[noreturn]] void RaiseReadOnly(const std::string& detail);
  [[noreturn]] void RaisePathMissing(const std::string& detail);

  // The store's folder, ending in "/".
  std::string StorePath() const;
  // The full name of a file of the store. REQUIRES: a plain file name.
  std::string FullName(const std::string& fileName) const;
  // The file being read or written (nil when none): the backup writes and
  // the restore reads it directly.
  TQLXFileStream* CurrentFile() const { return current_.get(); }
  TQLXStore& Store() const { return store_; }
  TQLXFileManager& FileManager() const { return files_; }
  const std::string& StoreName() const;
  Int32 OpenCount() const { return openCount_; }

 private:
  void ReleaseLock();
  void FillEntry(TQLXStoreFile& entry, const std::string& fullName);

  TQLXStore& store_;
  TQLXLocalSessionManager& session_;
  TQLXFileManager& files_;
  Int32 openCount_ = 0;
  bool closing_ = false;
  bool tookShared_ = false;
  bool tookExclusive_ = false;
  bool reading_ = false;
  bool writing_ = false;
  std::string currentName_;
  std::unique_ptr<TQLXFileStream> current_;
};

// A store opened shared through the session for one file operation, with
// the privilege the operation needs on it (503 otherwise; a store the user
// may not see is missing, 401; a remote store 1306); closed however the
// operation ends.
class TQLXOpenedStore {
 public:
  TQLXOpenedStore(TQLXLocalSessionManager& session, const std::string& name, Int32 privilege,
                  const std::string& text);
  ~TQLXOpenedStore() { Close(); }
  TQLXOpenedStore(const TQLXOpenedStore&) = delete;
  TQLXOpenedStore& operator=(const TQLXOpenedStore&) = delete;
  TQLXLocalStoreManager& operator*() const { return *manager_; }
  TQLXLocalStoreManager* operator->() const { return manager_; }

 private:
  // A failing close is logged by the session and swallowed.
  void Close() noexcept;

  TQLXLocalSessionManager& session_;
  TQLXLocalStoreManager* manager_ = nullptr;
};

}  // namespace qlx
