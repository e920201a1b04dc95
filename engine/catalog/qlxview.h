// Views: named SELECTs stored in the catalog, and the temporary views that
// derived tables (a SELECT in a FROM clause) become for the life of their
// statement.
//
// Besides its text a view keeps the columns and indexes its query yields
// (column 0 the hidden row id), whether it is updatable, its WITH CHECK
// OPTION flag and the tables, views and functions its query names, so that
// renames, new IDs and drops reach it. Preparing the definition rebuilds the
// columns when they no longer match the query; that alone never marks the
// catalog modified.
//
// A view is updatable when its query can be a live cursor on the one table
// it reads, so that every row stays identifiable: one FROM item, no GROUP BY,
// no aggregate, no set operation, DISTINCT only over exactly the primary key
// and ORDER BY only in the order of an index. Such a view takes no index of
// its own (error 902); any other view carries the hidden indexes of a result
// table.
//
// Stream form (after the virtual table's): definition text; byte WithCheck;
// byte Updateable. A derived table is never written.
//
// The definition is a catalog expression (qlxcatexpr.h). The
// catalog reads the query's shape: whether it can be a live cursor on one
// table (then the view is updatable) and what its columns and, for a view
// that is not updatable, its hidden result indexes are.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qlxcolumn.h"
#include "qlxindex.h"
#include "qlxprivilege.h"
#include "qlxroutine.h"
#include "qlxschemaobj.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXBaseTable;
class TQLXView;

// The parse flags of a stored query: query expressions besides the
// expression flags.
inline constexpr TQLXParseFlags VIEW_QUERY_PARSE_FLAGS{0xC40};

// Stored SQL parsed as a query.
class TQLXCatalogQuery : public TQLXCatalogExpr {
 public:
  using TQLXCatalogExpr::TQLXCatalogExpr;

  std::string GetDescription() const override { return "query"; }
  TQLXExprTokenPtr Parse() override;
};

// A view's SELECT text.
class TQLXViewDefinition : public TQLXCatalogQuery {
 public:
  explicit TQLXViewDefinition(TQLXView& view);
  ~TQLXViewDefinition() override;

  TQLXView& View() const { return view_; }

  // "<name> view".
  std::string GetDescription() const override;
  // A derived table's definition borrows its statement's sub-tree.
  bool OwnsTree() const override;
  // Named tables and views and called user functions enter the view's
  // reference lists (not for a derived table).
  void NoteTableReference(TQLXExprToken& fromItem) override;
  void NoteFunctionReference(TQLXExprToken& function) override;
  // Sorts the references, decides Updateable and rebuilds the columns when
  // they no longer match the query.
  void AfterPrepare() override;
  void AfterUnprepare() override;

 private:
  TQLXView& view_;
};

// The base tables and views a view reads (not owning).
class TQLXReferencedVirtualTables : public TQLXSelectedConfigObjects {
 public:
  using TQLXSelectedConfigObjects::TQLXSelectedConfigObjects;
  std::string GetTypeName() const override { return "table or view"; }
  std::optional<TQLXReferenceKind> MemberKind() const override {
    return TQLXReferenceKind::VirtualTable;
  }
};

class TQLXView : public TQLXVirtualTable {
 public:
  TQLXView(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);
  ~TQLXView() override;

  // "derived table" when Temporary, else "view".
  std::string GetTypeName() const override;
  // The virtual table's part, then (prepared) the referenced tables, views
  // and functions.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // A referenced table, view or function renamed: its name is rewritten in
  // the definition text and the view marked modified.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // ALTER_KIND_NEW: the CREATE text; ALTER_KIND_CHANGED: "ALTER VIEW" with
  // the other's query and its changed options, then (when the query changed)
  // the other's index texts, each after the separator flags and two line
  // breaks; ALTER_KIND_DROPPED: the DROP text.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also WithCheck, Updateable and the definition texts (ignoring case,
  // trailing blanks and line breaks).
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // A derived table's tree is already validated: only the after-prepare step.
  void Prepare() override;
  void Unprepare() override;
  // "CREATE VIEW ..." with the options (CHECK, DESCRIPTION, VERSION, ATTRIBUTES).
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  std::string GetDropSQL(Int32 options) const override;
  // Select, Insert, Update, Delete, Create, Alter and Drop.
  void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  // Select, Insert, Update and Delete.
  void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  // An updatable view raises RaiseUpdateableIndexError.
  void CheckIndexAllowed() override;

