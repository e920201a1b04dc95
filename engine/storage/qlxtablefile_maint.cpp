// The file-level maintenance of a table file: names, the ".Old" copy,
// header verification and the backup chunk stream.
//
// Whenever the bytes of the open file are replaced as a whole (a restore from
// the ".Old" copy or from a backup), the new bytes go to a scratch file next
// to it first. Only a complete, synced scratch file takes the file's name, by
// renames that never replace an existing file: the file moves aside, the
// scratch file takes its name, the file aside is deleted. At every moment a
// complete file is under the file's name or under the name aside. Every
// rename on disk syncs its folder before it returns, so a rename that
// succeeded survives a crash.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcompressmgr.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxpagestore.h"
#include "qlxstring.h"
#include "qlxtablefile.h"

namespace qlx {

namespace {

// A compressed chunk is at most zlib's bound for a full piece (the piece plus
// a few bytes per 16 KB and the stream's wrapper); the margin covers any level.
// zlib's compressBound(65536): no deflate of a full chunk is longer.
constexpr Int32 MAX_COMPRESSED_CHUNK = BACKUP_CHUNK_SIZE + (BACKUP_CHUNK_SIZE >> 12) + (BACKUP_CHUNK_SIZE >> 14) + 13;

// Scratch names next to the file while its bytes are replaced.
constexpr const char* REPLACEMENT_SUFFIX = ".New";
constexpr const char* REPLACED_SUFFIX = ".Replaced";

// Holds the access bracket of a stream when it is a file stream.
class OptionalAccess {
 public:
  explicit OptionalAccess(TQLXStream& stream) : file_(dynamic_cast<TQLXFileStream*>(&stream)) {
    if (file_ != nullptr) file_->BeginAccess();
  }
  ~OptionalAccess() {
    if (file_ != nullptr) file_->EndAccess();
  }
  OptionalAccess(const OptionalAccess&) = delete;
  OptionalAccess& operator=(const OptionalAccess&) = delete;

 private:
  TQLXFileStream* file_;
};

// truncate(done / total x 100); 0 while the total is unknown.
Int32 PercentOf(Int64 done, Int64 total) {
  return total > 0 ? static_cast<Int32>(std::clamp<Int64>(done * 100 / total, 0, 100)) : 0;
}

// Runs work and turns any failure other than one already raised under code
// into raise("Unknown error occurred with the file %s (%s)"). The abort
// exception passes.
template <typename Work, typename Raise>
bool UnderBackupCode(Int32 code, const std::string& fileName, Work work, Raise raise) {
  std::string message;
  try {
    return work();
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const EQLXException& e) {
    if (e.ErrorCode() == code) throw;
    message = e.ErrorMsg();
  } catch (const std::exception& e) {
    message = e.what();
  }
  raise(FormatText("Unknown error occurred with the file %s (%s)", {fileName, message}));
  return false;
}

// A decoded piece that refuses to grow past a chunk: a hostile chunk that
// inflates to far more is stopped at once, not after the allocation.
class ChunkPiece : public TQLXMemoryStream {
 public:
  explicit ChunkPiece(std::function<void()> tooLarge)
      : TQLXMemoryStream(-1), tooLarge_(std::move(tooLarge)) {}
  Int32 Write(const void* buffer, Int32 count) override {
    if (static_cast<Int64>(Position()) + count > BACKUP_CHUNK_SIZE) tooLarge_();
    return TQLXMemoryStream::Write(buffer, count);
  }

