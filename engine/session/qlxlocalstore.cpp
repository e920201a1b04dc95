/*
 * Gives a session access to one store's folder: listing, reading, writing, copying, renaming and
 * deleting its files, and deleting or renaming the store. Opens are counted; the last close
 * cancels an unfinished transfer and gives back the locks taken on the store object. One stream
 * serves either a read or a write, so beginning a transfer drops the pending one. Written and
 * copied data goes to a scratch file first and replaces the target when finished. File names
 * passed in by callers are checked to be plain before they are joined to the store's path.
 */
#include "qlxlocalstore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "qlxbackupfile.h"
#include "qlxcommon.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilemgr.h"
#include "qlxfilesys.h"
#include "qlxlocalsession.h"
#include "qlxlockmgr.h"
#include "qlxosfilemgr.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

// inner is outer or lies inside it, after resolving ".", ".." and links as
// far as the folders exist; true when in doubt.
bool FolderWithin(const std::string& inner, const std::string& outer) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path in = fs::weakly_canonical(fs::path(inner), error);
  if (error) return true;
  const fs::path out = fs::weakly_canonical(fs::path(outer), error);
  if (error) return true;
  // Compared part by part, not as text: /data/stores/a lies within /data/stores, while
  // /data/stores2 does not, although its text begins the same way. Running out of inner parts
  // first means that inner is the higher folder, and the answer is false.
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    if (i == in.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

// The same folder, or one inside the other.
bool FoldersOverlap(const std::string& a, const std::string& b) {
  return FolderWithin(a, b) || FolderWithin(b, a);
}

}  // namespace

// Accepts a name only if it cannot lead out of the folder it is appended to. Two dots in a row are
// refused anywhere, so "a..b" fails as well as "..", while "a.b" passes.
bool IsPlainFileName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  if (name.find("..") != std::string::npos) return false;
  if (name == ".") return false;
  // A drive form such as "C:" or "C:x".
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return false;
  return true;
}

void CheckPlainFileName(const std::string& storeName, const std::string& name) {
  if (!IsPlainFileName(name))
    RaiseStoreError(storeName,
                    FormatText("The file name %s must be a plain file name", {name}));
}

TQLXLocalStoreManager::TQLXLocalStoreManager(TQLXStore& store, TQLXLocalSessionManager& session,
                                             TQLXFileManager& files)
    : store_(store), session_(session), files_(files) {}

// Forces the close whatever the open count. Exceptions are swallowed because one leaving a
// destructor would end the program. After a regular last close there is nothing left to do here.
TQLXLocalStoreManager::~TQLXLocalStoreManager() {
  try {
    Close(true);
  } catch (...) {
  }
}

const std::string& TQLXLocalStoreManager::StoreName() const {
  return store_.Name();
}

// A relative store path is taken from the configuration folder, an absolute one as it stands. The
// result ends with a separator in both cases, and FullName and DeleteStore rely on that when they
// append a name directly.
std::string TQLXLocalStoreManager::StorePath() const {
  if (IsRelativePath(store_.Path()))
    return AddTrailingBackslash(AddTrailingBackslash(session_.Settings().ConfigPath()) +
                                store_.Path());
  return AddTrailingBackslash(store_.Path());
}

std::string TQLXLocalStoreManager::FullName(const std::string& fileName) const {
  return StorePath() + fileName;
}

void TQLXLocalStoreManager::RaiseNotOpen(const std::string& detail) {
  throw EQLXException(ecRelatedTableNotOpen,
                      FormatText("The %s %s must be open in order to perform this operation (%s)",
                                 {"store", StoreName(), detail}));
}

void TQLXLocalStoreManager::RaiseReadOnly(const std::string& detail) {
  throw EQLXException(ecReadOnlyTable,
                      FormatText("The %s %s is read-only and this operation cannot be performed (%s)",
                                 {"store", StoreName(), detail}));
}

void TQLXLocalStoreManager::RaisePathMissing(const std::string& detail) {
  throw EQLXException(ecDoesNotExist,
                      FormatText("The path specified for the %s %s does not exist (%s)",
                                 {"store", StoreName(), detail}));
}

// A missing folder is created; the error is raised only when that fails too.
void TQLXLocalStoreManager::CheckPath() {
  const std::string path = StorePath();
  if (files_.DirectoryExists(RemoveTrailingBackslash(path))) return;
  if (!files_.ForceDirectories(path)) RaisePathMissing(path);
}

