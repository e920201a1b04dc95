// Base tables: the stored tables of a schema, the temporary tables of a
// session, the non-owning lists of tables linked by foreign keys, and the
// system tables of the configuration and of every catalog's Information
// schema (built from their descriptors, qlxsystable.h).
//
// Besides the columns, indexes and triggers of a virtual table
// (qlxschemaobj.h) a base table carries the storage settings its four files
// are built from, by the character set of the catalog (ANSI / Unicode):
//   setting                default      minimum      multiple of
//   IndexPageSize          4096 / 8192  1024 / 2048  8
//   BlobBlockSize          512 / 1024   64 / 128     8
//   PublishBlockSize       512 / 1024   64 / 128     8
//   MaxRowBufferSize       32768        4096
//   MaxIndexBufferSize     65536        8192
//   MaxBlobBufferSize      32768        4096
//   MaxPublishBufferSize   32768        4096
// RowSize is the columns' row data size rounded up to a multiple of 8, set
// by Validate.
//
// The structure checksum that every table file carries in its header is the
// CRC-32 of the table's key-only stream form (GetKeyChecksum): the name,
// Version, the columns' and indexes' key-only forms, then Encrypted,
// RowSize, IndexPageSize, BlobBlockSize, PublishBlockSize, PublishCompression
// and Published. Descriptions, defaults, NOT NULL, collations of columns,
// constraints, triggers, buffer budgets and publishing times do not enter it.
//
// Stream record (after the virtual table's; every field as it is read at the
// tree's version, so an older tree streams back exactly as it reads):
//   UInt32 StructureChecksum
//   Int64 Version                                  [tree version < 2.04]
//   byte Encrypted; Int32 RowSize, IndexPageSize, BlobBlockSize
//   Int32 PublishBlockSize                         [>= 2.00]
//   Constraints (list form)
//   Triggers (list form)                           [<= 1.02]
//   Int32 MaxRowBufferSize, MaxIndexBufferSize, MaxBlobBufferSize  [> 1.04]
//   Int32 MaxPublishBufferSize, PublishCompression; byte Published;
//   Int64 PublishedOn; string PublishID           [>= 2.00]
//   Int32 PublishValue                             [>= 2.04]
// key-only: byte Encrypted; Int32 RowSize, IndexPageSize, BlobBlockSize,
//   PublishBlockSize, PublishCompression; byte Published.
// Fields an older stream lacks take the values of a new table. A stream that
// ends inside the record is refused (error 601).
//
// Not thread-safe: a table belongs to the catalog of one session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcolumn.h"
#include "qlxschemaobj.h"
#include "qlxselect.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXConstraint;
class TQLXConstraints;
class TQLXIndex;
class TQLXReferencedTables;
class TQLXTargetTableColumns;

// The name of the hidden primary key (and of its index) that a table without
// a declared one has on its row-id column.
inline constexpr const char* HIDDEN_PRIMARY_KEY_NAME = "__PrimaryKey";

// Cache budgets of a new table and the smallest ones a table accepts.
constexpr Int32 DEFAULT_MAX_ROW_BUFFER_SIZE = 32768;
constexpr Int32 DEFAULT_MAX_INDEX_BUFFER_SIZE = 65536;
constexpr Int32 DEFAULT_MAX_BLOB_BUFFER_SIZE = 32768;
constexpr Int32 DEFAULT_MAX_PUBLISH_BUFFER_SIZE = 32768;
constexpr Int32 MIN_MAX_ROW_BUFFER_SIZE = 4096;
constexpr Int32 MIN_MAX_INDEX_BUFFER_SIZE = 8192;
constexpr Int32 MIN_MAX_BLOB_BUFFER_SIZE = 4096;
constexpr Int32 MIN_MAX_PUBLISH_BUFFER_SIZE = 4096;
// Page and block sizes are multiples of this; so is RowSize.
constexpr Int32 TABLE_SIZE_ALIGNMENT = 8;
constexpr Int32 MAX_PUBLISH_COMPRESSION = 9;

