// The per-session cached-updates manager and its private session.
#include "qlxcachedupdates.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxconfig.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxos.h"
#include "qlxschema.h"
#include "qlxschemaobj.h"
#include "qlxscopeexit.h"
#include "qlxstream.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

constexpr const char* CACHE_SESSION_NAME = "CacheManager";
constexpr const char* CACHE_SESSION_DESCRIPTION = "Cache Manager Session";
constexpr const char* NO_PRIMARY_KEY =
    "Cursor does not have access to a primary key for the underlying table, view, or query";

}  // namespace

// ---------------------------------------------------------------------------
// The private session

TQLXCachedUpdatesSessionManager::TQLXCachedUpdatesSessionManager(
    TQLXEngineManager* engineManager, TQLXCachedUpdatesManager& manager)
    : TQLXLocalSessionManager(engineManager, false, false), manager_(&manager) {}

// Two ways in: the manager's destructor has already nulled manager_, or the session is being
// destroyed by other code first. In the second case the manager must forget the session here, or
// it would later use and delete a dead pointer.
TQLXCachedUpdatesSessionManager::~TQLXCachedUpdatesSessionManager() {
  if (manager_ != nullptr) {
    manager_->session_ = nullptr;
    manager_->started_ = false;
    manager_->tables_.clear();
  }
  // The base's destructor would close the configuration without this
  // class's override: the cache database is dropped here first.
  try {
    Disconnect();
  } catch (...) {
  }
}

// The base must run first, since Config() is read from what it opened. Without a cache entry
// cacheDatabase_ stays null, which CreateCacheCursor later reports as a closed cache database.
void TQLXCachedUpdatesSessionManager::OpenConfiguration() {
  TQLXLocalSessionManager::OpenConfiguration();
  TQLXDatabaseContainer* entry = Config()->CursorCacheDatabase();
  if (entry == nullptr) return;
  // The in-memory key names the process's address, this session's id and
  // name, so no two caches share files.
  entry->SetPath(PrivateConfigFolder() + entry->Name());
  TQLXLocalDatabaseManager* database = GetDatabaseManager(*entry);
  database->Open(1);
  // Set only after Open returns, so a failed open leaves no half-opened database to work with.
  cacheDatabase_ = database;
}

// Closes and drops the cache database before the base closes the configuration it is registered
// in. The failures are gathered and raised at the end, so one failing step does not hold up the
// later ones.
void TQLXCachedUpdatesSessionManager::CloseConfiguration() {
  TQLXFirstFailure steps;
  if (TQLXLocalDatabaseManager* database = cacheDatabase_) {
    // Forgotten before the steps run, so a repeated call goes straight to the base's close.
    cacheDatabase_ = nullptr;
    steps.Run([database] { database->Close(true); });
    steps.Run([this, database] {
      // Stop clears the current user before it disconnects, so the drop brings its own user.
      TQLXSystemUserScope asSystem(*this);
      database->DropDatabase(false);
    });
  }
  steps.Run([this] { TQLXLocalSessionManager::CloseConfiguration(); });
  steps.Rethrow();
}

// ---------------------------------------------------------------------------
// The manager

TQLXCachedUpdatesManager::TQLXCachedUpdatesManager(TQLXEngineManager* engineManager,
                                                   TQLXLocalSessionManager& owner)
    : owner_(owner), session_(new TQLXCachedUpdatesSessionManager(engineManager, *this)) {}

// Stop runs while the session still points back here. The link is then cut, so that the session's
// destructor does not write into a manager that is being destroyed.
TQLXCachedUpdatesManager::~TQLXCachedUpdatesManager() {
  try {
    Stop();
  } catch (...) {
  }
  if (session_ == nullptr) return;
  session_->manager_ = nullptr;
  delete session_;
}

void TQLXCachedUpdatesManager::RaiseError(const std::string& cursorName,
                                          const std::string& message) {
  throw EQLXException(ecCachedUpdates, FormatText("Error caching updates for the cursor %s (%s)",
                                                  {cursorName, message}));
}

void TQLXCachedUpdatesManager::RaiseNoPrimaryKey(const std::string& cursorName) {
  RaiseError(cursorName, NO_PRIMARY_KEY);
}

