/*
 * Pulls SQL text from an open module instance and runs it in a target, one statement at a time.
 * Migrate opens the instance, loads the parameters, applies the caller's values, stores them back
 * and then follows either the object-list or the table-list protocol. Both protocols send their
 * statements through Run, which has CheckStatement parse the text and compare its kind with the
 * current step before the target executes it. The open instance and params_ are shared by these
 * calls, so Open must come before them. The rest saves and compares migrators and defines the
 * system tables about them.
 */
#include "qlxmigrator.h"

#include <algorithm>
#include <array>

#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxexpr.h"
#include "qlxformat.h"
#include "qlxquote.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtype.h"

namespace qlx {

namespace {

constexpr const char* kTableType = "TABLE";

TQLXCharacterSet ParamsCharacterSet(const TQLXConfigObject* root) {
  // Any character set other than Unicode, and a null root, gives ANSI.
  return root && root->GetCharacterSet() == csUnicode ? csUnicode : csAnsi;
}

// A module's statement, parsed with the session's compiler and without any
// catalog: the check looks only at the kind of the one statement.
class TQLXMigratorStatement : public TQLXCatalogStatement {
 public:
  explicit TQLXMigratorStatement(TQLXCompilerTools tools)
      : TQLXCatalogStatement(nullptr, nullptr), tools_(tools) {}
  TQLXCompilerTools Tools() const override { return tools_; }

 private:
  TQLXCompilerTools tools_;
};

// The catalog object kinds a migration may create.
constexpr std::array<Int32, 7> kCatalogKinds = {okTable,  okIndex,    okTextIndex, okTrigger,
                                                okView,   okFunction, okProcedure};

// Covers the steps that accept several kinds, where a single comparison with IsCreateOf would be
// too narrow.
bool IsCatalogKind(Int32 kind) {
  return std::find(kCatalogKinds.begin(), kCatalogKinds.end(), kind) != kCatalogKinds.end();
}

// The statement kind an object type names; okNone for a type of the module's own.
Int32 KindOfObjectType(const std::string& type) {
  struct TypeKind {
    const char* Type;
    Int32 Kind;
  };
  // Text indexes have no entry of their own, because INDEX gives okIndex and IsCreateOf then takes
  // both index kinds.
  static constexpr TypeKind kTypes[] = {{"TABLE", okTable},         {"VIEW", okView},
                                        {"INDEX", okIndex},         {"TRIGGER", okTrigger},
                                        {"FUNCTION", okFunction},   {"PROCEDURE", okProcedure}};
  for (const TypeKind& entry : kTypes)
    if (TextEquals(type, entry.Type)) return entry.Kind;
  // MigrationStepAccepts reads okNone as "no particular kind" and then falls back to the whole
  // kCatalogKinds list.
  return okNone;
}

bool IsCreateOf(const TQLXExprToken& statement, Int32 kind) {
  // The operation is tested before the kind, so an ALTER TABLE fails here although its option is
  // okTable.
  if (statement.Op != sqCreate) return false;
  // An index step takes text indexes too.
  if (kind == okIndex) return statement.Option == okIndex || statement.Option == okTextIndex;
  return statement.Option == kind;
}

std::string ParamModeName(TQLXParamMode mode) {
  switch (mode) {
    case TQLXParamMode::In:
      return "In";
    case TQLXParamMode::Out:
      return "Out";
    case TQLXParamMode::InOut:
      return "InOut";
    case TQLXParamMode::Returns:
      return "Returns";
    default:
      return "Unknown";
  }
}

// Closes the migrator when a migration fails; the failure passes on and a
// failure of the close itself is not reported over it.
class CloseOnFailure {
 public:
  explicit CloseOnFailure(TQLXMigrator& migrator) : migrator_(&migrator) {}
  // Destructors are noexcept by default, so an exception that left this one would end the process.
  // Errors derived from EQLXBaseException are therefore caught here, which also lets the first
  // failure travel on.
  ~CloseOnFailure() {
    if (!migrator_) return;
    try {
      migrator_->Close();
    } catch (const EQLXBaseException&) {
    }
  }
  // A copied guard would call Close on the same migrator a second time.
  CloseOnFailure(const CloseOnFailure&) = delete;
  CloseOnFailure& operator=(const CloseOnFailure&) = delete;
  // Called once the work has succeeded, so that the caller can close the migrator itself and let
  // an error from that Close be reported.
  void Dismiss() { migrator_ = nullptr; }