class TQLXBaseTableDifference : public TQLXConfigObjectsDifference {
 public:
  using TQLXConfigObjectsDifference::TQLXConfigObjectsDifference;
};

class TQLXBaseTable : public TQLXVirtualTable {
 public:
  // Owned by owner; without one by the configuration's System user. The
  // sizes are the defaults of the catalog's character set.
  TQLXBaseTable(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);
  ~TQLXBaseTable() override;

  // Also the constraints.
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  // "table"; "temporary table" for a Temporary or Transient one that is not
  // a work copy.
  std::string GetTypeName() const override;
  // Also clears HasWorkCopy, the transient flags and RestructureFlags, and
  // empties TableObjects.
  void ResetDependents() override;
  // Kind ALTER_KIND_NEW: the CREATE text, then the CREATE texts of the plain
  // and text indexes and of the triggers; ALTER_KIND_CHANGED: the script
  // that makes other of this table; ALTER_KIND_DROPPED: the DROP text.
  // Statements are separated by the terminator character flags and two line
  // breaks; a changed table's script ends with the terminator.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  // The virtual table's part, then the constraints; while a work copy is
  // under way, the work copy's lists instead of the own ones.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // The virtual table's copy, then the storage settings, the constraints
  // and the publishing fields (not StructureChecksum).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also StructureChecksum, the storage settings, the constraints and the
  // row, index and BLOB buffer budgets.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The virtual table's validation and the constraints'; then (unless a
  // rebuild is under way) the IDs a self-referencing foreign key could not
  // know yet, RowSize and the storage limits (error 100 with the reason).
  void Validate() override;
  // Also the constraints.
  void Prepare() override;
  void Unprepare() override;
  bool IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) override;
  // CREATE TABLE with the columns (hidden ones left out), the constraints
  // (options: CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS,
  // CONSTRAINT_SQL_FOREIGN_KEY_PASS) and every setting.
  std::string GetCreateSQL(Int32 options) const override;
  // For a table in a reference cycle: ALTER TABLE adding its foreign keys
  // (to run after every table exists); empty otherwise.
  std::string GetPostCreateSQL() const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  // For a table in a reference cycle: ALTER TABLE dropping its foreign keys
  // (to run before any table is dropped); empty otherwise.
  std::string GetPreDropSQL() const override;
  std::string GetDropSQL(Int32 options) const override;
  // Deferred set-up of a system table: the row-id column, the default grants
  // and Select to Public, the structure of SystemTableClass, validation.
  void Complete() override;
  // Select, Insert, Update, Delete, Create, Alter and Drop.
  void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  // Select; Insert, Update and Delete too unless the table is System.
  void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;

  // Error 100 "No candidate keys exist in the %s table for the foreign key
  // columns [%s]".
  [[noreturn]] virtual void RaiseNoCandidateKey(const TQLXTargetTableColumns& columns) const;
  // Error 100 "The compression %s is invalid".
  [[noreturn]] virtual void RaiseInvalidCompression(Int32 value) const;

  // The hidden primary key on the row-id column, unless a primary key exists.
  void EnsurePrimaryKey();
  // Adds the Hidden primary key "__PrimaryKey" on column 0 and, unless
  // withoutIndex, its Hidden enforcing index of the same name.
  // REQUIRES: the table has its row-id column.
  TQLXConstraint* AddHiddenPrimaryKey(bool withoutIndex);
  // Removes and frees the hidden primary key and, unless keepIndex, its
  // index; false when the table has none.
  bool RemoveHiddenPrimaryKey(bool keepIndex);
  // The first primary or unique key whose columns are columns, in order
  // (same column IDs and data types): the key a foreign key to this table
  // references. Error 100 through RaiseNoCandidateKey when there is none.
  TQLXConstraint* FindCandidateKey(const TQLXTargetTableColumns& columns);

  // Fills ReferencedTables with the tables linked to this one by foreign
  // keys (the targets of its foreign keys, the tables of the foreign keys
  // that reference its keys), sorted by lock number without duplicates, and
  // sets IsReferenced. Cached links of the constraints are reset first.
  void BuildReferencedTables();
  // IsReferenced cleared, ReferencedTables emptied, the constraints' cached
  // links forgotten.
  void ClearConstraintCaches();
  // Before the table is dropped: every target of its foreign keys is marked
  // ReferencingKeysChanged and forgets the back-reference (error 401 when
  // the target key holds none).
  void UnregisterForeignKeys();
  bool HasReferencedTables() const;
  // Created on first use.
  TQLXReferencedTables& GetReferencedTables();

  // Setters: each stores a changed value and marks the table modified.
  void SetEncrypted(bool value);
  // Rounded up to a multiple of 8.
  void SetIndexPageSize(Int32 value);
  void SetBlobBlockSize(Int32 value);
  void SetPublishBlockSize(Int32 value);
  // Below the minimum budget: the minimum.
  void SetMaxRowBufferSize(Int32 value);
  void SetMaxIndexBufferSize(Int32 value);
  void SetMaxBlobBufferSize(Int32 value);
  void SetMaxPublishBufferSize(Int32 value);
  // Checked by Validate.
  void SetPublishCompression(Int32 value);
  void SetPublishValue(Int32 value);
  // On: PublishedOn is the current local time and PublishID a new GUID text;
  // off: both cleared.
  void SetPublished(bool value);
  // A published table gets a new PublishID.
  void RegeneratePublishID();
  // StructureChecksum := the key checksum (modified).
  void UpdateStructureChecksum();
  void SetStructureChecksum(UInt32 value);
  // The structure checksum this table would have as a stored table named
  // name (not a work copy), computed without changing anything: the
  // checksum a work copy's files carry for the table they replace.
  UInt32 StructureChecksumAs(const std::string& name) const;
  // IndexPageSize grows to index's minimum page size rounded up to a
  // multiple of the character set's default page size.
  void EnsureIndexPageSizeFits(const TQLXIndex& index);
  // What ALTER TABLE must do for the storage changes from old (this being
  // the new definition): an encryption change copies the whole table
  // ({rbRestructure, rbCopyAll}, nothing else compared); result-set indexes,
  // a new index page size, BLOB block size or publishing block size or
  // compression add their bits. The result replaces RestructureFlags.
  TQLXRestructureFlags CompareStorage(const TQLXBaseTable& old);

  TQLXConstraints& Constraints() const { return *constraints_; }
  // Some primary or unique key of the table is referenced by a foreign key
  // (set by BuildReferencedTables).
  bool IsReferenced() const { return isReferenced_; }
  UInt32 StructureChecksum() const { return structureChecksum_; }
  bool Encrypted() const { return encrypted_; }
  Int32 RowSize() const { return rowSize_; }
  Int32 IndexPageSize() const { return indexPageSize_; }
  Int32 BlobBlockSize() const { return blobBlockSize_; }
  Int32 PublishBlockSize() const { return publishBlockSize_; }
  Int32 MaxRowBufferSize() const { return maxRowBufferSize_; }
  Int32 MaxIndexBufferSize() const { return maxIndexBufferSize_; }
  Int32 MaxBlobBufferSize() const { return maxBlobBufferSize_; }
  Int32 MaxPublishBufferSize() const { return maxPublishBufferSize_; }
  Int32 PublishCompression() const { return publishCompression_; }
  bool Published() const { return published_; }
  // Engine timestamp (local time); 0 while not published.
  Int64 PublishedOn() const { return publishedOn_; }
  const std::string& PublishID() const { return publishID_; }
  Int32 PublishValue() const { return publishValue_; }
  // The descriptor of the system table this table is (nil for any other
  // table); set with its row filler by whoever creates the system table.
  const TQLXSystemTableDef* SystemTableClass() const { return systemTableClass_; }
  void SetSystemTableClass(const TQLXSystemTableDef* value) { systemTableClass_ = value; }
  // The temporary table that holds a query's result rows (set by whoever
  // makes it; never stored). Its storage manager is of its own kind.
  bool QueryResult() const { return queryResult_; }
  void SetQueryResult(bool value) { queryResult_ = value; }
  // A system table's rows show its source as last read (never stored); a
  // table not filled is filled again on its next use.
  bool Filled() const { return filled_; }
  void SetFilled(bool value) { filled_ = value; }
  // The private copy that holds a cursor's cached updates (set when it is
  // made, never cleared; never stored): its rows get no DEFAULT values.
  bool CacheTable() const { return cacheTable_; }
  void SetCacheTable(bool value) { cacheTable_ = value; }
  // Set only while a cache table is filled from its cursor: the copied rows
  // keep their identity values.
  bool Loading() const { return loading_; }
  void SetLoading(bool value) { loading_ = value; }
  // Key of SortByDependency, set by the caller.
  Int64 DependencySortKey() const { return dependencySortKey_; }
  void SetDependencySortKey(Int64 value) { dependencySortKey_ = value; }
  bool DeferredKeyCheck() const { return deferredKeyCheck_; }
  void SetDeferredKeyCheck(bool value) { deferredKeyCheck_ = value; }
  bool ReferencingKeysChanged() const { return referencingKeysChanged_; }
  void SetReferencingKeysChanged(bool value) { referencingKeysChanged_ = value; }
  // What the pending ALTER TABLE requires, accumulated on the work copy.
  TQLXRestructureFlags RestructureFlags() const { return restructureFlags_; }
  void SetRestructureFlags(TQLXRestructureFlags value) { restructureFlags_ = value; }
  void AddRestructureFlags(TQLXRestructureFlags value) { restructureFlags_ |= value; }
  // Scratch list of the published-updates reader.
  std::vector<std::string>& UpdateFieldNames() { return updateFieldNames_; }
  // Created on first use.
  TQLXBaseTableObjects& TableObjects();
  TQLXBaseTableDifference& Difference();

 protected:
  bool HasConstraintWithID(Int32 id) const override;
  TQLXVirtualTable& ReferenceDefinition() override;

 private:
  // The work copy under way among the schema's temporary tables; nil when none.
  TQLXBaseTable* WorkCopyDefinition() const;
  void ResetStorageDefaults();
  // Foreign keys that target this table before it had an ID, and the
  // back-references of the keys they target, take its ID.
  void ResolveSelfReferences();
  // GetPostCreateSQL (create) and GetPreDropSQL.
  std::string CycleForeignKeysSQL(bool create) const;
  void BuildChangedAlterSQL(TQLXBaseTable& other, char terminator);
  // The table options that differ in other, one per line.
  std::string ChangedOptionsSQL(const TQLXBaseTable& other) const;

  UInt32 structureChecksum_ = 0;
  bool encrypted_ = false;
  Int32 rowSize_ = 0;
  Int32 indexPageSize_ = 0;
  Int32 blobBlockSize_ = 0;
  Int32 publishBlockSize_ = 0;
  std::unique_ptr<TQLXConstraints> constraints_;
  std::unique_ptr<TQLXReferencedTables> referencedTables_;
  bool isReferenced_ = false;
  // Re-entrancy guards of BuildReferencedTables and ClearConstraintCaches,
  // which foreign-key cycles could otherwise bring back here.
  bool buildingReferences_ = false;
  bool clearingCaches_ = false;
  Int32 maxRowBufferSize_ = DEFAULT_MAX_ROW_BUFFER_SIZE;
  Int32 maxIndexBufferSize_ = DEFAULT_MAX_INDEX_BUFFER_SIZE;
  Int32 maxBlobBufferSize_ = DEFAULT_MAX_BLOB_BUFFER_SIZE;
  Int32 maxPublishBufferSize_ = DEFAULT_MAX_PUBLISH_BUFFER_SIZE;
  Int32 publishCompression_ = 0;
  bool published_ = false;
  Int64 publishedOn_ = 0;
  std::string publishID_;
  Int32 publishValue_ = 0;
  const TQLXSystemTableDef* systemTableClass_ = nullptr;
  bool queryResult_ = false;
  bool filled_ = false;
  bool cacheTable_ = false;
  bool loading_ = false;
  Int64 dependencySortKey_ = 0;
  bool deferredKeyCheck_ = false;
  bool referencingKeysChanged_ = false;
  TQLXRestructureFlags restructureFlags_;
  std::vector<std::string> updateFieldNames_;
  std::unique_ptr<TQLXBaseTableObjects> tableObjects_;
  std::unique_ptr<TQLXBaseTableDifference> difference_;
  std::string alterSQL_;
};

