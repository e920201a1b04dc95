// Migrators: configuration objects that name a module of kind 400, a library
// that reads a database of another product and answers, entry point by entry
// point, the names of its objects and the SQL statements that recreate them
// and their rows. The MIGRATE statement runs those statements in a target
// database through Migrate below.
//
// A migrator keeps one open instance of its module (Open/Close, shared with
// text filters and word generators through TQLXModuleUser: the module is
// found in the Modules list of the root's TQLXTextModuleHost, 401 without
// one) and the migrator's parameters with their current values (Params),
// which live only in memory and are reloaded from the module whenever they
// are needed.
//
// The module's answers are untrusted:
//  - every length it returns is checked by the module object before use
//    (qlxmodule.h): a negative or over-long one is error 202;
//  - each statement is parsed by the engine's compiler as exactly one
//    statement and is run only when its kind is the one the step of the
//    protocol expects (TQLXMigrationStep); anything else stops the migration
//    with error 202 "Module execution error: ..." (700 when it does not
//    parse as one statement), and the instance is closed;
//  - statements run through the session (TQLXMigrationTarget) with the
//    rights of the user who runs MIGRATE, never as the System user.
// Parameter values whose names suggest a secret are masked in the
// MigratorParams table (IsSecretParamName).
//
// Stream form (after the object's, qlxconfigobj.h): ModuleName text. The
// parameter values are not stored.
//
// Not thread-safe: a migrator belongs to one session's configuration tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlxcatexpr.h"
#include "qlxconfigobj.h"
#include "qlxmodule.h"
#include "qlxparam.h"
#include "qlxsystable.h"
#include "qlxtextfilter.h"

namespace qlx {

class TQLXExprToken;
class TQLXUser;

// The steps of the migration protocols, each accepting one kind of statement.
enum class TQLXMigrationStep : Int32 {
  // GetQLXCreateObjectStatement before the rows: CREATE of the object's kind
  // when the type names a catalog object kind (TABLE, VIEW, INDEX, TRIGGER,
  // FUNCTION, PROCEDURE), else CREATE of any catalog object.
  CreateObject,
  // GetQLXCreateObjectStatement after the rows: CREATE or ALTER of a catalog
  // object (table, index, text index, trigger, view, function, procedure).
  CreateObjectAfterData,
  CreateTable,
  Insert,
  // CREATE INDEX or CREATE TEXT INDEX.
  CreateIndex,
  CreateTrigger,
  CreateView,
  CreateFunction,
  CreateProcedure,
};

// Whether the parsed statement is one that step accepts (objectType: the
// object's type for the object steps, compared ignoring case).
bool MigrationStepAccepts(TQLXMigrationStep step, const std::string& objectType,
                          const TQLXExprToken& statement);
// "CREATE TABLE", "INSERT", ...: the kind a step asks for, for messages.
std::string MigrationStepStatementName(TQLXMigrationStep step);

// Whether a parameter name suggests a secret: it contains "password", "pwd",
// "secret" or "key", ignoring case.
bool IsSecretParamName(const std::string& name);
// What MigratorParams shows for a secret's value.
inline constexpr const char* MASKED_PARAM_VALUE = "********";

// The table a copy of rows fills: the one of the module's name (the
// object-list protocol), or the one the last CREATE TABLE made (the table
// protocol, whose module may name it otherwise).
enum class TQLXRowCopyTable : Int32 { Named, LastCreated };

// The session's side of MIGRATE: its compiler (the statements are parsed
// with its parser), the running of one statement in the target database
// with a user's rights (the session's current user; statement execution,
// privilege checks and the transaction are the session's), the copy of one
// table's rows, and whether the operation was cancelled (the session's
// progress answered false).
class TQLXMigrationTarget : public TQLXCompilerHost {
 public:
  virtual void RunStatement(const std::string& sql, const TQLXUser& user) = 0;
  // A table's rows are copied between BeginRowCopy and EndRowCopy, in one
  // transaction of the table filled. False: there is no table to fill, and
  // no row is asked for.
  virtual bool BeginRowCopy(const std::string& table, TQLXRowCopyTable which) = 0;
  // After each row's INSERT ran (copied of the count the module announced):
  // the target flushes its pending writes now and then and reports the
  // progress; false when the progress answer stops the migration.
  virtual bool RowCopied(Int32 copied, Int32 count) = 0;
  // commit: the rows copied stay (also after a stop); else they are rolled
  // back. A failed commit rolls back before its error passes on.
  virtual void EndRowCopy(bool commit) = 0;
  virtual bool Cancelled() = 0;
};

// The MIGRATE statement's clauses.
struct TQLXMigrateOptions {
  // USING name = value pairs, assigned by name into the loaded Params.
  std::vector<std::pair<std::string, std::string>> ParamValues;
  // WITH DATA: the rows are copied too.
  bool WithData = false;
};

// An item of a names result: GetQLXObjectNames items are "name=type".
struct TQLXMigratorObjectName {
  std::string Name;
  std::string Type;
};

class TQLXMigrator : public TQLXModuleUser {
 public:
  // Params in the root's character set (ANSI without a root).
  explicit TQLXMigrator(TQLXConfigObject* root);
  // The instance is closed by the module user's destructor.
  ~TQLXMigrator() override;