 private:
  TQLXMigrator* migrator_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Statement kinds

bool MigrationStepAccepts(TQLXMigrationStep step, const std::string& objectType,
                          const TQLXExprToken& statement) {
  // Op and Option are consulted only for a statement node; any other root of the parse tree is
  // refused at once.
  if (statement.Kind != nkStatement) return false;
  switch (step) {
    case TQLXMigrationStep::CreateObject: {
      // The type comes from the module and may be unknown here. Type "view" demands CREATE VIEW,
      // while a type outside the table, such as "SEQUENCE", allows CREATE of any of the seven
      // catalog kinds.
      const Int32 kind = KindOfObjectType(objectType);
      if (kind != okNone) return IsCreateOf(statement, kind);
      return statement.Op == sqCreate && IsCatalogKind(statement.Option);
    }
    case TQLXMigrationStep::CreateObjectAfterData:
      // objectType plays no part after the rows: an object listed as a table may answer CREATE
      // TRIGGER here, or an ALTER of something made earlier.
      return (statement.Op == sqCreate || statement.Op == sqAlter) &&
             IsCatalogKind(statement.Option);
    case TQLXMigrationStep::CreateTable:
      return IsCreateOf(statement, okTable);
    case TQLXMigrationStep::Insert:
      return statement.Op == sqInsert;
    case TQLXMigrationStep::CreateIndex:
      return IsCreateOf(statement, okIndex);
    case TQLXMigrationStep::CreateTrigger:
      return IsCreateOf(statement, okTrigger);
    case TQLXMigrationStep::CreateView:
      return IsCreateOf(statement, okView);
    case TQLXMigrationStep::CreateFunction:
      return IsCreateOf(statement, okFunction);
    case TQLXMigrationStep::CreateProcedure:
      return IsCreateOf(statement, okProcedure);
  }
  // Reached only by a value outside the enumeration, which is refused. The switch has no default,
  // so a compiler can warn when a new step lacks a case.
  return false;
}

// The text goes into CheckStatement's message. CreateObject gives plain CREATE even when the
// object's type has narrowed the accepted kind, so keep these names in line with
// MigrationStepAccepts.
std::string MigrationStepStatementName(TQLXMigrationStep step) {
  switch (step) {
    case TQLXMigrationStep::CreateObject:
      return "CREATE";
    case TQLXMigrationStep::CreateObjectAfterData:
      return "CREATE or ALTER";
    case TQLXMigrationStep::CreateTable:
      return "CREATE TABLE";
    case TQLXMigrationStep::Insert:
      return "INSERT";
    case TQLXMigrationStep::CreateIndex:
      return "CREATE INDEX";
    case TQLXMigrationStep::CreateTrigger:
      return "CREATE TRIGGER";
    case TQLXMigrationStep::CreateView:
      return "CREATE VIEW";
    case TQLXMigrationStep::CreateFunction:
      return "CREATE FUNCTION";
    case TQLXMigrationStep::CreateProcedure:
      return "CREATE PROCEDURE";
  }
  return {};
}

bool IsSecretParamName(const std::string& name) {
  const std::string upper = UpperCaseText(name);
  // The words match anywhere in the name, so the test leans towards masking: "ApiKey" is caught,
  // and so is "KeyboardLayout".
  for (const char* word : {"PASSWORD", "PWD", "SECRET", "KEY"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TQLXMigrator

TQLXMigrator::TQLXMigrator(TQLXConfigObject* root)
    : TQLXModuleUser(root, MODULE_KIND_MIGRATOR),
      params_(TQLXValues::Create<TQLXParamValues>(ParamsCharacterSet(root))) {}

TQLXMigrator::~TQLXMigrator() = default;

void TQLXMigrator::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXConfigObject::Assign(source, flag);
  // A source of another class supplies only the base properties, and the module name here stays as
  // it was.
  if (const auto* migrator = dynamic_cast<const TQLXMigrator*>(&source)) CopyModuleName(*migrator);
}

bool TQLXMigrator::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  // An object of another class is unequal whatever its base properties say. Parameter values take
  // no part in the comparison.
  const auto* migrator = dynamic_cast<const TQLXMigrator*>(&other);
  return migrator && TQLXConfigObject::IsEqual(other, compareIDs) &&
         TextEquals(ModuleName(), migrator->ModuleName());
}

void TQLXMigrator::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXConfigObject::SaveToStream(stream, keyOnly);
  // The module name is written in the key-only form as well, so LoadFromStream can read it without
  // knowing which form it was given. Both methods must keep the same order.
  stream.WriteString(ModuleName());
}

void TQLXMigrator::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXConfigObject::LoadFromStream(stream);
  ReadModuleName(stream);
}

std::string TQLXMigrator::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE MIGRATOR " + QuotedName(Name()) + ModuleClauseSQL() +
         DescriptionClauseSQL();
}

std::string TQLXMigrator::GetDropSQL(Int32 /*options*/) const {
  return "DROP MIGRATOR " + QuotedName(Name());
}

TQLXModule& TQLXMigrator::InstanceModule() const {
  // Every call that passes Handle() to the module goes through this test first, so a forgotten
  // Open fails with the migrator's name in the message.
  if (!IsOpen()) throw EQLXRuntimeError("The migrator " + Name() + " is not open");
  return OpenModule();
}

void TQLXMigrator::LoadParams() {
  // The existing parameter object is refilled rather than replaced, so a reference obtained from
  // Params() still refers to the current set.
  InstanceModule().LoadMigratorParams(Handle(), *params_);
}

void TQLXMigrator::StoreParams() {
  // Hands the values in params_ back to the module. Without this call, values assigned after
  // LoadParams would stay on this side.
  InstanceModule().StoreMigratorParams(Handle(), *params_);
}

std::string TQLXMigrator::CallText(TQLXModuleEntry entry, const std::vector<std::string>& names) {
  return InstanceModule().CallMigratorText(Handle(), entry, names);
}

void TQLXMigrator::CallNames(TQLXModuleEntry entry, const std::vector<std::string>& names,
                             std::vector<std::string>& list) {
  // Cleared before the call, so a module error leaves an empty list and not the names of an
  // earlier call.
  list.clear();
  TQLXStringsList items;
  items.SetCommaText(CallText(entry, names));
  list = items.Items();
}

void TQLXMigrator::GetObjectNames(std::vector<TQLXMigratorObjectName>& list) {
  list.clear();
  TQLXStringsList items;
  items.SetCommaText(CallText(TQLXModuleEntry::GetQLXObjectNames, {}));
  // An item "Orders=TABLE" becomes the name Orders with the type TABLE.
  for (Int32 i = 0; i < items.Count(); ++i) list.push_back({items.GetName(i), items.GetValue(i)});
}

void TQLXMigrator::GetTableNames(std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXTableNames, {}, list);
}

