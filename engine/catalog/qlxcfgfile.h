// One root object (the configuration or a database catalog) kept in one file.
//
// File form (little-endian):
//   0   16  MD5 digest of the engine signature
//   16   4  character set, Int32 (0 ANSI, 1 Unicode)
//   20   1  encrypted flag (0 or 1)
//   21  16  MD5 digest of the encryption password; 16 zero bytes when the
//           file is not encrypted (the digest keys every encrypted file, so an
//           unencrypted one must not carry it in the clear)
//   37   4  change counter, Int32: 1 in a new file, +1 per header write,
//           back to 1 after the largest Int32
//   41   4  reserved, Int32: 0 in a new file, else written back as read
//   45   4  body size, Int32, a multiple of 8
//   49   7  zero
//   56      body: the root's stream form, zero-padded to a multiple of 8
// An encrypted file enciphers the 56 header bytes and the body as two
// separate Blowfish CBC runs from a zero vector, keyed with the password
// digest. Whether a file is read as enciphered follows from GetEncrypted,
// never from the flag inside the header.
//
// Shared reads take the root's read lock and reload the root only when the
// change counter moved (one 56-byte header read otherwise). An update cycle
// holds the transaction lock from BeginUpdate to CommitUpdate/CancelUpdate and
// the write lock only while the files are written. A commit survives the
// death of its process at any moment: the new file is written whole and
// synced beside the file ("<file>.New") before the file is rewritten in
// place, and whoever next opens, reloads or updates the root completes a
// commit it finds so (the steps are in the source). ".Old" is a byte copy
// of the file as it was before the last commit that completed; a commit
// that fails leaves the file and ".Old" as they were.
//
// A body is loaded into the live root only after it loaded and validated in
// a scratch root (CreateScratchRoot), so a body that fails to load leaves the
// tree as it was; the live root then refreshes itself from the same bytes,
// which keeps the identity of the members it keeps.
//
// Not thread-safe: a manager belongs to the session that owns its root; the
// file stream's access bracket guards the handle it shares with other threads.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "qlxdigest.h"
#include "qlxfilemgr.h"
#include "qlxlockable.h"
#include "qlxlockmgr.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

// The header is 49 bytes rounded up to whole cipher blocks.
constexpr Int32 CONFIG_FILE_HEADER_SIZE = 56;
// Growth step of the body stream.
constexpr Int32 CONFIG_FILE_BODY_GRANULARITY = 65536;

// Notification around loads and saves; the owner captures its own context.
using TQLXConfigFileHook = std::function<void(TQLXLockableConfigObject& root)>;

class TQLXConfigObjectManager {
 public:
  // Neither the root, the file manager nor the lock manager is owned; all
  // three outlive the manager.
  TQLXConfigObjectManager(TQLXLockableConfigObject& root, TQLXFileManager& files,
                          TQLXLockManager& locks);
  // Closes the file (a failure is swallowed: nothing is written on close).
  virtual ~TQLXConfigObjectManager();
  TQLXConfigObjectManager(const TQLXConfigObjectManager&) = delete;
  TQLXConfigObjectManager& operator=(const TQLXConfigObjectManager&) = delete;

  // True when the root was reloaded. Nothing (false) for a temporary root.
  virtual bool ReloadIfChanged();
  // The full names; the base answers the stored names, subclasses put the
  // folder in front.
  virtual std::string GetFileName() const { return fileName_; }
  virtual std::string GetBackupFileName() const { return backupFileName_; }
  // Error 100 "There is an error in the metadata for the %s %s (%s)" with the
  // root's type word and name.
  [[noreturn]] virtual void RaiseMetadataError(const std::string& reason) const;
  // Error 101 "There was an error updating the %s %s (The file is read-only)".
  [[noreturn]] virtual void RaiseReadOnly() const;
  virtual void OpenFile();
  virtual void CloseFile();
  // The digest of the engine's current signature.
  virtual const TQLXDigest& GetSignatureDigest() const = 0;
  // True for the digest of the current or of the built-in signature.
  virtual bool SignatureMatches(const TQLXDigest& digest) const = 0;
  virtual bool GetEncrypted() const = 0;
  // The digest of the engine's encryption password.
  virtual const TQLXDigest& GetPasswordDigest() const = 0;
  // A fresh root of the same class and character set, without hooks, into
  // which a body is loaded and validated before the live root is touched;
  // nil loads straight into the live root (no dry run).
  virtual std::unique_ptr<TQLXConfigObject> CreateScratchRoot() { return nullptr; }
  // Whether the first load of the root (one that was never loaded) is also
  // tried on a scratch root first. An owner that discards its root when the
  // first load fails answers false and saves the second load.
  virtual bool DryRunFirstLoad() const { return true; }

