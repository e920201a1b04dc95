// One program's view of a configuration folder for the database tests: an
// engine, a session connected and logged in as Administrator, and helpers to
// add databases and tables as the data-definition statements will. The same
// class answers line commands in a forked child, so that another process
// opens, locks and reads the same databases:
//   open KIND            OpenDatabase("D", KIND); "OK"
//   close                CloseDatabase; "OK"
//   start NAMES TIMEOUT  StartTransaction (NAMES "-" for all, else comma-separated); "OK"
//   commit | rollback    "OK"
//   insert TABLE N       a row with N = N through the table's manager; "OK"
//   addtable TABLE       AddTable on "D"; "OK"
//   hold TABLE           opens the table's manager shared and keeps it; "OK"
//   rows TABLE           the table's live row count
//   probe OFFSET         "free" when the lock file's byte at OFFSET (decimal)
//                        can be locked now, else "busy"
//   version              GetCatalogVersion of "D"
// An engine error answers "ERR <code>"; anything else "ERR <text>".
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "config_user.h"
#include "fake_session_exec.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxos.h"
#include "qlxosfilemgr.h"
#include "qlxrow.h"
#include "qlxschema.h"
#include "qlxstrutil.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace qlx::testing {

inline constexpr char kDbAdminPassword[] = "Quiet Harbour 7";

class DbPeer {
 public:
  explicit DbPeer(const std::string& folder, bool memoryConfig = false,
                  const std::string& sessionName = "Main")
      : folder_(folder) {
    engine.Settings().SetDefaultAdministratorPassword(kDbAdminPassword);
    engine.Settings().SetConfigPath(folder);
    if (memoryConfig) {
      engine.Settings().SetConfigMemory(true);
      engine.Settings().SetSessionPrivateConfig(true);
    }
    engine.Start();
    session = NewSession(sessionName);
  }
  ~DbPeer() { platform::SetSleepHook(nullptr); }

  std::unique_ptr<TQLXLocalSessionManager> NewSession(const std::string& name) {
    std::unique_ptr<TQLXLocalSessionManager> s(new TQLXMixedSessionManager(&engine, true, false));
    s->Connect("host:1", name, "");
    s->Login("Administrator", kDbAdminPassword);
    return s;
  }

  // Retry waits cost nothing; each is counted.
  void CountSleeps() {
    platform::SetSleepHook([this](std::uint32_t) { ++sleeps; });
  }

  // A user of the configuration without roles or privileges (as CREATE
  // USER), made once.
  TQLXUser& AddUser(const std::string& name) {
    if (TQLXUser* user = session->Config()->Users().FindUser(name)) return *user;
    return AddConfigUser(*session, name, "pw");
  }

  // A database entry committed to the configuration (as CREATE DATABASE).
  TQLXDatabaseContainer& AddDatabase(const std::string& name, const std::string& path,
                                     bool inMemory = false, TQLXLocalSessionManager* in = nullptr) {
    TQLXLocalSessionManager& s = in ? *in : *session;
    TQLXConfig& root = *s.Config();
    s.ConfigManager()->BeginUpdate();
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        root.Databases().NewOwnedMember(s.CurrentUser());
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName(name);
    entry->SetPath(path);
    entry->SetInMemory(inMemory);
    entry->GrantDefaultPrivileges();
    root.Databases().Add(entry);
    member.release();
    s.ConfigManager()->CommitUpdate();
    return *entry;
  }
  TQLXDatabaseContainer& Entry(const std::string& name, TQLXLocalSessionManager* in = nullptr) {
    TQLXLocalSessionManager& s = in ? *in : *session;
    return *static_cast<TQLXDatabaseContainer*>(s.Config()->Databases().FindByName(name, true));
  }
  TQLXLocalDatabaseManager& Db(const std::string& name = "D",
                               TQLXLocalSessionManager* in = nullptr) {
    TQLXLocalSessionManager& s = in ? *in : *session;
    return *s.GetDatabaseManager(Entry(name, &s));
  }