// What the lists of base tables and of temporary tables share: their members
// are base tables, and a table's name may be taken by no table or view of the
// schema (error 400).
class TQLXTableList : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;

  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  // The own members, then the schema's other list of tables, its views and
  // its temporary views; a guard keeps their checks from coming back here.
  void CheckDuplicate(TQLXConfigObject* obj) override;

  // REQUIRES: 0 <= index < Count.
  TQLXBaseTable* GetItem(Int32 index) const;

 protected:
  // The schema's other list of tables.
  virtual TQLXConfigObjects& OtherTableList(TQLXSchemaTables& schema) const = 0;

 private:
  bool checkingDuplicates_ = false;
};

// A schema's base tables.
class TQLXBaseTables : public TQLXTableList {
 public:
  using TQLXTableList::TQLXTableList;

  std::string GetTypeName() const override { return "table"; }
  // The schema rebuilds its list of tables and views.
  void Changed() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // Every published table gets a new PublishID (after a database restore).
  void RegeneratePublishIDs();

  // "Tables": each table with its settings and SQL texts; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

 protected:
  TQLXConfigObjects& OtherTableList(TQLXSchemaTables& schema) const override;
};

// A schema's temporary tables, the work copies of rebuilds among them. They
// never mark the catalog modified.
class TQLXTemporaryTables : public TQLXTableList {
 public:
  using TQLXTableList::TQLXTableList;