  // Error 902 "An error occurred with the view %s (You cannot create an
  // index on an updateable view)".
  [[noreturn]] virtual void RaiseUpdateableIndexError() const;

  // Store a different value (modified).
  void SetUpdateable(bool flag);
  void SetWithCheckOption(bool flag);
  // "VIEW "name" AS", a line break and the trimmed definition text; with
  // options the option lines.
  std::string GetViewSQL(bool withOptions) const;
  // Gives table (a view's result table) the view's visible indexes: same
  // names, the table's columns of the same names, explicit collations and
  // directions. A failure frees the new index and passes the error on.
  void CopyIndexesTo(TQLXBaseTable& table) const;

  TQLXViewDefinition& Definition() const { return *definition_; }
  bool WithCheck() const { return withCheck_; }
  bool Updateable() const { return updateable_; }
  TQLXReferencedVirtualTables& ReferencedTables() const { return *referencedTables_; }
  TQLXSelectedFunctions& ReferencedFunctions() const { return *referencedFunctions_; }

 private:
  std::string ChangedViewSQL(const TQLXView& other, char terminator) const;

  std::unique_ptr<TQLXViewDefinition> definition_;
  bool withCheck_ = false;
  bool updateable_ = false;
  std::unique_ptr<TQLXReferencedVirtualTables> referencedTables_;
  std::unique_ptr<TQLXSelectedFunctions> referencedFunctions_;
  std::string alterSQL_;
};

// A schema's views. A view may not take the name of a table of the schema
// (error 400), and a schema holds a limited number of tables and views
// together (error 405, checked before the view is added).
class TQLXViews : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;

  std::string GetTypeName() const override { return "view"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  void CheckDuplicate(TQLXConfigObject* obj) override;
  void Add(TQLXConfigObject* obj) override;
  void Insert(Int32 index, TQLXConfigObject* obj) override;
  // The schema rebuilds its list of tables and views.
  void Changed() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Views".
  static const TQLXSystemTableDef& SystemTableDef();

  // REQUIRES: 0 <= index < Count.
  TQLXView* GetItem(Int32 index) const;

 private:
  bool checkingDuplicates_ = false;
};

// A schema's derived tables. They never mark the catalog modified, and one
// may not take the name of a table, temporary table or view of the schema.
class TQLXTemporaryViews : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;

  void SetModified(bool /*flag*/) override {}
  std::string GetTypeName() const override { return "derived table"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  void CheckDuplicate(TQLXConfigObject* obj) override;
  // Error 400 "The %s %s already exists" naming the alias written in the
  // statement (the member's LoadedName).
  [[noreturn]] void RaiseAlreadyExists(TQLXConfigObject* member) const override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "TemporaryViews".
  static const TQLXSystemTableDef& SystemTableDef();

  // REQUIRES: 0 <= index < Count.
  TQLXView* GetItem(Int32 index) const;

 private:
  bool checkingDuplicates_ = false;
};

// The classes below only name and describe system tables.
class TQLXViewColumns : public TQLXColumns {
 public:
  using TQLXColumns::TQLXColumns;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ViewColumns".
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXViewIndexes : public TQLXIndexes {
 public:
  using TQLXIndexes::TQLXIndexes;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ViewIndexes".
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXViewIndexColumns : public TQLXIndexColumns {
 public:
  using TQLXIndexColumns::TQLXIndexColumns;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ViewIndexColumns".
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXViewPrivileges : public TQLXPrivileges {
 public:
  using TQLXPrivileges::TQLXPrivileges;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ViewPrivileges".
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
