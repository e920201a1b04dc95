// Column expressions: the GENERATED, COMPUTED and DEFAULT expressions of a
// column, parsed and bound against the column's own table.
//
// Such an expression may read only columns of the table that holds its
// column, so its names bind to the column's owning list (TQLXColumns): a
// column name takes the position of the list's column of that name as its
// binding number and that column's type; an unknown name is error 700 at the
// name. The same binding serves every expression that is confined to its own
// table (a CHECK constraint's too): BindOwnColumn and OwnColumnOf below.
//
// The compiler (parser, validater, builder) comes from the catalog when the
// column list has one (its catalog or the catalog's configuration root
// implements TQLXCompilerHost), else from the list itself: a cursor's column
// list has no catalog and supplies its own (TQLXColumns::SetCompilerTools).
// Without a parser there is no tree; without a builder, no text.
//
// While an expression validates, the validater reports each column and
// function reference; the generated and computed kinds record them in the
// column's ReferencedColumns/ReferencedFunctions (and CallsFunctions), the
// default kind in its DefaultReferenced... lists; after preparing, the lists
// are sorted by ID without duplicates, and unpreparing clears them.
//
// Not thread-safe: an expression belongs to its column's session.
#pragma once

#include <string>

#include "qlxcatexpr.h"
#include "qlxcompiled.h"

namespace qlx {

class TQLXColumn;
class TQLXColumns;
class TQLXConfigObject;

// The compiler for the expressions of a column list: with a catalog, that of
// the catalog (or of its root) when it is a TQLXCompilerHost, else none;
// without a catalog, the list's own.
TQLXCompilerTools CompilerToolsOf(const TQLXColumns& columns);

// Binds a column-name node to the column of that name in columns: Number
// becomes the column's position and the node takes its data type, subtype,
// length, scale and collation. A name columns lacks raises error 700 through
// expr at the node's position.
void BindOwnColumn(TQLXCompiledExpr& expr, TQLXExprToken& node, const TQLXColumns& columns);

// The column of columns a bound column node names: nil when the node is
// linked to a FROM item of its own or its binding number is outside the list.
TQLXColumn* OwnColumnOf(const TQLXExprToken& node, const TQLXColumns& columns);

// The base of the three kinds: an expression owned by a column.
class TQLXColumnExpr : public TQLXCatalogExpr {
 public:
  // REQUIRES: column outlives the expression (the column owns it).
  explicit TQLXColumnExpr(TQLXColumn& column);
  ~TQLXColumnExpr() override;

  TQLXColumn& Column() const { return column_; }
  // The column's owning list; nil while the column is in none.
  TQLXColumns* OwnColumns() const;
  // The list's owner (a table or view); nil without one.
  TQLXConfigObject* OwnTable() const;
  TQLXVirtualTable* GetTable() const override;
  bool HasCatalog() const;
  // The compiler of the list's catalog, or the list's own without one.
  TQLXCompilerTools Tools() const override;

  bool TreeOwned() const { return treeOwned_; }
  void SetTreeOwned(bool value) { treeOwned_ = value; }

  // "<column> column expression".
  std::string GetDescription() const override;
  bool OwnsTree() const override { return treeOwned_; }
  // One expression, flag word 0x80000 (no user functions).
  TQLXExprTokenPtr Parse() override;
  // Forgets the references recorded before, then validates expecting the
  // column's data type and subtype; a failure forgets what it recorded.
  // Only the forgetting without a validater.
  void Validate() override;
  // Sorts (clears) the column's reference lists this kind fills.
  void AfterPrepare() override;
  void AfterUnprepare() override;
  bool AllowTableQualifier() const override { return !HasCatalog(); }
  // Without a catalog "Default"; with one the schema holding the table.
  std::string GetColumnSchemaName(const TQLXExprToken& node) override;
  // With a catalog the table's name; without one empty.
  std::string GetColumnTableName(const TQLXExprToken& node) override;
  // With a catalog, names bind like any catalog expression's (unqualified
  // columns to the own table); without one, column names bind to the
  // column's own list and nothing else binds.
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) override;
  // Record the reference in the column's lists of this kind.
  void NoteColumnReference(TQLXExprToken& column) override;
  void NoteFunctionReference(TQLXExprToken& function) override;

 protected:
  // The column's lists a kind records its references in.
  enum class TReferenceLists { None, Value, Default };
  virtual TReferenceLists RecordsInto() const { return TReferenceLists::None; }
  // Parses one expression with flags; nil without a parser, or without a
  // catalog when catalogRequired.
  TQLXExprTokenPtr ParseWith(TQLXParseFlags flags, bool catalogRequired);
  // The stored function a user-function call node was bound to; nil
  // without a catalog.
  virtual TQLXConfigObject* BoundFunction(const TQLXExprToken& node);
  std::string DescriptionAs(const std::string& word) const;

 private:
  void ClearOwnerReferences();
  // Runs onValue or onDefault on the column, by the lists this kind fills.
  template <typename OnValue, typename OnDefault>
  void ForOwnLists(OnValue onValue, OnDefault onDefault);

  TQLXColumn& column_;
  bool treeOwned_ = true;
};

// GENERATED ALWAYS AS: parsed only with a catalog, flag word 0; records in
// the column's ReferencedColumns and ReferencedFunctions.
class TQLXGeneratedColumnExpr : public TQLXColumnExpr {
 public:
  using TQLXColumnExpr::TQLXColumnExpr;

  std::string GetDescription() const override;
  TQLXExprTokenPtr Parse() override;

 protected:
  TReferenceLists RecordsInto() const override { return TReferenceLists::Value; }
};

// COMPUTED ALWAYS AS: parsed as a column expression (also without a
// catalog); records as a generated expression does.
class TQLXComputedColumnExpr : public TQLXColumnExpr {
 public:
  using TQLXColumnExpr::TQLXColumnExpr;

  std::string GetDescription() const override;

 protected:
  TReferenceLists RecordsInto() const override { return TReferenceLists::Value; }
};

// DEFAULT: no tree without a catalog; with one, flag word 0. Records in the
// column's DefaultReferenced... lists.
class TQLXDefaultColumnExpr : public TQLXColumnExpr {
 public:
  using TQLXColumnExpr::TQLXColumnExpr;

  std::string GetDescription() const override;
  TQLXExprTokenPtr Parse() override;

 protected:
  TReferenceLists RecordsInto() const override { return TReferenceLists::Default; }
};

}  // namespace qlx
