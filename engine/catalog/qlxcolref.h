// Column references and key back-references.
//
// Constraints and triggers name table columns by ID, so that renaming a
// column leaves them intact and a dropped column is found out when the
// reference is resolved (error 401 from the column list). Three classes share
// that design and differ only in the column list the ID is looked up in:
//   TQLXConstraintColumn   a key or foreign-key column: the constraint's table
//   TQLXTargetTableColumn  a column a foreign key references: its target table
//   TQLXTriggerColumn      an UPDATE OF column: the trigger's table
// The owner of a reference list is the constraint or trigger; its table is
// that owner's owner object.
//
// A primary or unique key keeps one TQLXSourceConstraint for every foreign
// key that references it (the foreign key's table ID and constraint ID).
// Validating the key's list drops the entries whose foreign key is gone or
// now references another key.
//
// Stream records (after the object record of an unnamed object: Int32 ID,
// Hidden byte, ReadOnly byte; key-only: the Hidden byte):
//   column reference:   Int32 column ID                      (both forms)
//   source constraint:  Int32 source table ID, Int32 source constraint ID
// Cached objects are resolved when next asked for and forgotten by
// ResetDependents.
//
// Not thread-safe: these objects belong to one session's catalog.
#pragma once

#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXBaseTable;
class TQLXColumn;
class TQLXColumns;
class TQLXConstraint;
class TQLXSchemaTables;

// Whether target is a T whose ID is id (0: no reference at all).
template <typename T>
bool IsReferenceTo(const TQLXConfigObject* target, Int32 id) {
  return id != 0 && target->ID() == id && dynamic_cast<const T*>(target) != nullptr;
}

// Caches object and stores its ID (0 for none) in id; owner is marked
// modified when the ID changed.
template <typename T>
void CacheReference(TQLXConfigObject& owner, T*& cache, Int32& id, T* object) {
  cache = object;
  StoreChanged(owner, id, object ? object->ID() : 0);
}

// The base table with id among schema's tables (error 401 when missing);
// while that table is being rebuilt, its work copy among the schema's
// temporary tables (401 when that is missing). Nil without a schema.
TQLXBaseTable* ResolveSchemaTable(TQLXSchemaTables* schema, Int32 id);

// A catalog object that names one table column by its ID.
class TQLXColumnReference : public TQLXCatalogObject {
 public:
  using TQLXCatalogObject::TQLXCatalogObject;

  // No name and no description in the stream.
  bool IsNamed() const override { return false; }
  // Also forgets the cached column.
  void ResetDependents() override;
  // The table: the owner object of the constraint or trigger holding the list.
  TQLXConfigObject* GetOwnerObject() override;
  // A column with the stored ID enters the holding constraint (trigger) into
  // its dependents.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // A column with the stored ID: the stored ID becomes newID.
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // The base copy, then the column ID from a reference of the same class.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Same class only; with compareIDs equal column IDs, without them the
  // columns' names equal ignoring case. The object fields are not compared.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The column's name in double quotes.
  std::string GetCreateSQL(Int32 options) const override;

  // The column with the stored ID in the column list of this kind (cached);
  // error 401 when that list has no such column; nil when the reference is
  // in no table.
  TQLXColumn* GetColumn() const;
  // Caches column and stores its ID; modified when the ID changed.
  void SetColumn(TQLXColumn* column);
  Int32 ColumnID() const { return columnID_; }

  // The constraint or trigger whose list holds this reference; nil outside one.
  TQLXConfigObject* Holder() const;

 protected:
  // The column list the ID is looked up in; nil when there is none.
  virtual TQLXColumns* ReferencedColumnList() const = 0;

 private:
  Int32 columnID_ = 0;
  mutable TQLXColumn* cachedColumn_ = nullptr;
};

class TQLXConstraintColumn : public TQLXColumnReference {
 public:
  using TQLXColumnReference::TQLXColumnReference;
  static constexpr const char* kTypeName = "constraint column";

  // The referenced column's name (error 401 when it was dropped).
  std::string GetName() const override;
  std::string GetTypeName() const override { return kTypeName; }
  // The base check, then RaiseBlobColumn for a BLOB or CLOB column.
  void Validate() override;
  // Error 100 "The BLOB column %s cannot be used in a constraint".
  [[noreturn]] virtual void RaiseBlobColumn() const;

 protected:
  TQLXColumns* ReferencedColumnList() const override;
};

class TQLXTargetTableColumn : public TQLXColumnReference {
 public:
  using TQLXColumnReference::TQLXColumnReference;
  static constexpr const char* kTypeName = "constraint column";

  std::string GetTypeName() const override { return kTypeName; }

 protected:
  // The columns of the foreign key's target table.
  TQLXColumns* ReferencedColumnList() const override;
};

class TQLXTriggerColumn : public TQLXColumnReference {
 public:
  using TQLXColumnReference::TQLXColumnReference;
  static constexpr const char* kTypeName = "trigger column";