  // Once, after construction and after the root's character set is set:
  // digests, character set and encrypted flag; makes both streams in the
  // root's character set and keys them (the key schedule runs here only,
  // never per read). Open calls it when the owner did not.
  void InitializeHeader();
  // Not open: OpenFile (creating the file when missing). Open: a shared read,
  // which reloads the root when the file changed.
  void Open();
  void Close();
  // The shared-read bracket, nestable.
  void BeginRead();
  void EndRead();
  // The update cycle. A failed commit leaves the file and its backup copy
  // as they were (where the file was already partly rewritten, its old bytes
  // go back and are checked), marks the root modified again (its save
  // cleared the flag) and raises; the transaction lock stays and Updating
  // stays true, so the caller cancels (which reloads) or commits again.
  void BeginUpdate();
  void CommitUpdate();
  void CancelUpdate();
  // Takes the backup copy, closes and deletes the file; failures raise.
  void DeleteFile();

  void SetFileName(const std::string& name) { fileName_ = name; }
  void SetBackupFileName(const std::string& name) { backupFileName_ = name; }
  // Who may read the file, its ".Old" copy and the commit's side files: an
  // owner whose root keeps secrets (the configuration's passwords) sets
  // OwnerOnly before Open, and every one of them is then readable by the
  // file's owner alone; a file found wider is narrowed at its next open
  // for writing. The side files take their names by rename, so each keeps
  // the rights it was made with.
  void SetFilePermissions(TQLXFilePermissions value) { filePermissions_ = value; }
  TQLXFilePermissions FilePermissions() const { return filePermissions_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& BackupFileName() const { return backupFileName_; }

  // Called after every load and every save of the root.
  void SetAfterLoadOrSaveHook(TQLXConfigFileHook hook) { afterLoadOrSave_ = std::move(hook); }
  void SetBeforeLoadHook(TQLXConfigFileHook hook) { beforeLoad_ = std::move(hook); }
  void SetBeforeSaveHook(TQLXConfigFileHook hook) { beforeSave_ = std::move(hook); }

  TQLXLockableConfigObject& Root() const { return root_; }
  TQLXFileManager& Files() const { return files_; }
  TQLXLockManager& Locks() const { return locks_; }
  // Nil while closed.
  TQLXFileStream* FileStream() const { return stream_.get(); }
  bool Opened() const { return opened_; }
  // Whether the file's header still carries the change counter of the tree
  // in memory, read without the read lock: a reader that finds it so sees
  // what a locked read would have seen just before a writer now under way
  // (a writer's change shows only with its header, written last). False
  // when the header cannot be read or checked, or differs: the caller then
  // takes the locked path (BeginRead), which reloads. Nothing in memory
  // changes.
  bool HeaderCurrent();
  bool Updating() const { return updating_; }
  Int32 ReadNesting() const { return readNesting_; }
  // The header fields of the last header read or written.
  Int32 HeaderCharacterSet() const { return fields_.CharacterSet; }
  bool HeaderEncrypted() const { return fields_.Encrypted; }
  Int32 ChangeCounter() const { return fields_.ChangeCounter; }
  Int32 Reserved() const { return fields_.Reserved; }
  Int32 BodySize() const { return fields_.BodySize; }

 protected:
  // Internal steps; each expects the file stream to be open.
  void ReadHeader();
  // The header's bytes as the file holds them (enciphered or not); then
  // deciphered in header_, parsed and checked.
  void ReadHeaderBytes(UInt8* bytes);
  void DecodeHeader();
  // Notes bytes, as the file holds them, as carrying the counter just
  // decoded from them, and the file's write count (nil: it has none) as it
  // stood before they were copied.
  void NoteCurrentHeader(const std::array<UInt8, CONFIG_FILE_HEADER_SIZE>& bytes,
                         const std::atomic<UInt64>* writeCount, UInt64 writes);
  // The mapped head shows the bytes last noted, and the tree in memory has
  // their counter; false when it cannot tell (a file in memory, no look).
  bool HeadShowsKnownHeader();
  void ReadBody();
  // Saves the root into the body stream and builds the header (moving the
  // change counter), both as the file holds them.
  void BuildImage();
  // The built header and body over a file in place: body, sync, header, sync.
  void WriteImage(TQLXFileStream& stream);
  void ParseHeader();
  void BuildHeader();
  void CheckHeader();
  void SaveRoot();
  void LoadRoot();
  // The file copied to its backup name through a scratch copy. Nothing on
  // an in-memory file manager.
  void CopyToBackup();
  // The side files of a commit on disk: the new file, whole, once the
  // commit stands; it while being written; the next backup copy.
  std::string GetImageFileName() const;
  std::string GetImageScratchName() const;
  std::string GetBackupScratchName() const;
  // A commit on disk, with the image built (see the steps in the source).
  void CommitImage();
  // Whether a commit left its new file beside the file (the file open, on
  // disk): it must be completed before the file is read.
  bool CommitLeftUnfinished() const;
  // Writes such a new file over the file and settles the side files;
  // REQUIRES the transaction and write locks (or the exclusive one).
  void FinishInterruptedCommit();
  // The same from any lock state of a read or an update cycle: takes what
  // it needs, and gives a read lock up for the while.
  void FinishInterruptedCommitLocked();

 private:
  // The header last found current carries the tree's counter: the one
  // condition of both shortcuts, so that a header whose body never loaded
  // (the read put the old counter back) is trusted by neither.
  bool KnownHeaderCurrent() const {
    return known_.Known && known_.Counter == fields_.ChangeCounter;
  }
  // A new stream: its write count is another file's, or none.
  void ForgetHeaderWrites() { known_.WriteCount = nullptr; }
  // The header fields in memory, those of the last header read or written.
  // A read or a commit that fails puts back the copy it took first, so that
  // the next read retries instead of trusting a counter whose body never
  // loaded.
  struct HeaderFields {
    TQLXDigest SignatureDigest;
    Int32 CharacterSet = 0;
    bool Encrypted = false;
    Int32 ChangeCounter = 0;
    Int32 Reserved = 0;
    Int32 BodySize = 0;
  };

  // The open stream, or error 600 when closed.
  TQLXFileStream& Stream() const;
  // Error 601 for a body that cannot be loaded, naming the backup file.
  [[noreturn]] void RaiseBodyError(const std::string& reason) const;
  void DropStream();
  // Compares a copy and the live file; raises on a mismatch.
  void VerifyCopy(TQLXFileStream& copy, const std::string& copyName);
  // The file copied, synced, to name (deleted when the copy fails).
  void CopyFileTo(const std::string& name);
  // Fails when the backup copy could not take its name.
  void CheckBackupReplaceable();
  // The next backup copy, when there is one, renamed over the backup copy.
  void ReplaceBackup();
  // Step 5 of a commit: the backup copy replaced, the new file deleted.
  void CompleteCommit();
  // Before the file is written in place: an OwnerOnly file keeps its owner
  // alone.
  void NarrowLiveFile();


  TQLXLockableConfigObject& root_;
  TQLXFileManager& files_;
  TQLXLockManager& locks_;
  std::string fileName_;
  std::string backupFileName_;
  TQLXFilePermissions filePermissions_ = TQLXFilePermissions::Default;
  std::unique_ptr<TQLXFileStream> stream_;
  std::unique_ptr<TQLXMemoryStream> header_;
  std::unique_ptr<TQLXMemoryStream> body_;
  bool initialized_ = false;
  HeaderFields fields_;
  // The header as a read or HeaderCurrent last found it current: its bytes
  // as the file held them, the counter they carry, and the file's write
  // count (nil: it has none, or the stream changed since) as it stood
  // before they were copied. While the tree has that counter, a look that
  // finds the count unmoved, or the same bytes, needs no decoding.
  struct KnownHeader {
    bool Known = false;
    Int32 Counter = 0;
    std::array<UInt8, CONFIG_FILE_HEADER_SIZE> Bytes{};
    const std::atomic<UInt64>* WriteCount = nullptr;
    UInt64 Writes = 0;
  };
  KnownHeader known_;
  TQLXDigest passwordDigest_;
  // The password digest the last header read carried (checked only when
  // the file is encrypted).
  TQLXDigest filePasswordDigest_;
  bool opened_ = false;
  bool updating_ = false;
  Int32 readNesting_ = 0;
  TQLXConfigFileHook afterLoadOrSave_;
  TQLXConfigFileHook beforeLoad_;
  TQLXConfigFileHook beforeSave_;
};

}  // namespace qlx
