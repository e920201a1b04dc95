// The table manager: construction, accessors, the open and close slots,
// change detection, errors and the file-level operations.
#include "qlxtablemgr.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <initializer_list>

#include "qlxbuilder.h"
#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxconstraint.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlogmgr.h"
#include "qlxmgrregistry.h"
#include "qlxstring.h"
#include "qlxswapintent.h"
#include "qlxtable.h"
#include "qlxtrigger.h"

namespace qlx {

namespace {


}  // namespace

TQLXTableManager::TQLXTableManager(TQLXDatabaseHost& host, TQLXBaseTable& table)
    : TQLXVirtualTableManager(host, table), table_(table), files_(host.FileManagerFor(table)) {}

TQLXTableManager::~TQLXTableManager() {
  if (!table_.Transient()) return;
  try {
    DeleteFiles();
  } catch (...) {
    // A destructor never throws; a leftover scratch file is harmless.
  }
}

// ----- Schema-object slots --------------------------------------------------------------

bool TQLXTableManager::CanKeepOpen() {
  return Host().Settings().KeepTablesOpen && !table_.Temporary() && !HeldExclusively();
}

namespace {

// The last stamp given to a table's set of file managers (sessions run on
// threads of their own).
std::atomic<UInt64> lastFilesStamp{0};

}  // namespace

void TQLXTableManager::CreateFileManagers() {
  filesStamp_ = ++lastFilesStamp;
  // New managers take their change baseline from the files as they open:
  // pages read before it may be older than what they compare against.
  if (pageStore_) pageStore_->DropAll();
  rows_ = std::make_unique<TQLXRowsetManager>(*this, table_);
  index_ = std::make_unique<TQLXIndexManager>(*this, table_, *rows_);
  blob_ = std::make_unique<TQLXBlobManager>(
      *this, TQLXBlobFileSettings{table_.BlobBlockSize(), table_.MaxBlobBufferSize(),
                                  table_.System()});
  publish_ = std::make_unique<TQLXPublishedUpdatesManager>(
      *this, TQLXPublishedUpdatesSettings{table_.PublishBlockSize(),
                                          table_.MaxPublishBufferSize(), table_.System()});
}

bool TQLXTableManager::KeptFilesFit() const {
  return keptFiles_ && keptFiles_->Structure == table_.StructureChecksum() &&
         keptFiles_->IndexCount == table_.Indexes().Count() &&
         keptFiles_->Encrypted == table_.Encrypted();
}

bool TQLXTableManager::TakeKeptFiles() {
  const bool fit = KeptFilesFit();
  std::unique_ptr<TKeptFiles> kept = std::move(keptFiles_);
  if (!fit) return false;
  rows_ = std::move(kept->Rows);
  index_ = std::move(kept->Index);
  blob_ = std::move(kept->Blob);
  publish_ = std::move(kept->Publish);
  filesStamp_ = kept->Stamp;
  indexTree_ = std::move(kept->IndexTree);
  navigator_ = std::move(kept->Navigator);
  indexNavigators_ = std::move(kept->IndexNavigators);
  keyBuffers_ = std::move(kept->KeyBuffers);
  return true;
}

Int32 TQLXTableManager::KeptRowBlockCount() const {
  return keptFiles_ && keptFiles_->Rows ? keptFiles_->Rows->BufferCount() : 0;
}

namespace {

// An empty set is all a new one would be; one still holding locks goes.
void ParkLockSet(std::unique_ptr<TQLXRowLocks>& set, std::unique_ptr<TQLXRowLocks>& spare) {
  if (set && set->Bitmap().Count() == 0) spare = std::move(set);
  set.reset();
}

std::unique_ptr<TQLXRowLocks> TakeLockSet(std::unique_ptr<TQLXRowLocks>& spare) {
  return spare ? std::move(spare) : std::make_unique<TQLXRowLocks>();
}

}  // namespace

void TQLXTableManager::FreeFileManagers() {
  ParkLockSet(keyLocks_, spareKeyLocks_);
  ParkLockSet(heldRowLocks_, spareHeldRowLocks_);
  insertedRows_.Clear();
  ParkLockSet(rowLocks_, spareRowLocks_);
  keyBuffers_.clear();
  indexNavigators_.clear();
  navigator_.reset();
  indexTree_.reset();
  publish_.reset();
  blob_.reset();
  index_.reset();
  rows_.reset();
  filesStamp_ = 0;
}

TQLXTableFileList TQLXTableManager::NeededFileList() const {
  TQLXTableFileList result;
  if (!rows_) return result;
  result.Add(rows_.get());
  result.Add(index_.get());
  if (HasBlobColumns()) result.Add(blob_.get());
  if (IsPublished()) result.Add(publish_.get());
  return result;
}

std::vector<TQLXTableFileManager*> TQLXTableManager::NeededFiles() const {
  const TQLXTableFileList files = NeededFileList();
  return {files.begin(), files.end()};
}

void TQLXTableManager::BuildNavigators() {
  ++navigatorBuilds_;
  navigator_ = std::make_unique<TQLXRowsetNavigator>(*rows_, *this);
  indexTree_ = std::make_unique<TQLXIndexFileTree>(*index_);
  indexNavigators_.clear();
  keyBuffers_.clear();
  for (Int32 i = 0; i < table_.Indexes().Count(); ++i) AddIndexEntry(i);
}

void TQLXTableManager::AddIndexEntry(Int32 index) {
  const auto position = static_cast<std::size_t>(index);
  if (indexNavigators_.size() <= position) indexNavigators_.resize(position + 1);
  if (keyBuffers_.size() <= position) keyBuffers_.resize(position + 1);
  indexNavigators_[position] = std::make_unique<TQLXIndexNavigator>(*indexTree_, index);
  const TQLXIndexKeyLayout& layout = indexNavigators_[position]->Layout();
  if (IndexAt(index).IndexType() == INDEX_TYPE_TEXT) {
    keyBuffers_[position] = TQLXContainedIndexKeyValues::Create(layout);
  } else {
    keyBuffers_[position] = TQLXValues::Create<TQLXIndexKeyValues>(layout);
  }
}

TQLXIndex& TQLXTableManager::IndexAt(Int32 index) const {
  return *static_cast<TQLXIndex*>(table_.Indexes().GetItem(index));
}

bool TQLXTableManager::MayCreateFiles() const {
  return table_.Temporary() || table_.Transient() || Host().IsRestoring(table_);
}

bool TQLXTableManager::AnyRowHoldsBlob() {
  std::vector<Int32> blobColumns;
  TQLXColumns& columns = table_.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    if (static_cast<TQLXColumn*>(columns.GetItem(i))->DataType() == DT_BLOB) blobColumns.push_back(i);
  }
  if (blobColumns.empty()) return false;
  auto rowValues = TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), columns, *this);
  TQLXRowsetRowValues& values = *rowValues;
  for (Int32 row = 1; row <= rows_->GetBlockCount(); ++row) {
    TQLXRowRef ref = rows_->GetBlock(row, true, rows_->GetReadAheadCount(),
                                     TQLXReadDirection::Forward);
    if (ref->Status() != rows_file::STATUS_LIVE) continue;
    values.ViewRow(ref.Get());
    values.ResetValues();
    const bool holds = std::any_of(blobColumns.begin(), blobColumns.end(), [&](Int32 column) {
      return values.Value(column).GetBlobBlock() > 0;
    });
    values.SetRow(nullptr);
    if (holds) return true;
  }
  return false;
}

