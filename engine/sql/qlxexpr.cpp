/*
 * Implements the ownership and editing rules of parse-tree nodes and of the objects that hold a
 * tree. A node owns its children through unique pointers, and each setter that stores one also
 * writes its parent link, so the two stay in step. Edits of children, items or copied fields bump
 * one process-wide counter, which lets callers detect that a noted list of nodes has gone stale.
 * Walks over a subtree, for freeing or measuring, keep their own pending list instead of
 * recursing. A tree holder either copies the tree it is given or borrows it, depending on its
 * virtual OwnsTree.
 */
#include "qlxexpr.h"

#include <atomic>
#include <limits>
#include <utility>

#include "qlxcontained.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxparam.h"
#include "qlxstring.h"
#include "qlxtype.h"
#include "qlxvalue.h"

namespace qlx {

namespace {

constexpr Int32 kItemStep = 8;

// Rounds up to a multiple of kItemStep by integer division: 1 gives 8, 9 gives 16, while 0 and 16
// stay as they are.
Int32 RoundUpToStep(Int32 n) {
  return (n + kItemStep - 1) / kItemStep * kItemStep;
}

// Bumped by every change of a node's kind or of which nodes a node holds.
std::atomic<UInt64> gExprShapeChanges{0};

// Relaxed order is enough because the counter publishes no other data; callers only compare two
// readings of it.
void NoteShapeChange() {
  gExprShapeChanges.fetch_add(1, std::memory_order_relaxed);
}

// A parameter node's value object replaced (by one whose type may never be
// set) is a type change for the statements whose markers read it.
void NoteParameterValueReplaced(UInt8 kind) {
  if (kind == nkParameterDeclaration || kind == nkRoutineParameter || kind == nkDynamicParameter)
    TQLXParamValue::NoteTypeChange();
}

[[noreturn]] void RaiseItemIndex(Int32 index, Int32 count) {
  throw EQLXRuntimeError(
      FormatText("Parse-tree item index %s outside 0..%s", {Int32ToStr(index), Int32ToStr(count)}));
}

}  // namespace

// ----- TQLXExprToken -----------------------------------------------------

UInt64 TQLXExprToken::ShapeChanges() {
  return gExprShapeChanges.load(std::memory_order_relaxed);
}

// The header only forward-declares the value class, and destroying the unique_ptr to it needs the
// full type, so the constructors and destructor cannot move into the header as it stands.
TQLXExprToken::TQLXExprToken() = default;

TQLXExprToken::TQLXExprToken(UInt8 kind, TQLXOperationId op) : Kind(kind), Op(op) {}

TQLXExprToken::~TQLXExprToken() {
  // Leaves stop here. The destructor loop below relies on this: each node it deletes has already
  // lost its children, so the nested destructor call ends at this line.
  if (!Left_ && !Right_ && Items_.empty()) return;
  // The nodes of the subtree are detached into a pending list threaded
  // through their own Parent_ links (a node about to be freed needs no
  // parent), so each is destroyed childless: the stack depth stays constant
  // and freeing allocates nothing.
  TQLXExprToken* pending = nullptr;
  auto detach = [&pending](TQLXExprToken& node) {
    auto push = [&pending](TQLXExprTokenPtr& child) {
      if (!child) return;
      // Releasing gives up ownership without deleting; from here the pending list is the only
      // thing that knows the node.
      TQLXExprToken* released = child.release();
      released->Parent_ = pending;
      pending = released;
    };
    push(node.Left_);
    push(node.Right_);
    for (TQLXExprTokenPtr& item : node.Items_) push(item);
    node.Items_.clear();
  };
  detach(*this);
  while (pending != nullptr) {
    TQLXExprToken* node = pending;
    // The next link must be read before the detach, which puts this node's children at the head of
    // the list. Read afterwards, it would drop those children from the list and leak them.
    pending = node->Parent_;
    detach(*node);
    delete node;
  }
}

// Walks the subtree with an explicit stack, so depth costs heap and not call stack. Strings count
// by their length in use, not by their reserved capacity.
Int64 TQLXExprToken::MemorySize() const {
  Int64 total = 0;
  std::vector<const TQLXExprToken*> pending{this};
  while (!pending.empty()) {
    const TQLXExprToken* node = pending.back();
    pending.pop_back();
    total += static_cast<Int64>(sizeof(TQLXExprToken));
    for (const std::string* text :
         {&node->Text, &node->ScanName, &node->HintColumns, &node->DatabaseName, &node->Qualifier,
          &node->Name, &node->BaseColumnName, &node->CorrelationName, &node->Description}) {
      total += static_cast<Int64>(text->size());
    }
    total += static_cast<Int64>(node->Capacity_) * 4;
    // Only a contained value holds storage of its own; a reference value
    // points at storage counted elsewhere.
    if (const auto* contained = dynamic_cast<const TQLXContainedValue*>(node->Value_.get())) {
      total += contained->GetMemorySize();
    }
    if (node->Left_) pending.push_back(node->Left_.get());
    if (node->Right_) pending.push_back(node->Right_.get());
    for (const TQLXExprTokenPtr& item : node->Items_) {
      if (item) pending.push_back(item.get());
    }
  }
  return total;
}

// Writes the type fields directly and not through the setters, so the four values arrive exactly
// as the source has them, with no rule adjusting one because another changed. Children, Value and
// ExecObject are left alone.
void TQLXExprToken::CopyFields(const TQLXExprToken& source) {
  NoteShapeChange();
  Text = source.Text;
  Kind = source.Kind;
  Op = source.Op;
  Option = source.Option;
  DataType_ = source.DataType_;
  SubType_ = source.SubType_;
  Length_ = source.Length_;
  Scale_ = source.Scale_;
  Collation = source.Collation;
  PartialLength = source.PartialLength;
  OptimizeLevel = source.OptimizeLevel;
  EliminatedLevel = source.EliminatedLevel;
  RowCount = source.RowCount;
  Cost = source.Cost;
  ScanName = source.ScanName;
  HintColumns = source.HintColumns;
  IndexNumber = source.IndexNumber;
  OptimizeDepth = source.OptimizeDepth;
  Parenthesized = source.Parenthesized;
  Line = source.Line;
  Column = source.Column;
  Position = source.Position;
  Breakpoint = source.Breakpoint;
  DatabaseName = source.DatabaseName;
  Qualifier = source.Qualifier;
  Name = source.Name;
  BaseColumnName = source.BaseColumnName;
  CorrelationName = source.CorrelationName;
  Description = source.Description;
  DerivedTableID = source.DerivedTableID;
  Number = source.Number;
  Hidden = source.Hidden;
  DatabaseReferenced = source.DatabaseReferenced;
  ExactLookup = source.ExactLookup;
  // The parent link is copied too, so the node points at the source's parent until a setter adopts
  // it or SetParent changes it.
  Parent_ = source.Parent_;
  Binding = source.Binding;
  JoinedTable = source.JoinedTable;
  Filter = source.Filter;
  Source = &source;
}

// The source must not lie inside this node's own subtree: the old children are freed before the
// source's count is read. Detach it with a Take call first.
void TQLXExprToken::Assign(const TQLXExprToken& source) {
  if (&source == this) return;
  CopyFields(source);
  Left_.reset();
  Right_.reset();
  // Clearing before SetCount matters: with equal counts SetCount returns at once, and the old
  // items would stay in their slots.
  Items_.clear();
  SetCount(source.Count());
}

// Assign has already made as many nil slots as the source has, so each item moves to the same
// position and nil items stay nil.
void TQLXExprToken::AssignTakingSubtrees(TQLXExprToken& source) {
  if (&source == this) return;
  Assign(source);
  SetLeft(source.TakeLeft());
  SetRight(source.TakeRight());
  for (Int32 i = 0; i < Count(); ++i) SetItem(i, source.TakeItem(i));
}

// The plain number comparisons come first, so the text comparisons run only for nodes that already
// agree in kind, operation and type.
bool TQLXExprToken::Equals(const TQLXExprToken& other, bool compareConstantText) const {
  if (Kind != other.Kind || Op != other.Op || Option != other.Option ||
      DataType_ != other.DataType_ || SubType_ != other.SubType_ || Length_ != other.Length_ ||
      Scale_ != other.Scale_ || Collation != other.Collation ||
      PartialLength != other.PartialLength) {
    return false;
  }
  if (!TextEquals(DatabaseName, other.DatabaseName) || !TextEquals(Qualifier, other.Qualifier) ||
      !TextEquals(CorrelationName, other.CorrelationName) || !TextEquals(Name, other.Name)) {
    return false;
  }
  if (compareConstantText && Kind == nkConstant && !TextEquals(Text, other.Text)) return false;
  return true;
}

void TQLXExprToken::SetDataType(Int32 value) {
  if (value == DataType_) return;
  // The type-model call takes a size argument, but a node has no field for it, so a local stands
  // in and is dropped.
  Int32 size = 0;
  SetTypeDataType(csAnsi, value, DataType_, SubType_, Length_, size, Scale_, Collation);
}

void TQLXExprToken::SetSubType(Int32 value) {
  if (value == SubType_) return;
  Int32 size = 0;
  SetTypeSubType(csAnsi, DataType_, value, SubType_, Length_, size, Scale_, Collation);
}

void TQLXExprToken::SetLength(Int32 value) {
  if (value == Length_) return;
  Int32 size = 0;
  SetTypeLength(csAnsi, DataType_, SubType_, value, Length_, size, false);
}

void TQLXExprToken::SetScale(Int32 value) {
  if (value == Scale_) return;
  SetTypeScale(DataType_, SubType_, value, Scale_);
}

namespace {

// Touches one bit and keeps the rest of the collation: with 5 stored, turning on bit 20 gives
// 1048581, and turning it off gives 5 again.
void SetCollationBit(Int32& collation, Int32 bit, bool on) {
  collation = on ? (collation | bit) : (collation & ~bit);
}

}  // namespace

void TQLXExprToken::SetCaseInsensitive(bool on) {
  SetCollationBit(Collation, COLLATION_CASE_INSENSITIVE, on);
}

void TQLXExprToken::SetAccentInsensitive(bool on) {
  SetCollationBit(Collation, COLLATION_ACCENT_INSENSITIVE, on);
}

void TQLXExprToken::SetKanaInsensitive(bool on) {
  SetCollationBit(Collation, COLLATION_KANA_INSENSITIVE, on);
}

void TQLXExprToken::SetWidthInsensitive(bool on) {
  SetCollationBit(Collation, COLLATION_WIDTH_INSENSITIVE, on);
}

void TQLXExprToken::AssignDataType(const TQLXExprToken& other) {
  DataType_ = other.DataType_;
  SubType_ = other.SubType_;
  Scale_ = other.Scale_;
  Collation = other.Collation;
  // Tests the type just copied, while the next line tests this node's own kind. A parameter
  // declaration assigned from a variable-length Char of length 30 gets 0, any other kind of node
  // gets 30.
  const bool variableText = (DataType_ == DT_CHAR || DataType_ == DT_BYTE) && SubType_ == ST_NONE;
  Length_ = (Kind == nkParameterDeclaration && variableText) ? 0 : other.Length_;
}

void TQLXExprToken::MakeVariableLength() {
  if (DataType_ == DT_CHAR && SubType_ != ST_NONE) SubType_ = ST_NONE;
}

bool TQLXExprToken::IsNullConstant() const {
  // The type test keeps a typed constant whose text happens to be NULL from being taken for the
  // null literal.
  return Kind == nkConstant && DataType_ == DT_NONE && TextEquals(Text, "NULL");
}

void TQLXExprToken::AssignPosition(const TQLXExprToken& other) {
  Line = other.Line;
  Column = other.Column;
  Position = other.Position;
}

TQLXExprToken* TQLXExprToken::Adopt(TQLXExprToken* node) {
  if (node) node->Parent_ = this;
  return node;
}

void TQLXExprToken::SetLeft(TQLXExprTokenPtr node) {
  NoteShapeChange();
  // The parent link is set before the move, because the argument holds nil afterwards.
  Adopt(node.get());
  Left_ = std::move(node);
}

void TQLXExprToken::SetRight(TQLXExprTokenPtr node) {
  NoteShapeChange();
  Adopt(node.get());
  Right_ = std::move(node);
}

// The node handed out keeps its old parent link until another setter adopts it or SetParent clears
// it.
TQLXExprTokenPtr TQLXExprToken::TakeLeft() {
  NoteShapeChange();
  return std::move(Left_);
}

TQLXExprTokenPtr TQLXExprToken::TakeRight() {
  NoteShapeChange();
  return std::move(Right_);
}

// Capacity only grows. From 8, asking for 9 doubles to 16; asking for 20 passes the doubled size,
// so 20 is used and rounded up to 24.
void TQLXExprToken::GrowItems(Int32 n) {
  if (n <= Capacity_) return;
  // At least doubling, so that a list built item by item costs linear time.
  const Int64 doubled = static_cast<Int64>(Capacity_) * 2;
  // Doubling is done in 64 bits and refused near the Int32 limit, which leaves room for the
  // rounding that follows.
  const Int32 wanted = doubled > n && doubled <= std::numeric_limits<Int32>::max() - kItemStep
                           ? static_cast<Int32>(doubled)
                           : n;
  Capacity_ = RoundUpToStep(wanted);
  Items_.reserve(static_cast<size_t>(Capacity_));
}

void TQLXExprToken::SetCount(Int32 n) {
  if (n < 0) RaiseItemIndex(n, Count());
  if (n == Count()) return;
  NoteShapeChange();
  GrowItems(n);
  // Dropped items free their subtrees iteratively, like any other node.
  Items_.resize(static_cast<size_t>(n));
}

TQLXExprToken* TQLXExprToken::AddItem(TQLXExprTokenPtr node) {
  NoteShapeChange();
  GrowItems(Count() + 1);
  Items_.push_back(std::move(node));
  // Adopts through the slot, since the argument was moved away. The returned pointer survives
  // later growth, which moves the owning pointers and not the nodes.
  return Adopt(Items_.back().get());
}

TQLXExprToken* TQLXExprToken::InsertItem(Int32 index, TQLXExprTokenPtr node) {
  if (index < 0 || index > Count()) RaiseItemIndex(index, Count());
  NoteShapeChange();
  GrowItems(Count() + 1);
  // The insert position is computed after GrowItems, whose reserve may move the storage and
  // invalidate earlier iterators.
  auto position = Items_.insert(Items_.begin() + index, std::move(node));
  return Adopt(position->get());
}

TQLXExprTokenPtr TQLXExprToken::DeleteItem(Int32 index) {
  if (index < 0 || index >= Count()) RaiseItemIndex(index, Count() - 1);
  NoteShapeChange();
  // Moved out before the erase, which would otherwise free the node.
  TQLXExprTokenPtr node = std::move(Items_[static_cast<size_t>(index)]);
  Items_.erase(Items_.begin() + index);
  return node;
}

TQLXExprToken* TQLXExprToken::SetItem(Int32 index, TQLXExprTokenPtr node) {
  NoteShapeChange();
  if (index < 0 || index >= Count()) RaiseItemIndex(index, Count() - 1);
  TQLXExprTokenPtr& slot = Items_[static_cast<size_t>(index)];
  slot = std::move(node);
  return Adopt(slot.get());
}

// Unlike DeleteItem, the slot stays, so later items keep their positions. An index outside the
// list gives nil here, where SetItem and DeleteItem raise.
TQLXExprTokenPtr TQLXExprToken::TakeItem(Int32 index) {
  if (index < 0 || index >= Count()) return nullptr;
  NoteShapeChange();
  return std::move(Items_[static_cast<size_t>(index)]);
}

void TQLXExprToken::SetValue(std::unique_ptr<TQLXValue> value) {
  NoteParameterValueReplaced(Kind);
  Value_ = std::move(value);
}

std::unique_ptr<TQLXValue> TQLXExprToken::TakeValue() {
  NoteParameterValueReplaced(Kind);
  return std::move(Value_);
}

void TQLXExprToken::SetExecObject(std::unique_ptr<TQLXNodeObject> object) {
  ExecObject_ = std::move(object);
}

// ----- TQLXExpr ----------------------------------------------------------

TQLXExpr::TQLXExpr() = default;

TQLXExpr::~TQLXExpr() = default;

// Takes ownership whatever OwnsTree answers.
void TQLXExpr::SetRoot(TQLXExprTokenPtr root) {
  FreeTree();
  OwnedRoot_ = std::move(root);
  Root_ = OwnedRoot_.get();
}

std::string TQLXExpr::GetDescription() const {
  return "expression";
}

bool TQLXExpr::OwnsTree() const {
  return true;
}

void TQLXExpr::RaiseError(const std::string& /*message*/, Int32 /*line*/, Int32 /*column*/) {}

void TQLXExpr::SetTree(TQLXExprToken* node) {
  // Without this test an owning holder given its own root would free the tree and then copy from
  // freed nodes.
  if (node != nullptr && node == Root_) return;  // already held: nothing to copy or drop
  FreeTree();
  if (OwnsTree()) {
    OwnedRoot_ = CopyTree(node);
    Root_ = OwnedRoot_.get();
  } else {
    Root_ = node;
  }
}

// A borrowed tree is not counted, because OwnedRoot_ is set only for trees held by ownership.
Int64 TQLXExpr::MemorySize() const {
  Int64 size = static_cast<Int64>(sizeof(*this));
  if (OwnedRoot_) size += OwnedRoot_->MemorySize();
  return size;
}

void TQLXExpr::FreeTree() {
  OwnedRoot_.reset();
  Root_ = nullptr;
}

// The base has nothing to copy but the tree. A holder that borrows ends up sharing the source's
// root, so that tree must outlive its use here.
void TQLXExpr::Assign(const TQLXExpr& source, bool copyTree) {
  if (copyTree && &source != this) SetTree(source.Root_);
}

bool TQLXExpr::Equals(const TQLXExpr& other) const {
  return TreesEqual(Root_, other.Root_);
}

void TQLXExpr::WriteToStream(TQLXMemoryStream& /*stream*/) {}

void TQLXExpr::ReadFromStream(TQLXMemoryStream& /*stream*/) {}

}  // namespace qlx
