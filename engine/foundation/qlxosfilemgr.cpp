/*
 * Maps engine files onto the operating system through the platform layer, converting names between
 * the engine's code page and UTF-8 paths. The streams of a file share one handle_ and one
 * position_: the first open goes through OpenHandle, later ones only through the base class, and
 * the last CloseFile parks or closes the handle. A parked handle is resumed by a later open, and
 * has to be closed before a rename or delete. Reads and writes report failure as -1, while
 * opening, sizing and flushing raise errors. The manager answers questions about names without
 * opening a TQLXOSFile.
 */
#include "qlxosfilemgr.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "qlxfilesys.h"
#include "qlxenv.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

using platform::FileResult;
using platform::FileStatus;

// Each following byte carries six bits: U+20AC becomes E2 82 AC. A surrogate without its partner
// is not singled out and takes the three-byte form.
void AppendUtf8(std::string& out, UInt32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at i; a malformed byte becomes U+FFFD.
UInt32 NextUtf8(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<UInt8>(text[k]); };
  // The lead byte is consumed even when it is malformed, so a caller's loop makes progress on each
  // call.
  const UInt8 lead = byte(i++);
  if (lead < 0x80) return lead;
  // 0x80 to 0xBF are continuation bytes and cannot start a sequence, hence -1.
  Int32 extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4) return 0xFFFD;
  // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
  // three following bytes.
  UInt32 c = lead & (0x3F >> extra);
  for (Int32 k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed: E2 41 gives U+FFFD, and the next call
    // returns the letter A.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i++) & 0x3F);
  }
  return c;
}

// Local engine timestamp of a wall-clock instant.
Timestamp LocalTimestamp(const platform::WallClock& clock) {
  // Worked out once, at the first call: the engine's timestamp value for the start of 1970, from
  // which the system counts its milliseconds.
  static const Int64 epoch = [] {
    Date date;
    EncodeDateValue(TQLXDateParts{1970, 1, 1}, date, false);
    return DateToTimestamp(date).Value;
  }();
  // The offset is widened before the multiplication, which keeps it in 64 bits. An offset of 120
  // minutes adds 7,200,000 milliseconds.
  return Timestamp(epoch + clock.UnixMilliseconds + Int64{clock.LocalOffsetMinutes} * 60000);
}

std::string Reason(const FileResult& result) {
  return GetSystemErrorText(result.SystemError);
}

bool InfoOf(const std::string& name, platform::FileInfo& info) {
  return platform::GetFileInfo(EngineNameToSystemPath(name), info).Ok();
}

}  // namespace