void TQLXTableManager::RaiseFileMissing(TQLXTableFileManager& file) {
  TQLXTableManager::RaiseMetadataError(FormatText("The table file %s is missing", {file.FullFileName()}));
}

void TQLXTableManager::LogOpenEvent(const std::string& message) {
  Session().LogEvent(LOG_CATEGORY_WARNING, REQUEST_OPEN_TABLE, message, 0);
}

// A missing file is never made anew over data that existed: an index file
// is rebuilt from the rows, and a BLOB or log file is made only when nothing
// can refer to its contents yet. Whatever else is missing fails the open,
// naming the file. A ".Old" copy beside a missing file is never taken back
// here. The copies that a swap cut short needs come back by the swap's own
// intent, whose recovery has run before this (RecoverLeftOverSwap); every
// other copy is an older generation of the file, kept by an operation that
// finished (a restore keeps the files it replaced, an index change the
// index file, an unpublish the log, a new table of an earlier one's name
// that one's files): taken back, the table would stand at another point in
// time than the rest of the database, without a word.
void TQLXTableManager::OpenMissingFiles() {
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  const bool mayCreate = MayCreateFiles();
  enum class Action { Open, Create, Rebuild };
  std::vector<TQLXTableFileManager*> needed = NeededFiles();
  std::vector<Action> actions(needed.size(), Action::Open);
  // The rows first: what may be made of the others depends on them.
  for (std::size_t i = 0; i < needed.size(); ++i) {
    TQLXTableFileManager& file = *needed[i];
    if (file.FileExists()) {
      actions[i] = Action::Open;
    } else if (mayCreate) {
      actions[i] = Action::Create;
    } else if (&file == index_.get()) {
      actions[i] = Action::Rebuild;
    } else if (&file == blob_.get() && !AnyRowHoldsBlob()) {
      actions[i] = Action::Create;  // the table has just gained BLOB columns
    } else if (&file == publish_.get() && table_.PublishedOn() >= rows_->LastUpdateTime()) {
      actions[i] = Action::Create;  // published after the last change of the rows
    } else {
      RaiseFileMissing(file);
    }
    if (i == 0) {
      // The rows are read to decide about the BLOB file.
      if (actions[0] == Action::Create) rows_->OpenOrCreate(); else rows_->Open();
    }
  }
  bool rebuild = false;
  for (std::size_t i = 1; i < needed.size(); ++i) {
    TQLXTableFileManager& file = *needed[i];
    switch (actions[i]) {
      case Action::Open:
        file.Open();
        break;
      case Action::Create:
        file.OpenOrCreate();
        break;
      case Action::Rebuild:
        file.OpenOrCreate(true, TQLXNewFileState::Unfinished);
        rebuild = true;
        break;
    }
  }
  if (!rebuild) return;
  // A repair rebuilds every index of a file left unfinished by its own
  // rules, which keep a row whose key cannot be entered aside instead of
  // failing: the file stays empty and flagged until then.
  if (IgnoreInterruptedWrite()) {
    LogOpenEvent(FormatText("The table file %s was made anew for the repair to rebuild from the rows",
                            {index_->FullFileName()}));
    return;
  }
  RebuildIndexFileFromRows();
}

