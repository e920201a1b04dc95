// TQLXCompiledExpr: the base of every object that holds a piece of SQL text
// together with the tree made from it (catalog expressions, view
// definitions, stored routines, statements, scripts and filters).
//
// It keeps the text and runs the prepare cycle (parse, validate,
// after-prepare) and its reverse; it is the row of hooks through which the
// parser and the validater ask the owning object about names, each with a
// neutral answer here; and it turns every compile error into the engine's
// positioned error 700.
//
// Invariants: TextLength() equals the character count of Text(); Prepared()
// means Root() was made from the current text (or handed in by SetTree) and
// passed Validate; a failed prepare leaves Prepared() false and no tree.
//
// A subclass that overrides DropDerivedTable must call FreeTree() in its own
// destructor: C++ does not dispatch to the subclass once the base destructor
// runs, and the owned tree must be offered to the hook before it goes.
//
// Other names the catalog uses for the same operations: TableReferenced,
// ColumnReferenced, FunctionReferenced and ProcedureReferenced for the
// Note...Reference hooks; BindColumnReference for ResolveRowColumn; TextEquals
// and IsEqual for Equals; the validater's ValidateDeferred for
// ReleaseReferences.
//
// Thread safety: an expression belongs to one session and is used by one
// thread at a time. The Preparing guard stops re-entry from hooks, not threads.
#pragma once

#include <string>
#include <unordered_set>

#include "qlxerrorcodes.h"
#include "qlxexpr.h"

namespace qlx {

class TQLXMemoryStream;

class TQLXCompiledExpr : public TQLXExpr {
 public:
  // Terminator ";"; everything else empty, zero or false.
  TQLXCompiledExpr();
  ~TQLXCompiledExpr() override;

  // ----- Text and the prepare cycle ------------------------------------------

  const std::string& Text() const { return Text_; }
  Int32 TextLength() const { return TextLength_; }
  // A text that differs by an exact (case-sensitive) comparison is stored and
  // TextChanged runs; an equal text changes nothing, so a prepared tree stays.
  void SetText(const std::string& value);

  bool Prepared() const { return Prepared_; }
  bool Preparing() const { return Preparing_; }
  // Preparing parses the text (Parse), then Validate and AfterPrepare; any
  // error frees the partial tree and passes on with Prepared() still false.
  // Unpreparing frees the tree and runs AfterUnprepare. A nested call made
  // from a hook while the cycle runs does nothing.
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void Unprepare() { SetPrepared(false); }

  // The optimiser estimates row counts and costs (set by filter creators).
  bool UseCosts() const { return UseCosts_; }
  void SetUseCosts(bool value) { UseCosts_ = value; }
  // The statement terminator the statement parser expects.
  char Terminator() const { return Terminator_; }
  // When non-zero, the line (column) reported for every compile error of the
  // text instead of the node's own: set by whoever prepares a statement that
  // stands inside a larger text.
  Int32 FixedLine() const { return FixedLine_; }
  void SetFixedLine(Int32 value) { FixedLine_ = value; }
  Int32 FixedColumn() const { return FixedColumn_; }
  void SetFixedColumn(Int32 value) { FixedColumn_ = value; }

  // GetSQLText of Root() in plan mode with parameter values, plan detail as
  // UseCosts().
  std::string GetSQL();

  // ----- Steps on a prepared tree ---------------------------------------------

  // Renames every reference of the kind (nkColumn, nkFunction for stored
  // functions, nkProcedureCall, nkRowColumn, nkTableReference) named oldName
  // (case ignored) in the tree and in Text(). Prepares first. Only places
  // where the text really spells the old name are rewritten (a wildcard, or a
  // copy the parser or validater made at another construct's position, is
  // left alone); each is rewritten once, the qualifiers as written, quoted
  // when the old spelling was quoted or the new name needs it. Renaming a
  // table also renames the table qualifiers of the columns bound to it.
  // A column of a derived table is renamed exactly when the select item of
  // the derived query it names took the new name with its column.
  // For nkColumn, a non-empty tableName (case ignored) renames only the
  // columns of that table: those bound to a FROM item naming it, and those
  // with no FROM item whose GetColumnTableName answers it (or answers
  // empty); other kinds ignore it. An empty tableName takes the columns of
  // every table. Text changes without TextChanged, so the tree stays
  // prepared.
  void RenameReferences(UInt8 kind, const std::string& oldName, const std::string& newName,
                        const std::string& tableName = std::string());