// Each call asks for the lock and adds one to the open count, but the folder check and the base
// class's open happen only when the store is not open yet. Each successful Open needs a Close.
void TQLXLocalStoreManager::Open(Int32 lockKind) {
  if (store_.StoreType() == STORE_TYPE_REMOTE) session_.RaiseRemoteStoreTarget(StoreName());
  const auto kind =
      lockKind == 2 ? TQLXConfigLockType::Exclusive : TQLXConfigLockType::Shared;
  // The answer tells whether this call took the lock. Only then may it be undone below or noted
  // for ReleaseLock, otherwise a lock held from elsewhere would be released.
  const bool took = session_.LockManager()->LockObject(&store_, kind, LOCK_NO_TIME_LIMIT);
  if (!IsOpen()) {
    try {
      CheckPath();
    } catch (...) {
      // The lock came before the folder check, so it is handed back when the folder cannot be had.
      if (took) session_.LockManager()->UnlockObject(&store_, kind);
      throw;
    }
    TQLXStoreManager::Open(lockKind);
  }
  // Both flags can be set at once, for instance after a shared open followed by an exclusive one.
  // They stay set until the last close, which releases both kinds.
  if (took) (kind == TQLXConfigLockType::Exclusive ? tookExclusive_ : tookShared_) = true;
  ++openCount_;
}

void TQLXLocalStoreManager::ReleaseLock() {
  if (session_.LockManager() == nullptr) return;  // the session tore down
  // Each unlock is a step of its own, so a failure of the first does not keep the second from
  // running; the failure is thrown again at the end, after the flags are cleared.
  TQLXFirstFailure steps;
  if (tookExclusive_)
    steps.Run([this] { session_.LockManager()->UnlockObject(&store_, TQLXConfigLockType::Exclusive); });
  if (tookShared_)
    steps.Run([this] { session_.LockManager()->UnlockObject(&store_, TQLXConfigLockType::Shared); });
  tookExclusive_ = tookShared_ = false;
  steps.Rethrow();
}

void TQLXLocalStoreManager::Close() {
  Close(false);
}

// Takes one from the open count and really closes when it reaches zero or force is set. Opened
// twice, the store goes from 2 to 1 on the first call and stays open, then from 1 to 0 on the
// second and closes. Closing a store that is not open does nothing.
void TQLXLocalStoreManager::Close(bool force) {
  // The closing_ flag turns a nested call during the close into a no-op, so the count is not
  // lowered twice.
  if (closing_ || !IsOpen()) return;
  closing_ = true;
  TQLXScopeExit done([this] { closing_ = false; });
  if (openCount_ > 0) --openCount_;
  if (!force && openCount_ > 0) return;
  openCount_ = 0;
  TQLXFirstFailure steps;
  // The transfer is cancelled while the store still counts as open and its lock is held. A failure
  // here is kept back so that the base class's close and the unlock still happen.
  steps.Run([this] { FinishPending(); });
  TQLXStoreManager::Close();
  steps.Run([this] { ReleaseLock(); });
  steps.Rethrow();
}

// At most one of the two flags is set, since BeginRead and BeginWrite both call this before they
// set their own.
void TQLXLocalStoreManager::FinishPending() {
  if (reading_)
    CancelRead();
  else if (writing_)
    CancelWrite();
}

// ----- Listing ------------------------------------------------------------------

void TQLXLocalStoreManager::FillEntry(TQLXStoreFile& entry, const std::string& fullName) {
  entry.SetSize(files_.GetFileSize(fullName));
  entry.SetModifiedOn(files_.GetFileModifiedTime(fullName));
  const std::string extension = ExtractFileExtension(entry.Name());
  // The extension alone decides which header is tried; a file with neither extension keeps just
  // its size and times.
  TQLXHeaderKind kind;
  if (TextEquals(extension, session_.Settings().BackupExtension()))
    kind = TQLXHeaderKind::Backup;
  else if (TextEquals(extension, session_.Settings().UpdateExtension()))
    kind = TQLXHeaderKind::Update;
  else
    return;
  TQLXBackupHeader header;
  try {
    std::unique_ptr<TQLXFileStream> stream = files_.OpenFileStream(fullName, false, true, false);
    TQLXFileAccessGuard access(*stream);
    // The entry's kind and details are set only after the whole header was read, so a rejected
    // header leaves no half-filled entry.
    if (ReadBackupHeader(*stream, kind, session_.CharacterSet(), session_.SignatureDigest(),
                         header) != TQLXHeaderError::None)
      return;
  } catch (const std::exception&) {
    return;  // an unreadable header lists as a plain file
  }
  entry.SetKind(kind == TQLXHeaderKind::Backup ? STORE_FILE_BACKUP : STORE_FILE_UPDATE);
  entry.SetDescription(header.Description);
  entry.SetDatabaseName(header.DatabaseName);
  entry.SetDatabasePath(header.DatabasePath);
  entry.SetCreatedOn(header.CreatedOn);
  entry.SetCreatedBy(header.CreatedBy);
  entry.SetCompressionLevel(header.CompressionLevel);
  // Catalog details count for backups only; an update file gets false and version 0 whatever its
  // header holds.
  entry.SetIncludesCatalog(kind == TQLXHeaderKind::Backup && header.IncludesCatalog);
  entry.SetCatalogVersion(kind == TQLXHeaderKind::Backup ? header.CatalogVersion : 0);
  entry.SetLineCount(static_cast<Int32>(header.Tables.size()));
  // One line per table, name and size parted by a tab: a table orders of size 4096 gives "orders",
  // a tab, then "4096".
  for (std::size_t i = 0; i < header.Tables.size(); ++i)
    entry.SetLine(static_cast<Int32>(i),
                  header.Tables[i].Name + "\t" + Int64ToStr(header.Tables[i].Size));
}