void TQLXTableManager::RebuildIndexFileFromRows() {
  try {
    BuildNavigators();
    for (Int32 i = 0; i < index_->IndexCount(); ++i) {
      index_->SetCurrentIndex(i);
      BuildIndexKeys(i, false, false);
    }
    index_->Flush(true);
  } catch (const EQLXException& error) {
    // A file that holds part of the keys would open next time as whole: it
    // goes again, so that the next open, or a repair, starts anew.
    const std::string name = index_->FullFileName();
    try {
      index_->Close();
    } catch (...) {
    }
    try {
      index_->Delete();
    } catch (...) {
    }
    RaiseMetadataError(FormatText("The table file %s is missing and could not be rebuilt from the rows (%s)",
                                  {name, error.ErrorMsg()}));
  }
  LogOpenEvent(FormatText("The table file %s was rebuilt from the rows of the %s %s",
                          {index_->FullFileName(), table_.GetTypeName(), table_.Name()}));
}

// The index file holds nothing the rows and the catalog's definitions do not
// give again, so a repair may make it anew; only a header that is itself
// damaged says the file is, never a file that could not be opened or read.
// An ordinary open keeps refusing such a file: only a repair rebuilds.
bool TQLXTableManager::RepairRemakesIndexFile() const {
  return IgnoreInterruptedWrite() && HeldExclusively() && !table_.Temporary() &&
         !table_.Transient() && rows_->IsOpen() && !index_->IsOpen() &&
         !index_->HeaderDamage().empty();
}

void TQLXTableManager::RemakeDamagedIndexFile(const std::string& damage) {
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  for (TQLXTableFileManager* file : NeededFiles()) {
    if (file != index_.get()) file->Open();
  }
  const std::string name = index_->FullFileName();
  const std::string kept = index_->KeepAsideAsDamaged();
  index_->OpenOrCreate(false, TQLXNewFileState::Unfinished);
  // Among the repair's messages, and in the log with the open's other events.
  const std::string note = FormatText(
      "The table file %s has a damaged header (%s); it was kept as %s and made anew for the "
      "repair to rebuild from the rows",
      {name, damage, kept});
  Session().LogMessage(note);
  LogOpenEvent(note);
}

void TQLXTableManager::DoOpen() {
  table_.Prepare();
  try {
    openFolder_ = Host().FilePathFor(table_);
    struct TFolderKept {
      std::string& folder;
      ~TFolderKept() { folder.clear(); }
    } folderKept{openFolder_};
    // A rebuild that died during its file swap left an intent: the files
    // become one whole set again before anything reads them. Kept files are
    // looked at first instead: a swap's first rename moves the rows file
    // aside, and any rename changes the file's change time, so files that
    // all reopen as the very ones kept, untouched, are no part of a swap
    // left half-done (and the catalog, as it was when they were kept, makes
    // no new set the one to keep). What such a swap left before its renames
    // waits for an open without kept files; an exclusive one (a rebuild, a
    // drop) always looks, so none starts over it.
    const bool swappable = !table_.Temporary();
    const bool swapChecked = !swappable || HeldExclusively() || !KeptFilesFit();
    if (swappable && swapChecked) RecoverLeftOverSwap();
    if (!OpenFileSet(swapChecked)) {
      RecoverLeftOverSwap();
      OpenFileSet(true);
    }
  } catch (...) {
    CloseFiles();
    try {
      table_.Unprepare();
    } catch (...) {
    }
    throw;
  }
}

void TQLXTableManager::RecoverLeftOverSwap() {
  if (!TQLXTableSwap(files_, FilePath(), Session()).SwapLeftOver(FileBaseName())) return;
  keptFiles_.reset();
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  RecoverInterruptedSwap();
}

