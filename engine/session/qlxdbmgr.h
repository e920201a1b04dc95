// The database manager base: one open database of a session. It opens table
// cursors, prepares statements, procedures and scripts and runs transactions;
// the local database implements all of that.
//
// Ownership: the cursors and prepared SQL a database makes belong to it and
// are freed when it closes. Each is also entered in the session's table of
// its kind, which gives its handle, and in the database's own table under the
// same handle. AddObject and FreeObject keep the two entries together:
// nothing is freed while the session still lists it, and nothing is listed by
// the database that the session could not find.
//
// Thread safety: none; used by its session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxhandle.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXCursor;
class TQLXProcedureManager;
class TQLXScriptManager;
class TQLXSessionManager;
class TQLXStatementManager;
class TQLXStringsList;

constexpr Int32 DATABASE_CURSOR_CAPACITY = 4096;
constexpr Int32 DATABASE_STATEMENT_CAPACITY = 2048;
constexpr Int32 DATABASE_PROCEDURE_CAPACITY = 1024;
constexpr Int32 DATABASE_SCRIPT_CAPACITY = 2048;

enum class TQLXDatabaseObjectKind { Cursor, Statement, Procedure, Script };

class TQLXDatabaseManager : public TQLXHandleObject {
 public:
  // session: the session whose tables hand out the handles (not owned; may be
  // nil only for a database that never makes cursors or prepared SQL).
  explicit TQLXDatabaseManager(TQLXSessionManager* session);
  // Frees what the database still owns, as Close does.
  ~TQLXDatabaseManager() override;

  // lockKind: 0 no open lock, 1 shared, 2 exclusive.
  virtual void Open(Int32 lockKind);
  // Frees every cursor, statement, procedure and script of the database.
  virtual void Close(bool force);
  virtual TQLXCursor* OpenTable(const std::string& schemaName, const std::string& tableName,
                                bool exclusive, bool readOnly) = 0;
  virtual TQLXStatementManager* PrepareStatement(const std::string& sql) = 0;
  virtual TQLXProcedureManager* PrepareProcedure(const std::string& name) = 0;
  virtual TQLXScriptManager* PrepareScript(const std::string& scriptText) = 0;
  // tables: the names of the tables to lock (nil for all); timeout: the lock
  // time limit in milliseconds (-1 none).
  virtual void StartTransaction(const TQLXStringsList* tables, Int32 timeout) = 0;
  // Writes the transaction's changes; unless keepTransaction, ends it.
  virtual void Commit(bool forceFlush, bool keepTransaction) = 0;
  virtual void Rollback() = 0;

  // Takes obj into the session's table of its kind (its handle) and this
  // database's (the same handle); returns it. Raises EQLXRuntimeError, with
  // obj freed and in neither table, when either table is full.
  TQLXHandleObject* AddObject(TQLXDatabaseObjectKind kind, std::unique_ptr<TQLXHandleObject> obj);
  // Takes obj out of both tables and frees it, unless it hands itself back
  // to an owner that uses it again (TQLXHandleObject::HandBack); false
  // (nothing freed) when this database does not hold it under that kind.
  bool FreeObject(TQLXDatabaseObjectKind kind, TQLXHandleObject* obj);
  // Takes obj out of both tables without freeing it: the caller owns it
  // (and may add it again). Nil when this database does not hold it under
  // that kind.
  std::unique_ptr<TQLXHandleObject> TakeObject(TQLXDatabaseObjectKind kind, TQLXHandleObject* obj);

  // The Open flag (named IsOpen beside the Open operation).
  bool IsOpen() const { return open_; }
  TQLXSessionManager* Session() const { return session_; }
  TQLXHandleObjects& Objects(TQLXDatabaseObjectKind kind);

 private:
  TQLXHandleObjects& SessionObjects(TQLXDatabaseObjectKind kind);
  void FreeAllObjects();

  TQLXSessionManager* session_;
  bool open_ = false;
  TQLXHandleObjects cursors_{DATABASE_CURSOR_CAPACITY, false};
  TQLXHandleObjects statements_{DATABASE_STATEMENT_CAPACITY, false};
  TQLXHandleObjects procedures_{DATABASE_PROCEDURE_CAPACITY, false};
  TQLXHandleObjects scripts_{DATABASE_SCRIPT_CAPACITY, false};
};

}  // namespace qlx