  // Prepares a filter condition for evaluation: a comparison of a column with
  // a value gets its column on the left; an equality or inequality with a
  // Char constant compares case-insensitively when asked, and a constant
  // ending in '*' (and holding no other) becomes a partial-length match of
  // the characters before it unless noPartialMatch; '*' alone makes
  // "= '*'" IS NOT NULL and "<> '*'" IS NULL. Then every NOT is pushed down
  // into the comparisons and predicates. Nothing on an unprepared expression.
  void PrepareFilter(bool caseInsensitive, bool noPartialMatch);

  // With a FROM item: every column reference bound to another item becomes an
  // outer column (nkOuterColumn), which the optimiser treats as a value.
  // With nil: every outer column becomes a column reference again. Subqueries
  // are not entered. Nothing on an unprepared expression.
  void MarkOuterColumns(const TQLXExprToken* table);

  // The condition optimiser: records on every condition node how it can be
  // answered (OptimizeLevel 0 row scan, 1 partly by index, 2 index scan),
  // with UseCosts() its row count and cost, and the plan's scan name and
  // index hints; moves the cheapest condition of each AND chain to the front
  // and gives up index scans costlier than reading the rows another
  // condition already selected. Estimates come from the four hooks below.
  // Nothing on an unprepared expression.
  virtual void Optimize();
  // The steps the last Optimize took: one for each node a pass of it
  // entered (the searches it asked are counted by ExprSearchSteps). Tests
  // read it to see that the work grows in proportion to the condition.
  UInt64 OptimizeSteps() const { return OptimizeSteps_; }

  // ----- TQLXExpr -------------------------------------------------------------

  // Error 700 with the text "An error was found in the <description> at line
  // <l> and column <c> (<message>)", at FixedLine/FixedColumn when set.
  [[noreturn]] void RaiseError(const std::string& message, Int32 line, Int32 column) override;
  // The tree is taken as already validated: Text becomes the Text of the
  // node's parent (empty without one) and Prepared() true; nil empties the
  // text and unprepares.
  void SetTree(TQLXExprToken* node) override;
  Int64 MemorySize() const override;
  // An owned tree is first offered to DropDerivedTable node by node, children
  // before parents.
  void FreeTree() override;
  // From another compiled expression also Text and, with the tree, Prepared;
  // without the tree the holder is unprepared first.
  void Assign(const TQLXExpr& source, bool copyTree) override;
  // Texts compared ignoring trailing blanks and trailing CR LF pairs, and
  // letter case except inside string literals and quoted identifiers.
  bool Equals(const TQLXExpr& other) const override;
  // The text with a 32-bit character count, in the stream's character set.
  void WriteToStream(TQLXMemoryStream& stream) override;
  // Reads a text; one that differs (exactly) from Text() replaces it and
  // unprepares, an equal one keeps the tree.
  void ReadFromStream(TQLXMemoryStream& stream) override;

  // ----- Hooks: parsing and validation ---------------------------------------

  // The tree of Text() (nil: nothing to parse, still counts as prepared).
  virtual TQLXExprTokenPtr Parse();
  virtual void Validate();
  virtual void TextChanged();
  virtual void AfterPrepare();
  virtual void AfterUnprepare();
  // Whether a column name may carry a table qualifier that is then dropped.
  virtual bool AllowTableQualifier() const;

  // ----- Hooks: name binding -------------------------------------------------