std::string EngineNameToSystemPath(const std::string& name) {
  // The engine's code page and UTF-8 agree on ASCII, which nearly every name
  // is: such a name (up to a NUL, where the conversion ends) is its own path.
  const std::string_view text = std::string_view(name).substr(0, name.find('\0'));
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  const std::u16string wide = AnsiToWideText(name, 0);
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    UInt32 c = wide[i];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Encoding the halves separately would not be valid UTF-8.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string SystemPathToEngineName(const std::string& path) {
  std::u16string wide;
  wide.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    const UInt32 c = NextUtf8(path, i);
    // UTF-16 needs two units from here on: for U+1F600 the remainder 0xF600 splits into D83D and
    // DE00.
    if (c >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  return WideToAnsiText(wide, 0);
}

// ---------------------------------------------------------------------------
// TQLXOSFile

TQLXOSFile::TQLXOSFile(TQLXFileManager* manager) : TQLXFile(manager) {}

TQLXOSFile::~TQLXOSFile() = default;

Int64 TQLXOSFile::GetSize() {
  std::uint64_t size = 0;
  // Declared outside the block so that the error is raised only after the guard has been released;
  // the other methods built this way do the same.
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    result = handle_.Size(size);
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
  return static_cast<Int64>(size);
}

void TQLXOSFile::SetSize(Int64 size) {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    // A negative size reaches the system as an invalid one.
    result = handle_.SetSize(static_cast<std::uint64_t>(size));
    // The position moves to the new end whether the file grew or shrank, unlike a memory file,
    // where it is only cut back. After a failure it stays.
    if (result.Ok()) position_ = size;
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

Timestamp TQLXOSFile::GetCreatedTime() {
  TQLXFileGuard guard(*this);
  platform::FileInfo info;
  // A file system may not record a creation time; 0 then stands for unknown, as it does when the
  // query fails.
  if (!handle_.Info(info).Ok() || !info.Created) return Timestamp(0);
  return LocalTimestamp(*info.Created);
}

Timestamp TQLXOSFile::GetModifiedTime() {
  TQLXFileGuard guard(*this);
  platform::FileInfo info;
  if (!handle_.Info(info).Ok()) return Timestamp(0);
  return LocalTimestamp(info.Modified);
}

// The caller holds the guard and has set the read-only flag beforehand, because the access mode is
// taken from it.
FileResult TQLXOSFile::OpenHandle(platform::FileDisposition disposition) {
  platform::FileOpenMode mode;
  mode.Access = ReadOnly() ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  // Exclusive use may be asked for by this file or by the manager for all its files; either one is
  // enough.
  mode.Share = Exclusive() || Manager()->GetExclusiveAccess() ? platform::FileShare::Exclusive
                                                              : platform::FileShare::Shared;
  mode.Disposition = disposition;
  mode.Permissions = Permissions() == TQLXFilePermissions::OwnerOnly
                         ? platform::FilePermissions::OwnerOnly
                         : platform::FilePermissions::Default;
  // Linux keeps no temporary or hidden attribute: a temporary file is deleted
  // by the manager at its last release, and hidden files are hidden by name
  // only where the caller chooses such a name.
  // A parked handle resumes under the path it was opened under, made from
  // the same name; one that does not resume is closed by the attempt.
  if (handle_.IsParked()) {
    // CreateAlways does not resume a parked handle but closes it and opens the file anew.
    if (disposition != platform::FileDisposition::CreateAlways &&
        handle_.Resume(systemPath_, mode).Ok())
      return FileResult{};
    if (handle_.IsOpen()) handle_.Close();
  }
  // Kept for Resume, which must be given the path the handle was opened under.
  systemPath_ = EngineNameToSystemPath(FileName());
  return handle_.Open(systemPath_, mode);
}

// The order matters: a sharing conflict is reported as denied access even when the file was being
// created. Each Raise call is expected to throw, since nothing here returns between them.
void TQLXOSFile::RaiseOpenFailure(const FileResult& result, bool create) const {
  // The file is open elsewhere in a mode that excludes this request: the same
  // answer as for a conflict inside this process.
  if (result.Status == FileStatus::SharingViolation) RaiseAccessDenied();
  if (create) RaiseCreateError(Reason(result));
  RaiseOpenError(Reason(result));
}

std::unique_ptr<TQLXFileStream> TQLXOSFile::CreateFile() {
  TQLXFileGuard guard(*this);
  // With streams already open the shared handle stays as it is and only the base class acts.
  if (OpenCount() == 0) {
    // Creating needs write access, so a read-only state left by an earlier open must not reach
    // OpenHandle.
    SetReadOnly(false);
    if (handle_.IsOpen()) handle_.Close();
    const FileResult result = OpenHandle(platform::FileDisposition::CreateAlways);
    if (!result.Ok()) RaiseOpenFailure(result, true);
  }
  return TQLXFile::CreateFile();
}

// Tries to open for writing first and falls back to reading only if the system refuses writing.
// The flag set here describes the handle that all later streams share until the last one closes.
void TQLXOSFile::OpenForStreams(platform::FileDisposition disposition) {
  SetReadOnly(false);
  // Read-only exactly when the system refuses writing: permission bits that
  // bind no one (as for the superuser) leave the file writable.
  FileResult result = OpenHandle(disposition);
  if (result.Ok()) return;
  // Only a failed open asks whether the file is there: which error it
  // raises depends on that.
  bool isDirectory = false;
  const FileResult found = platform::FindFile(EngineNameToSystemPath(FileName()), isDirectory);
  const bool mayCreate = disposition == platform::FileDisposition::OpenAlways;
  // Without permission to create, a missing file is an open failure, reported with the reason the
  // lookup gave.
  if (!found.Ok() && !mayCreate) RaiseOpenError(Reason(found));
  if (platform::RefusesWriting(result)) {
    SetReadOnly(true);
    // OpenExisting even when creation was allowed, because a file opened only for reading must
    // already be there.
    const FileResult reading = OpenHandle(platform::FileDisposition::OpenExisting);
    if (reading.Ok()) return;
    // The fallback failed too, so the file must not stay marked read-only.
    SetReadOnly(false);
    // A missing file that could not be made stays a create failure.
    if (reading.Status != FileStatus::NotFound) result = reading;
  }
  // A file that was not found can only get here when creation was allowed, so it raises a create
  // error; one that exists raises an open error.
  if (!result.Ok()) RaiseOpenFailure(result, !found.Ok());
}

std::unique_ptr<TQLXFileStream> TQLXOSFile::OpenFile(bool readOnly) {
  TQLXFileGuard guard(*this);
  // The readOnly argument goes to the base class only. The handle is opened for writing where
  // possible, since a later stream may need to write through it.
  if (OpenCount() == 0) OpenForStreams(platform::FileDisposition::OpenExisting);
  return TQLXFile::OpenFile(readOnly);
}

std::unique_ptr<TQLXFileStream> TQLXOSFile::OpenOrCreateFile() {
  TQLXFileGuard guard(*this);
  if (OpenCount() == 0) OpenForStreams(platform::FileDisposition::OpenAlways);
  return TQLXFile::OpenOrCreateFile();
}

void TQLXOSFile::CloseFile() {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    // Has to come before the OpenCount test below, which decides whether this was the last
    // release.
    TQLXFile::CloseFile();
    // Scratch and exclusively held files close; so does one whose handle
    // holds a byte-range lock (it cannot park).
    const bool park = !Temporary() && !Exclusive() && !Manager()->GetExclusiveAccess() &&
                      !Manager()->GetInMemory() && handle_.IsOpen();
    // If parking is refused the handle is closed instead. Only a failed close is reported, since a
    // refused Park still has that way out.
    if (OpenCount() == 0 && !(park && handle_.Park().Ok())) result = handle_.Close();
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

void TQLXOSFile::CloseKeptHandle() {
  TQLXFileGuard guard(*this);
  // A handle that streams are using is not parked and stays open.
  if (handle_.IsParked()) handle_.Close();
}

void TQLXOSFile::Rename(const std::string& newName) {
  TQLXFileGuard guard(*this);
  if (handle_.IsParked()) handle_.Close();
  const FileResult result =
      platform::RenameFile(EngineNameToSystemPath(FileName()), EngineNameToSystemPath(newName));
  if (result.Status == FileStatus::SharingViolation) RaiseAccessDenied();
  if (!result.Ok()) RaiseRenameError(newName, Reason(result));
  // The base class takes the new name only after the system has renamed the file; until then
  // FileName() must give the old path. A failure above therefore leaves the entry under its old
  // name.
  TQLXFile::Rename(newName);
  // What an open handle parks under the new name is its path.
  systemPath_ = EngineNameToSystemPath(newName);
}

void TQLXOSFile::Delete() {
  TQLXFileGuard guard(*this);
  // The kept handle would otherwise still hold the file open while it is being deleted. A handle
  // in use by streams is left alone.
  if (handle_.IsParked()) handle_.Close();
  const FileResult result = platform::DeleteFile(EngineNameToSystemPath(FileName()));
  if (result.Status == FileStatus::SharingViolation) RaiseAccessDenied();
  if (!result.Ok()) RaiseDeleteError(Reason(result));
}

void TQLXOSFile::Flush() {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    result = handle_.Flush();
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

void TQLXOSFile::NarrowToOwner() {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    result = handle_.NarrowToOwner();
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

void TQLXOSFile::FlushData() {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    result = handle_.FlushData();
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

void TQLXOSFile::Reserve(Int64 offset, Int64 length) {
  FileResult result;
  {
    TQLXFileGuard guard(*this);
    // Negative values reach the layer as invalid ones.
    result = handle_.Reserve(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
  }
  if (!result.Ok()) RaiseLastOSError(result.SystemError);
}

Int32 TQLXOSFile::ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Read(bytes.data() + offset, count);
}

Int32 TQLXOSFile::Read(void* buffer, Int32 count) {
  if (count < 0) return -1;
  TQLXFileGuard guard(*this);
  size_t done = 0;
  // A negative position reaches the system as an invalid offset.
  const FileResult result =
      handle_.ReadAt(static_cast<std::uint64_t>(position_),
                     std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count), done);
  // A failed read leaves the position where it was; a short read at the end of the file moves it
  // by the bytes received.
  if (!result.Ok()) return -1;
  position_ += static_cast<Int64>(done);
  return static_cast<Int32>(done);
}

void TQLXOSFile::RefreshIdentity() {
  TQLXFileGuard guard(*this);
  handle_.RefreshIdentity();
}

// Returns what the handle has recorded, without the guard; RefreshIdentity is the call that has it
// updated.
TQLXFileIdentity TQLXOSFile::Identity() const {
  const platform::FileIdentity& identity = handle_.Identity();
  return {identity.Device, identity.Inode, identity.ChangedNs};
}

// Succeeds only if the handle offers a view of the first count bytes; on false nothing was copied
// and the caller has to read them. The position is not used.
bool TQLXOSFile::CopyHead(void* buffer, Int32 count) {
  if (count <= 0) return false;
  TQLXFileGuard guard(*this);
  const std::uint8_t* view = handle_.HeadView(static_cast<std::size_t>(count));
  if (view == nullptr) return false;
  std::memcpy(buffer, view, static_cast<std::size_t>(count));
  return true;
}

Int32 TQLXOSFile::WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Write(bytes.data() + offset, count);
}

Int32 TQLXOSFile::Write(const void* buffer, Int32 count) {
  if (count < 0) return -1;
  TQLXFileGuard guard(*this);
  size_t done = 0;
  const FileResult result = handle_.WriteAt(
      static_cast<std::uint64_t>(position_),
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), count), done);
  // Moved before the result is tested: if a write fails partway, the position stands after the
  // bytes that were stored although the caller gets -1.
  position_ += static_cast<Int64>(done);
  if (!result.Ok()) return -1;
  return static_cast<Int32>(done);
}

Int64 TQLXOSFile::Seek(Int32 origin, Int64 offset) {
  TQLXFileGuard guard(*this);
  Int64 base = 0;
  if (origin == SEEK_FROM_CURRENT) {
    base = position_;
  } else if (origin == SEEK_FROM_END) {
    std::uint64_t size = 0;
    if (handle_.Size(size).Ok()) base = static_cast<Int64>(size);
  }
  // Unsigned addition avoids undefined signed overflow. Nothing is clamped, so a negative result
  // is kept and handed to the system by the next read or write.
  position_ = static_cast<Int64>(static_cast<UInt64>(base) + static_cast<UInt64>(offset));
  return position_;
}

// Under the manager's exclusive access the lock is left to the base class; otherwise it is a
// byte-range lock on the handle. The other lock methods choose the same way, so a lock is released
// where it was taken as long as that setting does not change.
bool TQLXOSFile::LockRange(TQLXLockRange range) {
  if (Manager()->GetExclusiveAccess()) return TQLXFile::LockRange(range);
  if (range.Offset < 0 || range.Length <= 0) return false;
  return handle_
      .Lock(platform::LockRange{static_cast<std::uint64_t>(range.Offset),
                                static_cast<std::uint64_t>(range.Length)})
      .Ok();
}

bool TQLXOSFile::UnlockRange(TQLXLockRange range) {
  if (Manager()->GetExclusiveAccess()) return TQLXFile::UnlockRange(range);
  if (range.Offset < 0) return false;
  // The handle finds the lock by its start alone; the length is not passed on.
  return handle_.Unlock(static_cast<std::uint64_t>(range.Offset)).Ok();
}

bool TQLXOSFile::UnlockWithin(TQLXLockRange range) {
  if (Manager()->GetExclusiveAccess()) return TQLXFile::UnlockWithin(range);
  if (range.Offset < 0 || range.Length <= 0) return false;
  return handle_
      .UnlockWithin(platform::LockRange{static_cast<std::uint64_t>(range.Offset),
                                        static_cast<std::uint64_t>(range.Length)})
      .Ok();
}

bool TQLXOSFile::NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep) {
  if (Manager()->GetExclusiveAccess()) return TQLXFile::NarrowLock(whole, keep);
  if (whole.Offset < 0 || whole.Length <= 0) return false;
  std::vector<platform::LockRange> parts;
  parts.reserve(keep.size());
  for (const TQLXLockRange& part : keep) {
    // All parts are checked before the handle is asked to change anything, so a bad one leaves the
    // lock as it was.
    if (part.Offset < 0 || part.Length <= 0) return false;
    parts.push_back(
        {static_cast<std::uint64_t>(part.Offset), static_cast<std::uint64_t>(part.Length)});
  }
  return handle_
      .NarrowLock(platform::LockRange{static_cast<std::uint64_t>(whole.Offset),
                                      static_cast<std::uint64_t>(whole.Length)},
                  parts)
      .Ok();
}

// ---------------------------------------------------------------------------
// TQLXOSFileManager

TQLXOSFileManager::TQLXOSFileManager(TQLXEnvironment* environment) : TQLXFileManager(environment) {}

std::unique_ptr<TQLXFile> TQLXOSFileManager::NewFile() {
  return std::make_unique<TQLXOSFile>(this);
}

void TQLXOSFileManager::ListFiles(const std::string& pattern, bool withExtensions,
                                  TQLXStringsList& list) {
  std::vector<std::string> names;
  // A failed listing adds nothing and raises no error; entries already in the list stay.
  if (!platform::ListFiles(EngineNameToSystemPath(pattern), names).Ok()) return;
  for (const std::string& name : names) {
    const std::string engineName = SystemPathToEngineName(name);
    list.Add(withExtensions ? engineName : RemoveFileExtension(engineName, ""));
  }
}

bool TQLXOSFileManager::FileExists(const std::string& fileName) {
  bool isDirectory = false;
  return platform::FindFile(EngineNameToSystemPath(fileName), isDirectory).Ok();
}

Timestamp TQLXOSFileManager::GetFileCreatedTime(const std::string& fileName) {
  platform::FileInfo info;
  // A folder, a missing file and a system without creation times all give 0.
  if (!InfoOf(fileName, info) || info.IsDirectory || !info.Created) return Timestamp(0);
  return LocalTimestamp(*info.Created);
}

Timestamp TQLXOSFileManager::GetFileModifiedTime(const std::string& fileName) {
  platform::FileInfo info;
  if (!InfoOf(fileName, info) || info.IsDirectory) return Timestamp(0);
  return LocalTimestamp(info.Modified);
}

Int64 TQLXOSFileManager::GetFileSize(const std::string& fileName) {
  platform::FileInfo info;
  // 0 is also the size of an empty file, so the result alone does not show whether the file
  // exists.
  if (!InfoOf(fileName, info) || info.IsDirectory) return 0;
  return static_cast<Int64>(info.Size);
}

bool TQLXOSFileManager::DirectoryExists(const std::string& path) {
  bool isDirectory = false;
  return platform::FindFile(EngineNameToSystemPath(path), isDirectory).Ok() && isDirectory;
}

bool TQLXOSFileManager::ForceDirectories(const std::string& path) {
  const std::string folder = RemoveTrailingBackslash(path);
  // The root (or nothing) always exists.
  if (folder.empty() || DirectoryExists(folder)) return true;
  // Parents are made first: for a\b\c with only a present, the calls go up to a, then create a\b
  // and after it a\b\c. A path that is its own parent ends the recursion.
  const std::string parent = ExtractFileDirectory(folder);
  if (parent != folder && !ForceDirectories(parent)) return false;
  // Another process may create it at the same moment.
  return platform::CreateDirectory(EngineNameToSystemPath(folder)).Ok() || DirectoryExists(folder);
}

bool TQLXOSFileManager::RemoveDirectory(const std::string& path) {
  // An empty path names no folder, so there is nothing to remove and the call succeeds.
  if (path.empty()) return true;
  return platform::RemoveDirectory(EngineNameToSystemPath(RemoveTrailingBackslash(path))).Ok();
}

// Takes the name of a file, not of its folder. A failure is raised rather than ignored, because
// the caller could otherwise take a new or changed folder entry to be safely on disk.
void TQLXOSFileManager::SyncFolder(const std::string& fileName) {
  const FileResult result = platform::SyncFolderOf(EngineNameToSystemPath(fileName));
  if (!result.Ok()) {
    RaiseError("Cannot sync the folder of " + fileName + " (OS Error: " + Reason(result) + ")");
  }
}

}  // namespace qlx
