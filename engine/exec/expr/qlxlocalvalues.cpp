/*
 * Gives the nodes of a local expression tree their values, some of which hold data while others
 * only lead to it. Variables, arrays and parameters take their name and type from a declaration
 * node, whereas a row value works straight on the values of its member nodes. References copy a
 * type descriptor when built and look for their target when asked, through the bound declaration,
 * the evaluator's current context or the row of a FROM item. A declaration must therefore be bound
 * and have its value before a reference to it is read. Aggregate references also keep values per
 * group, found by result row number, and write list text only when it is read.
 */
#include "qlxlocalvalues.h"

#include <cstdint>
#include <stdexcept>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocaleval.h"
#include "qlxrow.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// A reference's descriptor: no length, which would go to its target.
void DescribeFromNode(TQLXValue& value, const TQLXExprToken& node) {
  value.SetDataType(node.DataType());
  value.SetSubType(node.SubType());
  value.SetScale(node.Scale());
  value.SetCollation(node.Collation);
}

// Adds the length to the descriptor, so it suits only values that hold their own data or row
// values, not references.
void TypeFromNode(TQLXValue& value, const TQLXExprToken& node) {
  DescribeFromNode(value, node);
  value.SetLength(node.Length());
}

}  // namespace

// ----- Variables ---------------------------------------------------------------

TQLXVariableValue::TQLXVariableValue(TQLXCharacterSet characterSet,
                                     const TQLXExprToken& declaration)
    : TQLXContainedValue(characterSet), name_(declaration.Name) {
  TypeFromNode(*this, declaration);
}

// The detail comes from the shared value code; this override only adds which variable it concerns,
// so the message can name it.
void TQLXVariableValue::RaiseTruncationError(const std::string& valueText, bool withValue) const {
  RaiseValueError("variable", name_, TruncationErrorDetail(valueText, withValue));
}

void TQLXVariableValue::RaiseRangeError(const std::string& valueText, bool withValue,
                                        TQLXTypeCode rangeType,
                                        TQLXSubTypeCode rangeSubType) const {
  RaiseValueError("variable", name_,
                  RangeErrorDetail(valueText, withValue, rangeType, rangeSubType));
}

void TQLXVariableValue::RaiseConversionError(const std::string& valueText, bool withValue) const {
  RaiseValueError("variable", name_, ConversionErrorDetail(valueText, withValue));
}

// ----- Arrays ------------------------------------------------------------------

TQLXArrayValues::TQLXArrayValues(TQLXCharacterSet characterSet, const TQLXExprToken& declaration,
                                 Int32 size)
    : TQLXValues(characterSet), declaration_(declaration) {
  // Only the slots are set up here. Element puts a variable in one when it is first asked for, so
  // a large array costs little until it is used.
  SetCapacity(size);
  SetCount(size);
}

// Takes a zero-based index and never returns an empty slot: a missing element is built from the
// array's declaration first. Even a read through here therefore creates the element, which
// GetCardinality then counts.
TQLXValue& TQLXArrayValues::Element(Int32 index) {
  if (TQLXValue* element = Item(index)) return *element;
  // The empty slot has to go before the insert, or the later elements would move up by one. With 3
  // slots and index 1, the delete leaves 2 and the insert brings back 3, each element at its old
  // place.
  Delete(index).reset();
  Insert(index, TQLXContainedValue::Create<TQLXVariableValue>(CharacterSet(), declaration_));
  return *Item(index);
}

TQLXArrayValuesValue::TQLXArrayValuesValue(TQLXCharacterSet characterSet,
                                           const TQLXExprToken& declaration, Int32 size)
    : TQLXContainedValue(characterSet),
      name_(declaration.Name),
      declaration_(declaration),
      elements_(TQLXValues::Create<TQLXArrayValues>(characterSet, declaration, size < 0 ? 0 : size)) {
  // The array carries the type of its declaration, the same one its elements are built from. A
  // negative size has become 0 by now, which leaves no index that GetElement accepts.
  TypeFromNode(*this, declaration);
}