void TQLXMigrator::GetIndexNames(const std::string& table, std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXIndexNames, {table}, list);
}

void TQLXMigrator::GetTriggerNames(const std::string& table, std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXTriggerNames, {table}, list);
}

void TQLXMigrator::GetViewNames(std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXViewNames, {}, list);
}

void TQLXMigrator::GetFunctionNames(std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXFunctionNames, {}, list);
}

void TQLXMigrator::GetProcedureNames(std::vector<std::string>& list) {
  CallNames(TQLXModuleEntry::GetQLXProcedureNames, {}, list);
}

std::string TQLXMigrator::GetCreateObjectStatement(const std::string& name,
                                                   const std::string& type, bool afterData) {
  // This entry point also takes a flag, which CallText cannot carry because it passes names only.
  return InstanceModule().CallMigratorCreateObject(Handle(), name, type, afterData);
}

std::string TQLXMigrator::GetCreateTableStatement(const std::string& table) {
  return CallText(TQLXModuleEntry::GetQLXCreateTableStatement, {table});
}

std::string TQLXMigrator::GetCreateIndexStatement(const std::string& table,
                                                  const std::string& index) {
  // The names are passed by position, the table first and then the index; the trigger call keeps
  // the same order.
  return CallText(TQLXModuleEntry::GetQLXCreateIndexStatement, {table, index});
}

std::string TQLXMigrator::GetCreateTriggerStatement(const std::string& table,
                                                    const std::string& trigger) {
  return CallText(TQLXModuleEntry::GetQLXCreateTriggerStatement, {table, trigger});
}

std::string TQLXMigrator::GetCreateViewStatement(const std::string& view) {
  return CallText(TQLXModuleEntry::GetQLXCreateViewStatement, {view});
}

