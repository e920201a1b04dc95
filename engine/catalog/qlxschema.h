// Schemas: the tables, views, procedures and functions of a catalog, with the
// session's temporary tables and derived-table views, and the lists derived
// from them: every table and view in one list (name lookup, lock numbers),
// every routine in one list, the tables of the current transaction and of a
// multi-table operation, the scriptable objects and the difference of two
// schemas. A catalog has exactly two: the System schema "Information" (the
// system tables) and "Default" (everything users create).
//
// Stream form (after the privileged object's form, key-only flag passed on):
//   BaseTables, Views, Procedures, Functions   list form each
// Temporary tables, derived tables and the derived lists are never written.
// Loading refreshes the four lists in place; their Changed hooks rebuild the
// combined lists.
//
// A schema holds at most MAX_SCHEMA_TABLE_AND_VIEW_COUNT tables and views
// together. The check runs before a table or view is added, so a refused one
// never enters the tree (error 405, naming the combined list's maximum).
//
// Lock bits, update nesting and the transaction-active flag set on a schema
// reach the tables of TransactionTables, so that the table managers see which
// tables take part in the transaction.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxroutine.h"
#include "qlxschemaobj.h"
#include "qlxselect.h"
#include "qlxsystable.h"
#include "qlxtable.h"

namespace qlx {

class TQLXSchema;
class TQLXTemporaryViews;
class TQLXViews;

// Tables and views one schema may hold together: one fewer than the combined
// list's maximum, which the limit message names.
constexpr Int32 MAX_SCHEMA_TABLE_AND_VIEW_COUNT = MAX_TABLE_AND_VIEW_COUNT - 1;

// The visible tables, views, functions and procedures of a schema, for its
// scripts and differences.
class TQLXSchemaObjects : public TQLXSelectedConfigObjects {
 public:
  TQLXSchemaObjects(TQLXConfigObject* root, TQLXSchema& schema);

  // Base tables, views, functions, procedures; Hidden members left out.
  void Fill() override;
  // A new member (not added) of the schema's list of member's kind, owned by
  // member's owner; nil for any other kind.
  std::unique_ptr<TQLXConfigObject> CreateCounterpart(TQLXConfigObject* member) override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "SchemaObjects": the selection's columns.
  static const TQLXSystemTableDef& SystemTableDef();

  TQLXSchema& Schema() const { return schema_; }

 private:
  TQLXSchema& schema_;
};

class TQLXSchemaDifference : public TQLXConfigObjectsDifference {
 public:
  using TQLXConfigObjectsDifference::TQLXConfigObjectsDifference;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "SchemaDifference": the difference's columns.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXSchema : public TQLXPrivilegedCatalogObject,
                   public TQLXSchemaTables,
                   public TQLXSchemaRoutines {
 public:
  // Owned by owner; without one by the configuration's System user.
  TQLXSchema(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);
  ~TQLXSchema() override;

  // The privileged object's, then the tables, views and routines (never the
  // temporary objects).
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  std::string GetTypeName() const override { return "schema"; }
  // Also forgets SchemaObjects.
  void ResetDependents() override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // The privileged copy, then the tables, views, procedures and functions.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also those four lists equal, in that order.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void Validate() override;
  // Objects are prepared when used; unpreparing reaches all four lists.
  void Unprepare() override;
  // Write and transaction locks, update nesting and the transaction-active
  // flag also reach every table of TransactionTables.
  void AddLockedKind(TQLXConfigLockType kind) override;
  void RemoveLockedKind(TQLXConfigLockType kind) override;
  void IncrementUpdateNesting() override;
  void DecrementUpdateNesting() override;
  void SetTransactionActive() override;
  void ClearTransactionActive() override;

  // TQLXSchemaTables.
  TQLXBaseTables& BaseTables() override { return *baseTables_; }
  TQLXTemporaryTables& TemporaryTables() override { return *temporaryTables_; }
  TQLXVirtualTables& TablesAndViews() override { return *tablesAndViews_; }
  TQLXConfigObjects* ViewList() override;
  TQLXConfigObjects* TemporaryViewList() override;
  // Every base table, then every view.
  void RebuildTablesAndViews() override;

  // TQLXSchemaRoutines.
  TQLXProcedures& Procedures() override { return *procedures_; }
  TQLXFunctions& Functions() override { return *functions_; }
  TQLXRoutines& Routines() override { return *routines_; }
  // Every function, then every procedure.
  void RebuildRoutines() override;

  // Error 405 "The maximum number of table or views in the schema %s has been
  // reached (4096)" when the schema holds MAX_SCHEMA_TABLE_AND_VIEW_COUNT
  // tables and views; the lists of tables and views call it before adding.
  void CheckTableOrViewLimit() const;

  TQLXViews& Views() const { return *views_; }
  TQLXTemporaryViews& TemporaryViews() const { return *temporaryViews_; }
  // Filled by the database manager: the tables of a multi-table operation,
  // and those of the current transaction sorted by lock number.
  TQLXReferencedTables& OperationTables() const { return *operationTables_; }
  TQLXReferencedTables& TransactionTables() const { return *transactionTables_; }
  TQLXSchemaObjects& SchemaObjects() const { return *schemaObjects_; }
  TQLXSchemaDifference& Difference() const { return *difference_; }

 private:
  template <typename Action>
  void ForTransactionTables(Action action);

  bool destroying_ = false;
  std::unique_ptr<TQLXBaseTables> baseTables_;
  std::unique_ptr<TQLXTemporaryTables> temporaryTables_;
  std::unique_ptr<TQLXTemporaryViews> temporaryViews_;
  std::unique_ptr<TQLXReferencedTables> operationTables_;
  std::unique_ptr<TQLXReferencedTables> transactionTables_;
  std::unique_ptr<TQLXViews> views_;
  std::unique_ptr<TQLXVirtualTables> tablesAndViews_;
  std::unique_ptr<TQLXProcedures> procedures_;
  std::unique_ptr<TQLXFunctions> functions_;
  std::unique_ptr<TQLXRoutines> routines_;
  std::unique_ptr<TQLXSchemaObjects> schemaObjects_;
  std::unique_ptr<TQLXSchemaDifference> difference_;
};

// A catalog's schemas.
class TQLXSchemas : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;

  std::string GetTypeName() const override { return "schema"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Schema": Name and Description; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

  // REQUIRES: 0 <= index < Count.
  TQLXSchema* GetItem(Int32 index) const;
};

}  // namespace qlx