void TQLXLocalStoreManager::ListFiles(const std::string& pattern) {
  if (!IsOpen()) RaiseNotOpen("LIST FILES");
  // Emptied before the folder is read, so a listing that fails leaves no entries from an earlier
  // one.
  Files().Clear();
  TQLXStringsList names;
  files_.ListFiles(StorePath() + pattern, true, names);
  for (const std::string& name : names.Items()) {
    const std::string fullName = FullName(name);
    auto entry = std::make_unique<TQLXStoreFile>();
    entry->SetName(name);
    try {
      entry->SetCreatedOn(files_.GetFileCreatedTime(fullName));
      FillEntry(*entry, fullName);
    } catch (const std::exception&) {
      continue;  // gone meanwhile, or unreadable: left out
    }
    Files().Add(std::move(entry));
  }
}

// ----- One file in or out ----------------------------------------------------------

Int64 TQLXLocalStoreManager::BeginRead(const std::string& fileName) {
  CheckPlainFileName(StoreName(), fileName);
  if (!IsOpen()) RaiseNotOpen(fileName);
  // Only one stream exists, so an unfinished transfer is cancelled first; for a write this also
  // deletes its scratch file.
  FinishPending();
  current_ = files_.OpenFileStream(FullName(fileName), false, true, false);
  currentName_ = fileName;
  reading_ = true;
  return current_->GetSize();
}

// Reads at the buffer's current position and moves it on by the bytes received: from position 100,
// 50 bytes read leave it at 150. Without a read in progress, or with a count of zero or less, the
// answer is 0.
Int32 TQLXLocalStoreManager::Read(TQLXMemoryStream& buffer, Int32 count) {
  if (!reading_ || count <= 0) return 0;
  buffer.EnsureSize(count);
  const Int32 got = current_->Read(buffer.Memory() + buffer.Position(), count);
  if (got > 0) buffer.SetPosition(buffer.Position() + got);
  return got;
}

// Dropping the stream is all it takes to end a read, so EndRead comes here too; calling it with no
// read pending is harmless.
void TQLXLocalStoreManager::CancelRead() {
  current_.reset();
  reading_ = false;
}

void TQLXLocalStoreManager::EndRead() {
  CancelRead();
}

void TQLXLocalStoreManager::BeginWrite(const std::string& fileName) {
  CheckPlainFileName(StoreName(), fileName);
  if (!IsOpen()) RaiseNotOpen(fileName);
  FinishPending();
  // The file is written under a scratch name and takes its own name only
  // when complete (EndWrite): a failed write leaves the old file as it was.
  current_ = files_.CreateFileStream(FullName(fileName) + STORE_TEMPORARY_SUFFIX, true, false,
                                     false);
  currentName_ = fileName;
  writing_ = true;
}

// Never takes more than the buffer still holds: with a count of 4096 and 1000 bytes remaining,
// 1000 are written. The position moves on by what was accepted, which is also the return value.
Int32 TQLXLocalStoreManager::Write(TQLXMemoryStream& buffer, Int32 count) {
  if (!writing_ || count <= 0) return 0;
  count = std::min(count, buffer.GetRemaining());
  const Int32 put = current_->Write(buffer.Memory() + buffer.Position(), count);
  if (put > 0) buffer.SetPosition(buffer.Position() + put);
  return put;
}

