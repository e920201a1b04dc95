#include "sql_setup.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "qlxcatexpr.h"
#include "qlxcolexpr.h"
#include "qlxcolumn.h"
#include "qlxconfig.h"
#include "qlxconstraint.h"
#include "qlxcursorrow.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocalcursor.h"
#include "qlxlocalexec.h"
#include "qlxlocalstmtmgr.h"
#include "qlxparser.h"
#include "qlxquerymgr.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxstmtmgr.h"
#include "qlxtable.h"
#include "qlxvalidate.h"
#include "qlxvalue.h"
#include "table_test_support.h"

namespace qlx::testing {

namespace {

constexpr char kAdminPassword[] = "Quiet Harbour 7";
// What a statement raises whose execution manager is not built yet.
constexpr Int32 kNotBuiltCode = 409;

[[noreturn]] void Unsupported(const std::string& what) {
  throw EQLXException(700, "The test set-up cannot make " + what);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text after leading blanks and "--" comment lines.
std::string_view SkipBlanks(std::string_view text) {
  for (;;) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
      text.remove_prefix(1);
    if (text.substr(0, 2) != "--") return text;
    const std::size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

TQLXColumn& FindColumn(TQLXVirtualTable& table, const std::string& name) {
  auto* column = static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
  if (column == nullptr) throw EQLXException(700, "The column " + name + " is not in the table");
  return *column;
}

// The plan is asked for where the statement handle takes the request.
template <typename Manager>
void RequestPlan(Manager& manager, bool plan) {
  if constexpr (requires { manager.SetPlanRequested(plan); }) manager.SetPlanRequested(plan);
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
      const UInt64 magnitude =
          scaled < 0 ? static_cast<UInt64>(-(scaled + 1)) + 1 : static_cast<UInt64>(scaled);
      std::string text = std::to_string(magnitude / 10000);
      if (scale > 0) {
        std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
        text += "." + fraction.substr(0, static_cast<std::size_t>(scale));
      }
      return (scaled < 0 ? "-" : "") + text;
    }
    case DT_BOOLEAN:
      return value.GetAsBoolean() ? "TRUE" : "FALSE";
    default:
      return value.GetAsString();
  }
}

bool IsCreateText(const std::string& text) {
  const std::string_view rest = SkipBlanks(text);
  return rest.size() > 6 && Upper(std::string(rest.substr(0, 6))) == "CREATE" &&
         std::isspace(static_cast<unsigned char>(rest[6]));
}

// ----- The database --------------------------------------------------------------------

SqlTestDatabase::SqlTestDatabase(const std::string& folder, bool standardNulls)
    : before_(RegisterLocalSessionExec()) {
  TQLXEngineManagerSettings& settings = engine_.Settings();
  settings.SetDefaultAdministratorPassword(kAdminPassword);
  settings.SetConfigPath(folder);
  settings.SetConfigMemory(true);
  settings.SetSessionPrivateConfig(true);
  settings.SetStandardNullBehavior(standardNulls);
  engine_.Start();
  session_.reset(new TQLXMixedSessionManager(&engine_, true, false));
  session_->Connect("host:1", "Main", "");
  session_->Login("Administrator", kAdminPassword);
  TQLXConfig& root = *session_->Config();
  session_->ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXPrivilegedConfigObject> member =
      root.Databases().NewOwnedMember(session_->CurrentUser());
  auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
  entry->SetName("D");
  entry->SetPath("D");
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  member.release();
  session_->ConfigManager()->CommitUpdate();
  db_ = session_->GetDatabaseManager(*entry);
  db_->Open(1);
}

void SqlTestDatabase::Create(const std::string& text) {
  SqlStatement(*this, text).Execute();
}

SqlTestDatabase::~SqlTestDatabase() {
  session_.reset();
  RegisterSessionExecFactory(before_);
}

// ----- Statements ----------------------------------------------------------------------

// What runs a statement while the database cannot prepare one: a SELECT on
// the query manager; an INSERT as the SELECT of its rows written through a
// table cursor.
class SqlStatement::Standin {
 public:
  Standin(TQLXLocalDatabaseManager& db, const std::string& text) : db_(db) {
    std::string query = text;
    const std::string upper = Upper(std::string(SkipBlanks(text)));
    if (upper.rfind("INSERT", 0) == 0) {
      Split(std::string(SkipBlanks(text)), upper, query);
    } else if (upper.rfind("SELECT", 0) != 0 && upper.rfind("(", 0) != 0) {
      throw EQLXException(kNotBuiltCode, "Only SELECT and INSERT run without the statement manager");
    }
    for (const std::string& select : selects_.empty() ? std::vector<std::string>{query} : selects_)
      queries_.push_back(std::make_unique<Query>(db_, select));
  }
  ~Standin() { Close(); }

