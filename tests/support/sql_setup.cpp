#include "sql_setup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstmtmgr.h"
#include "qlxtable.h"
#include "qlxvalidate.h"
#include "qlxvalue.h"
#include "routine_text.h"
#include "table_test_support.h"

namespace qlx::testing {

namespace {

constexpr char kAdminPassword[] = "Quiet Harbour 7";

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

using table_test::ParsedStatement;

TQLXColumn& FindColumn(TQLXVirtualTable& table, const std::string& name) {
  auto* column = static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
  if (column == nullptr) throw EQLXException(700, "The column " + name + " is not in the table");
  return *column;
}

void AddIndexColumns(TQLXIndex& index, TQLXVirtualTable& table, const TQLXExprToken& names) {
  for (Int32 i = 0; i < names.Count(); ++i) {
    std::unique_ptr<TQLXConfigObject> entry = index.IndexColumns().NewMember();
    static_cast<TQLXIndexColumn*>(entry.get())->SetColumn(&FindColumn(table, names.Item(i)->Name));
    index.IndexColumns().Add(entry.release());
  }
}

void DefineKey(TQLXBaseTable& table, const TQLXExprToken& constraint, const std::string& column,
               Int32& keys) {
  TQLXConstraintType type = CONSTRAINT_TYPE_NONE;
  if (constraint.Op == dfPrimaryKey) type = CONSTRAINT_TYPE_PRIMARY_KEY;
  if (constraint.Op == dfUnique) type = CONSTRAINT_TYPE_UNIQUE;
  if (type == CONSTRAINT_TYPE_NONE) Unsupported("foreign keys or checks");
  std::vector<std::string> names;
  if (const TQLXExprToken* list = constraint.Item(cnColumns)) {
    for (Int32 i = 0; i < list->Count(); ++i) names.push_back(list->Item(i)->Name);
  } else {
    names.push_back(column);
  }
  const std::string name = !constraint.Name.empty()
                               ? constraint.Name
                               : (type == CONSTRAINT_TYPE_PRIMARY_KEY ? "PK_" : "UK_") +
                                     table.Name() + "_" + std::to_string(++keys);
  table_test::TableTree::AddKey(table, type, name, names);
}

void DefineColumn(column_test::TestCompiler& compiler, ParsedStatement& parsed,
                  TQLXBaseTable& table, TQLXExprToken& node) {
  TQLXExprToken& type = *node.Item(cdDataType);
  TQLXExprValidater& validater = compiler.validater;
  validater.BeginValidate(parsed.holder);
  validater.ValidateDataType(type);
  std::unique_ptr<TQLXConfigObject> member = table.Columns().NewMember();
  auto* column = static_cast<TQLXColumn*>(member.release());
  column->SetName(node.Name);
  column->SetDataType(type.DataType());
  column->SetSubType(type.SubType());
  if (type.Length() != 0) column->SetLength(type.Length());
  if (type.Scale() != 0) column->SetScale(type.Scale());
  if (type.Collation != 0) column->SetCollation(type.Collation);
  table.Columns().Add(column);
  if (const TQLXExprToken* rule = node.Item(cdValueRule)) {
    if (rule->Op != dfDefault) Unsupported("generated or computed columns");
    column->SetHasDefault(true);
    column->DefaultExpr()->SetText(rule->Text);
  }
  if (node.Item(cdNotNull) != nullptr) column->SetNotNull(true);
}

void CreateTable(TQLXLocalDatabaseManager& db, column_test::TestCompiler& compiler,
                 ParsedStatement& parsed) {
  TQLXExprToken& statement = *parsed.root;
  TQLXExprToken& name = *statement.Item(stObjectName);
  if (name.Option != 0) Unsupported("temporary tables");
  const TQLXExprToken* elements = statement.Count() > 3 ? statement.Item(3) : nullptr;
  if (elements == nullptr || statement.Item(1) != nullptr) Unsupported("CREATE TABLE ... AS");
  TQLXBaseTable& table = db.BeginCreateTable(name.Name);
  TQLXScopeExit cancel([&] { db.CancelCreateTable(&table); });
  table.AddRowIDColumn();
  {
    // Columns first, so that a table key may name a later column.
    std::vector<std::pair<const TQLXExprToken*, std::string>> keys;
    for (Int32 i = 0; i < elements->Count(); ++i) {
      TQLXExprToken& element = *elements->Item(i)->Item(liElement);
      if (element.Kind == nkConstraint) {
        keys.emplace_back(&element, std::string());
      } else if (element.Kind == nkColumnName) {
        DefineColumn(compiler, parsed, table, element);
        if (const TQLXExprToken* list = element.Item(cdConstraints))
          for (Int32 k = 0; k < list->Count(); ++k) keys.emplace_back(list->Item(k), element.Name);
      } else {
        Unsupported("LIKE elements");
      }
    }
    Int32 count = 0;
    for (const auto& [constraint, column] : keys) DefineKey(table, *constraint, column, count);
  }
  table.EnsurePrimaryKey();
  db.CommitCreateTable(table);
  cancel.Dismiss();
}

void CreateIndex(TQLXLocalDatabaseManager& db, ParsedStatement& parsed) {
  TQLXExprToken& statement = *parsed.root;
  TQLXVirtualTable* table = nullptr;
  TQLXIndex& index =
      db.BeginCreateIndex(statement.Item(stIndexTable)->Name, table, statement.Item(stObjectName)->Name);
  TQLXScopeExit cancel([&] { db.CancelCreateIndex(table, &index); });
  AddIndexColumns(index, *table, *statement.Item(stIndexColumns));
  db.CommitCreateIndex(*table, index);
  cancel.Dismiss();
}

void CreateRoutine(TQLXLocalDatabaseManager& db, ParsedStatement& parsed, TQLXRoutineKind kind,
                   const std::string& text) {
  TQLXRoutine& routine = db.BeginCreateRoutine(kind, parsed.root->Item(stObjectName)->Name);
  TQLXScopeExit cancel([&] { db.CancelCreateRoutine(&routine); });
  FillRoutineFromText(db.LocalSession(), routine, text);
  db.CommitCreateRoutine(routine);
  cancel.Dismiss();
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
      // The four stored decimals cut to the scale.
      char text[48];
      std::snprintf(text, sizeof text, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / 10000),
                    static_cast<unsigned long long>(magnitude % 10000));
      std::string cell = text;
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

bool IsCreateText(const std::string& text) {
  const std::string_view rest = SkipBlanks(text);
  return rest.size() > 6 && Upper(std::string(rest.substr(0, 6))) == "CREATE" &&
         std::isspace(static_cast<unsigned char>(rest[6]));
}

void CreateFromText(TQLXLocalDatabaseManager& db, const std::string& text) {
  column_test::TestCompiler compiler;
  std::unique_ptr<ParsedStatement> parsed = table_test::ParseStatementWith(compiler, text);
  switch (parsed->root->Option) {
    case okTable:
      CreateTable(db, compiler, *parsed);
      break;
    case okIndex:
      CreateIndex(db, *parsed);
      break;
    case okFunction:
      CreateRoutine(db, *parsed, TQLXRoutineKind::Function, text);
      break;
    case okProcedure:
      CreateRoutine(db, *parsed, TQLXRoutineKind::Procedure, text);
      break;
    default:
      Unsupported("this kind of object");
  }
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

SqlTestDatabase::~SqlTestDatabase() {
  session_.reset();
  RegisterSessionExecFactory(before_);
}

// ----- Statements ----------------------------------------------------------------------

SqlStatement::SqlStatement(SqlTestDatabase& database, const std::string& text)
    : database_(database), handle_(database.Db().PrepareStatement(text)) {}

SqlStatement::~SqlStatement() {
  CloseCursor();
  database_.Db().FreeObject(TQLXDatabaseObjectKind::Statement, handle_);
}

void SqlStatement::CloseCursor() {
  if (cursor_ != nullptr) database_.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  cursor_ = nullptr;
}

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
  CloseCursor();
  if (auto* local = dynamic_cast<TQLXLocalStatementManager*>(handle_))
    local->SetPlanRequested(plan);
  cursor_ = handle_->Execute();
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

Int32 SqlStatement::RowsAffected() { return handle_->GetRowsAffected(); }

std::string SqlStatement::Plan() { return handle_->GetPlan(); }

}  // namespace qlx::testing
