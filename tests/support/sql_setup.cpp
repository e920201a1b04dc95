/*
 * Starts an engine in the test process, logs a session in as administrator, opens database D and
 * runs SQL text against it, giving results back as text cells. SqlTestDatabase holds the engine
 * and the session; SqlStatement holds one prepared handle and at most one open cursor. A statement
 * is prepared on construction, given its parameters, executed, and then read through Rows or
 * CountRows, which both walk the cursor left by the last Execute. Statements refer to the database
 * manager without owning it, so they must be destroyed before the SqlTestDatabase.
 */
#include "sql_setup.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "qlxconfig.h"
#include "qlxcursorrow.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlocalcursor.h"
#include "qlxlocalexec.h"
#include "qlxstmtmgr.h"
#include "qlxvalue.h"

namespace qlx::testing {

namespace {

// The constructor hands this to the engine as the default administrator password and
// LoggedInSession logs in with it, so both must use the same text.
constexpr char kAdminPassword[] = "Quiet Harbour 7";

// A session of engine, logged in as the administrator.
std::unique_ptr<TQLXLocalSessionManager> LoggedInSession(TQLXEngineManager& engine,
                                                         const std::string& name) {
  std::unique_ptr<TQLXLocalSessionManager> session(
      new TQLXMixedSessionManager(&engine, true, false));
  session->Connect("host:1", name, "");
  session->Login("Administrator", kAdminPassword);
  return session;
}

// Database "D" at path "D" entered in the session's configuration, open.
TQLXLocalDatabaseManager* OpenDatabaseD(TQLXLocalSessionManager& session,
                                        TQLXDatabaseStorage storage, bool listed = false) {
  TQLXConfig& root = *session.Config();
  if (listed) {
    auto* entry = static_cast<TQLXDatabaseContainer*>(root.Databases().FindByName("D", false));
    if (entry == nullptr) throw std::runtime_error("the configuration does not list D");
    TQLXLocalDatabaseManager* db = session.GetDatabaseManager(*entry);
    db->Open(1);
    return db;
  }
  session.ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXPrivilegedConfigObject> member =
      root.Databases().NewOwnedMember(session.CurrentUser());
  auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
  entry->SetName("D");
  entry->SetPath("D");
  entry->SetInMemory(storage == TQLXDatabaseStorage::InMemory);
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  // Once added, the entry belongs to the list; without the release it would be deleted twice. The
  // raw pointer is still used below.
  member.release();
  session.ConfigManager()->CommitUpdate();
  TQLXLocalDatabaseManager* db = session.GetDatabaseManager(*entry);
  db->Open(1);
  return db;
}

}  // namespace

std::string FormatCell(const TQLXValue& value) {
  if (value.IsNull()) return "NULL";
  switch (value.DataType()) {
    case DT_FLOAT: {
      char text[40];
      std::snprintf(text, sizeof text, "%.15g", value.GetAsFloat());
      return text;
    }
    case DT_DECIMAL: {
      const Int64 scaled = value.GetAsDecimal();
      const Int32 scale = value.Scale();
      // Adding 1 before negating keeps the lowest Int64 from overflowing, as its magnitude does
      // not fit the signed type.
      const UInt64 magnitude =
          scaled < 0 ? static_cast<UInt64>(-(scaled + 1)) + 1 : static_cast<UInt64>(scaled);
      // The four stored decimals cut to the scale.
      char text[48];
      std::snprintf(text, sizeof text, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / 10000),
                    static_cast<unsigned long long>(magnitude % 10000));
      std::string cell = text;
      // Digits are cut, not rounded: -12399 at scale 2 is first "-1.2399", then loses two
      // characters and gives "-1.23". At scale 0 it loses four, and the point left at the end of
      // "-1." goes too.
      cell.resize(cell.size() - static_cast<std::size_t>(4 - std::clamp(scale, 0, 4)));
      if (cell.back() == '.') cell.pop_back();
      return cell;
    }
    case DT_BOOLEAN:
      return value.GetAsBoolean() ? "TRUE" : "FALSE";
    default:
      return value.GetAsString();
  }
}

// ----- The database --------------------------------------------------------------------

SqlTestDatabase::SqlTestDatabase(const std::string& folder, const Options& options)
    : before_(RegisterLocalSessionExec()) {
  TQLXEngineManagerSettings& settings = engine_.Settings();
  settings.SetCharacterSet(options.characterSet);
  settings.SetDefaultAdministratorPassword(kAdminPassword);
  settings.SetConfigPath(folder);
  settings.SetConfigMemory(!options.configOnDisk);
  // Without configOnDisk each session has its own configuration, so a peer does not find D there
  // and has to enter it.
  settings.SetSessionPrivateConfig(!options.configOnDisk);
  settings.SetStandardNullBehavior(options.standardNulls);
  engine_.Start();
  // Kept so that OpenPeer enters D with the same storage.
  storage_ = options.storage;
  session_ = LoggedInSession(engine_, "Main");
  db_ = OpenDatabaseD(*session_, storage_, options.databaseListed);
}

