// Constraints of a base table: the primary key, unique keys, foreign keys and
// CHECK constraints, the table's list of them, and the CHECK expression.
//
// The objects hold the definition only; the table manager enforces them. A
// key or foreign key lists its columns by ID (TQLXConstraintColumns) and has
// an enforcing index in its table's index list; a foreign key names its
// target table, the referenced columns and the referenced primary or unique
// key (the target constraint), which keeps a back-reference to it in its
// SourceConstraints. A CHECK constraint holds its expression and, while that
// is prepared, the table columns and stored functions it refers to.
//
// The owned objects exist only for the type that needs them: Columns and
// SourceConstraints for primary and unique keys; Columns and TargetColumns
// for foreign keys; CheckExpr with its reference lists for CHECK constraints.
// SetConstraintType keeps the objects of a former type; Assign and
// LoadFromStream free them.
//
// Stream record (after the object record):
//   Int32 ConstraintType
//   primary key, unique: Columns list; Int32 EnforcingIndex ID; SourceConstraints list
//   foreign key: Columns list; Int32 EnforcingIndex ID; Int32 TargetTable ID;
//                TargetColumns list; Int32 TargetConstraint ID;
//                Int32 UpdateAction; Int32 DeleteAction
//   check: the CHECK text (Int32 character count, characters)
//   Int32 ErrorCode; ErrorMessage text   (read from catalog version 2.04 on)
// The key-only form is the same with the object record and the lists in their
// key-only forms.
//
// Not thread-safe: a constraint belongs to one session's catalog.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxcatexpr.h"
#include "qlxcompiled.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXBaseTable;
class TQLXConstraint;
class TQLXIndex;

using TQLXConstraintType = Int32;
constexpr TQLXConstraintType CONSTRAINT_TYPE_NONE = 0;
constexpr TQLXConstraintType CONSTRAINT_TYPE_PRIMARY_KEY = 1;
constexpr TQLXConstraintType CONSTRAINT_TYPE_FOREIGN_KEY = 2;
constexpr TQLXConstraintType CONSTRAINT_TYPE_UNIQUE = 3;
constexpr TQLXConstraintType CONSTRAINT_TYPE_CHECK = 4;

// What a foreign key does when a referenced key is updated or deleted. Only
// NO ACTION and RESTRICT are supported.
using TQLXReferentialAction = Int32;
constexpr TQLXReferentialAction REFERENTIAL_NO_ACTION = 0;
constexpr TQLXReferentialAction REFERENTIAL_CASCADE = 1;
constexpr TQLXReferentialAction REFERENTIAL_SET_NULL = 2;
constexpr TQLXReferentialAction REFERENTIAL_SET_DEFAULT = 3;
constexpr TQLXReferentialAction REFERENTIAL_RESTRICT = 4;

// Options of GetCreateSQL and GetDropSQL. The first pass over a table's
// constraints is the body of CREATE TABLE (foreign keys only when
// CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS); the foreign-key pass gives only the
// foreign keys, for the ALTER TABLE statements of tables that refer to each
// other.
constexpr Int32 CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS = 0x1;
constexpr Int32 CONSTRAINT_SQL_FOREIGN_KEY_PASS = 0x2;

// The CHECK expression of a constraint. Its column names bind to the
// constraint's own table; while it validates it reports the columns it reads
// to its constraint.
class TQLXCheckExpr : public TQLXCatalogExpr {
 public:
  // REQUIRES: constraint outlives the expression (the constraint owns it).
  explicit TQLXCheckExpr(TQLXConstraint& constraint);
  ~TQLXCheckExpr() override;

  TQLXConstraint& Constraint() const { return constraint_; }
  // The constraint's table; nil while it is in none.
  TQLXBaseTable* OwnTable() const;
  TQLXVirtualTable* GetTable() const override;
  // The compiler of the table's column list.
  TQLXCompilerTools Tools() const override;

  // "<constraint> check constraint expression": the subject of error 700.
  std::string GetDescription() const override;
  // One expression; schema qualifiers and table-qualified column names allowed.
  TQLXExprTokenPtr Parse() override;
  // Validates with no expected result type; a failure gives back the
  // references it took.
  void Validate() override;
  void AfterPrepare() override;
  void AfterUnprepare() override;
  // The schema and the name of the constraint's table: unqualified column
  // names resolve against it.
  std::string GetColumnSchemaName(const TQLXExprToken& node) override;
  std::string GetColumnTableName(const TQLXExprToken& node) override;
  // With a catalog, names bind like any catalog expression's (unqualified
  // columns to the constraint's table); without one only the table's
  // columns bind.
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) override;
  void NoteColumnReference(TQLXExprToken& column) override;

 private:
  // The columns of the constraint's table; nil while it is in none.
  TQLXColumns* TableColumns() const;

  TQLXConstraint& constraint_;
};

