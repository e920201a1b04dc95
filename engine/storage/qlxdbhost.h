// What the schema-object managers need of the open database and the session
// that own them: the database's lock manager, the file manager and folder of
// each table's files, the session's settings, its current user, privilege
// checks, the execution layer, the refresh of system tables, and the three
// manager registries.
//
// The local database manager implements it above storage; tests use a fake
// over a real lock manager and a temporary folder.
//
// Thread safety: used from the thread of the session that owns the database.
#pragma once

#include <string>

#include "qlxreadrun.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXBaseTable;
class TQLXExecServices;
class TQLXFileManager;
class TQLXLockManager;
class TQLXPrivilegedConfigObject;
class TQLXRoutineManagers;
class TQLXStorageSession;
class TQLXTableManager;
class TQLXTableManagers;
class TQLXUser;
class TQLXViewManagers;

// Row-lock protocols of the session.
constexpr UInt8 RECORD_LOCK_PESSIMISTIC = 0;
constexpr UInt8 RECORD_LOCK_OPTIMISTIC = 1;

// The request code under which a failing trigger is logged.
constexpr Int32 REQUEST_FIRE_TRIGGER = 153;

// The session's settings that table storage reads.
struct TQLXTableSessionSettings {
  bool KeepTablesOpen = false;
  UInt8 RecordLockProtocol = RECORD_LOCK_PESSIMISTIC;
  Int32 RecordLockRetryCount = 15;
  Int32 RecordLockWaitTime = 100;  // milliseconds
  bool RecordChangeDetection = false;
  bool ForceBufferFlush = false;
};

class TQLXDatabaseHost {
 public:
  virtual ~TQLXDatabaseHost() = default;

  virtual TQLXStorageSession& Session() = 0;
  virtual TQLXExecServices& Exec() = 0;
  virtual TQLXTableSessionSettings Settings() const = 0;

  // The database's lock manager: every lock of a table, view or routine.
  virtual TQLXLockManager& LockManager() = 0;
  // The file manager of table's schema (the database's own for Default, the
  // session's in-memory one for Information) and the folder of its files,
  // ending in "/".
  virtual TQLXFileManager& FileManagerFor(const TQLXBaseTable& table) = 0;
  virtual std::string FilePathFor(const TQLXBaseTable& table) = 0;
  // Where table's work files go (the sorted runs of an index build), and
  // their folder ending in "/": beside its files unless the database keeps
  // them elsewhere.
  virtual TQLXFileManager& ScratchFileManager(const TQLXBaseTable& table, std::string& folder) {
    folder = FilePathFor(table);
    return FileManagerFor(table);
  }
  // A RESTORE DATABASE is filling table's files.
  virtual bool IsRestoring(const TQLXBaseTable& table) = 0;

  // Users. SystemUser is the configuration's built-in System user.
  virtual TQLXUser* CurrentUser() = 0;
  virtual void SetCurrentUser(TQLXUser* user) = 0;
  virtual TQLXUser* SystemUser() = 0;
  // 503 when the current user lacks privilege on obj.
  virtual void CheckPrivilege(TQLXPrivilegedConfigObject& obj, Int32 privilege,
                              const std::string& statementText) = 0;

  // The rows of a configuration system table or of this database's
  // Information schema: brought up to date when they need it, and a table
  // that fills at every read once per read (see TQLXRefreshAsk). True when
  // a refill ran. Tables of neither kind answer false at once.
  virtual bool RefreshSystemTable(TQLXTableManager& manager, TQLXRefreshAsk ask) = 0;
  // An Information-schema table closed: it is filled again on its next open.
  virtual void SystemTableClosed(TQLXBaseTable& table) = 0;

  virtual TQLXTableManagers& TableManagers() = 0;
  virtual TQLXViewManagers& ViewManagers() = 0;
  virtual TQLXRoutineManagers& RoutineManagers() = 0;
};

// Makes user the session's current user for a scope; the previous one is
// current again however the scope ends. Triggers run as their table's
// owner; opening related tables and compiling routines run as System.
class TQLXRunAsUser {
 public:
  TQLXRunAsUser(TQLXDatabaseHost& host, TQLXUser* user)
      : host_(host), previous_(host.CurrentUser()) {
    host_.SetCurrentUser(user);
  }
  ~TQLXRunAsUser() { host_.SetCurrentUser(previous_); }
  TQLXRunAsUser(const TQLXRunAsUser&) = delete;
  TQLXRunAsUser& operator=(const TQLXRunAsUser&) = delete;

 private:
  TQLXDatabaseHost& host_;
  TQLXUser* previous_;
};

}  // namespace qlx