// Returns the one-based position of the last element that exists, not how many exist. With 5 slots
// of which only slots 0 and 2 are filled, the scan from the end stops at i = 3 and returns 3; with
// none filled it returns 0.
Int32 TQLXArrayValuesValue::GetCardinality() const {
  for (Int32 i = elements_->Count(); i > 0; --i)
    if (elements_->Exists(i - 1)) return i;
  return 0;
}

// Indexes are one-based here and zero-based in Element: for an array of 4, indexes 1 to 4 reach
// slots 0 to 3, while 0 and 5 raise the error. A NULL subscript arrives as 0 and so ends up in the
// same error.
TQLXValue& TQLXArrayValuesValue::GetElement(Int32 index) {
  if (index < 1 || index > Size()) {
    RaiseValueError(
        "array", name_,
        FormatText("The value %s is out of the range of permissible index values",
                   {std::to_string(index)}));
  }
  return elements_->Element(index - 1);
}

// An array source changes this array's size to its own, while any other source is spread over the
// present elements. Assigning an array to itself returns early, as there is nothing to copy.
void TQLXArrayValuesValue::Assign(const TQLXValue& source) {
  if (const auto* array = dynamic_cast<const TQLXArrayValuesValue*>(&source)) {
    if (array == this) return;
    // The new list is built with this array's own declaration, so elements keep the target's type.
    // Old elements that fit are carried over first, and the source's existing ones are then
    // assigned on top; a slot the source never filled thus keeps the old value. The old list must
    // stay in place until the carry-over is done.
    auto resized =
        TQLXValues::Create<TQLXArrayValues>(CharacterSet(), declaration_, array->Size());
    for (Int32 i = 0; i < array->Size() && i < Size(); ++i)
      if (elements_->Exists(i)) resized->Element(i).Assign((*elements_)[i]);
    elements_ = std::move(resized);
    for (Int32 i = 0; i < array->Size(); ++i)
      if (array->elements_->Exists(i)) elements_->Element(i).Assign((*array->elements_)[i]);
    return;
  }
  // Element creates what is missing, so after this each slot is filled and the cardinality equals
  // the size.
  for (Int32 i = 0; i < Size(); ++i) elements_->Element(i).Assign(source);
}

// ----- Row values --------------------------------------------------------------

TQLXRowValueValue::TQLXRowValueValue(TQLXCharacterSet characterSet, const TQLXExprToken& node)
    : TQLXContainedValue(characterSet), node_(node) {
  TypeFromNode(*this, node);
}

// One NULL member makes the whole row NULL: (1, NULL) gives true and (1, 2) gives false. Members
// without a value are passed over, so a row with no members is not NULL.
bool TQLXRowValueValue::IsNull() const {
  for (Int32 i = 0; i < node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    if (member != nullptr && member->Value() != nullptr && member->Value()->IsNull()) return true;
  }
  return false;
}

void TQLXRowValueValue::ClearData() {
  for (Int32 i = 0; i < node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    // Constants are skipped because clearing one would wipe the literal held in the tree, which
    // later evaluations still need.
    if (member != nullptr && member->Kind != nkConstant && member->Value() != nullptr)
      member->Value()->ClearData();
  }
}

// The row has no storage of its own for its members, so each source member is assigned to the
// value of the member node at the same position. The shorter row ends the copy, and members beyond
// it stay as they were. A source that is not a row goes to the base class.
void TQLXRowValueValue::Assign(const TQLXValue& source) {
  const auto* row = dynamic_cast<const TQLXRowValueValue*>(&source);
  if (row == nullptr) return TQLXContainedValue::Assign(source);
  for (Int32 i = 0; i < node_.Count() && i < row->node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    const TQLXExprToken* from = row->node_.Item(i);
    if (member != nullptr && from != nullptr && member->Value() != nullptr &&
        from->Value() != nullptr)
      member->Value()->Assign(*from->Value());
  }
}