bool TQLXTableManager::OpenFileSet(bool swapChecked) {
  const bool kept = TakeKeptFiles();
  if (!kept) CreateFileManagers();
  rowLocks_ = TakeLockSet(spareRowLocks_);
  heldRowLocks_ = TakeLockSet(spareHeldRowLocks_);
  keyLocks_ = TakeLockSet(spareKeyLocks_);
  CreateTriggerStack();
  std::vector<TQLXTableFileManager*> needed = NeededFiles();
  if (!kept)
    for (TQLXTableFileManager* file : needed) file->InitializeHeader();
  const auto allExist = [&needed] {
    return std::all_of(needed.begin(), needed.end(),
                       [](TQLXTableFileManager* file) { return file->FileExists(); });
  };
  // Nearly always every file is there: the opens themselves tell, and only
  // a failed one looks for missing files, which are dealt with under the
  // transaction lock.
  bool opened = false;
  // A failed open of files that are all there, raised once no swap left
  // over explains it.
  std::exception_ptr failure;
  // What a repair found wrong with the header of an index file it remakes.
  std::string indexDamage;
  TQLXObjectLock stateRead;
  {
    TQLXObjectLock read(*this, TQLXConfigLockType::Read);
    // A scratch table's files are mostly made by its open: when the first
    // is missing none is tried, as its open would fail, and the failure
    // would cost an exception thrown and caught.
    const bool missing = table_.Temporary() && !needed.empty() && needed.front()->MissingInMemory();
    try {
      if (!missing) {
        for (TQLXTableFileManager* file : needed) file->Open();
        opened = true;
      }
    } catch (...) {
      if (allExist()) {
        if (RepairRemakesIndexFile()) {
          indexDamage = index_->HeaderDamage();
        } else if (swapChecked) {
          throw;
        } else {
          failure = std::current_exception();
        }
      }
    }
    if (opened) stateRead = std::move(read);
  }
  const bool untouched =
      opened && kept && std::all_of(needed.begin(), needed.end(), [](TQLXTableFileManager* file) {
        return file->ReopenedUntouched();
      });
  if (!swapChecked && !untouched &&
      TQLXTableSwap(files_, FilePath(), Session()).SwapLeftOver(FileBaseName())) {
    // What was read may be half of a swap: none of it stays.
    stateRead.Release();
    for (TQLXTableFileManager* file : needed) file->Close();
    FreeTriggerStack();
    FreeFileManagers();
    return false;
  }
  if (failure) std::rethrow_exception(failure);
  if (!opened) {
    for (TQLXTableFileManager* file : needed) file->Close();
    TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
    if (!indexDamage.empty()) {
      RemakeDamagedIndexFile(indexDamage);
    } else if (allExist()) {
      for (TQLXTableFileManager* file : needed) file->Open();
    } else {
      OpenMissingFiles();
    }
  }
  // Navigators kept with the files serve them again, as they serve a
  // table kept open between uses: they read the files' state as they go.
  if (!kept || navigator_ == nullptr) BuildNavigators();
  StartDatabaseTransaction(false);
  NoteStateReadByOpen(stateRead);
  return true;
}

void TQLXTableManager::CloseFiles() {
  TQLXFirstFailure failure;
  if (rowLocks_) failure.Run([this] { UnlockAllRows(nullptr); });
  failure.Run([this] { FlushExclusiveFiles(); });
  // Scratch tables have one use; a table held exclusively is being changed
  // as a whole (altered, rebuilt, dropped).
  bool keep = rows_ && !table_.Temporary() && !table_.Transient() && !HeldExclusively();
  for (TQLXTableFileManager* file : {static_cast<TQLXTableFileManager*>(rows_.get()),
                                     static_cast<TQLXTableFileManager*>(index_.get()),
                                     static_cast<TQLXTableFileManager*>(blob_.get()),
                                     static_cast<TQLXTableFileManager*>(publish_.get())}) {
    if (file == nullptr) continue;
    bool closed = false;
    failure.Run([file, &keep, &closed] {
      if (keep && file->IsOpen()) keep = file->CloseKeepingCache();
      else file->Close();
      closed = true;
    });
    keep = keep && closed;
  }
  keptFiles_.reset();
  if (keep) {
    keptFiles_ = std::make_unique<TKeptFiles>(
        TKeptFiles{std::move(rows_), std::move(index_), std::move(blob_), std::move(publish_),
                   table_.StructureChecksum(), table_.Indexes().Count(), table_.Encrypted(),
                   filesStamp_, std::move(indexTree_), std::move(navigator_),
                   std::move(indexNavigators_), std::move(keyBuffers_)});
  }
  FreeTriggerStack();
  FreeFileManagers();
  failure.Rethrow();
}

void TQLXTableManager::DoReopen() {
  TQLXObjectLock read(*this, TQLXConfigLockType::Read);
  if (InTransaction()) return;
  for (TQLXTableFileManager* file : NeededFiles()) file->Synchronize();
  NoteStateReadByOpen(read);
}

