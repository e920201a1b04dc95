// SQL text end to end for the corpus runner and the SQL benchmark: a fresh
// configuration with one open database "D" of a logged-in session, and
// statements run through the database's prepared-statement handle.
//
// Thread safety: none; one thread per database.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxenginemgr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"

namespace qlx {
class TQLXCursor;
class TQLXValue;
class TQLXSessionExecFactory;
}  // namespace qlx

namespace qlx::testing {

// A cell as the corpus writes it: NULL; a decimal with its scale's digits;
// a float to 15 significant digits; a Boolean TRUE or FALSE; else the
// value's text.
std::string FormatCell(const TQLXValue& value);

class SqlTestDatabase {
 public:
  // standardNulls is the engine's NULL behaviour for the session; storage
  // where database "D" keeps its tables (Disk: files under folder; InMemory:
  // the engine's memory files); configOnDisk keeps the configuration in files
  // under folder instead of memory; characterSet is the engine's (0 ANSI,
  // 1 Unicode).
  struct Options {
    bool standardNulls = true;
    TQLXDatabaseStorage storage = TQLXDatabaseStorage::Disk;
    bool configOnDisk = false;
    Int32 characterSet = 0;
    // The configuration on disk lists "D" already (another process made
    // it): it is opened, not entered again.
    bool databaseListed = false;
  };
  SqlTestDatabase(const std::string& folder, const Options& options);
  explicit SqlTestDatabase(const std::string& folder, bool standardNulls = true)
      : SqlTestDatabase(folder, Options{standardNulls}) {}
  ~SqlTestDatabase();
  SqlTestDatabase(const SqlTestDatabase&) = delete;
  SqlTestDatabase& operator=(const SqlTestDatabase&) = delete;

  TQLXLocalDatabaseManager& Db() { return *db_; }
  TQLXLocalSessionManager& Session() { return *session_; }
  TQLXEngineManager& Engine() { return engine_; }
  // Prepares and runs text once (a definition, a change).
  void Execute(const std::string& text);

  // Another logged-in session of the same engine with its own entry for
  // database "D", the same database (one kept in memory is the engine's,
  // shared by its sessions), open. It goes before this database does.
  struct Peer {
    std::unique_ptr<TQLXLocalSessionManager> session;
    TQLXLocalDatabaseManager* db = nullptr;
  };
  Peer OpenPeer(const std::string& name);

 private:
  TQLXSessionExecFactory* before_;
  TQLXDatabaseStorage storage_ = TQLXDatabaseStorage::Disk;
  TQLXEngineManager engine_;
  std::unique_ptr<TQLXLocalSessionManager> session_;
  TQLXLocalDatabaseManager* db_ = nullptr;
};

// One prepared statement, executed any number of times.
class SqlStatement {
 public:
  // Prepares text; compile errors raise as the database raises them.
  SqlStatement(SqlTestDatabase& database, const std::string& text);
  // A statement of another database of the session (the Configuration
  // database, say).
  SqlStatement(TQLXLocalDatabaseManager& database, const std::string& text);
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // Sets the `?` values (each a literal's text, "NULL" for NULL) in order.
  void SetParams(const std::vector<std::string>& values);
  // The `?` value at index (from 0), to set directly.
  TQLXValue& Param(Int32 index);
  // Runs it; a query's result cursor stays open until the next Execute.
  void Execute(bool plan = false);
  // The rows of the last query's result (empty for other statements).
  std::vector<std::vector<std::string>> Rows();
  // Rows, calling between with the count of rows read so far after each
  // row, before the walk reads the next: what it does there (another
  // session's write) is met by the walk as a client's work between two rows.
  std::vector<std::vector<std::string>> Rows(const std::function<void(std::size_t)>& between);
  // The rows read from the result cursor until its end, without formatting.
  Int64 CountRows();
  Int32 RowsAffected();
  std::string Plan();

 private:
  void CloseCursor();

  TQLXLocalDatabaseManager& database_;
  TQLXStatementManager* handle_;
  TQLXCursor* cursor_ = nullptr;
};

}  // namespace qlx::testing