// Compares member by member, and the first difference decides: for (1, 5) and (1, 7) the first
// pair gives 0 and the second gives the result. If the rows differ in length, only the shared
// positions count, so equal leading members give 0. A value that is not a row, or an empty row on
// this side, gives -1.
Int32 TQLXRowValueValue::CompareRow(const TQLXValue& other) const {
  const auto* row = dynamic_cast<const TQLXRowValueValue*>(&other);
  if (row == nullptr || node_.Count() == 0) return -1;
  // The options come from this row's node alone, so the left side decides the collation and
  // partial matching for each pair.
  TQLXCompareOptions options;
  options.PartialLength = node_.PartialLength;
  options.Collation = node_.Collation;
  for (Int32 i = 0; i < node_.Count() && i < row->node_.Count(); ++i) {
    const TQLXExprToken* a = node_.Item(i);
    const TQLXExprToken* b = row->node_.Item(i);
    if (a == nullptr || b == nullptr || a->Value() == nullptr || b->Value() == nullptr) continue;
    if (const Int32 c = a->Value()->Compare(*b->Value(), options)) return c;
  }
  return 0;
}

// ----- Parameters --------------------------------------------------------------

namespace {

// Any Op other than the three listed means an input parameter, so a declaration without a mode
// needs no case of its own.
TQLXParamMode ModeOf(const TQLXExprToken& declaration) {
  switch (declaration.Op) {
    case dfOut:
      return TQLXParamMode::Out;
    case dfInOut:
      return TQLXParamMode::InOut;
    case dfResult:
      return TQLXParamMode::Returns;
    default:
      return TQLXParamMode::In;
  }
}

// The constructors of declaration and array element references come through here, so binding has
// to be finished before their values are built.
const TQLXExprToken& BoundDeclaration(const TQLXExprToken& node) {
  if (node.Binding == nullptr) throw std::logic_error("a reference is not bound to its declaration");
  return *node.Binding;
}

// A reference's descriptor: the type of the declaration it points to, the
// collation of the referring node.
void DescribeFromDeclaration(TQLXValue& value, const TQLXExprToken& node) {
  const TQLXExprToken& declaration = BoundDeclaration(node);
  value.SetDataType(declaration.DataType());
  value.SetSubType(declaration.SubType());
  value.SetScale(declaration.Scale());
  value.SetCollation(node.Collation);
}

}  // namespace

TQLXRoutineParamValue::TQLXRoutineParamValue(TQLXCharacterSet characterSet,
                                             const TQLXExprToken& declaration)
    : TQLXParamValue(characterSet) {
  SetName(declaration.Name);
  SetMode(ModeOf(declaration));
  TypeFromNode(*this, declaration);
}

TQLXDynamicParamValue::TQLXDynamicParamValue(TQLXCharacterSet characterSet,
                                             const TQLXExprToken& declaration)
    : TQLXParamValue(characterSet) {
  SetName(declaration.Name);
  SetMode(ModeOf(declaration));
  TypeFromNode(*this, declaration);
}

// ----- References --------------------------------------------------------------

TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue(const TQLXExprToken& node,
                                                             TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), node_(node) {
  // This is a copy taken once. For dynamic parameters, whose type can change between runs,
  // SyncTypeFromTarget brings it up to date later.
  DescribeFromDeclaration(*this, node);
}

// The first call is made only for its exception: an unbound node is reported as such, and what
// remains is a bound declaration that has no value yet.
void TQLXDeclarationReferenceValue::RaiseNoTarget() const {
  BoundDeclaration(node_);
  throw std::logic_error("a declaration was referenced before it ran");
}