std::string TQLXMigrator::GetCreateFunctionStatement(const std::string& function) {
  return CallText(TQLXModuleEntry::GetQLXCreateFunctionStatement, {function});
}

std::string TQLXMigrator::GetCreateProcedureStatement(const std::string& procedure) {
  return CallText(TQLXModuleEntry::GetQLXCreateProcedureStatement, {procedure});
}

Int32 TQLXMigrator::GetRowsToInsert(const std::string& table) {
  // CopyRows uses the number as an upper limit, so zero or a negative count copies no rows.
  return InstanceModule().CallMigratorRowsToInsert(Handle(), table);
}

std::string TQLXMigrator::GetInsertStatement(const std::string& table) {
  // Asked again with the same table for each row, so the module keeps track of the position. A
  // call made outside CopyRows could take a row away from the copy.
  return CallText(TQLXModuleEntry::GetQLXInsertStatement, {table});
}

// ---------------------------------------------------------------------------
// MIGRATE

void TQLXMigrator::CheckStatement(TQLXMigrationTarget& target, TQLXMigrationStep step,
                                  const std::string& objectType, const std::string& what,
                                  const std::string& sql) const {
  TQLXMigratorStatement statement(target.GetCompilerTools());
  statement.SetText(sql);
  const TQLXExprTokenPtr tree = statement.Parse();
  // A missing tree is refused in the same way as a statement of the wrong kind.
  if (tree && MigrationStepAccepts(step, objectType, *tree)) return;
  // This has to throw, because Run executes the text as soon as the method returns. A wrong answer
  // for a view Totals reads "The module answered another statement than CREATE VIEW for the view
  // Totals".
  GetModule()->RaiseExecutionError(FormatText("The module answered another statement than %s for the %s",
                                              {MigrationStepStatementName(step), what}));
}

void TQLXMigrator::Run(TQLXMigrationTarget& target, const TQLXUser& user, TQLXMigrationStep step,
                       const std::string& objectType, const std::string& what,
                       const std::string& sql) {
  // The check must come first, and the target receives the same text that was checked. Callers
  // that allow an empty answer test for it before they call Run.
  CheckStatement(target, step, objectType, what, sql);
  target.RunStatement(sql, user);
}

void TQLXMigrator::CopyRows(TQLXMigrationTarget& target, const TQLXUser& user,
                            const std::string& table, TQLXRowCopyTable which) {
  // This stands outside the try block: when the copy did not begin, by false or by an exception,
  // EndRowCopy is not called.
  if (!target.BeginRowCopy(table, which)) return;
  try {
    // Read inside the try block, so that a failure of this call also ends the row copy that has
    // begun.
    const Int32 count = GetRowsToInsert(table);
    for (Int32 row = 0; row < count;) {
      const std::string sql = GetInsertStatement(table);
      // Fewer rows than announced is a normal end. With a count of 3 and an empty second answer,
      // one row was inserted and it is committed.
      if (sql.empty()) break;
      Run(target, user, TQLXMigrationStep::Insert, kTableType, "row of the table " + table, sql);
      // The row counter advances here, after the insert succeeded, so a count of 3 reports 1, 2
      // and 3 of 3.
      if (!target.RowCopied(++row, count)) break;
    }
  } catch (...) {
    try {
      // Rolls back the rows of this table only; tables filled earlier were already committed by
      // their own EndRowCopy.
      target.EndRowCopy(false);
    } catch (...) {
      // The failure on its way is the one to report.
    }
    // Rethrows the original exception with its own type, since the inner handler has finished by
    // now.
    throw;
  }
  // A stop keeps the rows copied so far.
  target.EndRowCopy(true);
}

void TQLXMigrator::CreateIndexesAndTriggers(TQLXMigrationTarget& target, const TQLXUser& user,
                                            const std::string& table) {
  // The list must be a local one: table may refer to an element of the caller's list, and
  // refilling that list would destroy the name while it is in use.
  std::vector<std::string> names;
  GetIndexNames(table, names);
  for (const std::string& index : names)
    Run(target, user, TQLXMigrationStep::CreateIndex, {}, "index " + index + " of the table " + table,
        GetCreateIndexStatement(table, index));
  // Replaces the index names, which are no longer needed. The empty type passed to Run is enough
  // in both loops, because only the CreateObject step looks at it.
  GetTriggerNames(table, names);
  for (const std::string& trigger : names)
    Run(target, user, TQLXMigrationStep::CreateTrigger, {},
        "trigger " + trigger + " of the table " + table, GetCreateTriggerStatement(table, trigger));
}

