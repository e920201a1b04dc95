// The table manager: bringing a table's files to one whole set after a
// rebuild's file swap was interrupted.
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

void TQLXTableManager::RecoverInterruptedSwap() {
  TQLXTableSwap swap(files_, FilePath(), Session());
  // Another session may have finished the recovery while this one waited.
  if (!swap.SwapLeftOver(FileBaseName())) return;
  swap.Recover(FileBaseName(), table_.StructureChecksum(), SortOrderChecksum(table_));
}

void TQLXTableManager::BeginRenameFiles(const std::string& newName) {
  TQLXTableSwap swap(files_, FilePath(), Session());
  const std::string oldName = FileBaseName();
  swap.BeginRename(oldName, newName);
  try {
    RenameFiles(newName, {});
    // The catalog that names the new name must never reach the disk before
    // the renames do.
    files_.SyncFolder(FilePathOf(newName));
  } catch (...) {
    try {
      swap.EndRename(oldName, true);
    } catch (...) {
      // The intent stays: the next open of the table moves the files back.
    }
    throw;
  }
}

void TQLXTableManager::EndRenameFiles(const std::string& oldName, bool undo) {
  TQLXTableSwap(files_, FilePath(), Session()).EndRename(oldName, undo);
}

}  // namespace qlx