// Copies type, subtype and scale from the target and returns true when that target is a parameter.
// The length is left out, as in the other descriptors of references.
bool TQLXDynamicParamReferenceValue::SyncTypeFromTarget() {
  // A run of a prepared statement comes here for each marker when some
  // parameter's type may have changed; the marker's own mostly stays what
  // the client set the last time.
  const TQLXValue& target = GetTargetValue();
  // The setters called here are the overrides below, so a real difference is also reported through
  // NoteTypeChange.
  if (DataType() != target.DataType()) SetDataType(target.DataType());
  if (SubType() != target.SubType()) SetSubType(target.SubType());
  if (Scale() != target.Scale()) SetScale(target.Scale());
  return parameter_.Cast(&target) != nullptr;
}

// The comparison must come before the base call, since afterwards the stored type would already
// equal the new one and no change would be noted. The descriptor set by the base constructor does
// not pass through this override, so building a reference is not noted as a change.
void TQLXDynamicParamReferenceValue::SetDataType(Int32 value) {
  if (value != DataType()) TQLXParamValue::NoteTypeChange();
  TQLXDeclarationReferenceValue::SetDataType(value);
}

void TQLXDynamicParamReferenceValue::SetSubType(Int32 value) {
  if (value != SubType()) TQLXParamValue::NoteTypeChange();
  TQLXDeclarationReferenceValue::SetSubType(value);
}

void TQLXDynamicParamReferenceValue::SetScale(Int32 value) {
  if (value != Scale()) TQLXParamValue::NoteTypeChange();
  TQLXDeclarationReferenceValue::SetScale(value);
}

// None means that the marker's target is not a parameter value, so callers have to expect it
// beside the real modes.
TQLXParamMode TQLXDynamicParamReferenceValue::GetMode() const {
  const TQLXParamValue* parameter = parameter_.Cast(&GetTargetValue());
  return parameter != nullptr ? parameter->Mode() : TQLXParamMode::None;
}

TQLXArrayElementReferenceValue::TQLXArrayElementReferenceValue(TQLXLocalExprEvaluator& evaluator,
                                                               const TQLXExprToken& node,
                                                               TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), evaluator_(evaluator), node_(node) {
  DescribeFromDeclaration(*this, node);
}

// The index sits two levels down: the node's first child is the subscript, and the subscript's
// first child is the index expression. It is evaluated on each call, so the same reference can
// lead to another element when, say, a loop counter in it has changed. The element itself is
// created by GetElement if it does not exist yet.
TQLXValue& TQLXArrayElementReferenceValue::GetTargetValue() const {
  TQLXExprToken* subscript = node_.Item(0);
  TQLXExprToken* index = subscript != nullptr ? subscript->Item(0) : nullptr;
  if (index == nullptr) throw std::logic_error("an array element has no index");
  evaluator_.Evaluate(*index);
  auto* array = dynamic_cast<TQLXArrayValuesValue*>(BoundDeclaration(node_).Value());
  if (array == nullptr) throw std::logic_error("an array was referenced before it ran");
  // Array indexes start at 1, so 0 stands for a NULL index and makes GetElement raise its range
  // error.
  return array->GetElement(index->Value()->IsNull() ? 0 : index->Value()->GetAsInteger());
}

TQLXRowVariableValue::TQLXRowVariableValue(TQLXCharacterSet characterSet,
                                           const TQLXExprToken& node)
    : TQLXContainedValue(characterSet), name_(node.Name) {}

TQLXColumnReferenceValue::TQLXColumnReferenceValue(TQLXLocalExprEvaluator& evaluator,
                                                   const TQLXExprToken& node,
                                                   TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), evaluator_(evaluator), node_(node) {
  DescribeFromNode(*this, node);
}