  // A query's result cursor; nil after an INSERT.
  TQLXCursor* Execute(bool plan) {
    Close();
    if (target_.empty()) {
      queries_[0]->Run(plan);
      return queries_[0]->cursor;
    }
    affected_ = 0;
    for (auto& query : queries_) {
      query->Run(false);
      affected_ += WriteRows(*query->cursor);
      query->Close();
    }
    return nullptr;
  }
  Int32 RowsAffected() {
    if (!target_.empty()) return affected_;
    return queries_[0]->cursor ? queries_[0]->cursor->GetRowCount() : 0;
  }
  std::string Plan() { return target_.empty() ? queries_[0]->manager->GetPlanText() : ""; }
  // The query's `?` values in text order (none for an INSERT).
  std::vector<TQLXValue*> Params() {
    return target_.empty() ? queries_[0]->params : std::vector<TQLXValue*>();
  }

 private:
  // A client's statement: `?` markers allowed.
  class ClientStatement : public TQLXCatalogStatement {
   public:
    using TQLXCatalogStatement::TQLXCatalogStatement;

   protected:
    TQLXExprTokenPtr Parse() override {
      TQLXExprParser* parser = BeginParse();
      return parser ? parser->ParseStatement(TQLXParseFlags{0xC40} | pfParameters) : nullptr;
    }
  };

  struct Query {
    Query(TQLXLocalDatabaseManager& db, const std::string& sql)
        : db(db), evaluator(static_cast<TQLXLocalExprEvaluator&>(db.Exec().Evaluator())),
          statement(nullptr, &db.Catalog()) {
      statement.SetText(sql);
      statement.Prepare();
      TQLXLocalEvaluatorContext context;
      context.SetDatabaseManager(&db);
      context.Database = &db;
      TQLXLocalContextScope scope(evaluator, context);
      manager = std::make_unique<TQLXQueryManager>(evaluator, statement.Root());
      manager->Prepare();
      // Evaluating a `?` node binds its value object, which the runs read.
      if (TQLXExprToken* markers = statement.Root()->Item(0)) {
        for (Int32 i = 0; i < markers->Count(); ++i) {
          evaluator.Evaluate(*markers->Item(i));
          params.push_back(markers->Item(i)->Value());
        }
      }
    }
    ~Query() {
      Close();
      manager.reset();
      TQLXLocalEvaluatorContext context;
      TQLXLocalContextScope scope(evaluator, context);
      evaluator.UnprepareExpr(statement.Root());
    }
    void Run(bool plan) {
      Close();
      // As a client's statement asks by default: a live result where one can be.
      manager->SetRequestSensitive(true);
      manager->SetPlanRequested(plan);
      TQLXLocalEvaluatorContext context;
      context.SetDatabaseManager(&db);
      context.Database = &db;
      TQLXLocalContextScope scope(evaluator, context);
      bool executed = false;
      manager->ExecuteQuery(true, "Query", true, executed, cursor, true, true);
    }
    void Close() {
      if (cursor != nullptr) db.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      cursor = nullptr;
    }
    TQLXLocalDatabaseManager& db;
    TQLXLocalExprEvaluator& evaluator;
    ClientStatement statement;
    std::unique_ptr<TQLXQueryManager> manager;
    TQLXLocalCursor* cursor = nullptr;
    std::vector<TQLXValue*> params;
  };

  void Close() {
    for (auto& query : queries_) query->Close();
  }

