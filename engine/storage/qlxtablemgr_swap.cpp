// The table manager: bringing a table's files to one whole set after a
// rebuild's file swap, a rename or a change of its publishing was
// interrupted, and the intents of the last two.
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlogmgr.h"
#include "qlxstring.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtablefile.h"
#include "qlxtablemgr.h"

namespace qlx {

void TQLXTableManager::RecoverInterruptedSwap() {
  TQLXTableSwap swap(files_, FilePath(), Session());
  // Another session may have finished the recovery while this one waited.
  if (!swap.SwapLeftOver(FileBaseName())) return;
  if (swap.IntentExists(FileBaseName())) {
    const TQLXSwapIntent intent = swap.ReadIntent(FileBaseName());
    if (intent.Operation == TQLXSwapOperation::Publish) {
      SettlePublishing(intent);
      swap.DeleteIntent(FileBaseName());
      return;
    }
  }
  swap.Recover(FileBaseName(), table_.StructureChecksum(), SortOrderChecksum(table_));
}

void TQLXTableManager::AnnouncePublishing(UInt32 oldChecksum, UInt32 newChecksum) {
  TQLXSwapIntent intent;
  intent.Operation = TQLXSwapOperation::Publish;
  intent.OldChecksum = oldChecksum;
  intent.NewChecksum = newChecksum;
  intent.TableName = intent.WorkCopyName = FileBaseName();
  TQLXTableSwap(files_, FilePath(), Session()).WriteSoleIntent(std::move(intent));
}

void TQLXTableManager::EndPublishing() {
  TQLXTableSwap(files_, FilePath(), Session()).DeleteIntent(FileBaseName());
}

void TQLXTableManager::SettlePublishing(const TQLXSwapIntent& intent) {
  const UInt32 checksum = table_.StructureChecksum();
  const auto known = [&intent](UInt32 found) {
    return found == intent.OldChecksum || found == intent.NewChecksum;
  };
  const auto refuse = [this](const std::string& detail) {
    RaiseError(ecMetadata, FormatText("There is an error in the metadata for the %s %s (%s)",
                                      {TableTypeName(), TableName(), detail}));
  };
  if (!known(checksum)) {
    refuse("its structure in the catalog belongs to neither side of an interrupted change of "
           "its publishing");
  }
  WithFileManagers([&] {
    if (IsPublished()) {
      // An unpublish set the log aside before it stopped: it comes back.
      if (!publish_->FileExists()) publish_->RestoreOldCopy(true);
      if (!publish_->FileExists()) {
        publish_->InitializeHeader();
        publish_->OpenOrCreate(false);
        publish_->Close();
      }
    } else if (publish_->FileExists()) {
      // Made by the publish that stopped, and empty.
      publish_->Delete();
    }
    // Each file opens under whichever of the two checksums it carries, and
    // with the mark of a write under way that a stop between the two writes
    // of its header leaves: the change opened every file first, which
    // refuses that mark, and then wrote nothing but headers.
    table_.SetStateFlag8();
    table_.SetStateFlag4();
    struct TClearFlags {
      TQLXBaseTable& table;
      ~TClearFlags() {
        table.ClearStateFlag8();
        table.ClearStateFlag4();
      }
    } clear{table_};
    for (TQLXTableFileManager* file : NeededFiles()) {
      if (!file->FileExists()) continue;
      file->InitializeHeader();
      file->Open();
      const UInt32 found = file->Header().StructureID;
      if (!known(found)) {
        file->Close();
        refuse("the internal structure of " + file->FullFileName() +
               " belongs to neither side of an interrupted change of its publishing");
      }
      if (found != checksum || file->Header().WriteInProgress) {
        // Under the transaction lock the file is open shared, whose close
        // writes nothing.
        file->MarkHeaderDirty();
        file->Flush(true);
      }
      file->Close();
    }
  });
  Session().LogEvent(LOG_CATEGORY_WARNING, REQUEST_OPEN_TABLE,
                     FormatText("The publishing of the table %s was being changed when its files "
                                "were last written: its files were brought to the catalog's state",
                                {TableName()}),
                     0);
}

void TQLXTableManager::BeginRenameFiles(const std::string& newName) {
  TQLXTableSwap swap(files_, FilePath(), Session());
  const std::string oldName = FileBaseName();
  TQLXSwapIntent intent;
  intent.Operation = TQLXSwapOperation::Rename;
  intent.TableName = oldName;
  intent.WorkCopyName = newName;
  swap.WriteSoleIntent(std::move(intent));
  try {
    RenameFiles(newName, {});
    // The catalog that names the new name must never reach the disk before
    // the renames do.
    files_.SyncFolder(FilePathOf(newName));
  } catch (...) {
    try {
      swap.UndoRename(oldName);
    } catch (...) {
      // The intent stays: the next open of the table moves the files back.
    }
    throw;
  }
}

void TQLXTableManager::EndRenameFiles(const std::string& oldName, bool undo) {
  TQLXTableSwap swap(files_, FilePath(), Session());
  if (undo) {
    swap.UndoRename(oldName);
  } else {
    swap.DeleteIntent(oldName);
  }
}

}  // namespace qlx