// Picks the row first and then the column in it. A row column reads the row its variable points
// to, a column bound to a FROM item reads a tested row or the item's own, and an unbound column
// reads the context's current row. A FROM item without such a row supplies the value itself and
// returns early.
TQLXValue& TQLXColumnReferenceValue::TargetOtherwise() const {
  evaluator_.CountColumnLookup();
  const TQLXLocalEvaluatorContext* context = evaluator_.CurrentContext();
  const TQLXValues* row = nullptr;
  if (node_.Kind == nkRowColumn) {
    const auto* variable = node_.Binding != nullptr
                               ? dynamic_cast<const TQLXRowVariableValue*>(node_.Binding->Value())
                               : nullptr;
    if (variable == nullptr) throw std::logic_error("a row column is not bound to its row");
    row = variable->Row();
    if (row == nullptr) {
      // The order must match the numbering of CurrentOperation: 0 is INSERT, 1 is UPDATE and 2 is
      // DELETE. Any other number, or no context (-1), puts "All" in the message, so the table is
      // never read outside its three entries.
      static constexpr const char* operations[] = {"INSERT", "UPDATE", "DELETE"};
      const auto operation = context != nullptr ? static_cast<Int32>(context->CurrentOperation) : -1;
      RaiseValueError("row", variable->Name(),
                      FormatText("The row value cannot be referenced in an %s operation",
                                 {operation >= 0 && operation <= 2 ? operations[operation] : "All"}));
    }
  } else if (node_.Binding != nullptr && node_.Binding->Kind == nkTableReference) {
    // A column of a FROM item: the row a filter or a sensitive cursor tests
    // when one tests that table, else the item's current row.
    if (context != nullptr && context->CurrentRow != nullptr && node_.Kind == nkColumn &&
        context->CurrentTableReference == nullptr)
      row = context->CurrentRow;
    else
      row = evaluator_.TableReferenceRow(node_.Binding);
    // With no row at hand the FROM item is asked for the column directly. It has to be checked for
    // being open before that, so that a closed cursor gives an error with the name, line and
    // column of the reference.
    if (row == nullptr) {
      const TQLXFromItemValue* table = fromItem_.Cast(node_.Binding->Value());
      if (table == nullptr || !table->IsOpen())
        TQLXFromItemValue::RaiseClosedCursor(node_.Binding->Name, node_.Line, node_.Column);
      TQLXValue& value = table->ColumnValue(node_.Number);
      // No row of a filter stands in for the item's: the rest of a walk in
      // this context finds the same value here.
      if (Keepable() && context != nullptr && context->CurrentRow == nullptr) {
        // A run number of 0 means the value must not be kept. Otherwise the pointer is stored
        // together with its run, so it can be told apart from one kept in an earlier run; it does
        // not own the value.
        if (const UInt64 run = evaluator_.StableColumnsRun(context); run != 0) {
          kept_ = &value;
          keptRun_ = run;
        }
      }
      return value;
    }
  } else if (node_.Kind == nkColumn && context != nullptr) {
    // Reached when the column is not bound to a FROM item; without a context the row stays null
    // and the check below throws.
    row = context->CurrentRow;
  }
  // The paths that have not returned yet meet here. Number is a zero-based position, so a row of 3
  // columns accepts 0 to 2; a missing row or an empty slot throws as well.
  if (row == nullptr || node_.Number < 0 || node_.Number >= row->Count() ||
      row->Item(node_.Number) == nullptr)
    throw std::logic_error("a column was read without a row");
  return *row->Item(node_.Number);
}

void TQLXFromItemValue::RaiseClosedCursor(const std::string& name, Int32 line, Int32 column) {
  throw EQLXException(
      ecCursor, FormatText("An error occurred with the cursor %s at line %s and column %s (%s)",
                           {name, std::to_string(line), std::to_string(column),
                            "An attempt was made to access a closed cursor"}));
}

TQLXSelectColumnReferenceValue::TQLXSelectColumnReferenceValue(TQLXLocalExprEvaluator& evaluator,
                                                               const TQLXExprToken& node,
                                                               TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), evaluator_(evaluator), node_(node) {
  // A bound node describes the select column it refers to. GetTargetValue makes the same choice
  // for the column number, so the type and the value come from the same node; keep the two in
  // step.
  DescribeFromNode(*this, node_.Binding != nullptr ? *node_.Binding : node_);
}