bool TQLXMigrator::MigrateObjects(const TQLXMigrateOptions& options, const TQLXUser& user,
                                  TQLXMigrationTarget& target) {
  auto what = [](const TQLXMigratorObjectName& object) { return "object " + object.Name; };
  auto isTable = [](const TQLXMigratorObjectName& object) {
    return TextEquals(object.Type, kTableType);
  };
  // The work goes in passes over the whole list: create the objects, copy the rows, add indexes
  // and triggers, then run the statements that had to wait for the data.
  std::vector<TQLXMigratorObjectName> objects;
  GetObjectNames(objects);
  // An object with nothing to create before the rows (a view that reads
  // them, say) answers an empty statement here.
  for (const TQLXMigratorObjectName& object : objects) {
    const std::string sql = GetCreateObjectStatement(object.Name, object.Type, false);
    if (!sql.empty())
      Run(target, user, TQLXMigrationStep::CreateObject, object.Type, what(object), sql);
  }
  if (options.WithData) {
    for (const TQLXMigratorObjectName& object : objects) {
      if (!isTable(object)) continue;
      CopyRows(target, user, object.Name, TQLXRowCopyTable::Named);
      // A stop returns before indexes, triggers and the last pass. Nothing made so far is dropped
      // here.
      if (target.Cancelled()) return false;
    }
  }
  // Triggers made after the copy do not fire for the copied rows, so this pass must stay behind
  // the one that fills the tables.
  for (const TQLXMigratorObjectName& object : objects)
    if (isTable(object)) CreateIndexesAndTriggers(target, user, object.Name);
  // The list is fetched again, so the last pass follows what the module answers now, even if that
  // differs from the first answer.
  GetObjectNames(objects);
  for (const TQLXMigratorObjectName& object : objects) {
    // Each listed object is asked a second time, including those already created; an empty answer
    // means that nothing is left to do for it.
    const std::string sql = GetCreateObjectStatement(object.Name, object.Type, true);
    if (!sql.empty())
      Run(target, user, TQLXMigrationStep::CreateObjectAfterData, object.Type, what(object), sql);
  }
  return true;
}

bool TQLXMigrator::MigrateTables(const TQLXMigrateOptions& options, const TQLXUser& user,
                                 TQLXMigrationTarget& target) {
  std::vector<std::string> names;
  GetTableNames(names);
  for (const std::string& table : names) {
    Run(target, user, TQLXMigrationStep::CreateTable, kTableType, "table " + table,
        GetCreateTableStatement(table));
    // LastCreated relies on the CREATE TABLE just above. Another table created between the two
    // calls would receive the rows instead.
    if (options.WithData) CopyRows(target, user, table, TQLXRowCopyTable::LastCreated);
    if (target.Cancelled()) return false;
    // Runs after the rows of this table are in, so its new triggers do not fire for them.
    CreateIndexesAndTriggers(target, user, table);
  }
  // Views wait until all tables exist, because a view may read any of them. The names vector is
  // reused for each list that follows.
  GetViewNames(names);
  for (const std::string& view : names)
    Run(target, user, TQLXMigrationStep::CreateView, {}, "view " + view,
        GetCreateViewStatement(view));
  GetFunctionNames(names);
  for (const std::string& function : names)
    Run(target, user, TQLXMigrationStep::CreateFunction, {}, "function " + function,
        GetCreateFunctionStatement(function));
  GetProcedureNames(names);
  for (const std::string& procedure : names)
    Run(target, user, TQLXMigrationStep::CreateProcedure, {}, "procedure " + procedure,
        GetCreateProcedureStatement(procedure));
  return true;
}

bool TQLXMigrator::Migrate(const TQLXMigrateOptions& options, const TQLXUser& user,
                           TQLXMigrationTarget& target) {
  // The user is compared by address, not by name, and without a security root the test is passed
  // over. It comes before Open, so a refusal leaves no instance to close.
  if (TQLXSecurityRoot* security = SecurityRootOf(*this);
      security && security->SystemUser() == &user)
    throw EQLXRuntimeError("A migration does not run as the System user");
  Open();
  // Created after Open has succeeded; from here on, an exception closes the instance on its way
  // out.
  CloseOnFailure closeOnFailure(*this);
  LoadParams();
  // Values go on top of the freshly loaded ones, so parameters not named keep what the module
  // supplied. If a name occurs twice, the later value stays.
  for (const auto& [name, value] : options.ParamValues) params_->FindParam(name).SetAsString(value);
  StoreParams();
  // The object list is preferred when the module offers it, and the two protocols are never mixed
  // in one run.
  const bool completed = InstanceModule().HasObjectNames() ? MigrateObjects(options, user, target)
                                                       : MigrateTables(options, user, target);
  // Dismissed before Close, so the guard does not close again and an error from Close reaches the
  // caller. A cancelled migration takes this path too and returns false.
  closeOnFailure.Dismiss();
  Close();
  return completed;
}

