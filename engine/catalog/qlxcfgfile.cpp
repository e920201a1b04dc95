#include "qlxcfgfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmath.h"
#include "qlxstring.h"

namespace qlx {

namespace {

using K = TQLXConfigLockType;

constexpr Int32 kDigestSize = TQLXDigest::DIGEST_SIZE;
constexpr Int32 kVerifyChunk = 65536;

// A file's write count as it stands (0 for a file that has none).
UInt64 WritesOf(const std::atomic<UInt64>* writeCount) {
  return writeCount != nullptr ? writeCount->load(std::memory_order_acquire) : 0;
}

// Releases a lock kind at the end of a scope when this scope took it.
class HeldLock {
 public:
  HeldLock(TQLXLockManager& locks, TQLXLockableConfigObject& object, K kind)
      : locks_(locks), object_(object), kind_(kind) {
    locks_.LockObject(&object_, kind_, LOCK_NO_TIME_LIMIT);
  }
  ~HeldLock() noexcept(false) {
    // An unlock that fails while another error unwinds must not end the
    // process; that error is the one to report.
    if (std::uncaught_exceptions() > 0) {
      try {
        locks_.UnlockObject(&object_, kind_);
      } catch (...) {
      }
      return;
    }
    locks_.UnlockObject(&object_, kind_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  TQLXLockManager& locks_;
  TQLXLockableConfigObject& object_;
  K kind_;
};

// A read lock of the session set aside while the session writes the file
// inside its update cycle (a repair that makes its side table while it
// reads the catalog): its own read would keep its write out until the wait
// gave up. Its transaction lock keeps every other writer out, so the tree
// it reads stays the file's; the read is taken again before that lock goes.
class ReadSetAside {
 public:
  ReadSetAside(TQLXLockManager& locks, TQLXLockableConfigObject& object)
      : locks_(locks),
        object_(object),
        held_(object.HoldsLock(K::Read) && object.HoldsLock(K::Transaction)) {
    if (held_) locks_.UnlockObject(&object_, K::Read);
  }
  ~ReadSetAside() noexcept(false) {
    if (!held_) return;
    // Under the transaction lock LockObject takes no read lock: the byte is
    // taken as such.
    if (locks_.LockShared(&object_, K::Read, LOCK_NO_TIME_LIMIT)) {
      object_.AddLockedKind(K::Read);
    } else if (std::uncaught_exceptions() == 0) {
      object_.RaiseLockError(K::Read);
    }
  }
  ReadSetAside(const ReadSetAside&) = delete;
  ReadSetAside& operator=(const ReadSetAside&) = delete;

 private:
  TQLXLockManager& locks_;
  TQLXLockableConfigObject& object_;
  bool held_;
};

// Empties the body stream on every way out of a scope: a body is never
// left in memory between reads, also when a read or write fails.
class EmptyAtEnd {
 public:
  explicit EmptyAtEnd(TQLXMemoryStream& body) : body_(body) {}
  ~EmptyAtEnd() { body_.Clear(); }
  EmptyAtEnd(const EmptyAtEnd&) = delete;
  EmptyAtEnd& operator=(const EmptyAtEnd&) = delete;

 private:
  TQLXMemoryStream& body_;
};


}  // namespace

TQLXConfigObjectManager::TQLXConfigObjectManager(TQLXLockableConfigObject& root,
                                                 TQLXFileManager& files, TQLXLockManager& locks)
    : root_(root),
      files_(files),
      locks_(locks),
      header_(std::make_unique<TQLXMemoryStream>(root.GetCharacterSet())),
      body_(std::make_unique<TQLXMemoryStream>(root.GetCharacterSet())) {
  body_->SetGranularity(CONFIG_FILE_BODY_GRANULARITY);
}

TQLXConfigObjectManager::~TQLXConfigObjectManager() {
  try {
    Close();
  } catch (...) {
    // Closing writes nothing; a failure to release the handle loses no data.
  }
}

void TQLXConfigObjectManager::InitializeHeader() {
  fields_.SignatureDigest.Assign(GetSignatureDigest());
  fields_.CharacterSet = root_.GetCharacterSet();
  passwordDigest_.Assign(GetPasswordDigest());
  fields_.Encrypted = GetEncrypted();
  header_ = std::make_unique<TQLXMemoryStream>(fields_.CharacterSet);
  header_->SetSize(CONFIG_FILE_HEADER_SIZE);
  body_ = std::make_unique<TQLXMemoryStream>(fields_.CharacterSet);
  body_->SetGranularity(CONFIG_FILE_BODY_GRANULARITY);
  // Keyed even when not encrypted now: the key schedule runs once, here, and
  // a catalog whose encryption setting changes later still writes correctly.
  header_->SetEncryptionKey(passwordDigest_);
  body_->SetEncryptionKey(passwordDigest_);
  initialized_ = true;
}

// ---------------------------------------------------------------------------
// Errors

void TQLXConfigObjectManager::RaiseMetadataError(const std::string& reason) const {
  throw EQLXException(ecMetadata, FormatText("There is an error in the metadata for the %s %s (%s)",
                                             {root_.GetTypeName(), root_.GetName(), reason}));
}

void TQLXConfigObjectManager::RaiseReadOnly() const {
  throw EQLXException(ecReadOnly, FormatText("There was an error updating the %s %s (%s)",
                                             {root_.GetTypeName(), root_.GetName(),
                                              "The file is read-only"}));
}

void TQLXConfigObjectManager::RaiseBodyError(const std::string& reason) const {
  throw EQLXException(
      ecFileCorrupt,
      FormatText("The %s %s in the file %s cannot be loaded (%s); the copy taken before the "
                 "last change is the file %s",
                 {root_.GetTypeName(), root_.GetName(), GetFileName(), reason,
                  GetBackupFileName()}));
}

TQLXFileStream& TQLXConfigObjectManager::Stream() const {
  if (!stream_) files_.RaiseError(FormatText("The file %s is not open", {GetFileName()}));
  return *stream_;
}

void TQLXConfigObjectManager::DropStream() {
  stream_.reset();
  known_ = {};
  fields_.ChangeCounter = 0;
}

// ---------------------------------------------------------------------------
// Header

void TQLXConfigObjectManager::ParseHeader() {
  TQLXMemoryStream& header = *header_;
  header.SetPosition(0);
  fields_.SignatureDigest.LoadFromStream(header);
  fields_.CharacterSet = header.ReadInteger();
  fields_.Encrypted = header.ReadByte() != 0;
  filePasswordDigest_.LoadFromStream(header);
  fields_.ChangeCounter = header.ReadInteger();
  fields_.Reserved = header.ReadInteger();
  fields_.BodySize = header.ReadInteger();
}

void TQLXConfigObjectManager::CheckHeader() {
  if (GetEncrypted()) {
    if (!fields_.Encrypted)
      RaiseMetadataError(
          "The encryption status does not match the encryption status in the configuration or "
          "catalog");
    if (!filePasswordDigest_.IsEqual(GetPasswordDigest()))
      RaiseMetadataError(
          "The encryption password does not match the default or current engine encryption "
          "password, which may be caused by the character set not matching the character set in "
          "use by the engine");
  } else if (fields_.Encrypted) {
    RaiseMetadataError(
        "The encryption status does not match the encryption status in the configuration or "
        "catalog");
  }
  if (fields_.CharacterSet != root_.GetCharacterSet())
    RaiseMetadataError("The character set does not match the character set in use by the engine");
  if (!SignatureMatches(fields_.SignatureDigest))
    RaiseMetadataError("The signature does not match the default or current engine signature");
}

void TQLXConfigObjectManager::ReadHeaderBytes(UInt8* bytes) {
  TQLXFileStream& stream = Stream();
  TQLXFileAccessGuard access(stream);
  stream.Seek(0, SEEK_FROM_BEGINNING);
  ReadExactly(stream, bytes, CONFIG_FILE_HEADER_SIZE);
}

void TQLXConfigObjectManager::DecodeHeader() {
  if (GetEncrypted()) {
    header_->SetPosition(0);
    header_->Decrypt(CONFIG_FILE_HEADER_SIZE);
  }
  ParseHeader();
  CheckHeader();
}

void TQLXConfigObjectManager::ReadHeader() {
  const HeaderFields saved = fields_;
  try {
    // On disk the file's mapped head shows another process's header write
    // as soon as it is made, without the system call a read costs at every
    // catalog read (a statement's check for another process's DDL); a
    // writer cuts the file no shorter than its header. A file in memory
    // reads as before, where fault plans count its reads.
    UInt8* bytes = header_->Memory();
    std::array<UInt8, CONFIG_FILE_HEADER_SIZE> image;
    const std::atomic<UInt64>* writeCount = Stream().WriteCount();
    const UInt64 writes = WritesOf(writeCount);
    if (!files_.GetInMemory() && Stream().CopyHead(image.data(), CONFIG_FILE_HEADER_SIZE)) {
      std::memcpy(bytes, image.data(), CONFIG_FILE_HEADER_SIZE);
    } else {
      ReadHeaderBytes(bytes);
      std::memcpy(image.data(), bytes, CONFIG_FILE_HEADER_SIZE);
    }
    DecodeHeader();
    // What the file showed, and the counter it carries: a later look that
    // finds the same bytes, or the write count unmoved, needs no decoding
    // (HeaderCurrent, ReloadIfChanged).
    NoteCurrentHeader(image, writeCount, writes);
  } catch (...) {
    fields_ = saved;
    throw;
  }
}

void TQLXConfigObjectManager::BuildHeader() {
  TQLXMemoryStream& header = *header_;
  fields_.Encrypted = GetEncrypted();
  IncrementWrapping(fields_.ChangeCounter, 1);
  header.SetPosition(0);
  fields_.SignatureDigest.SaveToStream(header);
  header.WriteInteger(fields_.CharacterSet);
  header.WriteByte(fields_.Encrypted ? 1 : 0);
  // An unencrypted file carries no trace of the key of the encrypted ones.
  if (fields_.Encrypted)
    passwordDigest_.SaveToStream(header);
  else
    header.ZeroFill(kDigestSize);
  header.WriteInteger(fields_.ChangeCounter);
  header.WriteInteger(fields_.Reserved);
  header.WriteInteger(fields_.BodySize);
  header.ZeroFill(CONFIG_FILE_HEADER_SIZE - static_cast<Int32>(header.GetPosition()));
}

// ---------------------------------------------------------------------------
// Body

void TQLXConfigObjectManager::ReadBody() {
  TQLXFileStream& stream = Stream();
  EmptyAtEnd emptyAtEnd(*body_);
  {
    TQLXFileAccessGuard access(stream);
    // Checked only now, after the header passed its checks: a header read
    // with the wrong key must report the key, not a corrupt size.
    const Int64 fileSize = stream.GetSize();
    if (fields_.BodySize < 0 || fields_.BodySize % 8 != 0 ||
        Int64{fields_.BodySize} > fileSize - CONFIG_FILE_HEADER_SIZE)
      RaiseBodyError(FormatText("the body size %s does not fit the file of %s bytes",
                                {Int32ToStr(fields_.BodySize), std::to_string(fileSize)}));
    body_->Clear();
    body_->SetSize(fields_.BodySize);
    stream.Seek(CONFIG_FILE_HEADER_SIZE, SEEK_FROM_BEGINNING);
    ReadExactly(stream, body_->Memory(), fields_.BodySize);
  }
  if (fields_.Encrypted) {
    body_->SetPosition(0);
    body_->Decrypt(fields_.BodySize);
  }
  body_->SetPosition(0);
  LoadRoot();
}

void TQLXConfigObjectManager::LoadRoot() {
  TQLXMemoryStream& body = *body_;
  // A dry run first: the live root's load changes it field by field, so a
  // body that fails half way must fail on a copy nobody else sees.
  std::unique_ptr<TQLXConfigObject> scratch;
  if (root_.Loaded() || DryRunFirstLoad()) scratch = CreateScratchRoot();
  if (scratch) {
    try {
      body.SetPosition(0);
      scratch->LoadFromStream(body);
      scratch->Validate();
    } catch (const EQLXException& e) {
      RaiseBodyError(e.ErrorMsg());
    }
    body.SetPosition(0);
  }
  if (beforeLoad_) beforeLoad_(root_);
  root_.LoadFromStream(body);
  root_.Validate();
  root_.SetLoaded(true);
  if (afterLoadOrSave_) afterLoadOrSave_(root_);
}

void TQLXConfigObjectManager::SaveRoot() {
  if (beforeSave_) beforeSave_(root_);
  root_.SaveToStream(*body_, false);
  if (afterLoadOrSave_) afterLoadOrSave_(root_);
}

void TQLXConfigObjectManager::BuildImage() {
  TQLXMemoryStream& body = *body_;
  fields_.Encrypted = GetEncrypted();
  body.Clear();
  body.SetCapacity(fields_.BodySize);
  SaveRoot();
  const Int64 size = body.GetSize();
  const Int64 padded = (size + 7) / 8 * 8;
  if (padded > 2147483647 - CONFIG_FILE_HEADER_SIZE)
    files_.RaiseError(FormatText("The %s %s is too large for the file %s",
                                 {root_.GetTypeName(), root_.GetName(), GetFileName()}));
  body.SetSize(padded);
  fields_.BodySize = static_cast<Int32>(padded);
  if (fields_.Encrypted) {
    body.SetPosition(0);
    body.Encrypt(fields_.BodySize);
  }
  BuildHeader();
  if (fields_.Encrypted) {
    header_->SetPosition(0);
    header_->Encrypt(CONFIG_FILE_HEADER_SIZE);
  }
}

void TQLXConfigObjectManager::WriteImage(TQLXFileStream& stream) {
  TQLXFileAccessGuard access(stream);
  // Over the old body, never cut to the header first: a failed write leaves
  // the file at least as long as before, so the old bytes fit back without
  // the file growing (a full disk).
  stream.Seek(CONFIG_FILE_HEADER_SIZE, SEEK_FROM_BEGINNING);
  WriteExactly(stream, body_->Memory(), fields_.BodySize);
  stream.SetSize(CONFIG_FILE_HEADER_SIZE + Int64{fields_.BodySize});
  // The body is on disk before the header that points at it is rewritten.
  stream.Flush();
  stream.Seek(0, SEEK_FROM_BEGINNING);
  WriteExactly(stream, header_->Memory(), CONFIG_FILE_HEADER_SIZE);
  stream.Flush();
}

// ---------------------------------------------------------------------------
// The commit's side files
//
// A commit writes the file in place, where other processes keep it open
// and look at its header through a mapping. So that a process killed half
// way leaves nothing torn, the new file is first written whole beside it:
//   1. the file as it stands, to "<.Old>.Tmp" (the next ".Old"), synced;
//   2. the new file, to "<file>.New.Tmp", synced;
//   3. "<file>.New.Tmp" renamed "<file>.New", the folder synced: from here
//      the commit stands, and whoever finds "<file>.New" completes it;
//   4. the new file written in place (body, sync, header, sync);
//   5. "<.Old>.Tmp" renamed over ".Old", then "<file>.New" deleted.
// A failure before step 3 deletes the scratch files: the file and its ".Old"
// copy are as they were. A failure in step 4 writes the old bytes back from
// "<.Old>.Tmp" and deletes "<file>.New". A death anywhere is completed, or
// undone before step 3, by the next open, read or update cycle that finds
// the files (FinishInterruptedCommit).

namespace {

// Copies a whole image file over another in place: the body first, the file
// cut to the image's size, a sync, then the header and a sync, so that the
// header is never newer than the body on disk.
void CopyImageInPlace(TQLXFileStream& from, TQLXFileStream& to) {
  TQLXFileAccessGuard fromAccess(from);
  TQLXFileAccessGuard toAccess(to);
  const Int64 size = from.GetSize();
  std::vector<UInt8> bytes(static_cast<std::size_t>(size));
  from.Seek(0, SEEK_FROM_BEGINNING);
  ReadExactly(from, bytes.data(), static_cast<Int32>(size));
  to.Seek(CONFIG_FILE_HEADER_SIZE, SEEK_FROM_BEGINNING);
  WriteExactly(to, bytes.data() + CONFIG_FILE_HEADER_SIZE,
               static_cast<Int32>(size - CONFIG_FILE_HEADER_SIZE));
  to.SetSize(size);
  to.Flush();
  to.Seek(0, SEEK_FROM_BEGINNING);
  WriteExactly(to, bytes.data(), CONFIG_FILE_HEADER_SIZE);
  to.Flush();
}

}  // namespace

std::string TQLXConfigObjectManager::GetImageFileName() const { return GetFileName() + ".New"; }

std::string TQLXConfigObjectManager::GetImageScratchName() const {
  return GetImageFileName() + ".Tmp";
}

std::string TQLXConfigObjectManager::GetBackupScratchName() const {
  return GetBackupFileName() + ".Tmp";
}

void TQLXConfigObjectManager::CopyFileTo(const std::string& name) {
  DeleteUnlessDone partial(files_, name);
  {
    std::unique_ptr<TQLXFileStream> copy =
        files_.CreateFileStream(name, true, false, false, filePermissions_);
    CopyWholeFile(Stream(), *copy);
    TQLXFileAccessGuard access(*copy);
    copy->Flush();
  }
  partial.Done();
}

void TQLXConfigObjectManager::CheckBackupReplaceable() {
  const std::string backupName = GetBackupFileName();
  // A name the copy cannot take (a folder, a file that may not be written)
  // must fail the commit before it stands, not after.
  if (files_.DirectoryExists(backupName))
    files_.RaiseError(FormatText("Cannot replace %s: it is a folder", {backupName}));
  if (files_.FileExists(backupName))
    files_.OpenFileStream(backupName, false, false, false, filePermissions_);
}

void TQLXConfigObjectManager::ReplaceBackup() {
  const std::string scratch = GetBackupScratchName();
  if (!files_.FileExists(scratch)) return;
  const std::string backupName = GetBackupFileName();
  // A rename never replaces a file; a death between the two steps leaves
  // the scratch copy, which the completion renames.
  if (files_.FileExists(backupName)) files_.DeleteFile(backupName);
  files_.RenameFile(scratch, backupName);
}

void TQLXConfigObjectManager::CompleteCommit() {
  ReplaceBackup();
  files_.DeleteFile(GetImageFileName());
  files_.SyncFolder(GetFileName());
}

void TQLXConfigObjectManager::NarrowLiveFile() {
  // The file was opened OwnerOnly, but rights given to others since (while
  // this process held it) would show what is written in place now.
  if (filePermissions_ == TQLXFilePermissions::OwnerOnly) Stream().NarrowToOwner();
}

void TQLXConfigObjectManager::CommitImage() {
  const std::string image = GetImageFileName();
  const std::string imageScratch = GetImageScratchName();
  // An image whose completion failed to settle the side files takes the
  // name this commit needs: it is completed first. (Scratch files of a
  // commit that never stood are simply written over.)
  if (files_.FileExists(image)) FinishInterruptedCommit();
  NarrowLiveFile();
  CheckBackupReplaceable();
  DeleteUnlessDone backupScratch(files_, GetBackupScratchName());
  CopyFileTo(GetBackupScratchName());
  {
    DeleteUnlessDone partial(files_, imageScratch);
    {
      std::unique_ptr<TQLXFileStream> stream =
          files_.CreateFileStream(imageScratch, true, false, false, filePermissions_);
      WriteImage(*stream);
    }
    files_.RenameFile(imageScratch, image);
    partial.Done();
  }
  try {
    files_.SyncFolder(image);
    WriteImage(Stream());
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      {
        std::unique_ptr<TQLXFileStream> old =
            files_.OpenFileStream(GetBackupScratchName(), true, true, false, filePermissions_);
        CopyImageInPlace(*old, Stream());
        VerifyCopy(*old, GetBackupScratchName());
      }
      files_.DeleteFile(image);
      files_.SyncFolder(image);
    } catch (...) {
      // The new file stands whole in the image: the next open, read or
      // update cycle writes it over the file.
      backupScratch.Done();
      const std::string restoreText = FailureText(std::current_exception());
      throw EQLXException(
          ecFile, FormatText("Error writing the %s %s to the file %s (%s); putting the file back "
                             "failed (%s), so the change is completed from %s when the file is "
                             "next opened",
                             {root_.GetTypeName(), root_.GetName(), GetFileName(),
                              FailureText(failure), restoreText, image}));
    }
    std::rethrow_exception(failure);
  }
  backupScratch.Done();
  // The change is on disk whatever happens now: a failure to settle the
  // side files is left to the next completion, and reported to nobody.
  try {
    CompleteCommit();
  } catch (const EQLXBaseException&) {
  }
}

bool TQLXConfigObjectManager::CommitLeftUnfinished() const {
  return !files_.GetInMemory() && !root_.Temporary() && stream_ &&
         files_.FileExists(GetImageFileName());
}

void TQLXConfigObjectManager::FinishInterruptedCommit() {
  const std::string image = GetImageFileName();
  if (!files_.FileExists(image)) return;
  {
    std::unique_ptr<TQLXFileStream> from =
        files_.OpenFileStream(image, true, true, false, filePermissions_);
    Int64 size = 0;
    {
      TQLXFileAccessGuard access(*from);
      size = from->GetSize();
    }
    // Written whole and synced before it took its name; anything else was
    // not made by a commit, and must not go over the file.
    if (size < CONFIG_FILE_HEADER_SIZE || (size - CONFIG_FILE_HEADER_SIZE) % 8 != 0 ||
        size > 2147483647)
      RaiseBodyError(FormatText("the unfinished change in %s is not whole", {image}));
    NarrowLiveFile();
    CopyImageInPlace(*from, Stream());
  }
  CompleteCommit();
}

void TQLXConfigObjectManager::FinishInterruptedCommitLocked() {
  // Inside an update cycle the transaction lock keeps other commits out;
  // the write lock keeps readers out while the file is written.
  // None of the callers holds the write lock already; under the exclusive
  // lock, taking and giving back the write lock are no-ops.
  if (root_.HoldsLock(K::Transaction) || root_.HoldsLock(K::Exclusive)) {
    const ReadSetAside aside(locks_, root_);
    HeldLock write(locks_, root_, K::Write);
    FinishInterruptedCommit();
    return;
  }
  // A reader gives its read lock up for the while: a writer waits for it.
  const bool reading = root_.HoldsLock(K::Read);
  if (reading) locks_.UnlockObject(&root_, K::Read);
  {
    HeldLock transaction(locks_, root_, K::Transaction);
    HeldLock write(locks_, root_, K::Write);
    FinishInterruptedCommit();
  }
  if (reading) locks_.LockObject(&root_, K::Read, LOCK_NO_TIME_LIMIT);
}

void TQLXConfigObjectManager::VerifyCopy(TQLXFileStream& copy, const std::string& copyName) {
  TQLXFileStream& live = Stream();
  TQLXFileAccessGuard liveAccess(live);
  TQLXFileAccessGuard copyAccess(copy);
  const Int64 size = copy.GetSize();
  if (live.GetSize() != size)
    files_.RaiseError(FormatText("The file %s differs in size from %s after the restore",
                                 {GetFileName(), copyName}));
  std::unique_ptr<UInt8[]> fromLive(new UInt8[kVerifyChunk]);
  std::unique_ptr<UInt8[]> fromCopy(new UInt8[kVerifyChunk]);
  live.Seek(0, SEEK_FROM_BEGINNING);
  copy.Seek(0, SEEK_FROM_BEGINNING);
  for (Int64 done = 0; done < size;) {
    const auto count = static_cast<Int32>(std::min<Int64>(kVerifyChunk, size - done));
    ReadExactly(live, fromLive.get(), count);
    ReadExactly(copy, fromCopy.get(), count);
    if (std::memcmp(fromLive.get(), fromCopy.get(), count) != 0)
      files_.RaiseError(FormatText("The file %s differs from %s after the restore",
                                   {GetFileName(), copyName}));
    done += count;
  }
}

void TQLXConfigObjectManager::CopyToBackup() {
  if (files_.GetInMemory()) return;
  // Through a scratch copy: a half-written copy never takes the name.
  CheckBackupReplaceable();
  CopyFileTo(GetBackupScratchName());
  ReplaceBackup();
}

// ---------------------------------------------------------------------------
// Open and close

void TQLXConfigObjectManager::OpenFile() {
  if (root_.Temporary()) return;
  const std::string name = GetFileName();
  auto openExisting = [&] {
    stream_ = files_.OpenFileStream(name, false, false, false, filePermissions_);
    ForgetHeaderWrites();
    if (!root_.ReadOnly() && stream_->IsReadOnly()) root_.SetReadOnly(true);
    try {
      BeginRead();
      EndRead();
    } catch (...) {
      DropStream();
      throw;
    }
  };
  if (files_.FileExists(name)) {
    openExisting();
    return;
  }
  HeldLock transaction(locks_, root_, K::Transaction);
  if (files_.FileExists(name)) {
    openExisting();
    return;
  }
  HeldLock write(locks_, root_, K::Write);
  EmptyAtEnd emptyAtEnd(*body_);
  BuildImage();
  if (files_.GetInMemory()) {
    stream_ = files_.CreateFileStream(name, false, false, false, filePermissions_);
    ForgetHeaderWrites();
    try {
      WriteImage(*stream_);
    } catch (...) {
      DropStream();
      try {
        files_.DeleteFile(name);
      } catch (...) {
      }
      throw;
    }
    return;
  }
  // Written whole under a scratch name and renamed: a file without a valid
  // header would refuse every later open, and a process may die at any
  // moment of the write.
  const std::string scratch = GetImageScratchName();
  {
    DeleteUnlessDone partial(files_, scratch);
    {
      std::unique_ptr<TQLXFileStream> stream =
          files_.CreateFileStream(scratch, true, false, false, filePermissions_);
      WriteImage(*stream);
    }
    files_.RenameFile(scratch, name);
    partial.Done();
  }
  files_.SyncFolder(name);
  stream_ = files_.OpenFileStream(name, false, false, false, filePermissions_);
  ForgetHeaderWrites();
}

void TQLXConfigObjectManager::CloseFile() {
  stream_.reset();
  ForgetHeaderWrites();
}

void TQLXConfigObjectManager::Open() {
  if (!initialized_) InitializeHeader();
  if (!opened_) {
    OpenFile();
    opened_ = true;
    return;
  }
  BeginRead();
  EndRead();
}

void TQLXConfigObjectManager::Close() {
  if (!opened_) return;
  CloseFile();
  opened_ = false;
}

// ---------------------------------------------------------------------------
// Shared reads

void TQLXConfigObjectManager::NoteCurrentHeader(
    const std::array<UInt8, CONFIG_FILE_HEADER_SIZE>& bytes, const std::atomic<UInt64>* writeCount,
    UInt64 writes) {
  known_.Known = true;
  known_.Counter = fields_.ChangeCounter;
  known_.Bytes = bytes;
  // Taken before the copy: a write since then has moved the count past it.
  known_.WriteCount = writeCount;
  known_.Writes = writes;
}

bool TQLXConfigObjectManager::HeadShowsKnownHeader() {
  if (!KnownHeaderCurrent() || !stream_ || files_.GetInMemory()) return false;
  std::array<UInt8, CONFIG_FILE_HEADER_SIZE> bytes;
  try {
    return stream_->CopyHead(bytes.data(), CONFIG_FILE_HEADER_SIZE) && bytes == known_.Bytes;
  } catch (const std::exception&) {
    return false;
  }
}

bool TQLXConfigObjectManager::ReloadIfChanged() {
  if (root_.Temporary()) return false;
  // The very bytes that were decoded to the tree's counter: reading and
  // decoding them again would find that counter again (every write of the
  // file moves it), and so no change.
  if (HeadShowsKnownHeader()) return false;
  // The file changed, or was never read: a writer that died part way
  // through leaves it whole only once its change is completed.
  if (CommitLeftUnfinished()) FinishInterruptedCommitLocked();
  const HeaderFields saved = fields_;
  try {
    ReadHeader();
    if (fields_.ChangeCounter == saved.ChangeCounter) return false;
    ReadBody();
  } catch (...) {
    // The counter of a body that never loaded must not make the next read
    // believe the tree is current.
    fields_ = saved;
    throw;
  }
  return true;
}

bool TQLXConfigObjectManager::HeaderCurrent() {
  if (root_.Temporary() || !stream_ || updating_ || fields_.BodySize == 0) return false;
  // A file written only in this process tells whether it was written at all
  // since the header was last found current: if not, the bytes are those.
  const std::atomic<UInt64>* writeCount = stream_->WriteCount();
  const UInt64 writes = WritesOf(writeCount);
  const bool known = KnownHeaderCurrent();
  if (known && writeCount != nullptr && writeCount == known_.WriteCount && writes == known_.Writes)
    return true;
  std::array<UInt8, CONFIG_FILE_HEADER_SIZE> bytes;
  try {
    // A look through the file's mapped head makes no system call, yet sees
    // another process's header write as soon as it is made.
    if (!stream_->CopyHead(bytes.data(), CONFIG_FILE_HEADER_SIZE)) ReadHeaderBytes(bytes.data());
  } catch (const std::exception&) {
    return false;
  }
  // The very bytes an earlier look found to carry this counter: no need to
  // decode and check them again.
  if (known && bytes == known_.Bytes) {
    known_.WriteCount = writeCount;
    known_.Writes = writes;
    return true;
  }
  UInt8 image[CONFIG_FILE_HEADER_SIZE];
  std::memcpy(image, header_->Memory(), CONFIG_FILE_HEADER_SIZE);
  const HeaderFields saved = fields_;
  const TQLXDigest savedPassword = filePasswordDigest_;
  struct TRestore {
    TQLXConfigObjectManager& manager;
    const UInt8* image;
    const HeaderFields& fields;
    const TQLXDigest& password;
    ~TRestore() {
      std::memcpy(manager.header_->Memory(), image, CONFIG_FILE_HEADER_SIZE);
      manager.fields_ = fields;
      manager.filePasswordDigest_ = password;
    }
  } restore{*this, image, saved, savedPassword};
  try {
    std::memcpy(header_->Memory(), bytes.data(), CONFIG_FILE_HEADER_SIZE);
    DecodeHeader();
  } catch (const std::exception&) {
    // A header caught in the middle of a write, or one that no longer
    // checks: the locked path reads it again and reports what it finds.
    return false;
  }
  if (fields_.ChangeCounter != saved.ChangeCounter) return false;
  NoteCurrentHeader(bytes, writeCount, writes);
  return true;
}

void TQLXConfigObjectManager::BeginRead() {
  const bool took = locks_.LockObject(&root_, K::Read, LOCK_NO_TIME_LIMIT);
  ++readNesting_;
  if (took || fields_.BodySize == 0) {
    try {
      ReloadIfChanged();
    } catch (...) {
      --readNesting_;
      if (took) locks_.UnlockObject(&root_, K::Read);
      throw;
    }
  }
  // Inside an update cycle the flag is the pending change CommitUpdate must
  // write; a read bracket there must not drop it.
  if (!updating_) root_.SetModified(false);
}

void TQLXConfigObjectManager::EndRead() {
  if (readNesting_ <= 0) return;
  if (--readNesting_ == 0) locks_.UnlockObject(&root_, K::Read);
}

// ---------------------------------------------------------------------------
// Update cycle

void TQLXConfigObjectManager::BeginUpdate() {
  if (root_.ReadOnly()) RaiseReadOnly();
  if (updating_) return;
  locks_.LockObject(&root_, K::Transaction, LOCK_NO_TIME_LIMIT);
  try {
    // Looked for at every cycle: a writer that died after its change stood
    // may have left the header as it was, which the reload trusts.
    if (CommitLeftUnfinished()) FinishInterruptedCommitLocked();
    ReloadIfChanged();
  } catch (...) {
    locks_.UnlockObject(&root_, K::Transaction);
    throw;
  }
  root_.SetModified(false);
  updating_ = true;
}

void TQLXConfigObjectManager::CommitUpdate() {
  if (!updating_) return;
  if (root_.GetModified() && !root_.Temporary()) {
    const ReadSetAside aside(locks_, root_);
    HeldLock write(locks_, root_, K::Write);
    EmptyAtEnd emptyAtEnd(*body_);
    const HeaderFields saved = fields_;
    try {
      BuildImage();
      if (files_.GetInMemory())
        WriteImage(Stream());
      else
        CommitImage();
    } catch (...) {
      fields_ = saved;
      // Saving cleared the modified flag, yet the file does not hold the
      // change: a retried commit must write it, a cancel must reload.
      root_.SetModified(true);
      throw;
    }
  }
  root_.ResetAllDependents();
  locks_.UnlockObject(&root_, K::Transaction);
  updating_ = false;
}

void TQLXConfigObjectManager::CancelUpdate() {
  if (!updating_) return;
  struct EndCycle {
    TQLXConfigObjectManager& manager;
    ~EndCycle() noexcept(false) {
      manager.updating_ = false;
      if (std::uncaught_exceptions() > 0) {
        try {
          manager.locks_.UnlockObject(&manager.root_, K::Transaction);
        } catch (...) {
        }
        return;
      }
      manager.locks_.UnlockObject(&manager.root_, K::Transaction);
    }
  } endCycle{*this};
  if (!root_.GetModified() || root_.Temporary()) {
    root_.ResetAllDependents();
    return;
  }
  try {
    if (CommitLeftUnfinished()) FinishInterruptedCommitLocked();
    ReadHeader();
    ReadBody();
  } catch (...) {
    // The tree still holds the cancelled changes: the next read reloads.
    fields_.ChangeCounter = 0;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Delete

void TQLXConfigObjectManager::DeleteFile() {
  if (root_.Temporary()) return;
  const std::string name = GetFileName();
  if (!stream_ && files_.FileExists(name)) {
    stream_ = files_.OpenFileStream(name, false, true, false, filePermissions_);
    ForgetHeaderWrites();
  }
  if (stream_) CopyToBackup();
  Close();
  stream_.reset();
  ForgetHeaderWrites();
  files_.DeleteFile(name);
}

}  // namespace qlx