  void SetModified(bool /*flag*/) override {}
  std::string GetTypeName() const override { return "temporary table"; }
  // A work copy is not checked at all.
  void CheckDuplicate(TQLXConfigObject* obj) override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // "TemporaryTables"; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

 protected:
  TQLXConfigObjects& OtherTableList(TQLXSchemaTables& schema) const override;
};

// Tables linked to a table by foreign keys, in the order the table manager
// opens them. Owns none of them and never marks the catalog modified.
class TQLXReferencedTables : public TQLXCatalogObjects {
 public:
  TQLXReferencedTables(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog, false) {}

  void SetModified(bool /*flag*/) override {}
  std::string GetTypeName() const override { return "referenced table"; }

  void SortByLockNumber();
  void SortByID();
  // Ascending by DependencySortKey; of two tables with equal keys, one that
  // reaches the other through foreign keys (one of its foreign keys targets
  // the other, itself, or a table that reaches the other) comes after it.
  void SortByDependency();
  // Removes each entry whose ID equals that of the entry before it.
  void RemoveDuplicates();

  // REQUIRES: 0 <= index < Count.
  TQLXBaseTable* GetItem(Int32 index) const;
};

// Fills table, a new base table holding only its row-id column, with the
// structure def describes: the smallest BLOB block size of the catalog's
// character set, the system tables' buffer budgets, def's columns in order
// and one plain index per indexed column, named after it. No key is
// declared: the table's completion adds the hidden primary key.
void DefineSystemTable(const TQLXSystemTableDef& def, TQLXBaseTable& table);

}  // namespace qlx
