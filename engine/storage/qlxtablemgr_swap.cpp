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

}  // namespace qlx
