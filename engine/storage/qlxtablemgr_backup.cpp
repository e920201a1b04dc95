// A table's part of BACKUP and RESTORE DATABASE: its files, in their fixed
// order, as the chunk streams of the table-file managers.
#include "qlxblobfile.h"
#include "qlxindexfile.h"
#include "qlxpubfile.h"
#include "qlxrowsfile.h"
#include "qlxswapintent.h"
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

void TQLXTableManager::SetRestoreAside(bool aside) {
  keptFiles_.reset();
  restoreAside_ = aside;
}

std::vector<std::pair<std::string, std::string>> TQLXTableManager::RestoreFileNames() {
  std::vector<std::pair<std::string, std::string>> names;
  WithFileManagers([&] {
    const std::string base = TableName();
    TQLXTableFileManager* files[] = {rows_.get(), index_.get(), blob_.get(), publish_.get()};
    for (TQLXTableFileManager* file : files) {
      const std::string name = base + file->GetFileExtension();
      names.emplace_back(name, base + RESTORE_ASIDE_SUFFIX + file->GetFileExtension());
      for (const std::string& suffix : file->CompanionFileSuffixes())
        names.emplace_back(name + suffix,
                           base + RESTORE_ASIDE_SUFFIX + file->GetFileExtension() + suffix);
    }
  });
  // An intent an interrupted rebuild left belongs to the files the restore
  // replaces: it goes with them, or its recovery would act on the new ones.
  for (const std::string& intent : {std::string(SWAP_INTENT_EXTENSION),
                                    std::string(SWAP_INTENT_EXTENSION) + SWAP_INTENT_SCRATCH_SUFFIX})
    names.emplace_back(TableName() + intent, TableName() + RESTORE_ASIDE_SUFFIX + intent);
  return names;
}

}  // namespace qlx