void TQLXTableManager::OpenDependents() {
  // Whether there are related tables does not depend on the user: most
  // tables have none, and their opens switch no user.
  if (!HasRelatedTables()) return;
  TQLXRunAsUser system(Host(), Host().SystemUser());
  // Other tables' opens wait for their own locks: not while holding this
  // one's read lock.
  ReleaseStateReadLock();
  TQLXReferencedTables& related = table_.GetReferencedTables();
  Int32 done = 0;
  try {
    for (; done < related.Count(); ++done) {
      TQLXBaseTable& table = *related.GetItem(done);
      if (table.WorkCopy()) continue;
      TQLXTableManager& manager = GetTableManager(table);
      const bool exclusive = table.ReferencingKeysChanged();
      if (manager.InOpen() || (exclusive && manager.IsOpen() && manager.HeldExclusively())) {
        manager.Open(false);
        continue;
      }
      const TQLXConfigLockType kind =
          exclusive ? TQLXConfigLockType::Exclusive : TQLXConfigLockType::Shared;
      const bool taken = manager.LockObject(kind);
      try {
        manager.Open(false);
      } catch (...) {
        if (taken) manager.UnlockObject(kind);
        throw;
      }
    }
  } catch (...) {
    for (Int32 i = done - 1; i >= 0; --i) {
      TQLXBaseTable& table = *related.GetItem(i);
      if (table.WorkCopy()) continue;
      try {
        GetTableManager(table).Close(false, false, true);
      } catch (...) {
      }
    }
    throw;
  }
}

bool TQLXTableManager::HasRelatedTables() {
  return !table_.HasWorkCopy() && !Host().IsRestoring(table_) && table_.HasReferencedTables();
}

void TQLXTableManager::CloseDependents() {
  if (!HasRelatedTables()) return;
  TQLXReferencedTables& related = table_.GetReferencedTables();
  TQLXFirstFailure failure;
  for (Int32 i = related.Count() - 1; i >= 0; --i) {
    TQLXBaseTable& table = *related.GetItem(i);
    if (table.WorkCopy()) continue;
    failure.Run([&] { GetTableManager(table).Close(false, false, true); });
  }
  failure.Rethrow();
}

void TQLXTableManager::Prepare() {
  TQLXContextScope scope(Evaluator(), Context());
  // An expression may hold a query that opens other tables: none is
  // prepared while the open still holds this table's read lock.
  const auto prepare = [this](TQLXCatalogExpr& expr) {
    ReleaseStateReadLock();
    Evaluator().PrepareExpr(expr);
  };
  TQLXColumns& columns = table_.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    auto* column = static_cast<TQLXColumn*>(columns.GetItem(i));
    if (column->DefaultExpr() != nullptr) prepare(*column->DefaultExpr());
    if (column->GeneratedExpr() != nullptr) prepare(*column->GeneratedExpr());
  }
  if (!table_.HasWorkCopy() && !Host().IsRestoring(table_)) table_.BuildReferencedTables();
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    auto* constraint = static_cast<TQLXConstraint*>(constraints.GetItem(i));
    if (constraint->CheckExpr() != nullptr) prepare(*constraint->CheckExpr());
  }
  PrepareTriggers();
}

void TQLXTableManager::Unprepare() {
  TQLXContextScope scope(Evaluator(), Context());
  TQLXFirstFailure failure;
  failure.Run([this] { UnprepareTriggers(); });
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    auto* constraint = static_cast<TQLXConstraint*>(constraints.GetItem(i));
    if (constraint->CheckExpr() != nullptr) {
      failure.Run([&] { Evaluator().UnprepareExpr(*constraint->CheckExpr()); });
    }
  }
  TQLXColumns& columns = table_.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    auto* column = static_cast<TQLXColumn*>(columns.GetItem(i));
    if (column->GeneratedExpr() != nullptr) {
      failure.Run([&] { Evaluator().UnprepareExpr(*column->GeneratedExpr()); });
    }
  }
  for (Int32 i = 0; i < columns.Count(); ++i) {
    auto* column = static_cast<TQLXColumn*>(columns.GetItem(i));
    if (column->DefaultExpr() != nullptr) {
      failure.Run([&] { Evaluator().UnprepareExpr(*column->DefaultExpr()); });
    }
  }
  failure.Rethrow();
}

void TQLXTableManager::DoClose() {
  TQLXFirstFailure failure;
  if (table_.SystemTableClass() != nullptr) failure.Run([this] { Host().SystemTableClosed(table_); });
  failure.Run([this] { table_.Unprepare(); });
  failure.Run([this] { CloseFiles(); });
  failure.Rethrow();
}

// ----- Files and shape ----------------------------------------------------------------------

TQLXRowsetManager* TQLXTableManager::GetRowsFile() { return rows_.get(); }
TQLXIndexManager* TQLXTableManager::GetIndexFile() { return index_.get(); }
TQLXBlobManager* TQLXTableManager::GetBlobFile() { return blob_.get(); }
TQLXPublishedUpdatesManager* TQLXTableManager::GetPublishFile() { return publish_.get(); }

void TQLXTableManager::ResetBufferStatistics() {
  if (rows_) rows_->ResetBufferStatistics();
  if (index_) index_->ResetBufferStatistics();
  if (blob_) blob_->ResetBufferStatistics();
  if (publish_) publish_->ResetBufferStatistics();
}

Int32 TQLXTableManager::GetRowCount() { return rows_ ? rows_->RowCount() : 0; }
Int32 TQLXTableManager::GetLastRowNumber() { return rows_ ? rows_->GetBlockCount() : 0; }
Int32 TQLXTableManager::GetRowSize() { return table_.RowSize(); }