// Connects the private session on first use; later calls return at once. started_ is set last, so
// an exception on the way leaves it false and the next call tries again.
void TQLXCachedUpdatesManager::Start() {
  if (started_) return;
  if (session_ == nullptr) throw EQLXRuntimeError("The cached-updates session was freed");
  // The settings go in before Connect. The character set is the owner's because rows are copied
  // between the two sessions.
  TQLXLocalSessionEngineManagerSettings& settings = session_->Settings();
  settings.SetCharacterSet(owner_.GetCharacterSet());
  settings.SetConfigMemory(true);
  settings.SetSessionPrivateConfig(true);
  settings.SetLogCategories(0);
  session_->Connect(platform::ComputerName() + ":" + std::to_string(platform::ProcessId()),
                    CACHE_SESSION_NAME, CACHE_SESSION_DESCRIPTION);
  session_->SetCurrentUser(session_->Config()->SystemUser());
  started_ = true;
}

// started_ is cleared first, so a failing disconnect is not repeated by a second Stop. The table
// map is emptied because its pointers die with the cache database.
void TQLXCachedUpdatesManager::Stop() {
  if (!started_ || session_ == nullptr) return;
  started_ = false;
  tables_.clear();
  session_->SetCurrentUser(nullptr);
  session_->Disconnect();
}

// Accepts a primary key of two or more columns, or of one column that is not the hidden row id. A
// key on the hidden row id alone is refused, while one on the row id plus another column passes.
void TQLXCachedUpdatesManager::CheckPrimaryKey(const std::string& cursorName,
                                               TQLXVirtualTableManager& source) {
  TQLXIndexes& indexes = source.GetIndexes();
  for (Int32 i = 0; i < indexes.Count(); ++i) {
    TQLXIndex& index = *indexes.GetItem(i);
    if (index.IndexType() != INDEX_TYPE_PRIMARY_KEY) continue;
    TQLXIndexColumns& columns = index.IndexColumns();
    if (columns.Count() > 1) return;
    const TQLXColumn* column = columns.Count() == 1 ? columns.GetItem(0)->FindColumn() : nullptr;
    if (column != nullptr && !(column->Hidden() && TextEquals(column->Name(), ROW_ID_COLUMN_NAME)))
      return;
  }
  RaiseNoPrimaryKey(cursorName);
}

// The key check comes before Start, so a refused source never starts the session. From then on two
// scope exits take back the table and the cursor on any exception.
TQLXCursor& TQLXCachedUpdatesManager::CreateCacheCursor(const std::string& cursorName,
                                                        TQLXVirtualTableManager& source,
                                                        Int32 activeIndex) {
  CheckPrimaryKey(cursorName, source);
  Start();
  if (session_->CacheDatabase() == nullptr) RaiseError(cursorName, "The cache database is closed");
  TQLXLocalDatabaseManager& database = *session_->CacheDatabase();
  TQLXBaseTable& table = database.NewTemporaryTable(cursorName, false);
  bool added = false;
  // The undo depends on how far the table got: cancelled before AddTemporaryTable has returned,
  // dropped after it.
  TQLXScopeExit undo([&] {
    if (!added) {
      database.CancelTemporaryTable(table);
      return;
    }
    TQLXBaseTable* made = &table;
    database.DropTemporaryTable(made);
  });
  table.Columns().Assign(source.GetColumns());
  table.Indexes().Assign(source.GetIndexes());
  // Publishing makes the table record its changes, which SaveCachedUpdates writes out and
  // ClearCachedUpdates discards.
  table.SetPublished(true);
  table.SetCacheTable(true);
  table.Validate();
  database.AddTemporaryTable(table);
  added = true;
  TQLXCursor& cursor = *database.OpenTable("", table.Name(), true, false);
  // Declared after undo, so it runs before it: the cursor is freed before the table it is open on
  // is dropped.
  TQLXScopeExit freeCursor(
      [&] { database.FreeObject(TQLXDatabaseObjectKind::Cursor, &cursor); });
  // A negative index leaves the cursor's active index as it was opened.
  if (activeIndex >= 0) cursor.SetActiveIndex(activeIndex);
  tables_[&cursor] = &table;
  freeCursor.Dismiss();
  undo.Dismiss();
  return cursor;
}

TQLXLocalDatabaseManager& TQLXCachedUpdatesManager::CacheDatabase(const TQLXCursor& cache) const {
  if (session_ == nullptr || session_->CacheDatabase() == nullptr)
    RaiseError(cache.Name(), "The cache database is closed");
  return *session_->CacheDatabase();
}