// ---------------------------------------------------------------------------
// Lists and system tables

std::unique_ptr<TQLXConfigObject> TQLXMigrators::CreateMember() {
  return std::make_unique<TQLXMigrator>(Root());
}

TQLXMigrator* TQLXMigrators::GetItem(Int32 index) const {
  // The cast is unchecked and relies on the list holding only what CreateMember makes.
  return static_cast<TQLXMigrator*>(TQLXConfigObjects::GetItem(index));
}

const TQLXSystemTableDef& TQLXMigrators::SystemTableDef() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const TQLXSystemTableDef def = {"Migrators",
                                         {SysVarChar("Name", 40), SysClob("Description"),
                                          SysVarChar("ModuleName", 255), SysClob("CreateSQL", true),
                                          SysClob("DropSQL", true)},
                                         {"Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXMigratorParams::SystemTableDef() {
  // The columns stand in the order of the members of TQLXMigratorParamRow; change the two
  // together.
  static const TQLXSystemTableDef def = {
      "MigratorParams",
      {SysVarChar("Name", 40), SysVarChar("Mode", 15), SysVarChar("Type", 30),
       SysVarChar("Collation", 40), SysInteger("Length"), SysInteger("Precision"),
       SysInteger("Scale"), SysVarChar("DefaultValue", 60, false), SysInteger("OrdinalPos")},
      {"Name"}};
  return def;
}

std::vector<TQLXMigratorParamRow> TQLXMigratorParams::SystemTableRows(
    const TQLXParamValues& params, const std::function<std::string(Int32)>& collationName) {
  std::vector<TQLXMigratorParamRow> rows;
  for (Int32 i = 0; i < params.Count(); ++i) {
    const TQLXParamValue* param = params.Param(i);
    // A gap in the list gives no row but still uses up its number: with the second of three
    // entries missing, the ordinals are 1 and 3.
    if (!param) continue;
    TQLXMigratorParamRow row;
    row.Name = param->Name();
    row.Mode = ParamModeName(param->Mode());
    row.Type = DataTypeName(param->DataType(), param->SubType());
    row.Collation = collationName ? collationName(param->Collation())
                                  : std::to_string(param->Collation());
    row.Length = param->GetLengthLimit();
    row.Scale = param->Scale();
    // A null value leaves the optional empty, so a secret parameter without a value shows as NULL.
    // One with a value shows the fixed mask, which does not reveal its length.
    if (!param->IsNull())
      row.DefaultValue = IsSecretParamName(param->Name()) ? MASKED_PARAM_VALUE
                                                          : param->GetAsString();
    row.OrdinalPos = i + 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Returns a definition by value, and each of the four lists below keeps its own copy in a static.
TQLXSystemTableDef NamesTableDef(const std::string& name) {
  return {name, {SysVarChar("Name", 40)}, {"Name"}};
}

}  // namespace

const TQLXSystemTableDef& TQLXMigratorTables::SystemTableDef() {
  // GetSystemTableName reads its answer from this definition, so the literal is the one place that
  // sets the table's name.
  static const TQLXSystemTableDef def = NamesTableDef("MigratorTables");
  return def;
}

const TQLXSystemTableDef& TQLXMigratorViews::SystemTableDef() {
  static const TQLXSystemTableDef def = NamesTableDef("MigratorViews");
  return def;
}

const TQLXSystemTableDef& TQLXMigratorFunctions::SystemTableDef() {
  static const TQLXSystemTableDef def = NamesTableDef("MigratorFunctions");
  return def;
}

const TQLXSystemTableDef& TQLXMigratorProcedures::SystemTableDef() {
  static const TQLXSystemTableDef def = NamesTableDef("MigratorProcedures");
  return def;
}

}  // namespace qlx