 private:
  std::function<void()> tooLarge_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Names and copies

void TQLXTableFileManager::NameFromTable() {
  if (!IsOpen()) NameFromOwner();
}

bool TQLXTableFileManager::FileExists() {
  if (owner_.IsTemporary()) return false;
  NameFromTable();
  return owner_.FileManager().FileExists(FullFileName());
}

bool TQLXTableFileManager::MissingInMemory() {
  if (IsOpen()) return false;
  TQLXFileManager& files = owner_.FileManager();
  return files.GetInMemory() && !files.FileExists(FullNameFromOwner());
}

void TQLXTableFileManager::Rename(const std::string& newTableName) {
  if (!FileExists()) return;
  TQLXFileManager& files = owner_.FileManager();
  const std::string newName = owner_.FilePath() + newTableName + GetFileExtension();
  files.RenameFile(FullFileName(), newName);
  for (const std::string& suffix : CompanionFileSuffixes()) {
    const std::string companion = FullFileName() + suffix;
    if (!files.FileExists(companion)) continue;
    // A leftover under the new name belongs to no file now.
    if (files.FileExists(newName + suffix)) files.DeleteFile(newName + suffix);
    files.RenameFile(companion, newName + suffix);
  }
}

std::string TQLXTableFileManager::OldCopyName() const {
  return FullFileName() + TABLE_FILE_COPY_EXTENSION;
}

void TQLXTableFileManager::SaveOldCopy(bool byRename) {
  TQLXFileManager& files = owner_.FileManager();
  if (byRename) {
    NameFromTable();
    if (files.FileExists(OldCopyName())) files.DeleteFile(OldCopyName());
    files.RenameFile(FullFileName(), OldCopyName());
    return;
  }
  // A half-written copy must never be taken for the file as it was.
  DeleteUnlessDone cleanup(files, OldCopyName());
  {
    std::unique_ptr<TQLXFileStream> copy =
        files.CreateFileStream(OldCopyName(), true, false, false);
    CopyWholeFile(*stream_, *copy);
    copy->Flush();
  }
  cleanup.Done();
}

void TQLXTableFileManager::RestoreOldCopy(bool byRename) {
  ++shapeCount_;
  TQLXFileManager& files = owner_.FileManager();
  if (byRename) {
    NameFromTable();
    if (files.FileExists(FullFileName())) files.DeleteFile(FullFileName());
    if (files.FileExists(OldCopyName())) files.RenameFile(OldCopyName(), FullFileName());
    return;
  }
  if (!files.FileExists(OldCopyName())) return;
  const std::string scratch = FullFileName() + REPLACEMENT_SUFFIX;
  DeleteUnlessDone cleanup(files, scratch);
  {
    std::unique_ptr<TQLXFileStream> copy = files.OpenFileStream(OldCopyName(), true, true, false);
    std::unique_ptr<TQLXFileStream> target = files.CreateFileStream(scratch, true, false, false);
    CopyWholeFile(*copy, *target);
    target->Flush();
  }
  ReplaceWith(scratch);
  cleanup.Done();
}

void TQLXTableFileManager::ReplaceWith(const std::string& replacement) {
  ++shapeCount_;
  TQLXFileManager& files = owner_.FileManager();
  const std::string live = FullFileName();
  DropCache(false);
  if (owner_.IsTemporary()) {
    // A temporary file disappears when it closes, so its bytes are replaced
    // in place; nothing of it outlives the session anyway.
    {
      std::unique_ptr<TQLXFileStream> source = files.OpenFileStream(replacement, true, true, false);
      CopyWholeFile(*source, *stream_);
    }
    files.DeleteFile(replacement);
    ReadHeader(false);
    return;
  }
  const std::string aside = live + REPLACED_SUFFIX;
  const bool exclusive = owner_.IsTransient();
  stream_.reset();
  std::exception_ptr failure;
  try {
    // Left over from a replacement interrupted after its swap: the file is
    // complete under its own name, so the old bytes aside are not needed.
    if (files.FileExists(aside)) files.DeleteFile(aside);
    files.RenameFile(live, aside);
    struct PutBack {
      TQLXFileManager& files;
      const std::string& aside;
      const std::string& live;
      bool done = false;
      ~PutBack() {
        if (done) return;
        try {
          files.RenameFile(aside, live);
        } catch (const EQLXBaseException&) {
          // The file stays complete under the name aside.
        }
      }
    } putBack{files, aside, live};
    files.RenameFile(replacement, live);
    putBack.done = true;
    try {
      files.DeleteFile(aside);
    } catch (const EQLXBaseException&) {
      // Deleted by the next replacement.
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Open again whatever happened: the manager keeps an open file.
  stream_ = files.OpenFileStream(live, exclusive, owner_.IsReadOnly(), false);
  ReadHeader(false);
  if (failure) std::rethrow_exception(failure);
}

void TQLXTableFileManager::DeleteOldCopy() {
  NameFromTable();
  TQLXFileManager& files = owner_.FileManager();
  if (files.FileExists(OldCopyName())) files.DeleteFile(OldCopyName());
}

std::vector<std::string> TQLXTableFileManager::NamesWithCompanions() {
  NameFromTable();
  std::vector<std::string> names{FullFileName()};
  for (const std::string& suffix : CompanionFileSuffixes()) names.push_back(FullFileName() + suffix);
  return names;
}

void TQLXTableFileManager::MoveAside() {
  ++shapeCount_;
  if (owner_.IsTemporary()) return;
  TQLXFileManager& files = owner_.FileManager();
  for (const std::string& name : NamesWithCompanions()) {
    if (!files.FileExists(name)) continue;
    const std::string copy = name + TABLE_FILE_COPY_EXTENSION;
    if (files.FileExists(copy)) files.DeleteFile(copy);
    files.RenameFile(name, copy);
  }
}

std::string TQLXTableFileManager::KeepAsideAsDamaged() {
  ++shapeCount_;
  TQLXFileManager& files = owner_.FileManager();
  const std::vector<std::string> names = NamesWithCompanions();
  const std::vector<std::string> suffixes = CompanionFileSuffixes();
  // The file's kept name, then its companions' after it (the name + suffix):
  // a set none of whose names is taken, so that no rename meets a file.
  const auto keptNames = [&](Int32 number) {
    std::string kept = names.front() + TABLE_FILE_DAMAGED_EXTENSION;
    if (number > 0) kept += std::to_string(number);
    std::vector<std::string> result{kept};
    for (const std::string& suffix : suffixes) result.push_back(kept + suffix);
    return result;
  };
  std::vector<std::string> kept;
  for (Int32 number = 0;; ++number) {
    kept = keptNames(number);
    if (std::none_of(kept.begin(), kept.end(),
                     [&files](const std::string& name) { return files.FileExists(name); }))
      break;
  }
  // The file first: once it has gone aside its companions belong to it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (files.FileExists(names[i])) files.RenameFile(names[i], kept[i]);
  }
  return kept.front();
}

void TQLXTableFileManager::DeleteWithOldCopies() {
  if (owner_.IsTemporary()) return;
  TQLXFileManager& files = owner_.FileManager();
  for (const std::string& name : NamesWithCompanions()) {
    for (const std::string& each : {name, name + TABLE_FILE_COPY_EXTENSION}) {
      try {
        if (files.FileExists(each)) files.DeleteFile(each);
      } catch (...) {
        // Left for the user: the drop goes on.
      }
    }
  }
}

void TQLXTableFileManager::Delete() {
  if (!FileExists()) return;
  TQLXFileManager& files = owner_.FileManager();
  files.DeleteFile(FullFileName());
  for (const std::string& suffix : CompanionFileSuffixes()) {
    if (files.FileExists(FullFileName() + suffix)) files.DeleteFile(FullFileName() + suffix);
  }
}

// ---------------------------------------------------------------------------
// Verification

bool TQLXTableFileManager::Verify(bool repair, bool& errorsFound) {
  ++shapeCount_;
  errorsFound = false;
  if (!VerifyHeader(repair, errorsFound)) return false;
  return VerifyBlocks(repair, errorsFound);
}

void TQLXTableFileManager::ReportVerifyError(const std::string& message, bool repair,
                                             const std::string& objectTypeName,
                                             const std::string& objectName) {
  if (objectTypeName.empty()) {
    owner_.LogVerificationError(
        FormatText("Verification error for the %s %s file %s (%s)",
                   {owner_.TableName(), owner_.TableTypeName(), FullFileName(), message}),
        repair);
  } else {
    owner_.LogVerificationError(
        FormatText("Verification error for the %s %s in the %s %s file %s (%s)",
                   {objectTypeName, objectName, owner_.TableName(), owner_.TableTypeName(),
                    FullFileName(), message}),
        repair);
  }
}

bool TQLXTableFileManager::VerifyHeader(bool repair, bool& errorsFound) {
  TQLXFileAccessGuard access(*stream_);
  const std::string kind = GetBlockKindName();
  auto report = [&](const std::string& message) {
    errorsFound = true;
    ReportVerifyError(message, repair);
  };
  blockCountFound_ = false;
  auto checkCount = [&](Int32 expected) {
    if (header_.NextBlock == expected) return;
    blockCountFound_ = true;
    report(
        FormatText("Invalid total %s count (%s)",
                   {kind, std::to_string(static_cast<Int64>(header_.NextBlock) - 1)}));
    if (repair) SetNextBlock(expected);
  };
  auto checkFreeHead = [&](bool bad) {
    if (!bad) return;
    blockCountFound_ = true;
    report(FormatText("Invalid free %s list pointer (%s)",
                      {kind, std::to_string(header_.FreeListHead)}));
    if (repair) SetFreeListHead(0);
  };

  // Under a held bracket the flag on disk is the holder's own.
  if (bracketHeld_ ? foundInterrupted_ : header_.WriteInProgress) {
    report("Write interrupted");
    if (repair) {
      foundInterrupted_ = false;
      SetWriteInProgress(false);
      MarkHeaderDirty();
    }
  }
  const Int64 size = stream_->GetSize();
  const Int64 dataStart = GetDataStart();
  if (size <= dataStart) {
    checkCount(1);
    checkFreeHead(header_.FreeListHead != 0);
    return true;
  }
  const Int64 blockSize = GetBlockSize();
  Int64 blocks = (size - dataStart) / blockSize;
  if ((size - dataStart) % blockSize != 0) {
    blockCountFound_ = true;
    report(FormatText("Invalid %s boundary detected", {kind}));
    if (repair) {
      knownSize_ = -1;
      if (TQLXFilePages* pages = StoredPages()) pages->DropFrom(dataStart + blocks * blockSize);
      stream_->SetSize(dataStart + blocks * blockSize);
    }
  }
  if (const Int64 unwritten = CountUnwrittenTail(blocks); unwritten > 0) {
    blockCountFound_ = true;
    report(FormatText("Unwritten %ss at the end of the file (%s)",
                      {kind, std::to_string(unwritten)}));
    blocks -= unwritten;
    if (repair) {
      knownSize_ = -1;
      if (TQLXFilePages* pages = StoredPages()) pages->DropFrom(dataStart + blocks * blockSize);
      stream_->SetSize(dataStart + blocks * blockSize);
    }
  }
  // More blocks than a block number can count cannot be stored right: the
  // count is left for the block checks to fail on.
  checkCount(static_cast<Int32>(std::min<Int64>(blocks + 1, INT32_MAX)));
  checkFreeHead(header_.FreeListHead < 0 || header_.FreeListHead >= header_.NextBlock);
  return true;
}

Int64 TQLXTableFileManager::CountUnwrittenTail(Int64 blocks) {
  const Int32 blockSize = GetBlockSize();
  std::vector<UInt8> raw(static_cast<std::size_t>(blockSize));
  Int64 count = 0;
  while (count < blocks) {
    stream_->Seek(GetDataStart() + (blocks - count - 1) * blockSize, SEEK_FROM_BEGINNING);
    if (stream_->Read(raw.data(), blockSize) != blockSize || !IsUnwrittenBlock(raw)) break;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Backup chunk stream

void TQLXTableFileManager::RaiseBackupError(const std::string& reason) const {
  RaiseError(ecBackup, FormatText("Error backing up the %s %s (%s)",
                                  {owner_.TableTypeName(), owner_.TableName(), reason}));
}

void TQLXTableFileManager::RaiseRestoreError(const std::string& reason) const {
  RaiseError(ecRestore, FormatText("Error restoring the %s %s (%s)",
                                   {owner_.TableTypeName(), owner_.TableName(), reason}));
}

bool TQLXTableFileManager::BackupToStream(TQLXStream& target, Int64& bytesDone, bool skipData,
                                          Int32 level, Int64 total) {
  const std::string name = FullFileName();
  auto raise = [this](const std::string& reason) { RaiseBackupError(reason); };
  return UnderBackupCode(
      ecBackup, name,
      [&] {
        TQLXFileAccessGuard access(*stream_);
        OptionalAccess targetAccess(target);
        auto writeToTarget = [&](const void* bytes, Int32 count) {
          if (target.Write(bytes, count) != count) {
            RaiseBackupError(FormatText("Error writing the file %s to the backup", {name}));
          }
        };
        bool goOn = true;
        if (!skipData) {
          TQLXCompressionManager compressor;
          if (level > 0) compressor.SetCompressionLevel(level);
          TQLXMemoryStream piece(-1);
          TQLXMemoryStream packed(-1);
          const Int64 size = stream_->GetSize();
          stream_->Seek(0, SEEK_FROM_BEGINNING);
          for (Int64 offset = 0; offset < size && goOn;) {
            const auto count =
                static_cast<Int32>(std::min<Int64>(BACKUP_CHUNK_SIZE, size - offset));
            piece.SetSize(count);
            const Int32 read = stream_->Read(piece.Memory(), count);
            if (read <= 0) RaiseBackupError(FormatText("Error reading the file %s", {name}));
            piece.SetSize(read);
            TQLXMemoryStream* chunk = &piece;
            if (level > 0) {
              piece.SetPosition(0);
              packed.SetSize(0);
              compressor.Compress(piece, packed);
              chunk = &packed;
            }
            std::array<UInt8, 4> length{};
            StoreInt32LE(length, 0, chunk->Size());
            writeToTarget(length.data(), 4);
            writeToTarget(chunk->Memory(), chunk->Size());
            offset += read;
            bytesDone += read;
            goOn = Session().Progress(PercentOf(bytesDone, total));
          }
        }
        const std::array<UInt8, 4> end{};
        writeToTarget(end.data(), 4);
        return goOn;
      },
      raise);
}

bool TQLXTableFileManager::RestoreFromStream(TQLXStream& source, Int64& bytesDone, Int32 level,
                                             Int64 total) {
  ++shapeCount_;
  const std::string name = FullFileName();
  auto raise = [this](const std::string& reason) { RaiseRestoreError(reason); };
  return UnderBackupCode(
      ecRestore, name,
      [&] {
        TQLXFileManager& files = owner_.FileManager();
        const std::string readError =
            FormatText("Error reading the file %s from the backup", {name});
        const std::string scratch = name + REPLACEMENT_SUFFIX;
        DeleteUnlessDone cleanup(files, scratch);
        bool goOn = true;
        {
          std::unique_ptr<TQLXFileStream> target =
              files.CreateFileStream(scratch, true, false, false);
          TQLXFileAccessGuard access(*stream_);
          TQLXFileAccessGuard targetAccess(*target);
          OptionalAccess sourceAccess(source);
          TQLXCompressionManager decompressor;
          TQLXMemoryStream chunk(-1);
          ChunkPiece piece([&] { RaiseRestoreError(readError); });
          const Int32 largest = level > 0 ? MAX_COMPRESSED_CHUNK : BACKUP_CHUNK_SIZE;
          while (true) {
            Int32 length = 0;
            if (source.ReadInt32(length) != 4 || length < 0 || length > largest) {
              RaiseRestoreError(readError);
            }
            if (length == 0) break;
            chunk.SetSize(length);
            if (source.Read(chunk.Memory(), length) != length) RaiseRestoreError(readError);
            TQLXMemoryStream* bytes = &chunk;
            if (level > 0) {
              chunk.SetPosition(0);
              piece.SetSize(0);
              decompressor.Decompress(chunk, piece);
              // Bytes after the zlib stream, or a stream of nothing, are not a chunk.
              if (chunk.Position() != chunk.Size() || piece.Size() == 0)
                RaiseRestoreError(readError);
              bytes = &piece;
            }
            if (target->Write(bytes->Memory(), bytes->Size()) != bytes->Size()) {
              RaiseRestoreError(FormatText("Error writing the backup to the file %s", {name}));
            }
            bytesDone += bytes->Size();
            goOn = Session().Progress(PercentOf(bytesDone, total));
            // A stopped restore keeps the file as it was.
            if (!goOn) return false;
          }
          target->Flush();
        }
        ReplaceWith(scratch);
        cleanup.Done();
        return goOn;
      },
      raise);
}

}  // namespace qlx