class TQLXConstraint : public TQLXCatalogObject {
 public:
  TQLXConstraint(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXConstraint() override;

  // Marks the constraint modified when the flag changes.
  void SetHidden(bool flag) override;
  // Also passed to the lists of the constraint's type.
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  std::string GetTypeName() const override { return "constraint"; }
  // Also forgets the cached index, target table and target constraint.
  void ResetDependents() override;
  // The foreign keys that reference this key (any object of the schema that
  // refers to it).
  std::vector<TQLXConfigObjects*> DependentSources() override;
  // The constraint's table.
  TQLXConfigObject* GetOwnerObject() override;
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // Renames a column or function in the CHECK text.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // ALTER_KIND_NEW: "ADD CONSTRAINT ..."; ALTER_KIND_CHANGED: empty when equal,
  // else ALTER CONSTRAINT (a renamed primary key: RENAME CONSTRAINT first);
  // ALTER_KIND_DROPPED: "DROP CONSTRAINT ...". Flags are not used.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // Copies the definition of a constraint (not ComparedMark, not AlterSQL),
  // freeing the objects of a former type.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // The object fields, the type, ErrorCode, ErrorMessage (exactly) and the
  // definition of the type.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  // Constraints of the same type; two primary keys always (a table has one).
  bool IsSameObject(const TQLXConfigObject& other) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The name, the type, stale back-references of a key, the actions of a
  // foreign key.
  void Validate() override;
  // Compile and free the CHECK expression; nothing for other types.
  void Prepare() override;
  void Unprepare() override;
  // Options: CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS, CONSTRAINT_SQL_FOREIGN_KEY_PASS.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  std::string GetDropSQL(Int32 options) const override;

  // Error 100 "The constraint type is invalid".
  [[noreturn]] virtual void RaiseInvalidType() const;
  // Error 100 "The constraint update or delete action is invalid or not supported".
  [[noreturn]] virtual void RaiseInvalidAction() const;

  // Stores a different type, creates the objects it needs and marks the
  // constraint modified.
  void SetConstraintType(TQLXConstraintType type);
  // Error 100 "You cannot alter the constraint type" when type differs.
  void CheckTypeUnchanged(TQLXConstraintType type) const;

  // The constraint's table; nil while the constraint is in no table's list.
  TQLXBaseTable* GetTable() const;
  // The schema of the constraint's table.
  TQLXConfigObject* GetSchema() const;

  // The enforcing index in the table's index list (error 401 when missing); cached.
  TQLXIndex* GetIndex() const;
  bool HasIndex() const { return enforcingIndexID_ != 0; }
  void SetIndex(TQLXIndex* index);

  // The target table among the schema's tables (error 401 when missing); a
  // table being rebuilt answers its work copy instead. Cached.
  TQLXBaseTable* GetTargetTable() const;
  // A temporary and a stored table may be linked only when the temporary one
  // is a work copy (error 100 otherwise).
  void SetTargetTable(TQLXBaseTable* table);
  // Stores id only while the stored target table ID is 0 (a table that
  // references itself gets its ID after its foreign keys were built).
  void SetTargetTableIDIfUnset(Int32 id);
  // The constraint with the stored ID in the target table (401 when missing); cached.
  TQLXConstraint* GetTargetConstraint() const;
  void SetTargetConstraint(TQLXConstraint* constraint);

  void SetUpdateAction(TQLXReferentialAction value);
  void SetDeleteAction(TQLXReferentialAction value);
  void SetErrorCode(Int32 value);
  // Compared exactly.
  void SetErrorMessage(const std::string& value);

  // Removes and frees the back-reference to foreignKey; error 401 when this
  // key holds none.
  void RemoveSourceConstraint(const TQLXConstraint& foreignKey);
  // What changing existing into this definition requires of the table; sets
  // ComparedMark (the caller copies it to existing after assigning).
  TQLXRestructureFlags GetRestructureFlags(const TQLXConstraint& existing);

  // "primary key constraint", ...; empty for an unknown type.
  std::string GetKindDescription() const;
  // "Primary Key", "Foreign Key", "Unique", "Check"; empty for an unknown type.
  std::string GetConstraintTypeName() const;
  // "No Action", "Cascade", "Set Null", "Set Default", "Restrict"; empty otherwise.
  static std::string GetActionName(TQLXReferentialAction action);
  // The definition after the constraint's name, e.g.
  //   FOREIGN KEY ("A") REFERENCES "T" ("B")\r\n   ON UPDATE NO ACTION ON DELETE RESTRICT
  std::string GetDefinitionSQL(bool withDescription) const;
  // Error 100 "Foreign keys cannot be established between temporary tables
  // and non-temporary tables".
  [[noreturn]] void RaiseTemporaryMismatch() const;
  // Appends a DESCRIPTION line with other's description when it differs
  // (exactly) from this one's, also when it became empty.
  void AppendDescriptionChange(const TQLXConstraint& other, std::string& text) const;

  // Reference recording of the CHECK expression: a column of the own table
  // (not one bound through a row variable) and a called stored function
  // (nil: none bound); after a prepare the lists are sorted by ID without
  // duplicates, after an unprepare they are emptied.
  void AddReferencedColumn(const TQLXExprToken& token);
  void AddReferencedFunction(TQLXConfigObject* function);
  void RebuildReferences();
  void ClearReferences();

  TQLXConstraintType ConstraintType() const { return constraintType_; }
  // Present for the types that keep them; nil otherwise.
  TQLXConstraintColumns* Columns() const { return columns_.get(); }
  TQLXTargetTableColumns* TargetColumns() const { return targetColumns_.get(); }
  TQLXSourceConstraints* SourceConstraints() const { return sourceConstraints_.get(); }
  TQLXCheckExpr* CheckExpr() const { return checkExpr_.get(); }
  TQLXSelectedColumns* ReferencedColumns() const { return referencedColumns_.get(); }
  TQLXSelectedConfigObjects* ReferencedFunctions() const { return referencedFunctions_.get(); }
  Int32 EnforcingIndexID() const { return enforcingIndexID_; }
  Int32 TargetTableID() const { return targetTableID_; }
  Int32 TargetConstraintID() const { return targetConstraintID_; }
  TQLXReferentialAction UpdateAction() const { return updateAction_; }
  TQLXReferentialAction DeleteAction() const { return deleteAction_; }
  Int32 ErrorCode() const { return errorCode_; }
  const std::string& ErrorMessage() const { return errorMessage_; }
  bool ComparedMark() const { return comparedMark_; }
  void SetComparedMark(bool value) { comparedMark_ = value; }

 private:
  bool IsKey() const;
  bool IsForeignKey() const { return constraintType_ == CONSTRAINT_TYPE_FOREIGN_KEY; }
  bool IsCheck() const { return constraintType_ == CONSTRAINT_TYPE_CHECK; }
  // Creates what type needs and lacks.
  void CreateObjectsFor(TQLXConstraintType type);
  // Frees the objects other types keep and creates those of type.
  void ShapeFor(TQLXConstraintType type);
  template <typename List>
  std::unique_ptr<List> NewOwnedList();
  // Columns, SourceConstraints and TargetColumns; nil where absent.
  std::array<TQLXConfigObject*, 3> OwnedLists() const;
  std::string QuotedName() const;
  bool IsForeignKeyIncluded(Int32 options) const;

  TQLXConstraintType constraintType_ = CONSTRAINT_TYPE_NONE;
  std::unique_ptr<TQLXConstraintColumns> columns_;
  mutable TQLXIndex* cachedIndex_ = nullptr;
  Int32 enforcingIndexID_ = 0;
  mutable TQLXBaseTable* cachedTargetTable_ = nullptr;
  Int32 targetTableID_ = 0;
  std::unique_ptr<TQLXTargetTableColumns> targetColumns_;
  mutable TQLXConstraint* cachedTargetConstraint_ = nullptr;
  Int32 targetConstraintID_ = 0;
  std::unique_ptr<TQLXSourceConstraints> sourceConstraints_;
  TQLXReferentialAction updateAction_ = REFERENTIAL_NO_ACTION;
  TQLXReferentialAction deleteAction_ = REFERENTIAL_NO_ACTION;
  std::unique_ptr<TQLXCheckExpr> checkExpr_;
  std::unique_ptr<TQLXSelectedColumns> referencedColumns_;
  std::unique_ptr<TQLXSelectedConfigObjects> referencedFunctions_;
  Int32 errorCode_ = 0;
  std::string errorMessage_;
  bool comparedMark_ = false;
  std::string alterSQL_;
};

// A table's constraints, in definition order.
class TQLXConstraints : public TQLXCatalogObjects {
 public:
  using TQLXCatalogObjects::TQLXCatalogObjects;

  std::string GetTypeName() const override { return "constraint"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // The name rule, and a second primary key, whatever its name.
  bool IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const override;
  bool DuplicateByName() const override { return false; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // The "Constraints" table.
  static const TQLXSystemTableDef& SystemTableDef();

  // REQUIRES: 0 <= index < Count.
  TQLXConstraint* GetItem(Int32 index) const;
  // FindByID, typed.
  TQLXConstraint* FindConstraint(Int32 id, bool mustExist) const;
};

}  // namespace qlx
