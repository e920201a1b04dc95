// Schema objects: the tables, views, procedures and functions a schema holds.
//
// TQLXPrivilegedSchemaObject adds the object's own version (the VERSION
// clause of its CREATE and ALTER statements), 1.00 for a new object.
// TQLXVirtualTable is what a query needs of a table or view: its columns (the
// hidden INTEGER row-id column "__RowID" first), its indexes, its triggers
// and the lock number that places its locks in the database's lock file.
// Base tables (qlxtable.h) and views derive from it.
//
// The schema that holds an object is the owner of the object's list; the
// Default schema of a catalog is answered by the catalog root. Both are
// reached through the two small interfaces below, which the schema and the
// catalog root implement, so that tables and their parts can ask them for
// their lists without knowing their classes.
//
// Stream form of a table or view (after the privileged object's form):
//   Int64 Version                  [tree version >= 2.04; always key-only]
//   Columns                        list form
//   Indexes                        list form; key-only form of a work copy:
//                                  no count, only plain and text indexes and
//                                  the key indexes whose constraint exists
//   Triggers                       list form [tree version above 1.02; not key-only]
//   Int32 LockNumber               [not key-only]
// Everything is written as it is read at the tree's version, like the
// privileged object's form it follows, so an older tree streams back
// exactly as it reads. The key-only form feeds the structure checksum of
// base tables and never depends on the version.
//
// Lock ranges in the database lock file (n = LockNumber, 1 to 4096):
//   shared and exclusive open  4096 * n + 8193    4096 bytes
//   read and write             4096 * n + 16789505  4096 bytes
//   transaction                n + 16789504        1 byte
// A lock number outside 1 to 4096 (0: none assigned yet) has no range.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxstring.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXBaseTables;
class TQLXBaseTable;
class TQLXColumn;
class TQLXColumns;
class TQLXIndexes;
class TQLXTemporaryTables;
class TQLXTriggers;
class TQLXVirtualTables;

// The hidden row-id column that every table and view has as its column 0.
inline constexpr const char* ROW_ID_COLUMN_NAME = "__RowID";
// The version of a new table, view or routine (1.00).
constexpr Int64 INITIAL_SCHEMA_OBJECT_VERSION = 10000;
// Tables and views of a schema together.
constexpr Int32 MAX_TABLE_AND_VIEW_COUNT = 4096;

// What tables and views need of the schema that holds them: its lists of
// tables and views. The schema implements it.
class TQLXSchemaTables {
 public:
  virtual ~TQLXSchemaTables() = default;

  virtual TQLXBaseTables& BaseTables() = 0;
  // Temporary tables, the work copies of tables being rebuilt among them.
  virtual TQLXTemporaryTables& TemporaryTables() = 0;
  // Every base table, then every view (not owning).
  virtual TQLXVirtualTables& TablesAndViews() = 0;
  // The view lists, nil while the schema has none.
  virtual TQLXConfigObjects* ViewList() = 0;
  virtual TQLXConfigObjects* TemporaryViewList() = 0;
  // Fills TablesAndViews again from BaseTables and the views.
  virtual void RebuildTablesAndViews() = 0;
};

// What catalog objects need of their catalog root besides its version,
// modified flag and IDs: the Default schema, where every table, view and
// routine that may refer to another object lives. The catalog implements it.
class TQLXSchemaCatalog {
 public:
  virtual ~TQLXSchemaCatalog() = default;

  // Nil while the catalog has no Default schema.
  virtual TQLXSchemaTables* DefaultSchemaTables() = 0;
  // The schema of that name (empty: Default); nil when there is none.
  virtual TQLXSchemaTables* SchemaTablesNamed(const std::string& name) {
    return name.empty() || TextEquals(name, "Default") ? DefaultSchemaTables() : nullptr;
  }
};

// The Default schema of catalog; nil when catalog is nil or does not answer it.
TQLXSchemaTables* DefaultSchemaTables(TQLXConfigObject* catalog);

// Before the stream readers of schema objects read count fixed-size bytes:
// error 601 naming obj when the stream holds fewer, so that a stream cut
// short is refused instead of read as zeros.
void RequireStreamBytes(const TQLXConfigObject& obj, const TQLXMemoryStream& stream, Int32 count);

// A table, view, procedure or function of a schema.
class TQLXPrivilegedSchemaObject : public TQLXPrivilegedCatalogObject {
 public:
  // Owned by owner; without one by the configuration's System user.
  TQLXPrivilegedSchemaObject(TQLXConfigObject* root, TQLXConfigObject* catalog,
                             TQLXUser* owner = nullptr)
      : TQLXPrivilegedCatalogObject(root, catalog, owner) {}

  // The privileged copy, then Version when the source is a schema object.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also the same Version.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  // The privileged form, then Version (from tree version 2.04; always in the
  // key-only form).
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // Version only from tree version 2.04; an older stream leaves it alone.
  void LoadFromStream(TQLXMemoryStream& stream) override;

  Int64 Version() const { return version_; }
  // Stores a different value (modified).
  void SetVersion(Int64 value);
  // The owner of the object's list: the schema; nil outside a schema's list.
  TQLXConfigObject* GetSchema() const;
  // The schema's lists; nil outside a schema that answers them.
  TQLXSchemaTables* GetSchemaTables() const;
  // The number of the object's manager in the open database's registry (0:
  // none). Run-time only: never streamed, copied or compared.
  Int32 ManagerHandle() const { return managerHandle_; }
  void SetManagerHandle(Int32 handle) { managerHandle_ = handle; }