  // A table (row id, Integer "N") committed to db's catalog, with its files.
  static TQLXBaseTable& AddTable(TQLXLocalDatabaseManager& db, const std::string& name) {
    return AddTable(db, name, [](TQLXBaseTable& table) {
      table_test::TableTree::AddColumn(table, {"N", DT_INTEGER});
    });
  }
  // A table whose columns and constraints after the row id define adds.
  static TQLXBaseTable& AddTable(TQLXLocalDatabaseManager& db, const std::string& name,
                                 const std::function<void(TQLXBaseTable&)>& define) {
    TQLXSchema& schema = *db.Catalog().DefaultSchema();
    TQLXBaseTable* added = nullptr;
    db.CommitCatalogChange([&] {
      std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(
          schema.BaseTables().NewOwnedMember(db.CurrentUser()).release()));
      table->SetName(name);
      table->AddRowIDColumn();
      define(*table);
      table->EnsurePrimaryKey();
      table->SetLockNumber(db.Catalog().NextTableNumber());
      table->GrantDefaultPrivileges();
      schema.BaseTables().Add(table.get());
      added = table.release();
      added->Validate();
      added->UpdateStructureChecksum();
    });
    db.TableManagers().GetTableManager(*added).CreateFiles();
    return *added;
  }

  static TQLXBaseTable& Table(TQLXLocalDatabaseManager& db, const std::string& name) {
    return *static_cast<TQLXBaseTable*>(
        db.Catalog().DefaultSchema()->BaseTables().FindByName(name, true));
  }
  static TQLXTableManager& OpenManager(TQLXLocalDatabaseManager& db, const std::string& name) {
    return static_cast<TQLXTableManager&>(
        db.TableManagers().OpenManager(Table(db, name), TQLXConfigLockType::Shared));
  }
  // One row through the table's manager (opened and closed around it).
  static void Insert(TQLXLocalDatabaseManager& db, const std::string& name, Int32 n) {
    TQLXTableManager& manager = OpenManager(db, name);
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    row->SetAllNull();
    (*row)[1].SetAsInteger(n);
    Int32 number = 0, version = 0, updateCount = 0;
    manager.InsertRow(*row, number, version, updateCount, false);
    row->SetRow(nullptr);
    manager.Close(false, true, true);
  }
  static Int32 RowCount(TQLXLocalDatabaseManager& db, const std::string& name) {
    TQLXTableManager& manager = OpenManager(db, name);
    const Int32 count = manager.GetRowCount();
    manager.Close(false, true, true);
    return count;
  }

  // The child's side of the commands above.
  std::string Answer(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    try {
      if (verb == "open") {
        Int32 kind = 0;
        in >> kind;
        opened_ = session->OpenDatabase("D", kind);
      } else if (verb == "close") {
        session->CloseDatabase(opened_);
      } else if (verb == "start") {
        std::string names;
        Int32 timeout = LOCK_NO_TIME_LIMIT;
        in >> names >> timeout;
        TQLXStringsList list;
        if (names != "-") list.SetCommaText(names);
        Db().StartTransaction(&list, timeout);
      } else if (verb == "commit") {
        Db().Commit(true, false);
      } else if (verb == "rollback") {
        Db().Rollback();
      } else if (verb == "insert") {
        std::string table;
        Int32 n = 0;
        in >> table >> n;
        Insert(Db(), table, n);
      } else if (verb == "addtable") {
        std::string table;
        in >> table;
        AddTable(Db(), table);
      } else if (verb == "hold") {
        std::string table;
        in >> table;
        OpenManager(Db(), table);
      } else if (verb == "rows") {
        std::string table;
        in >> table;
        return std::to_string(RowCount(Db(), table));
      } else if (verb == "probe") {
        Int64 offset = 0;
        in >> offset;
        return Probe(offset) ? "free" : "busy";
      } else if (verb == "version") {
        return std::to_string(Db().GetCatalogVersion());
      } else {
        return "ERR unknown command";
      }
      return "OK";
    } catch (const EQLXException& error) {
      return "ERR " + std::to_string(error.ErrorCode());
    }
  }

  // Whether the byte at offset of D's lock file can be locked now (through
  // a handle of its own, as another program would).
  bool Probe(Int64 offset) {
    TQLXOSFileManager files(nullptr);
    std::unique_ptr<TQLXFileStream> stream =
        files.OpenFileStream(folder_ + "/D/QLXDatabase.QLXLck", false, false, false);
    if (!stream->LockRange(true, {offset, 1})) return false;
    stream->LockRange(false, {offset, 1});
    return true;
  }

  TQLXEngineManager engine;
  std::unique_ptr<TQLXLocalSessionManager> session;
  Int32 sleeps = 0;

 private:
  std::string folder_;
  TQLXDatabaseManager* opened_ = nullptr;
};

// The engine error code step raises; 0 when it raises none.
inline Int32 EngineErrorCode(const std::function<void()>& step) {
  try {
    step();
  } catch (const EQLXException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// Every event of session's log, oldest first.
inline std::vector<TQLXLogEvent> ReadLogEvents(TQLXLocalSessionManager& session) {
  std::vector<TQLXLogEvent> events;
  TQLXLogManager& log = *session.LogManager();
  TQLXLogEvent event(&log);
  log.BeginRead();
  for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event))
    events.push_back(event);
  log.EndRead();
  return events;
}

// (request, error code) of the last Error event of session's log.
inline std::pair<Int32, Int32> LastLoggedError(TQLXLocalSessionManager& session) {
  std::pair<Int32, Int32> last{0, 0};
  for (const TQLXLogEvent& e : ReadLogEvents(session))
    if (e.Category == LOG_CATEGORY_ERROR) last = {e.RequestCode, e.ErrorCode};
  return last;
}

// Another program over folder: a forked child whose DbPeer is made by the
// command "connect" (its retry waits then counted, not slept, unless
// realSleeps) and answers DbPeer's commands; extra may answer a command
// first (an empty answer passes it on). Fork it before this process opens
// any file of folder.
inline std::unique_ptr<ChildProcess> StartPeerProcess(
    const std::string& folder, bool realSleeps = false,
    std::function<std::string(DbPeer&, const std::string&)> extra = {}) {
  auto peer = std::make_shared<std::unique_ptr<DbPeer>>();
  return std::make_unique<ChildProcess>([folder, peer, realSleeps, extra](const std::string& command) {
    if (command == "connect") {
      *peer = std::make_unique<DbPeer>(folder);
      if (!realSleeps) (*peer)->CountSleeps();
      return std::string("OK");
    }
    if (extra) {
      std::string answer = extra(**peer, command);
      if (!answer.empty()) return answer;
    }
    return (*peer)->Answer(command);
  });
}

}  // namespace qlx::testing