  // Overridden configuration-object operations (the module name, its
  // reference walks and its cached module are the module user's).
  std::string GetTypeName() const override { return "migrator"; }
  // A migrator names no parent in messages.
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // The object's copy, then ModuleName (not the parameter values).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // A stream that ends before ModuleName's count raises 601.
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // 401 when the module is gone.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;

  // ----- The instance (Open and Close: the module user's, kind 400) ------------
  TQLXParamValues& Params() const { return *params_; }

  // Each of the following works on the open instance. REQUIRES: Open.
  // Clears Params and loads them from the module (empty for a size of 0).
  void LoadParams();
  void StoreParams();
  // The listing entry points: the list is replaced by the result's items.
  void GetObjectNames(std::vector<TQLXMigratorObjectName>& list);
  void GetTableNames(std::vector<std::string>& list);
  void GetIndexNames(const std::string& table, std::vector<std::string>& list);
  void GetTriggerNames(const std::string& table, std::vector<std::string>& list);
  void GetViewNames(std::vector<std::string>& list);
  void GetFunctionNames(std::vector<std::string>& list);
  void GetProcedureNames(std::vector<std::string>& list);
  // The statement entry points.
  std::string GetCreateObjectStatement(const std::string& name, const std::string& type,
                                       bool afterData);
  std::string GetCreateTableStatement(const std::string& table);
  std::string GetCreateIndexStatement(const std::string& table, const std::string& index);
  std::string GetCreateTriggerStatement(const std::string& table, const std::string& trigger);
  std::string GetCreateViewStatement(const std::string& view);
  std::string GetCreateFunctionStatement(const std::string& function);
  std::string GetCreateProcedureStatement(const std::string& procedure);
  Int32 GetRowsToInsert(const std::string& table);
  // Empty when the table has no rows left.
  std::string GetInsertStatement(const std::string& table);

  // ----- MIGRATE -----------------------------------------------------------------
  // Runs the migration protocol the module offers (the object list when it
  // exports GetQLXObjectNames, else the table, view, function and procedure
  // lists) and runs every statement in target as user. Opens the instance
  // and closes it at the end, also on every failure. False when target
  // reported a cancellation. user is the session's current user; the System
  // user is refused (EQLXRuntimeError): migrated SQL never runs with its rights.
  bool Migrate(const TQLXMigrateOptions& options, const TQLXUser& user,
               TQLXMigrationTarget& target);
  // The statement parsed with target's compiler as exactly one statement
  // (700 otherwise) and checked against step: error 202 "Module execution
  // error: The module answered another statement than <kind> for the
  // <what>" when its kind is another. what: e.g. "table Orders".
  void CheckStatement(TQLXMigrationTarget& target, TQLXMigrationStep step,
                      const std::string& objectType, const std::string& what,
                      const std::string& sql) const;

 private:
  // The module of the open instance; EQLXRuntimeError when closed.
  TQLXModule& InstanceModule() const;
  std::string CallText(TQLXModuleEntry entry, const std::vector<std::string>& names);
  void CallNames(TQLXModuleEntry entry, const std::vector<std::string>& names,
                 std::vector<std::string>& list);
  // Checks the statement and runs it as user.
  void Run(TQLXMigrationTarget& target, const TQLXUser& user, TQLXMigrationStep step,
           const std::string& objectType, const std::string& what, const std::string& sql);
  // The rows of one table: up to GetRowsToInsert statements, ending at the
  // first empty one or a cancellation, inside the target's row copy.
  void CopyRows(TQLXMigrationTarget& target, const TQLXUser& user, const std::string& table,
                TQLXRowCopyTable which);
  void CreateIndexesAndTriggers(TQLXMigrationTarget& target, const TQLXUser& user,
                                const std::string& table);
  bool MigrateObjects(const TQLXMigrateOptions& options, const TQLXUser& user,
                      TQLXMigrationTarget& target);
  bool MigrateTables(const TQLXMigrateOptions& options, const TQLXUser& user,
                     TQLXMigrationTarget& target);

  std::unique_ptr<TQLXParamValues> params_;
};

// One row of the MigratorParams table; an empty optional is NULL.
struct TQLXMigratorParamRow {
  std::string Name;
  std::string Mode;
  std::string Type;
  std::string Collation;
  Int32 Length = 0;
  Int32 Precision = 0;
  Int32 Scale = 0;
  // Masked when the name suggests a secret.
  std::optional<std::string> DefaultValue;
  Int32 OrdinalPos = 0;
};

class TQLXMigrators : public TQLXConfigObjects {
 public:
  explicit TQLXMigrators(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "migrator"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXMigrator* GetItem(Int32 index) const;

  // "Migrators": Name, Description, ModuleName, CreateSQL, DropSQL.
  static const TQLXSystemTableDef& SystemTableDef();
};

// The definition-only lists of the tables that show the selected migrator's
// parameters and source objects.
class TQLXMigratorParams : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
  // The rows of params in list order (OrdinalPos from 1). collationName
  // names a collation ID (nil: the ID as a number).
  static std::vector<TQLXMigratorParamRow> SystemTableRows(
      const TQLXParamValues& params, const std::function<std::string(Int32)>& collationName);
};

class TQLXMigratorTables : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXMigratorViews : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXMigratorFunctions : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXMigratorProcedures : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