Int64 TQLXTableManager::GetChangeCount() {
  if (!rows_) return 0;
  Int64 count = static_cast<Int64>(rows_->Header().ChangeCounter) + index_->Header().ChangeCounter;
  // A blob file that counts no change adds nothing: the columns (three
  // objects away, on a join's every probe) are asked only when it does.
  const Int32 blobChanges = blob_ ? blob_->Header().ChangeCounter : 0;
  if (blobChanges != 0 && HasBlobColumns()) count += blobChanges;
  return count;
}

Int32 TQLXTableManager::GetRowCacheBlocks() {
  const Int32 rowSize = std::max(table_.RowSize(), 1);
  return std::max(table_.MaxRowBufferSize() / rowSize, 64);
}

bool TQLXTableManager::IsEncrypted() { return table_.Encrypted(); }
TQLXColumns& TQLXTableManager::GetColumns() { return table_.Columns(); }
TQLXIndexes& TQLXTableManager::GetIndexes() { return table_.Indexes(); }

TQLXTableManager& TQLXTableManager::GetTableManager(TQLXBaseTable& table) {
  return Host().TableManagers().GetTableManager(table);
}

bool TQLXTableManager::HasBlobColumns() const { return table_.Columns().HasBlobColumns(); }
bool TQLXTableManager::IsPublished() const { return table_.Published(); }

TQLXIndexNavigator& TQLXTableManager::IndexNavigator(Int32 index) const {
  return *indexNavigators_.at(static_cast<std::size_t>(index));
}

TQLXIndexKeyValues& TQLXTableManager::GetKeyBuffer(Int32 index) const {
  return *keyBuffers_.at(static_cast<std::size_t>(index));
}

// ----- Errors --------------------------------------------------------------------------------

void TQLXTableManager::RaiseMetadataError(const std::string& detail) {
  RaiseError(ecMetadata, FormatText("There is an error in the metadata for the %s %s (%s)",
                                    {table_.GetTypeName(), table_.Name(), detail}));
}

void TQLXTableManager::RaiseWriteIncomplete() {
  TQLXTableManager::RaiseMetadataError("A write operation did not complete and a repair is required");
}

void TQLXTableManager::RaiseNotNull(const TQLXColumn& column) {
  if (column.ErrorCode() != 0) RaiseError(column.ErrorCode(), column.ErrorMessage());
  RaiseError(ecConstraint, FormatText("The %s %s in the %s %s cannot be NULL",
                                      {"column", column.Name(), table_.GetTypeName(),
                                       table_.Name()}));
}

void TQLXTableManager::RaiseNotOpenForCheck(const TQLXBaseTable& table) {
  RaiseError(ecRelatedTableNotOpen,
             FormatText("The %s %s must be open in order to perform this operation (%s)",
                        {table.GetTypeName(), table.Name(), "CHECK CONSTRAINT"}));
}

void TQLXTableManager::RaiseConstraintViolation(const TQLXConstraint& constraint,
                                                const std::string& detail) {
  if (constraint.ErrorCode() != 0) RaiseError(constraint.ErrorCode(), constraint.ErrorMessage());
  RaiseError(ecConstraint, FormatText("The %s %s for the %s %s has been violated (%s)",
                                      {constraint.GetKindDescription(), constraint.Name(),
                                       table_.GetTypeName(), table_.Name(), detail}));
}

void TQLXTableManager::RaiseKeyLockFailed(const TQLXConstraint& constraint,
                                          const std::string& detail) {
  RaiseError(ecCannotLockRow, FormatText("The %s %s for the %s %s has been violated (%s)",
                                         {constraint.GetKindDescription(), constraint.Name(),
                                          table_.GetTypeName(), table_.Name(), detail}));
}

void TQLXTableManager::RaiseKeyUnlockFailed(const TQLXConstraint& constraint,
                                            const std::string& detail) {
  RaiseError(ecCannotUnlockRow, FormatText("The %s %s for the %s %s has been violated (%s)",
                                           {constraint.GetKindDescription(), constraint.Name(),
                                            table_.GetTypeName(), table_.Name(), detail}));
}

// ----- Change detection ---------------------------------------------------------------------

bool TQLXTableManager::RefreshSystemTable(TQLXRefreshAsk ask) {
  if (refreshingConfigTable_) return false;
  TQLXFlagScope refreshing(refreshingConfigTable_, true);
  return Host().RefreshSystemTable(*this, ask);
}

TQLXChangeCheck TQLXTableManager::CheckAfterOpen() {
  if (!StateReadByLastOpen()) return ChangeCheck(TQLXRefreshAsk::Open);
  // The open read every header HasChanged compares, under the read lock,
  // a moment ago: reading them again would only repeat it. Where the open
  // still holds that lock, the answer holds it on, and no other process
  // writes before its holder lets go.
  TQLXChangeCheck result;
  // A scratch table's refresh may fill it: never under its own read lock.
  if (table_.Temporary()) ReleaseStateReadLock();
  else result.ReadLock = TakeStateReadLock();
  result.Changed = RefreshSystemTable(TQLXRefreshAsk::Open);
  return result;
}