void TQLXLocalStoreManager::CancelWrite() {
  // Remembered because the flag is cleared before the deletion. The stream has to go first as
  // well, since some systems refuse to delete a file that is open.
  const bool wasWriting = writing_;
  current_.reset();
  writing_ = false;
  if (!wasWriting) return;
  const std::string scratch = FullName(currentName_) + STORE_TEMPORARY_SUFFIX;
  if (files_.FileExists(scratch)) files_.DeleteFile(scratch);
}

// Flushes, closes and then swaps the scratch file in under the real name. writing_ stays set until
// the swap is done, because CancelWrite deletes the scratch file only while it is set.
void TQLXLocalStoreManager::EndWrite() {
  if (!writing_) return;
  try {
    if (current_) current_->Flush();
    current_.reset();
    const std::string target = FullName(currentName_);
    ReplaceStoreFile(target + STORE_TEMPORARY_SUFFIX, target);
  } catch (...) {
    CancelWrite();
    throw;
  }
  writing_ = false;
}

// Ends a write without the swap made by EndWrite: the data stays under the scratch name and a file
// of the real name is left untouched. On failure the scratch file is deleted.
void TQLXLocalStoreManager::CloseWrite() {
  if (!writing_) return;
  try {
    if (current_) current_->Flush();
    current_.reset();
  } catch (...) {
    CancelWrite();
    throw;
  }
  writing_ = false;
}

// ----- Copy, rename, delete ------------------------------------------------------------

void TQLXLocalStoreManager::CopyFile(const std::string& fileName,
                                     const std::string& newFileName) {
  CheckPlainFileName(StoreName(), fileName);
  CheckPlainFileName(StoreName(), newFileName);
  if (!IsOpen()) RaiseNotOpen(fileName);
  const std::string source = FullName(fileName);
  const std::string target = FullName(newFileName);
  const std::string scratch = target + STORE_TEMPORARY_SUFFIX;
  session_.CopyFileStatus(STATUS_START, store_, fileName);
  session_.BeginProgress();
  bool completed = false;
  try {
    // Until the copy took the target's name, the scratch file goes.
    bool replaced = false;
    // Covers a cancelled copy as well as an exception. The streams live in the inner block and are
    // closed before this runs.
    TQLXScopeExit dropScratch([&] {
      if (!replaced && files_.FileExists(scratch)) files_.DeleteFile(scratch);
    });
    {
      std::unique_ptr<TQLXFileStream> in = files_.OpenFileStream(source, false, true, false);
      std::unique_ptr<TQLXFileStream> out = files_.CreateFileStream(scratch, true, false, false);
      const Int64 size = in->GetSize();
      std::vector<UInt8> buffer(STORE_COPY_BLOCK_SIZE);
      Int64 copied = 0;
      bool goOn = true;
      while (goOn && copied < size) {
        const auto want = static_cast<Int32>(std::min<Int64>(STORE_COPY_BLOCK_SIZE, size - copied));
        const Int32 got = in->Read(buffer.data(), want);
        // No bytes before the size noted at the start is reached means that the source cannot be
        // read to its end, so the copy fails instead of storing a shortened file.
        if (got <= 0) session_.RaiseStoreReadError(StoreName(), fileName);
        copied += got;
        // Percentage done, worked out in 64 bits: 300 of 400 bytes gives 75. The division is sound
        // because an empty file never enters the loop; it counts as completed at once. An answer
        // of false stops the copy after the current block is written.
        goOn = session_.Progress(static_cast<Int32>(copied * 100 / size));
        if (out->Write(buffer.data(), got) != got)
          session_.RaiseStoreWriteError(StoreName(), newFileName);
      }
      if (goOn) out->Flush();
      completed = goOn;
    }
    // Reached after both streams are closed, so the replacement does not act on an open file. A
    // cancelled copy, even one cancelled at the last block, skips it and leaves the target as it
    // was.
    if (completed) {
      ReplaceStoreFile(scratch, target);
      replaced = true;
    }
  } catch (...) {
    session_.EndProgress();
    session_.CopyFileStatus(STATUS_INCOMPLETE, store_, fileName);
    throw;
  }
  session_.EndProgress();
  session_.CopyFileStatus(completed ? STATUS_DONE : STATUS_INCOMPLETE, store_, fileName);
}

// Puts a finished scratch file in the place of the target. In memory the old file is deleted
// before the rename; on disk a single platform call does the replacement, and its failure is
// raised as a rename error with the system's code.
void TQLXLocalStoreManager::ReplaceStoreFile(const std::string& from, const std::string& to) {
  if (files_.GetInMemory()) {
    if (files_.FileExists(to)) files_.DeleteFile(to);
    files_.RenameFile(from, to);
    return;
  }
  const platform::FileResult result =
      platform::ReplaceFile(EngineNameToSystemPath(from), EngineNameToSystemPath(to));
  if (!result.Ok())
    files_.RaiseRenameError(from, to, "OS Error: " + std::to_string(result.SystemError));
}