  // INSERT INTO name [(columns)] VALUES (...), ... | SELECT ...: the target,
  // its columns and the queries that give the rows.
  void Split(const std::string& text, const std::string& upper, std::string& query) {
    std::size_t at = upper.find("INTO");
    if (at == std::string::npos) Unsupported("this INSERT");
    at += 4;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '_' || text[end] == '"'))
      ++end;
    target_ = text.substr(at, end - at);
    if (!target_.empty() && target_.front() == '"') target_ = target_.substr(1, target_.size() - 2);
    at = end;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size() && text[at] == '(') {
      const std::size_t close = text.find(')', at);
      std::string names = text.substr(at + 1, close - at - 1);
      std::size_t from = 0;
      while (from <= names.size()) {
        std::size_t comma = names.find(',', from);
        if (comma == std::string::npos) comma = names.size();
        std::string name = names.substr(from, comma - from);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        columns_.push_back(name);
        from = comma + 1;
      }
      at = close + 1;
    }
    const std::string rest = upper.substr(at);
    const std::size_t values = rest.find("VALUES");
    if (values == std::string::npos) {
      query = text.substr(at);
      return;
    }
    // Each top-level parenthesised group becomes a SELECT of its values.
    std::size_t i = at + values + 6;
    int depth = 0;
    bool quoted = false;
    std::size_t open = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '\'') quoted = false;
      } else if (c == '\'') {
        quoted = true;
      } else if (c == '(') {
        if (depth++ == 0) open = i;
      } else if (c == ')') {
        if (--depth == 0) selects_.push_back("SELECT " + SelectList(text.substr(open + 1, i - open - 1)));
      }
    }
  }

  // A VALUES row as a select list: a bare NULL, which a select list refuses,
  // becomes a typed NULL (the cell written is NULL whatever its type).
  static std::string SelectList(const std::string& row) {
    std::vector<std::string> items;
    int depth = 0;
    bool quoted = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= row.size(); ++i) {
      const char c = i < row.size() ? row[i] : ',';
      if (quoted) {
        if (c == '\'') quoted = false;
      } else if (c == '\'') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c == ',' && depth == 0) {
        items.push_back(row.substr(from, i - from));
        from = i + 1;
      }
    }
    std::string list;
    for (const std::string& item : items) {
      std::string trimmed(SkipBlanks(item));
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.pop_back();
      list += (list.empty() ? "" : ", ") +
              (Upper(trimmed) == "NULL" ? std::string("CAST(NULL AS INTEGER)") : item);
    }
    return list;
  }

  Int32 WriteRows(TQLXLocalCursor& source) {
    TQLXCursor* opened = db_.OpenTableCursor("", target_, false);
    auto* cursor = static_cast<TQLXLocalCursor*>(opened);
    Int32 written = 0;
    try {
      std::unique_ptr<TQLXCursorRow> from = source.NewRow(true);
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      TQLXCursorColumns& sourceColumns = source.CursorColumns();
      source.FirstRow();
      while (source.SettleOnLiveRow(*from)) {
        cursor->InitializeRow(*row);
        for (Int32 c = 0; c < sourceColumns.Count(); ++c) {
          const TQLXValue& value =
              from->Values().Value(sourceColumns.GetItem(c)->GetColumn()->IndexInOwner());
          // Without a column list the values fill the columns after the row id.
          const Int32 index =
              columns_.empty()
                  ? c + 1
                  : FindColumn(Target(), columns_.at(static_cast<std::size_t>(c))).IndexInOwner();
          TQLXValue& into = row->Values().Value(index);
          if (value.IsNull()) {
            into.SetNull(true);
          } else {
            into.AssignConverted(value);
          }
        }
        cursor->InsertRow(*row);
        ++written;
        source.Next();
      }
    } catch (...) {
      db_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      throw;
    }
    db_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return written;
  }

  TQLXVirtualTable& Target() {
    auto* table = db_.Catalog().DefaultSchema()->BaseTables().FindByName(target_, true);
    if (table == nullptr) throw EQLXException(700, "The table " + target_ + " does not exist");
    return *static_cast<TQLXVirtualTable*>(table);
  }

  TQLXLocalDatabaseManager& db_;
  std::string target_;
  std::vector<std::string> columns_;
  std::vector<std::string> selects_;
  std::vector<std::unique_ptr<Query>> queries_;
  Int32 affected_ = 0;
};