// Looks the cursor up by address, so only cursors registered by CreateCacheCursor and not yet
// freed are found.
TQLXBaseTable& TQLXCachedUpdatesManager::CacheTable(TQLXCursor& cache) const {
  auto found = tables_.find(&cache);
  if (found == tables_.end())
    throw EQLXRuntimeError("The cursor " + cache.Name() + " is not a cache cursor");
  return *found->second;
}

// Refills the cache from the source's rows, replacing what it held. Both cursors end on their
// first row.
void TQLXCachedUpdatesManager::CopyToCache(TQLXCursor& source, TQLXCursor& cache) {
  TQLXBaseTable& table = CacheTable(cache);
  TQLXTableManager& manager = CacheDatabase(cache).TableManagers().GetTableManager(table);
  table.SetLoading(true);
  // Takes the loading mark off again on an exception too.
  TQLXScopeExit loaded([&table] { table.SetLoading(false); });
  cache.EmptyCursor(1);
  std::unique_ptr<TQLXCursorRow> from = source.NewRow(false);
  std::unique_ptr<TQLXCursorRow> to = cache.NewRow(false);
  source.FirstRow();
  // Row number 0 after FirstRow means there is no row to read, so the loop is skipped.
  if (source.GetRowNumber() != 0) {
    for (;;) {
      source.ReadCurrentRow(*from);
      if (from->RowStatus() == 0) {
        // Values are paired by position, so both cursors need the same column order.
        to->Values().Assign(from->Values());
        cache.InsertRow(*to);
      }
      source.Next();
      if (source.IsEOF()) break;
    }
  }
  source.FirstRow();
  cache.FirstRow();
  // The copy is where the changes start from, not one of them.
  manager.ClearPublishedUpdates();
}

// Writes the recorded changes at the target's current position, on request with an Int32 byte
// total in front. The total is known only afterwards, so a zero holds its place and is
// overwritten.
void TQLXCachedUpdatesManager::SaveCachedUpdates(TQLXCursor& cache, TQLXStream& target,
                                                 TQLXUpdatesLength length) {
  TQLXBaseTable& table = CacheTable(cache);
  TQLXTableManager& manager = CacheDatabase(cache).TableManagers().GetTableManager(table);
  const bool withTotal = length == TQLXUpdatesLength::WithTotal;
  const Int64 start = target.GetPosition();
  auto writeTotal = [&](Int64 total) {
    if (total > INT32_MAX)
      RaiseError(cache.Name(), "The cached updates are too large for one stream");
    if (target.WriteInt32(static_cast<Int32>(total)) != 4)
      RaiseError(cache.Name(), "The total length of the cached updates could not be written");
  };
  if (withTotal) writeTotal(0);
  Int64 done = 0;
  Int64 lastTimestamp = 0;
  manager.SaveUpdatesSection(target, done, 0, lastTimestamp, 0);
  if (!withTotal) return;
  const Int64 end = target.GetPosition();
  // Nothing was written after the total, so the zero already there is right.
  if (end == start + 4) return;
  TQLXStreamPositionGuard backToEnd(target);
  target.SetPosition(start);
  // With start 100 and 250 bytes of updates, end is 354 and the total 354 - 100 - 4 = 250 goes to
  // position 100. The guard then returns the target to 354.
  writeTotal(end - start - 4);
}

void TQLXCachedUpdatesManager::ClearCachedUpdates(TQLXCursor& cache) {
  TQLXBaseTable& table = CacheTable(cache);
  CacheDatabase(cache).TableManagers().GetTableManager(table).ClearPublishedUpdates();
}

// Unlike CacheTable, a null or unknown cursor is ignored, so a second call for the same one does
// nothing.
void TQLXCachedUpdatesManager::FreeCacheCursor(TQLXCursor* cache) {
  if (cache == nullptr) return;
  auto found = tables_.find(cache);
  if (found == tables_.end() || session_ == nullptr || session_->CacheDatabase() == nullptr) return;
  TQLXBaseTable* table = found->second;
  // Erased before the steps, so a failure in them leaves no entry for a freed cursor. The cursor
  // goes before its table, as it is open on it.
  tables_.erase(found);
  TQLXLocalDatabaseManager& database = *session_->CacheDatabase();
  TQLXFirstFailure steps;
  steps.Run([&] { database.FreeObject(TQLXDatabaseObjectKind::Cursor, cache); });
  steps.Run([&] { database.DropTemporaryTable(table); });
  steps.Rethrow();
}

}  // namespace qlx
