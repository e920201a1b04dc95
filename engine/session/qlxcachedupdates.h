// Cached updates: a client changes a cursor's rows first in a private copy
// and applies them to the real table later in one step.
//
// The copy is a cache table: a temporary, published table of the in-memory
// database "__Cursor__Cache" that a private session of the owning session
// holds. Rows copied in are not logged; every later change made through the
// cache cursor is, as a change record in the cache table's published-updates
// log. Applying reads that log and replays the records on the real table by
// its primary key (the table manager's apply path of update files); the log
// is emptied afterwards, and cancelling only empties it.
//
// The private session keeps its configuration, lock and log files in memory
// under a folder named after the connection address, its id and its name,
// so the caches of two sessions or processes never meet.
//
// One manager per local session, made on its first cached-updates request.
// Not thread-safe: it runs in the owning session's thread.
#pragma once

#include <map>
#include <string>

#include "qlxlocalsession.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXBaseTable;
class TQLXCursor;
class TQLXLocalDatabaseManager;
class TQLXStream;
class TQLXVirtualTableManager;

// The private session of a manager: configuration in memory and private,
// no log categories, never caching itself; it opens the cache database with
// its configuration and drops it when the configuration closes.
//
// Like every engine session it stays in the engine's session table, which
// may free it first when the engine goes down (handles are reused, so it can
// come before its owner): it then tells its manager, which frees it otherwise.
class TQLXCachedUpdatesSessionManager : public TQLXLocalSessionManager {
 public:
  TQLXCachedUpdatesSessionManager(TQLXEngineManager* engineManager,
                                  TQLXCachedUpdatesManager& manager);
  ~TQLXCachedUpdatesSessionManager() override;

  TQLXCachedUpdatesManager* CreateCachedUpdatesManager() override { return nullptr; }
  // Nil while the configuration is closed.
  TQLXLocalDatabaseManager* CacheDatabase() const { return cacheDatabase_; }

 protected:
  void OpenConfiguration() override;
  void CloseConfiguration() override;

 private:
  friend class TQLXCachedUpdatesManager;
  TQLXCachedUpdatesManager* manager_;
  TQLXLocalDatabaseManager* cacheDatabase_ = nullptr;
};

// Whether saved change records are preceded by their total length.
enum class TQLXUpdatesLength { Plain, WithTotal };

class TQLXCachedUpdatesManager {
 public:
  TQLXCachedUpdatesManager(TQLXEngineManager* engineManager, TQLXLocalSessionManager& owner);
  // Stops (errors swallowed) and frees the private session.
  ~TQLXCachedUpdatesManager();
  TQLXCachedUpdatesManager(const TQLXCachedUpdatesManager&) = delete;
  TQLXCachedUpdatesManager& operator=(const TQLXCachedUpdatesManager&) = delete;

  // 1307 "Error caching updates for the cursor <cursor> (<message>)".
  [[noreturn]] static void RaiseError(const std::string& cursorName, const std::string& message);
  // 1307 with "Cursor does not have access to a primary key for the
  // underlying table, view, or query": the changes could not be applied.
  [[noreturn]] static void RaiseNoPrimaryKey(const std::string& cursorName);

  // Connects the private session as System; a second call does nothing.
  void Start();
  // Disconnects it; nothing unless started.
  void Stop();
  bool Started() const { return started_; }

  // 1307 unless source's indexes hold a primary-key index over more than the
  // hidden row identifier: applying finds rows by primary key.
  static void CheckPrimaryKey(const std::string& cursorName, TQLXVirtualTableManager& source);
  // A cache table named after the cursor with source's columns and indexes,
  // published and marked as a cache table, and a cursor on it (exclusive,
  // writable) with activeIndex active. A failure leaves no table behind.
  TQLXCursor& CreateCacheCursor(const std::string& cursorName, TQLXVirtualTableManager& source,
                                Int32 activeIndex);
  // Empties the cache table and copies source's live rows into it, keeping
  // their values (identities included, no defaults); the copy is not logged.
  void CopyToCache(TQLXCursor& source, TQLXCursor& cache);
  // The logged changes as Int32 n and n bytes of change record each; with
  // the total length first, as an Int32 of the bytes that follow it (0 for
  // none), for a reader that must stop after them.
  void SaveCachedUpdates(TQLXCursor& cache, TQLXStream& target,
                         TQLXUpdatesLength length = TQLXUpdatesLength::Plain);
  void ClearCachedUpdates(TQLXCursor& cache);
  // Closes the cache cursor and drops its table; nothing for nil.
  void FreeCacheCursor(TQLXCursor* cache);

  // Nil once the engine freed it.
  TQLXCachedUpdatesSessionManager* Session() const { return session_; }

 private:
  friend class TQLXCachedUpdatesSessionManager;
  TQLXBaseTable& CacheTable(TQLXCursor& cache) const;
  // The cache database; 1307 once the private session is gone.
  TQLXLocalDatabaseManager& CacheDatabase(const TQLXCursor& cache) const;

  TQLXLocalSessionManager& owner_;
  TQLXCachedUpdatesSessionManager* session_;
  std::map<const TQLXCursor*, TQLXBaseTable*> tables_;
  bool started_ = false;
};

}  // namespace qlx