SqlTestDatabase::Peer SqlTestDatabase::OpenPeer(const std::string& name) {
  Peer peer;
  peer.session = LoggedInSession(engine_, name);
  // A configuration on disk is shared: it lists D already.
  const bool listed = peer.session->Config()->Databases().FindByName("D", false) != nullptr;
  peer.db = OpenDatabaseD(*peer.session, storage_, listed);
  return peer;
}

// The session ends while the factory registered by the constructor is still in place; engine_ is a
// member and outlives this body. Then the factory kept in before_ is put back.
SqlTestDatabase::~SqlTestDatabase() {
  session_.reset();
  RegisterSessionExecFactory(before_);
}

// ----- Statements ----------------------------------------------------------------------

SqlStatement::SqlStatement(SqlTestDatabase& database, const std::string& text)
    : SqlStatement(database.Db(), text) {}

SqlStatement::SqlStatement(TQLXLocalDatabaseManager& database, const std::string& text)
    : database_(database), handle_(database.PrepareStatement(text)) {}

SqlStatement::~SqlStatement() {
  CloseCursor();
  database_.FreeObject(TQLXDatabaseObjectKind::Statement, handle_);
}

// The temporary statement dies at the end of the expression, so its cursor and handle are freed
// before this returns.
void SqlTestDatabase::Execute(const std::string& text) { SqlStatement(*this, text).Execute(); }

void SqlStatement::CloseCursor() {
  if (cursor_ != nullptr) database_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  cursor_ = nullptr;
}

// A wrong count raises before any value is changed. The match on "NULL" is exact, so a string with
// that very text has to be set through Param.
void SqlStatement::SetParams(const std::vector<std::string>& values) {
  TQLXParamValues& params = handle_->Params();
  if (static_cast<std::size_t>(params.Count()) != values.size())
    throw EQLXException(700, "The statement has " + std::to_string(params.Count()) +
                                 " parameters, " + std::to_string(values.size()) + " given");
  for (std::size_t i = 0; i < values.size(); ++i) {
    TQLXValue& value = *params.Item(static_cast<Int32>(i));
    if (values[i] == "NULL") {
      value.SetNull(true);
    } else {
      value.SetAsString(values[i]);
    }
  }
}

TQLXValue& SqlStatement::Param(Int32 index) { return *handle_->Params().Item(index); }

void SqlStatement::Execute(bool plan) {
  // The old cursor goes first and cursor_ becomes null, so if the run throws, Rows gives no rows
  // instead of stale ones.
  CloseCursor();
  handle_->SetPlanRequested(plan);
  cursor_ = handle_->Execute();
}

std::vector<std::vector<std::string>> SqlStatement::Rows() { return Rows(nullptr); }

std::vector<std::vector<std::string>> SqlStatement::Rows(
    const std::function<void(std::size_t)>& between) {
  std::vector<std::vector<std::string>> rows;
  auto* cursor = static_cast<TQLXLocalCursor*>(cursor_);
  if (cursor == nullptr) return rows;
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  TQLXCursorColumns& columns = cursor->CursorColumns();
  cursor->FirstRow();
  cursor->VisitLiveRows(*row, [&](TQLXCursorRow& read) {
    std::vector<std::string> cells;
    // Values are looked up by the column's index in its owner, which need not equal its place i in
    // the cursor.
    for (Int32 i = 0; i < columns.Count(); ++i)
      cells.push_back(
          FormatCell(read.Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner())));
    rows.push_back(std::move(cells));
    // The row is already stored, so the first call passes 1.
    if (between) between(rows.size());
    return true;
  });
  return rows;
}

Int64 SqlStatement::CountRows() {
  auto* cursor = static_cast<TQLXLocalCursor*>(cursor_);
  if (cursor == nullptr) return 0;
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  Int64 rows = 0;
  cursor->FirstRow();
  cursor->VisitLiveRows(*row, [&rows](TQLXCursorRow&) {
    ++rows;
    return true;
  });
  return rows;
}

Int32 SqlStatement::RowsAffected() { return handle_->GetRowsAffected(); }

std::string SqlStatement::Plan() { return handle_->GetPlan(); }

}  // namespace qlx::testing
