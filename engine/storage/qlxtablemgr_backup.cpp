// A table's part of BACKUP and RESTORE DATABASE: its files, in their fixed
// order, as the chunk streams of the table-file managers.
#include "qlxblobfile.h"
#include "qlxindexfile.h"
#include "qlxpubfile.h"
#include "qlxrowsfile.h"
#include "qlxtablemgr.h"

namespace qlx {

Int64 TQLXTableManager::GetBackupSize(bool includePublishedUpdates) {
  Int64 size = 0;
  WithFileManagers([&] {
    TQLXFileManager& files = FileManager();
    auto add = [&](TQLXTableFileManager& file) {
      if (files.FileExists(file.FullFileName())) size += files.GetFileSize(file.FullFileName());
    };
    add(*rows_);
    add(*index_);
    if (HasBlobColumns()) add(*blob_);
    if (IsPublished() && includePublishedUpdates) add(*publish_);
  });
  return size;
}

bool TQLXTableManager::BackupFiles(TQLXStream& target, Int64& done, bool includePublishedUpdates,
                                   Int32 compression, Int64 total) {
  if (!rows_->BackupToStream(target, done, false, compression, total)) return false;
  if (!index_->BackupToStream(target, done, false, compression, total)) return false;
  if (HasBlobColumns() && !blob_->BackupToStream(target, done, false, compression, total))
    return false;
  if (IsPublished())
    return publish_->BackupToStream(target, done, !includePublishedUpdates, compression, total);
  return true;
}

bool TQLXTableManager::RestoreFiles(TQLXStream& source, Int64& done, Int32 compression,
                                    Int64 total) {
  if (!rows_->RestoreFromStream(source, done, compression, total)) return false;
  if (!index_->RestoreFromStream(source, done, compression, total)) return false;
  if (HasBlobColumns() && !blob_->RestoreFromStream(source, done, compression, total))
    return false;
  if (!IsPublished()) return true;
  // Excluded updates: the end marker alone; the file the open made keeps
  // its fresh header.
  Int32 first = 0;
  const Int32 got = source.ReadInt32(first);
  if (got == 4 && first == 0) return true;
  source.Seek(-got, SEEK_FROM_CURRENT);
  return publish_->RestoreFromStream(source, done, compression, total);
}

std::array<bool, 4> TQLXTableManager::MoveFilesAsideForRestore() {
  std::array<bool, 4> moved{};
  WithFileManagers([&] {
    TQLXTableFileManager* files[] = {rows_.get(), index_.get(), blob_.get(), publish_.get()};
    for (std::size_t i = 0; i < 4; ++i) {
      moved[i] = files[i]->FileExists();
      files[i]->MoveAside();
    }
  });
  return moved;
}

void TQLXTableManager::PutBackFilesMovedAside(const std::array<bool, 4>& moved) {
  WithFileManagers([&] {
    TQLXTableFileManager* files[] = {rows_.get(), index_.get(), blob_.get(), publish_.get()};
    for (std::size_t i = 0; i < 4; ++i) files[i]->PutBackAside(moved[i]);
  });
}

}  // namespace qlx