  std::string GetTypeName() const override { return kTypeName; }

 protected:
  TQLXColumns* ReferencedColumnList() const override;
};

// A list of column references, in key order (or UPDATE OF order). It makes
// no duplicate check: one column may be named twice.
class TQLXColumnReferences : public TQLXCatalogObjects {
 public:
  using TQLXCatalogObjects::TQLXCatalogObjects;

  bool IsDuplicate(TQLXConfigObject* /*obj*/, TQLXConfigObject* /*member*/) const override {
    return false;
  }
  bool DuplicateByName() const override { return false; }
  // The SQL text is the quoted column names joined by ", ".
  std::string GetSQLSeparator() const override { return ", "; }
};

// The list of one kind of column reference.
template <typename Member>
class TQLXColumnReferencesOf : public TQLXColumnReferences {
 public:
  using TQLXColumnReferences::TQLXColumnReferences;

  std::string GetTypeName() const override { return Member::kTypeName; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override {
    return std::make_unique<Member>(Root(), Catalog());
  }
  // REQUIRES: 0 <= index < Count.
  Member* GetItem(Int32 index) const {
    return static_cast<Member*>(TQLXCatalogObjects::GetItem(index));
  }
};

class TQLXConstraintColumns : public TQLXColumnReferencesOf<TQLXConstraintColumn> {
 public:
  using TQLXColumnReferencesOf::TQLXColumnReferencesOf;

  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // The "ConstraintColumns" table: the columns of every key and foreign key.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXTargetTableColumns : public TQLXColumnReferencesOf<TQLXTargetTableColumn> {
 public:
  using TQLXColumnReferencesOf::TQLXColumnReferencesOf;
};

class TQLXTriggerColumns : public TQLXColumnReferencesOf<TQLXTriggerColumn> {
 public:
  using TQLXColumnReferencesOf::TQLXColumnReferencesOf;

  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // The "TriggerColumns" table: the UPDATE OF columns of every trigger.
  static const TQLXSystemTableDef& SystemTableDef();
};

// One back-reference of a primary or unique key: the foreign key (source
// constraint) in its table (source table) that references the key.
class TQLXSourceConstraint : public TQLXCatalogObject {
 public:
  using TQLXCatalogObject::TQLXCatalogObject;

  bool IsNamed() const override { return false; }
  std::string GetTypeName() const override { return "source constraint"; }
  // Also forgets both cached objects.
  void ResetDependents() override;
  // The table of the key that holds the entry.
  TQLXConfigObject* GetOwnerObject() override;
  // A base table with the source table ID enters the key into its dependents.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // A base table with the source table ID: the stored ID becomes newID.
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // The base copy, then both IDs from another entry.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // With compareIDs both IDs equal; without, the source tables' and source
  // constraints' names equal ignoring case.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // The key constraint whose list holds the entry; nil outside one.
  TQLXConstraint* KeyConstraint() const;
  // The schema of the key's table.
  TQLXConfigObject* GetSchema() const;
  // The stored table among the schema's tables (error 401 when missing); a
  // table being rebuilt answers its work copy instead. Cached.
  TQLXBaseTable* GetSourceTable() const;
  // The constraint with the stored ID in the source table (error 401 when
  // missing). Cached.
  TQLXConstraint* GetSourceConstraint() const;
  // Cache the object and store its ID; modified when the ID changed.
  void SetSourceTable(TQLXBaseTable* table);
  void SetSourceConstraint(TQLXConstraint* constraint);
  // Stores id only while the stored table ID is 0: a table that references
  // itself gets its ID after its foreign keys were built.
  void SetSourceTableIDIfUnset(Int32 id);

  Int32 SourceTableID() const { return sourceTableID_; }
  Int32 SourceConstraintID() const { return sourceConstraintID_; }

 private:
  mutable TQLXBaseTable* cachedTable_ = nullptr;
  Int32 sourceTableID_ = 0;
  mutable TQLXConstraint* cachedConstraint_ = nullptr;
  Int32 sourceConstraintID_ = 0;
};

class TQLXSourceConstraints : public TQLXCatalogObjects {
 public:
  using TQLXCatalogObjects::TQLXCatalogObjects;

  std::string GetTypeName() const override { return "source constraint"; }
  // The list check, then drops (last to first) every entry whose foreign key
  // no longer exists or no longer references the key holding the list. A
  // source table that no longer exists raises 401. A dropped entry marks
  // the catalog modified; the flag is never cleared here.
  void Validate() override;
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  bool IsDuplicate(TQLXConfigObject* /*obj*/, TQLXConfigObject* /*member*/) const override {
    return false;
  }
  bool DuplicateByName() const override { return false; }

  // REQUIRES: 0 <= index < Count.
  TQLXSourceConstraint* GetItem(Int32 index) const;
};

}  // namespace qlx
