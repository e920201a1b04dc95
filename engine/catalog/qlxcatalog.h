// The catalog root: one database's metadata. It owns the schemas (the System
// schema "Information" first, "Default" second), hands out object IDs and the
// lock numbers of tables, views and routines, carries the stream version and
// the modified flag of every object in it, and answers the lookups of
// schemas, tables and views. Its stream form is the catalog file's body.
// It is also the lockable object behind the catalog's locks in the database
// lock file: read and write at 8193 (4096 bytes), transaction at 8192 (1).
//
// Stream form (none of the base object's fields; key-only flag passed on):
//   Int64 Version          scaled by 10,000; above the engine's: error 100
//   Int32 LastObjectID
//   Schemas                list form (the System schema is never written)
// Loading keeps the version just read, refreshes the schemas in place and
// clears Modified. A stream without a Default schema is corrupt (601).
//
// Object IDs never wrap: once the largest one is handed out, asking for
// another is error 405, so an ID is never given twice.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxlockable.h"
#include "qlxschema.h"
#include "qlxschemaobj.h"
#include "qlxexpr.h"

namespace qlx {

class TQLXColumns;
class TQLXDatabaseContainer;
class TQLXExprToken;
class TQLXIndex;
class TQLXView;

// The most columns a hidden index of a result table takes from a GROUP BY
// or ORDER BY list, and from the select list for DISTINCT and the set
// operations. A longer list is refused (405) rather than indexed on its
// leading columns, which would let rows that differ only further on collapse.
constexpr Int32 MAX_RESULT_ORDER_COLUMNS = 256;
constexpr Int32 MAX_RESULT_DISTINCT_COLUMNS = 128;

// The largest object ID.
constexpr Int32 MAX_OBJECT_ID = 2147483647;
// The catalog's own ID, and the last ID of a new catalog before its schemas.
constexpr Int32 CATALOG_ID = 1;
constexpr Int32 INITIAL_LAST_OBJECT_ID = 2;
inline constexpr const char* INFORMATION_SCHEMA_NAME = "Information";
inline constexpr const char* DEFAULT_SCHEMA_NAME = "Default";

// The smallest positive number that none of count entries holds, numberAt(i)
// answering entry i's number; each entry is read once.
Int32 SmallestUnusedNumber(Int32 count, const std::function<Int32(Int32)>& numberAt);

class TQLXCatalog : public TQLXLockableConfigObject, public TQLXSchemaCatalog {
 public:
  // Told when a derived table became a temporary view.
  using DerivedViewCreated = std::function<void(TQLXView& view)>;
  // Asked to drop a derived table's temporary view; may set view to nil.
  using DerivedViewDropped = std::function<void(TQLXView*& view)>;

  // root: the configuration root. A new catalog holds its two schemas, which
  // took IDs 3 and 4; Version is 0 and Modified set.
  explicit TQLXCatalog(TQLXConfigObject* root);
  ~TQLXCatalog() override;

  Int64 GetVersion() const override { return version_; }
  bool GetModified() const override { return modified_; }
  void SetModified(bool flag) override { modified_ = flag; }
  // The base behaviour, then the Default schema's.
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  bool IsNamed() const override { return false; }
  std::string GetTypeName() const override { return "catalog"; }
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // The lockable copy; from a catalog also Version, LastObjectID and the schemas.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also equal versions and schemas.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void Validate() override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // The catalog's objects take their IDs here.
  Int32 NewID() override { return NextObjectID(); }

  // TQLXSchemaCatalog.
  TQLXSchemaTables* DefaultSchemaTables() override { return defaultSchema_; }
  // Also the Information schema.
  TQLXSchemaTables* SchemaTablesNamed(const std::string& name) override;

  // The owning database entry; nil while the catalog has none.
  TQLXDatabaseContainer* GetDatabase() const;
  // Stores a different value and raises Modified.
  void SetVersion(Int64 value);
  // LastObjectID + 1, stored (Modified). Error 405 once LastObjectID is the
  // largest ID.
  Int32 NextObjectID();
  // The smallest positive lock number no table or view of the Default schema
  // holds.
  Int32 NextTableNumber() const;
  // The same over the Default schema's functions and procedures.
  Int32 NextRoutineNumber() const;

  // The schema the node's schema qualifier names (any user may see it), the
  // Default schema without one; 401 or nil when there is no such schema.
  TQLXSchema* FindSchemaOfToken(const TQLXExprToken& node, bool mustExist);
  // withTemporary: the schema's temporary tables, then its derived tables
  // are searched first. Then its tables and views: with a user given, one
  // the user may not see counts as missing. A missing one raises 401 when
  // mustExist, else answers nil.
  TQLXVirtualTable* FindTableOrView(TQLXSchema& schema, const std::string& name,
                                    bool withTemporary, bool mustExist, const TQLXUser* user);
  // The same over temporary tables and base tables only.
  TQLXBaseTable* FindBaseTable(TQLXSchema& schema, const std::string& name, bool withTemporary,
                               bool mustExist, const TQLXUser* user);