SqlStatement::SqlStatement(SqlTestDatabase& database, const std::string& text)
    : database_(database), text_(text) {
  try {
    handle_ = database.Db().PrepareStatement(text);
  } catch (const EQLXRuntimeError&) {
    // No statement manager in this build yet.
    standin_ = std::make_unique<Standin>(database.Db(), text);
  }
}

SqlStatement::~SqlStatement() {
  CloseCursor();
  standin_.reset();
  if (handle_ != nullptr) database_.Db().FreeObject(TQLXDatabaseObjectKind::Statement, handle_);
}

void SqlStatement::CloseCursor() {
  if (handle_ != nullptr && cursor_ != nullptr)
    database_.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  cursor_ = nullptr;
}

void SqlStatement::SetParams(const std::vector<std::string>& values) {
  std::vector<TQLXValue*> params;
  if (handle_ != nullptr) {
    TQLXParamValues& list = handle_->Params();
    for (Int32 i = 0; i < list.Count(); ++i) params.push_back(list.Item(i));
  } else {
    params = standin_->Params();
  }
  if (params.size() != values.size())
    throw EQLXException(700, "The statement has " + std::to_string(params.size()) +
                                 " parameters, " + std::to_string(values.size()) + " given");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == "NULL") {
      params[i]->SetNull(true);
    } else {
      params[i]->SetAsString(values[i]);
    }
  }
}

TQLXValue& SqlStatement::Param(Int32 index) {
  if (handle_ != nullptr) return *handle_->Params().Item(index);
  return *standin_->Params().at(static_cast<std::size_t>(index));
}

void SqlStatement::Execute(bool plan) {
  CloseCursor();
  if (handle_ == nullptr) {
    cursor_ = standin_->Execute(plan);
    return;
  }
  // The request is the local statement's: the handle's own class has none.
  if (auto* local = dynamic_cast<TQLXLocalStatementManager*>(handle_)) RequestPlan(*local, plan);
  try {
    cursor_ = handle_->Execute();
  } catch (const EQLXException& e) {
    // INSERT, UPDATE and DELETE prepare before their managers run: an
    // INSERT then runs on the stand-in, the others raise.
    if (e.ErrorCode() != kNotBuiltCode || standin_ != nullptr) throw;
    standin_ = std::make_unique<Standin>(database_.Db(), text_);
    database_.Db().FreeObject(TQLXDatabaseObjectKind::Statement, handle_);
    handle_ = nullptr;
    cursor_ = standin_->Execute(plan);
  }
}

std::vector<std::vector<std::string>> SqlStatement::Rows() {
  std::vector<std::vector<std::string>> rows;
  auto* cursor = static_cast<TQLXLocalCursor*>(cursor_);
  if (cursor == nullptr) return rows;
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  TQLXCursorColumns& columns = cursor->CursorColumns();
  cursor->FirstRow();
  while (cursor->SettleOnLiveRow(*row)) {
    std::vector<std::string> cells;
    for (Int32 i = 0; i < columns.Count(); ++i)
      cells.push_back(
          FormatCell(row->Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner())));
    rows.push_back(std::move(cells));
    cursor->Next();
  }
  return rows;
}

Int64 SqlStatement::CountRows() {
  auto* cursor = static_cast<TQLXLocalCursor*>(cursor_);
  if (cursor == nullptr) return 0;
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  Int64 rows = 0;
  cursor->FirstRow();
  while (cursor->SettleOnLiveRow(*row)) {
    ++rows;
    cursor->Next();
  }
  return rows;
}

Int32 SqlStatement::RowsAffected() {
  return handle_ != nullptr ? handle_->GetRowsAffected() : standin_->RowsAffected();
}

std::string SqlStatement::Plan() {
  return handle_ != nullptr ? handle_->GetPlan() : standin_->Plan();
}

}  // namespace qlx::testing