void TQLXLocalStoreManager::RenameFile(const std::string& fileName, const std::string& newName) {
  // Both names are checked, so neither side of the rename can carry a folder part.
  CheckPlainFileName(StoreName(), fileName);
  CheckPlainFileName(StoreName(), newName);
  if (!IsOpen()) RaiseNotOpen(fileName);
  files_.RenameFile(FullName(fileName), FullName(newName));
}

void TQLXLocalStoreManager::DeleteFile(const std::string& fileName) {
  CheckPlainFileName(StoreName(), fileName);
  if (!IsOpen()) RaiseNotOpen(fileName);
  const std::string fullName = FullName(fileName);
  // A file that is already gone is no error.
  if (files_.FileExists(fullName)) files_.DeleteFile(fullName);
}

// ----- The store as a whole ---------------------------------------------------------------

void TQLXLocalStoreManager::DeleteStore(bool keepContents) {
  if (store_.StoreType() == STORE_TYPE_REMOTE) session_.RaiseRemoteStoreTarget(StoreName());
  // An exclusive lock is asked for before any file is touched, and the scope exit gives this open
  // back on every way out, the refusals below included.
  Open(2);
  TQLXScopeExit close([this] { Close(false); });
  const std::string path = StorePath();
  if (keepContents || !files_.DirectoryExists(RemoveTrailingBackslash(path))) return;
  // A store set on the configuration's or a database's folder must not take
  // their files with it.
  auto refuse = [this](const std::string& folder) {
    session_.RaiseStoreError(
        StoreName(),
        FormatText("The store's folder %s overlaps the folder %s and its files cannot be deleted",
                   {StorePath(), folder}));
  };
  // Stores lie in the configuration folder by default; the folder itself, or
  // one that holds it, is refused.
  const std::string configFolder = session_.Settings().ConfigPath();
  // Tested in one direction only: with the configuration in /cfg, a store in /cfg/stores may be
  // emptied, but one in /cfg or in / may not.
  if (FolderWithin(configFolder, path)) refuse(configFolder);
  TQLXDatabaseContainers& databases = session_.Config()->Databases();
  // Goes through the configured databases without regard to what the current user may see, so a
  // hidden one protects its folder too.
  for (Int32 i = 0; i < databases.Count(); ++i) {
    auto* entry = static_cast<TQLXDatabaseContainer*>(databases.GetItem(i));
    if (entry->Path().empty()) continue;
    const std::string folder = IsRelativePath(entry->Path())
                                   ? AddTrailingBackslash(configFolder) + entry->Path()
                                   : entry->Path();
    // Stricter than the test for the configuration folder: a store inside a database's folder is
    // refused as well as one that holds it.
    if (FoldersOverlap(path, folder)) refuse(folder);
  }
  // All refusals lie behind this point. A pending transfer is ended first so that its stream does
  // not hold a file about to be deleted.
  FinishPending();
  TQLXStringsList names;
  files_.ListFiles(path + "*", true, names);
  for (const std::string& name : names.Items()) files_.DeleteFile(path + name);
  Files().Clear();
  files_.RemoveDirectory(path);
}

void TQLXLocalStoreManager::RenameStore(const std::string& newName) {
  // The name changes under an exclusive open. Only the store object is renamed; its path and its
  // files stay as they are.
  Open(2);
  TQLXScopeExit close([this] { Close(false); });
  store_.SetName(newName);
}

// ----- One store for one operation ------------------------------------------------------

TQLXOpenedStore::TQLXOpenedStore(TQLXLocalSessionManager& session, const std::string& name,
                                 Int32 privilege, const std::string& text)
    : session_(session) {
  // Opened with a shared lock, and remote stores are refused. The privilege can be checked only
  // afterwards, because the check needs the store object that the open finds.
  manager_ = static_cast<TQLXLocalStoreManager*>(session.OpenStore(name, 1, true));
  try {
    session.CheckPrivilege(manager_->Store(), privilege, text);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the store has to be
    // closed here.
    Close();
    throw;
  }
}

// The member is cleared before the close, so a second call finds null and does nothing, even if
// the first one failed.
void TQLXOpenedStore::Close() noexcept {
  if (manager_ == nullptr) return;
  TQLXStoreManager* manager = manager_;
  manager_ = nullptr;
  try {
    session_.CloseStore(manager);
  } catch (...) {
    // Logged by CloseStore; the operation's own outcome is what counts.
  }
}

}  // namespace qlx