  void FireDerivedViewCreated(TQLXView& view);
  void FireDerivedViewDropped(TQLXView*& view);

  // Lays out table (new and empty) as a table made FROM UPDATES: the row-id
  // column and hidden primary key, the columns TableName, UpdateType,
  // UpdateTimeStamp, Manifest, KeyData and RowData, and plain indexes on the
  // first three.
  void BuildPublishedUpdatesTable(TQLXBaseTable& table) const;

  // ----- Name binding (qlxcatbind.cpp), for the catalog expressions ----------
  //
  // Each raises the engine's errors (401 for what does not exist or the user
  // may not see); the expression turns them into 700 at the node.

  // Binds and types node of kind (collation, column, function, procedure
  // call, OLD/NEW column, table reference; others are left alone).
  // tableName and schemaName: the table and schema of the node's query
  // context; defaultTable: the table unqualified columns mean (nil: none).
  // A derived table becomes a temporary view of its schema (once).
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind kind, const std::string& tableName,
                   const std::string& schemaName, TQLXVirtualTable* defaultTable, TQLXUser* user);
  // The table or view a column node belongs to: its FROM item's; else,
  // unqualified, defaultTable; else the one its qualifier names ("OldRow"
  // and "NewRow" and none meaning tableName) in the named or Default schema.
  TQLXVirtualTable* ResolveColumnTable(const TQLXExprToken& node, const TQLXUser* user,
                                       bool withTemporary, const std::string& tableName,
                                       const std::string& schemaName,
                                       TQLXVirtualTable* defaultTable);
  // Whether the FROM item's table or view has a column of the column node's
  // name; false for anything missing or invisible.
  bool TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column,
                      const TQLXUser* user);
  // Whether the column's table has a text index on it with the node's
  // collation (through an updatable view, on its base column).
  bool HasTextIndex(const TQLXExprToken& column, const TQLXUser* user,
                    const std::string& tableName, const std::string& schemaName,
                    TQLXVirtualTable* defaultTable);
  // Inserts into selectList at counter a copy of starItem per visible column
  // of table, bound to fromItem; counter moves past them.
  void AddColumnItems(TQLXVirtualTable& table, Int32& counter, TQLXExprToken& selectList,
                      const TQLXExprToken& starItem, TQLXExprToken& fromItem);
  // Appends to list a column node per visible column of table, bound to
  // tableNode.
  void AddColumnRefs(TQLXVirtualTable& table, TQLXExprToken& tableNode, TQLXExprToken& list);
  // Lets the derived-table handler drop node's temporary view.
  void DropDerivedTable(TQLXExprToken& node, const TQLXUser* user);
  // A node typed like parameter index of the Default schema's function
  // (procedure) of that name; nil when there is none.
  TQLXExprTokenPtr GetFunctionParamToken(const std::string& name, Int32 index);
  TQLXExprTokenPtr GetProcedureParamToken(const std::string& name, Int32 index);

  // ----- Query shapes (qlxqueryshape.cpp) --------------------------------------
  // Each takes a validated query node. A set operation chains its queries
  // through the set-operand slot; the operator joining a query to the one
  // before it sits in that later query's set-operator slot.

  static bool QueryHasNoFrom(const TQLXExprToken& query);
  static bool QueryHasInto(const TQLXExprToken& query);
  static bool QueryHasGroupBy(const TQLXExprToken& query);
  static bool QueryHasOrderBy(const TQLXExprToken& query);
  // SELECT DISTINCT, or EXCEPT, INTERSECT or UNION (not ALL) as this query's
  // or the next query's set operator.
  static bool QueryNeedsDistinct(const TQLXExprToken& query);
  // Another query follows through a set operation.
  static bool QueryHasSetOperand(const TQLXExprToken& query);
  // This query's set operator is one of the six.
  static bool QueryIsSetOperation(const TQLXExprToken& query);
  // Some select item holds an aggregate and every other one no column
  // reference.
  static bool QueryHasOnlyAggregates(const TQLXExprToken& query);
  // A RANGE option.
  static bool QueryHasRange(const TQLXExprToken& query);
  // One select item over one table: COUNT(*), or MAX or MIN of a column an
  // index of the base table leads with; no correlated subquery in WHERE.
  bool QueryIsIndexAggregate(const TQLXExprToken& query);
  // The table or view the first FROM item names (nil without FROM), through
  // a named database's catalog; with followViews an updatable view is
  // followed to the table its own query reads. 401 for a missing database,
  // schema, table or view; 100 for a database whose catalog was not read.
  TQLXVirtualTable* GetBaseQueryTable(const TQLXExprToken& query, bool followViews);
  // Whether items (select items, or ORDER BY / GROUP BY entries; nil or empty
  // matches) name the index's leading columns in order, each a plain column
  // reference with the index column's collation and direction. Without a
  // COLLATE clause the index column must also have the collation of the
  // column of that name in tableColumns.
  static bool OrderMatchesIndex(const TQLXExprToken& query, const TQLXColumns& tableColumns,
                                const TQLXExprToken* items, const TQLXIndex& index);
  // Whether the query's result can be a live cursor on its one base table
  // rather than a result table; indexPosition is then the position in the
  // base table's index list of the index that gives its order (0 for a
  // table without primary key), else -1.
  bool CanBeSensitive(const TQLXExprToken& query, Int32& indexPosition);
  // Gives the expression columns of an updatable view numbers after its base
  // table's columns, counting on from the base table's column count.
  void NumberViewColumns(TQLXView& view, Int32& counter);
  // Fills table (new and empty: a result table, a table made from a query,
  // or a view that is not updatable) with the row-id column, one column per
  // select item and the hidden "__GroupBy", "__OrderBy" and "__Distinct"
  // indexes. originNames: each column-reference column names its origin
  // column. ensurePrimaryKey: a base table gets its hidden primary key.
  // Error 405 for a DISTINCT over more than MAX_RESULT_DISTINCT_COLUMNS or
  // an ORDER BY or GROUP BY over more than MAX_RESULT_ORDER_COLUMNS columns.
  void BuildResultTable(const TQLXExprToken& query, TQLXVirtualTable& table, bool originNames,
                        bool ensurePrimaryKey);
  // Fills an updatable view's emptied columns: the row-id column, then per
  // select item a column typed like the base-table column it names (hidden
  // base columns skipped) or, for an expression, like the item.
  void BuildViewColumns(const TQLXExprToken& query, TQLXView& view);

  Int32 LastObjectID() const { return lastObjectID_; }
  TQLXSchemas& Schemas() const { return *schemas_; }
  TQLXSchema* InformationSchema() const { return informationSchema_; }
  TQLXSchema* DefaultSchema() const { return defaultSchema_; }
  void SetOnDerivedViewCreated(DerivedViewCreated handler) {
    onDerivedViewCreated_ = std::move(handler);
  }
  void SetOnDerivedViewDropped(DerivedViewDropped handler) {
    onDerivedViewDropped_ = std::move(handler);
  }

 private:
  TQLXSchema* AddSchema(const std::string& name, const std::string& description, bool system);
  // The two schema links again after the schema list changed.
  void RelinkSchemas();
  // The catalog a FROM item's table lives in: this one, or that of the
  // database it names.
  TQLXCatalog& CatalogOfFromItem(const TQLXExprToken& item);
  // Makes a derived table's temporary view in schema.
  void MakeDerivedView(TQLXSchema& schema, TQLXExprToken& node, TQLXUser* user);
  // A table-reference node's schema, table or view (must exist).
  TQLXVirtualTable* MustFindFromItem(const TQLXExprToken& item, const TQLXUser* user);
  // Binds a column node to column of table and types it.
  void BindColumn(TQLXExprToken& node, TQLXVirtualTable& table, bool followViews);
  // The table or view a FROM item names, in this catalog.
  TQLXVirtualTable* FromItemTable(const TQLXExprToken& item);
  // A hidden plain index named name over the columns that list's entries
  // give, added to table when it has columns; 405 beyond maxColumns.
  void AddResultIndex(TQLXVirtualTable& table, const TQLXExprToken& query,
                      const TQLXExprToken* list, const char* name, Int32 maxColumns);
  // The "__OrderBy" index of a result without ORDER BY: the base table's key
  // order where the select list carries its key columns, else the row id.
  void AddDefaultOrderIndex(TQLXVirtualTable& table, const TQLXExprToken& query);

  Int32 lastObjectID_ = INITIAL_LAST_OBJECT_ID;
  Int64 version_ = 0;
  // Cleared by saving, which is const.
  mutable bool modified_ = false;
  std::unique_ptr<TQLXSchemas> schemas_;
  TQLXSchema* informationSchema_ = nullptr;
  TQLXSchema* defaultSchema_ = nullptr;
  DerivedViewCreated onDerivedViewCreated_;
  DerivedViewDropped onDerivedViewDropped_;
};

}  // namespace qlx
