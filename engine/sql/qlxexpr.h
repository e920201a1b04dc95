// The SQL compiler's chief header: the parse-tree node TQLXExprToken and
// TQLXExpr, the base of every object that holds a tree.
//
// Every piece of SQL becomes a tree of nodes; the parser builds it, the
// validater binds and types it, the optimiser annotates it, the builder writes
// it back and the evaluators run it. A node owns its children (Left, Right and
// the items) and its Value; Parent, Binding, JoinedTable, Filter and Source
// are plain links. Item positions are significant: an unwritten clause is a
// nil item, and readers index items by position through Item(), which
// answers nil past the count.
//
// Freeing a node frees its whole subtree without recursion, so trees of any
// depth can be dropped safely.
//
// Thread safety: a tree belongs to one holder and is used by one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxtypes.h"
#include "qlxvocab.h"

namespace qlx {

class TQLXValue;
class TQLXFilter;
class TQLXMemoryStream;
class TQLXExprToken;

using TQLXExprTokenPtr = std::unique_ptr<TQLXExprToken>;
using TQLXExprTokens = std::vector<TQLXExprTokenPtr>;

// The object the query executor hangs on a table reference or a query node.
class TQLXNodeObject {
 public:
  virtual ~TQLXNodeObject() = default;
};

// Collation bits of the insensitivity options.
constexpr Int32 COLLATION_CASE_INSENSITIVE = 1 << 20;
constexpr Int32 COLLATION_ACCENT_INSENSITIVE = 1 << 21;
constexpr Int32 COLLATION_KANA_INSENSITIVE = 1 << 22;
constexpr Int32 COLLATION_WIDTH_INSENSITIVE = 1 << 23;

class TQLXExprToken {
 public:
  // All fields zero or empty, Number -1.
  TQLXExprToken();
  TQLXExprToken(UInt8 kind, TQLXOperationId op);
  // Frees Value and the whole subtree, iteratively.
  virtual ~TQLXExprToken();
  TQLXExprToken(const TQLXExprToken&) = delete;
  TQLXExprToken& operator=(const TQLXExprToken&) = delete;

  // Bytes held by the node and its subtree.
  virtual Int64 MemorySize() const;
  // Copies the source's own fields (not Value) into this node: the text,
  // kind, op and type fields, the optimiser annotations, the position, the
  // names, Number, Hidden, Parent, Binding, JoinedTable, Filter; Source
  // becomes the source node. Left and Right become nil and the item slots
  // Count nil slots (a node has one owner, so subtrees are never shared).
  virtual void Assign(const TQLXExprToken& source);
  // Assign, then moves the source's children and items into this node
  // (re-parented); the source is left with nil children and nil item slots.
  void AssignTakingSubtrees(TQLXExprToken& source);
  // Field equality of two single nodes (children and items not compared):
  // kind, op, option, type fields, collation and partial length; database
  // name, qualifier, correlation name and name by TextEquals; with
  // compareConstantText, also the Text of a constant by TextEquals.
  virtual bool Equals(const TQLXExprToken& other, bool compareConstantText) const;

  // Type fields. A value equal to the current one changes nothing; otherwise
  // the data-type model's rules (ANSI, no length prefix) store it and adjust
  // the dependent fields.
  Int32 DataType() const { return DataType_; }
  Int32 SubType() const { return SubType_; }
  Int32 Length() const { return Length_; }
  Int32 Scale() const { return Scale_; }
  void SetDataType(Int32 value);
  void SetSubType(Int32 value);
  void SetLength(Int32 value);
  void SetScale(Int32 value);

  bool IsCaseInsensitive() const { return (Collation & COLLATION_CASE_INSENSITIVE) != 0; }
  void SetCaseInsensitive(bool on);
  void SetAccentInsensitive(bool on);
  void SetKanaInsensitive(bool on);
  void SetWidthInsensitive(bool on);
  // Copies DataType, SubType, Scale, Collation and Length; a parameter
  // declaration of variable-length Char or Byte type gets length 0.
  void AssignDataType(const TQLXExprToken& other);
  // A Char node with a subtype becomes variable-length (subtype 0).
  void MakeVariableLength();
  // Kind 14, DataType 0 and Text "NULL" (case ignored).
  bool IsNullConstant() const;
  void AssignPosition(const TQLXExprToken& other);

  // A process-wide count of changes to any tree's shape (a node's fields
  // copied by Assign, a child or item set, taken, added or removed). Equal
  // counts at two moments mean no node was re-kinded, added, moved or freed
  // in between, so a list of a tree's nodes noted at the first still holds.
  static UInt64 ShapeChanges();

  // Children. Setters re-parent a non-nil child to this node and free the
  // child they replace; Take* hands the child to the caller, leaving nil.
  TQLXExprToken* Left() const { return Left_.get(); }
  TQLXExprToken* Right() const { return Right_.get(); }
  void SetLeft(TQLXExprTokenPtr node);
  void SetRight(TQLXExprTokenPtr node);
  [[nodiscard]] TQLXExprTokenPtr TakeLeft();
  [[nodiscard]] TQLXExprTokenPtr TakeRight();