TQLXChangeCheck TQLXTableManager::HasChanged(bool force) {
  return ChangeCheck(force ? TQLXRefreshAsk::Forced : TQLXRefreshAsk::Check);
}

TQLXChangeCheck TQLXTableManager::ChangeCheck(TQLXRefreshAsk ask) {
  TQLXChangeCheck result;
  if (RefreshSystemTable(ask)) {
    result.Changed = true;
    return result;
  }
  if (!rows_ || !rows_->IsOpen()) return result;
  // A lock this session holds that keeps other writers out (a statement's
  // over every row it checks) refuses the read lock: nothing to ask for.
  using K = TQLXConfigLockType;
  const TQLXPrivilegedSchemaObject& object = Object();
  if (object.HoldsLock(K::Transaction) || object.HoldsLock(K::Write) ||
      object.HoldsLock(K::Exclusive) || object.HoldsLock(K::Read))
    return result;
  TQLXObjectLock read(*this, K::Read);
  if (!read.Taken()) return result;
  bool changed = rows_->HasChanged();
  changed = index_->HasChanged() || changed;
  if (HasBlobColumns()) changed = blob_->HasChanged() || changed;
  result.Changed = changed;
  result.ReadLock = std::move(read);
  return result;
}

void TQLXTableManager::Revalidate() {
  if (InTransaction()) return;
  for (TQLXTableFileManager* file : NeededFiles()) file->SynchronizeIfShared();
}

void TQLXTableManager::SynchronizeAll() {
  for (TQLXTableFileManager* file : NeededFiles()) file->HasChanged();
}

// ----- Files as a whole ---------------------------------------------------------------------

std::vector<TQLXTableFileManager*> TQLXTableManager::SelectedFiles(
    const TQLXTableFileSelection& selection) const {
  std::vector<TQLXTableFileManager*> result;
  if (selection.Rows) result.push_back(rows_.get());
  if (selection.Index) result.push_back(index_.get());
  if (selection.Blob && HasBlobColumns()) result.push_back(blob_.get());
  if (selection.PublishedUpdates && IsPublished()) result.push_back(publish_.get());
  return result;
}

// An open table's own managers serve the call (a closed file would be
// renamed under them otherwise); a closed table gets managers for the call.
void TQLXTableManager::WithFileManagers(const std::function<void()>& step) {
  if (rows_) {
    step();
    return;
  }
  // The files may change under the call: what a close kept of them goes.
  keptFiles_.reset();
  CreateFileManagers();
  try {
    step();
  } catch (...) {
    FreeFileManagers();
    throw;
  }
  FreeFileManagers();
}

void TQLXTableManager::CreateFiles() {
  WithFileManagers([this] {
    std::vector<TQLXTableFileManager*> needed = NeededFiles();
    for (TQLXTableFileManager* file : needed) {
      if (file->FileExists()) {
        RaiseError(ecAlreadyExists,
                   FormatText("The table file %s already exists", {file->FullFileName()}));
      }
    }
    for (TQLXTableFileManager* file : needed) {
      file->InitializeHeader();
      file->OpenOrCreate(false);  // new, not missing: nothing to warn about
      file->Close();
    }
  });
}

void TQLXTableManager::RenameFiles(const std::string& newName,
                                   const TQLXTableFileSelection& selection) {
  WithFileManagers([&] {
    for (TQLXTableFileManager* file : SelectedFiles(selection)) file->Rename(newName);
  });
}

void TQLXTableManager::SaveOldCopies(bool /*createManagers*/,
                                     const TQLXTableFileSelection& selection) {
  WithFileManagers([&] {
    // A closed file is kept by renaming it, an open one by copying it.
    for (TQLXTableFileManager* file : SelectedFiles(selection)) file->SaveOldCopy(!file->IsOpen());
  });
}

void TQLXTableManager::RestoreOldCopies(bool /*createManagers*/,
                                        const TQLXTableFileSelection& selection) {
  WithFileManagers([&] {
    for (TQLXTableFileManager* file : SelectedFiles(selection)) {
      file->RestoreOldCopy(!file->IsOpen());
    }
  });
}

void TQLXTableManager::DeleteOldCopies() {
  WithFileManagers([this] {
    for (TQLXTableFileManager* file : SelectedFiles({})) {
      try {
        file->DeleteOldCopy();
      } catch (...) {
      }
    }
  });
}

void TQLXTableManager::DeleteFiles() {
  WithFileManagers([this] {
    for (TQLXTableFileManager* file : SelectedFiles({})) {
      try {
        file->Delete();
      } catch (...) {
      }
    }
  });
}

void TQLXTableManager::MoveLeftoverFilesAside() {
  WithFileManagers([this] {
    for (TQLXTableFileManager* file :
         std::initializer_list<TQLXTableFileManager*>{rows_.get(), index_.get(), blob_.get(),
                                                      publish_.get()})
      file->MoveAside();
  });
}