TQLXValue& TQLXSelectColumnReferenceValue::GetTargetValue() const {
  return ResultRowValue(evaluator_, node_.Binding != nullptr ? node_.Binding->Number : node_.Number);
}

void RaiseNoResultRow() {
  throw std::logic_error("a result column was read outside a result row");
}

// ----- Aggregate references ----------------------------------------------------

TQLXAggregateFunctionReferenceValue::TQLXAggregateFunctionReferenceValue(
    TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node, TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet),
      evaluator_(evaluator),
      node_(node),
      list_(node.Op == fnList),
      orderedList_(node.Op == fnList && (node.Option & kListOrdered) != 0),
      groups_(true, true) {
  // Groups are stored by result row number, and how many there will be is not known yet, so the
  // size is set to the largest Int32 rather than to a count.
  groups_.SetSize(INT32_MAX);
  DescribeFromNode(*this, node);
}

TQLXAggregateFunctionReferenceValue::~TQLXAggregateFunctionReferenceValue() = default;

// Aggregates other than lists return the running result as it is. For a list, the text is put
// together only on a read, which spares rebuilding it for each value added.
TQLXValue& TQLXAggregateFunctionReferenceValue::GetTargetValue() const {
  TQLXValue& result = RunningResult();
  if (!list_) return result;
  TQLXBitmapObject* found = nullptr;
  if (!groups_.GetBitObject(evaluator_.CurrentContext()->ResultRowNumber(), found) ||
      found == nullptr)
    return result;
  auto& values = static_cast<TQLXAggregateValues&>(*found);
  // A NULL result belongs to a new group on a reused row, which has no text
  // yet: the pending one is the old group's.
  if (values.ListTextPending() && !result.IsNull()) {
    values.WriteListText(result, orderedList_);
    // Cleared after the write, so further reads of the same group return the finished text until
    // something marks it pending again.
    values.SetListTextPending(false);
  }
  return result;
}

// Finds the values of the group on the current result row, or creates an empty set on first use. A
// current context is required, as its row number is the key.
TQLXAggregateValues& TQLXAggregateFunctionReferenceValue::GetGroupValues() {
  const Int32 rowNumber = evaluator_.CurrentContext()->ResultRowNumber();
  TQLXBitmapObject* found = nullptr;
  if (groups_.GetBitObject(rowNumber, found) && found != nullptr)
    return static_cast<TQLXAggregateValues&>(*found);
  auto made = std::make_unique<TQLXAggregateValues>(CharacterSet());
  TQLXAggregateValues& values = *made;
  // The reference was taken before this line because release leaves the pointer empty; from here
  // on groups_ holds the object.
  groups_.SetBitObject(rowNumber, made.release(), true);
  return values;
}

// A result row can be reused for a new group, and a NULL running result is the sign of that, so
// values left from the old group are dropped. The running result must therefore become non-NULL
// once values are collected, or the next call would clear them again.
TQLXAggregateValues& TQLXAggregateFunctionReferenceValue::GetGroupValuesOfNewOrRunningGroup() {
  TQLXAggregateValues& values = GetGroupValues();
  if (RunningResult().IsNull() && !values.Empty()) values.Clear();
  return values;
}

bool TQLXAggregateFunctionReferenceValue::AddGroupValue(const TQLXValue& value, bool unique) {
  return GetGroupValuesOfNewOrRunningGroup().AddValue(value, unique);
}

// Uses the plain lookup rather than the one that clears, so asking for the text does not discard
// collected values even while the running result is NULL.
std::string TQLXAggregateFunctionReferenceValue::GetGroupListText(std::string_view separator) {
  return GetGroupValues().GetListText(separator);
}

}  // namespace qlx