 protected:
  // Reads Version (used by base tables, whose older streams hold it later).
  void ReadVersion(TQLXMemoryStream& stream);

 private:
  Int64 version_ = INITIAL_SCHEMA_OBJECT_VERSION;
  Int32 managerHandle_ = 0;
};

class TQLXVirtualTable : public TQLXPrivilegedSchemaObject {
 public:
  TQLXVirtualTable(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);
  ~TQLXVirtualTable() override;

  // The catalog's character set (which is the configuration's).
  Int32 GetCharacterSet() const override;
  // Also the columns, indexes and triggers.
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  // A work copy's generated name is exempt from the identifier rules.
  bool IsIdentifierChecked() const override { return !workCopy_; }
  std::string GetTypeName() const override { return "table or view"; }
  // The tables and views of the Default schema that refer to this one.
  std::vector<TQLXConfigObjects*> DependentSources() override;
  void PropagateRename(const std::string& newName) override;
  // The privileged object's part, then the columns, indexes and triggers.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // The privileged object's part, then the indexes.
  void DropReference(TQLXConfigObject* target) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // The schema object's copy, then the three lists.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also the columns, indexes and triggers equal, in that order.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void Validate() override;
  // The columns' and triggers' expressions.
  void Prepare() override;
  void Unprepare() override;
  // The object's own dependents, else those of its columns, else of its triggers.
  bool IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;

  // Refuses an index on this table or view (CREATE INDEX); nothing here.
  virtual void CheckIndexAllowed() {}

  // Stores a different value (modified).
  void SetLockNumber(Int32 value);
  // Appends the Hidden INTEGER column "__RowID" to Columns.
  TQLXColumn* AddRowIDColumn();

  TQLXColumns& Columns() const { return *columns_; }
  TQLXIndexes& Indexes() const { return *indexes_; }
  TQLXTriggers& Triggers() const { return *triggers_; }
  Int32 LockNumber() const { return lockNumber_; }
  // The temporary copy of a base table that a rebuild makes.
  bool WorkCopy() const { return workCopy_; }
  void SetWorkCopy(bool value) { workCopy_ = value; }
  // A rebuild has a work copy of this table under way (among the schema's
  // temporary tables, with this table's ID).
  bool HasWorkCopy() const { return hasWorkCopy_; }
  void SetHasWorkCopy(bool value) { hasWorkCopy_ = value; }

 protected:
  // Whether the table has a constraint with that ID: the key indexes of a
  // work copy enter its key-only form only then. No constraints here.
  virtual bool HasConstraintWithID(Int32 /*id*/) const { return false; }
  // The table whose lists the reference walks visit: this one.
  virtual TQLXVirtualTable& ReferenceDefinition() { return *this; }

 private:
  void SaveIndexes(TQLXMemoryStream& stream, bool keyOnly) const;
  TQLXLockSpan LockSpan(TQLXConfigLockType kind) const;

  std::unique_ptr<TQLXColumns> columns_;
  std::unique_ptr<TQLXIndexes> indexes_;
  std::unique_ptr<TQLXTriggers> triggers_;
  Int32 lockNumber_ = 0;
  bool workCopy_ = false;
  bool hasWorkCopy_ = false;
};

// A schema's base tables followed by its views. It owns none of them (their
// lists do) and is refilled by the schema.
class TQLXVirtualTables : public TQLXCatalogObjects {
 public:
  TQLXVirtualTables(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog, false) {}

  std::string GetTypeName() const override { return "table or view"; }
  Int32 GetMaximumCount() const override { return MAX_TABLE_AND_VIEW_COUNT; }

  // The member, completed; with a user given, a member the user may not see
  // is answered as if it did not exist (401 when mustExist, nil otherwise).
  TQLXVirtualTable* FindByIDVisible(Int32 id, const TQLXUser* user, bool mustExist);
  TQLXVirtualTable* FindByNameVisible(const std::string& name, const TQLXUser* user,
                                      bool mustExist);
  TQLXVirtualTable* FindByLoadedNameVisible(const std::string& name, const TQLXUser* user,
                                            bool mustExist);

  // REQUIRES: 0 <= index < Count.
  TQLXVirtualTable* GetItem(Int32 index) const;
};

// The privilege records of a table; defines the "TablePrivileges" table.
class TQLXTablePrivileges : public TQLXPrivileges {
 public:
  explicit TQLXTablePrivileges(TQLXConfigObject* root) : TQLXPrivileges(root) {}

  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "TablePrivileges": Name, Privilege, GrantedTo, GrantedBy; indexed on
  // Name and GrantedTo.
  static const TQLXSystemTableDef& SystemTableDef();
};

// Every column, constraint, index and trigger of one base table that is not
// Hidden (indexes only when no constraint owns them), for the table's
// scripting and differences.
class TQLXBaseTableObjects : public TQLXSelectedConfigObjects {
 public:
  TQLXBaseTableObjects(TQLXConfigObject* root, TQLXBaseTable& table);

  void Fill() override;
  // A new member (not yet added) of the table's list of member's kind:
  // column, constraint, index or trigger; nil for anything else.
  std::unique_ptr<TQLXConfigObject> CreateCounterpart(TQLXConfigObject* member) override;

  TQLXBaseTable& Table() const { return table_; }

 private:
  TQLXBaseTable& table_;
};

}  // namespace qlx