void TQLXTableManager::DeleteAllFiles() {
  try {
    WithFileManagers([this] {
      for (TQLXTableFileManager* file :
           std::initializer_list<TQLXTableFileManager*>{rows_.get(), index_.get(), blob_.get(),
                                                        publish_.get()})
        file->DeleteWithOldCopies();
    });
  } catch (...) {
    // Files left behind are the user's to remove.
  }
}

void TQLXTableManager::AssignCountersFrom(TQLXTableManager& other) {
  const std::vector<TQLXTableFileManager*> mine = SelectedFiles({});
  const std::vector<TQLXTableFileManager*> theirs = other.SelectedFiles({});
  for (TQLXTableFileManager* file : mine) {
    for (TQLXTableFileManager* source : theirs) {
      if (source->GetFileKind() == file->GetFileKind()) file->AssignCounters(*source);
    }
  }
}

void TQLXTableManager::ReloadFiles() {
  for (TQLXTableFileManager* file : NeededFiles()) {
    if (!file->IsOpen()) continue;
    file->DropCache(false);
    file->ReadHeader(false);
  }
}

void TQLXTableManager::MarkHeadersDirty() {
  for (TQLXTableFileManager* file : NeededFiles()) file->MarkHeaderDirty();
}

// ----- TQLXTableFileOwner -------------------------------------------------------------------

TQLXStorageSession& TQLXTableManager::Session() { return Host().Session(); }
TQLXFileManager& TQLXTableManager::FileManager() { return files_; }
std::string TQLXTableManager::FilePath() const {
  return openFolder_.empty() ? Host().FilePathFor(table_) : openFolder_;
}
std::string TQLXTableManager::FilePathOf(const std::string& fileName) const {
  std::string path;
  AssignFilePathOf(fileName, path);
  return path;
}
void TQLXTableManager::AssignFilePathOf(const std::string& fileName, std::string& path) const {
  if (openFolder_.empty()) {
    path = Host().FilePathFor(table_) + fileName;
    return;
  }
  // Every reopen names its files: the kept folder is joined without a copy
  // of its own, into the room the path had.
  path.reserve(openFolder_.size() + fileName.size());
  path.assign(openFolder_).append(fileName);
}
std::string TQLXTableManager::TableName() const { return table_.Name(); }
std::string TQLXTableManager::FileBaseName() const {
  if (restoreAside_) return table_.Name() + RESTORE_ASIDE_SUFFIX;
  const bool temporary = (table_.Temporary() || table_.Transient()) && !table_.WorkCopy();
  return temporary && !table_.LoadedName().empty() ? table_.LoadedName() : table_.Name();
}
std::string TQLXTableManager::TableTypeName() const { return table_.GetTypeName(); }
UInt32 TQLXTableManager::StructureChecksum() const { return table_.StructureChecksum(); }
bool TQLXTableManager::Encrypted() const { return table_.Encrypted(); }
bool TQLXTableManager::IsTemporary() const { return table_.Temporary(); }
bool TQLXTableManager::IsTransient() const { return table_.Transient(); }

bool TQLXTableManager::IsWorkCopy() const { return table_.WorkCopy(); }
bool TQLXTableManager::IsReadOnly() const { return table_.ReadOnly(); }
bool TQLXTableManager::IsRestoring() const { return Host().IsRestoring(table_); }
bool TQLXTableManager::OpenedExclusively() const { return HeldExclusively(); }
bool TQLXTableManager::HoldsTransactionLock() const {
  return table_.HoldsLock(TQLXConfigLockType::Transaction);
}
bool TQLXTableManager::IgnoreInterruptedWrite() const {
  return (table_.StateFlags() & TQLXPrivilegedConfigObject::STATE_FLAG_4) != 0;
}
bool TQLXTableManager::IgnoreStructureMismatch() const {
  return (table_.StateFlags() & TQLXPrivilegedConfigObject::STATE_FLAG_8) != 0;
}
bool TQLXTableManager::FilesChanged() {
  TQLXChangeCheck check = HasChanged(false);
  // Inside a client call the lock is kept to its end: the call's later
  // misses find it held and check nothing.
  if (clientCalls_ > 0 && check.ReadLock.Taken()) clientCallLock_ = std::move(check.ReadLock);
  return check.Changed;
}

TQLXFilePages* TQLXTableManager::PageStore(TQLXTableFileKind kind) {
  if (!pageStore_) {
    pageStore_ = std::make_unique<TQLXTablePageStore>(Session().PageBudget());
    pageStore_->SetHeld(OpenCount() > 0);
  }
  return pageStore_->Slot(kind);
}

void TQLXTableManager::HeldChanged() noexcept {
  try {
    if (pageStore_) pageStore_->SetHeld(OpenCount() > 0);
  } catch (...) {
    // No room to list the slots unheld: they stay held, their pages only
    // kept from giving way to other tables'.
  }
}

void TQLXTableManager::EndClientCall() {
  if (clientCalls_ > 0 && --clientCalls_ == 0 && clientCallLock_.Taken()) {
    // Moved out first: a failed release leaves no lock recorded as kept.
    TQLXObjectLock kept = std::move(clientCallLock_);
    kept.Release();
  }
}

}  // namespace qlx