  // Items. Capacity is always a multiple of 8; it grows to at least double
  // its size, so lists built item by item take linear time.
  Int32 Count() const { return static_cast<Int32>(Items_.size()); }
  Int32 Capacity() const { return Capacity_; }
  // The item at index, or nil when the slot is empty or index is outside
  // 0..Count-1.
  TQLXExprToken* Item(Int32 index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return Items_[static_cast<size_t>(index)].get();
  }
  // When n differs from Count: new slots are nil; slots beyond a smaller n
  // are freed. Capacity grows to hold n.
  void SetCount(Int32 n);
  void GrowItems(Int32 n);
  // Appends a slot holding node (nil allowed); returns the stored node.
  TQLXExprToken* AddItem(TQLXExprTokenPtr node);
  // Items from index on move up one place; index may equal Count.
  TQLXExprToken* InsertItem(Int32 index, TQLXExprTokenPtr node);
  // Removes the slot and hands its node to the caller; later items move down.
  [[nodiscard]] TQLXExprTokenPtr DeleteItem(Int32 index);
  // Stores node in an existing slot, freeing what the slot held.
  TQLXExprToken* SetItem(Int32 index, TQLXExprTokenPtr node);
  // Hands the item to the caller, leaving a nil slot.
  [[nodiscard]] TQLXExprTokenPtr TakeItem(Int32 index);

  TQLXExprToken* Parent() const { return Parent_; }
  void SetParent(TQLXExprToken* parent) { Parent_ = parent; }

  // The value cell the evaluators make when the tree is prepared for running;
  // nil after parsing and validation.
  TQLXValue* Value() const { return Value_.get(); }
  void SetValue(std::unique_ptr<TQLXValue> value);
  // Hands the value cell to the caller; the node has none after.
  [[nodiscard]] std::unique_ptr<TQLXValue> TakeValue();
  // The executor's own object for a table reference, a query or a LIKE
  // predicate (its pattern read once).
  TQLXNodeObject* ExecObject() const { return ExecObject_.get(); }
  void SetExecObject(std::unique_ptr<TQLXNodeObject> object);

  // Plain fields.
  std::string Text;  // constant literal (unquoted) or source text of a construct
  UInt8 Kind = nkUnresolved;
  TQLXOperationId Op = opNone;
  Int32 Option = 0;
  Int32 Collation = 0;
  Int32 PartialLength = 0;
  Int32 OptimizeLevel = 0;
  Int32 EliminatedLevel = 0;
  Int32 RowCount = 0;
  Int64 Cost = 0;
  std::string ScanName;
  std::string HintColumns;
  Int32 IndexNumber = 0;
  Int32 OptimizeDepth = 0;
  bool Parenthesized = false;
  Int32 Line = 0;
  Int32 Column = 0;
  Int32 Position = 0;
  bool Breakpoint = false;
  std::string DatabaseName;
  std::string Qualifier;
  TQLXExprToken* Binding = nullptr;      // not owned
  TQLXExprToken* JoinedTable = nullptr;  // not owned
  std::string Name;
  std::string BaseColumnName;
  Int32 DerivedTableID = 0;
  std::string CorrelationName;
  std::string Description;
  Int32 Number = -1;
  bool Hidden = false;
  // A table name that names its database explicitly (set by name binding).
  bool DatabaseReferenced = false;
  // A condition the optimiser answers with an exact key lookup.
  bool ExactLookup = false;
  TQLXFilter* Filter = nullptr;           // not owned
  const TQLXExprToken* Source = nullptr;  // not owned: the node last assigned from

 private:
  void CopyFields(const TQLXExprToken& source);
  TQLXExprToken* Adopt(TQLXExprToken* node);

  Int32 DataType_ = 0;
  Int32 SubType_ = 0;
  Int32 Length_ = 0;
  Int32 Scale_ = 0;
  TQLXExprToken* Parent_ = nullptr;
  TQLXExprTokenPtr Left_;
  TQLXExprTokenPtr Right_;
  TQLXExprTokens Items_;
  Int32 Capacity_ = 0;
  std::unique_ptr<TQLXValue> Value_;
  std::unique_ptr<TQLXNodeObject> ExecObject_;
};

// The base of every object that holds a parse tree. A holder either owns its
// tree (copies what it is given, frees it) or borrows one.
class TQLXExpr {
 public:
  TQLXExpr();
  virtual ~TQLXExpr();
  TQLXExpr(const TQLXExpr&) = delete;
  TQLXExpr& operator=(const TQLXExpr&) = delete;

  TQLXExprToken* Root() const { return Root_; }
  // Frees the current tree and takes ownership of a freshly built one (the
  // parser's result) without copying it.
  void SetRoot(TQLXExprTokenPtr root);

  // A kind word for messages.
  virtual std::string GetDescription() const;
  virtual bool OwnsTree() const;
  // Reports a compile error at a position; the base does nothing.
  virtual void RaiseError(const std::string& message, Int32 line, Int32 column);
  // Frees the current tree, then holds a deep copy of node when OwnsTree,
  // else node itself.
  virtual void SetTree(TQLXExprToken* node);
  virtual Int64 MemorySize() const;
  // Frees an owned tree; forgets a borrowed one.
  virtual void FreeTree();
  virtual void Assign(const TQLXExpr& source, bool copyTree);
  virtual bool Equals(const TQLXExpr& other) const;
  virtual void WriteToStream(TQLXMemoryStream& stream);
  virtual void ReadFromStream(TQLXMemoryStream& stream);

 private:
  TQLXExprTokenPtr OwnedRoot_;
  TQLXExprToken* Root_ = nullptr;
};

}  // namespace qlx