  // For a column reference: the DatabaseName of the first FROM item of its
  // enclosing query; empty otherwise.
  virtual std::string GetColumnDatabaseName(const TQLXExprToken& column);
  // The Qualifier (schema) of the first FROM item of the node's enclosing
  // query; empty without one.
  virtual std::string GetColumnSchemaName(const TQLXExprToken& node);
  // The Name of the first FROM item of the node's enclosing query; empty
  // without one.
  virtual std::string GetColumnTableName(const TQLXExprToken& node);
  // Switches name resolution to the database the node names (nil: back).
  virtual void EnterDatabase(const TQLXExprToken* node);
  virtual void LeaveDatabase(const TQLXExprToken* node);
  // Replaces the wildcard select item at position by one item per visible
  // column of fromItem (nil: of every FROM item) and advances position.
  virtual void ExpandAllColumns(TQLXExprToken& query, TQLXExprToken* fromItem, Int32& position,
                                TQLXExprToken& wildcardItem);
  virtual void ExpandTableColumns(TQLXExprToken& table, TQLXExprToken& target);
  virtual void ReferenceDatabase(TQLXExprToken& node);
  virtual void ReleaseDatabase(TQLXExprToken& node);
  // A new node carrying the type of that parameter; nil out of range.
  virtual TQLXExprTokenPtr GetFunctionParam(const std::string& functionName, Int32 index);
  virtual TQLXExprTokenPtr GetProcedureParam(const std::string& procedureName, Int32 index);
  virtual bool TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column);
  virtual void ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind);
  virtual void DropDerivedTable(TQLXExprToken& node);
  virtual bool HasTextIndex(const TQLXExprToken& column);
  // The base clears the node's Op.
  virtual void ResolveRowColumn(TQLXExprToken& column);
  virtual void ReleaseReferences();

  // ----- Hooks: dependency notes ---------------------------------------------

  virtual void NoteTableReference(TQLXExprToken& fromItem);
  virtual void NoteColumnReference(TQLXExprToken& column);
  virtual void NoteFunctionReference(TQLXExprToken& function);
  virtual void NoteProcedureReference(TQLXExprToken& procedure);

  // ----- Hooks: filters and text ----------------------------------------------

  virtual Int32 GetRowCost();
  virtual Int32 GetRowCount();
  virtual std::string GetScanName();
  // The base clears OptimizeLevel, RowCount, Cost, ScanName and HintColumns.
  virtual void EstimateCondition(TQLXExprToken& condition, bool useCosts);
  // node nil: Root(). The base answers empty text.
  virtual std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                                 bool parameterValues);

 private:
  void StoreText(std::string value);
  // Error 700 when the parsed tree is deeper than the parser's nesting bound.
  void RefuseOverDeepTree();

  // Filter preparation (qlxcompiled_filter.cpp).
  void PrepareFilterNode(TQLXExprToken& node, bool caseInsensitive, bool noPartialMatch);
  void RemoveRootNots();

  // The optimiser's passes (qlxoptimize.cpp).
  using TColumnConditions = std::unordered_set<const TQLXExprToken*>;
  TColumnConditions FindColumnConditions(TQLXExprToken& root);
  void AnnotateConditions(TQLXExprToken& node, const TColumnConditions& columnConditions);
  void MergeScanNames(TQLXExprToken& node);
  bool ReorderConjuncts(TQLXExprToken& node);
  TQLXExprToken& CheapestConjunct(TQLXExprToken& node);
  TQLXExprToken& CheaperCondition(TQLXExprToken& a, TQLXExprToken& b) const;
  void DropCostlyIndexScans(TQLXExprToken& node, const TColumnConditions& columnConditions);
  void GiveUpIndexScan(TQLXExprToken& condition, Int32 rowCount, Int64 cost);

  std::string Text_;
  Int32 TextLength_ = 0;
  bool Prepared_ = false;
  bool Preparing_ = false;
  bool UseCosts_ = false;
  char Terminator_ = ';';
  Int32 FixedLine_ = 0;
  Int32 FixedColumn_ = 0;
  UInt64 OptimizeSteps_ = 0;
};

}  // namespace qlx
