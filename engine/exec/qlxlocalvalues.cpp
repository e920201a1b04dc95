/*
 * Implements the values of declared variables, arrays and row values, and the results of
 * aggregates with the sets of values they have seen. Variables and array elements hold their own
 * data, while a row value works through the values of its node's items and an aggregate through
 * the current result row. Array elements are made on demand, and cardinality and array assignment
 * go by which slots are filled. AddGroupValue finds the set by result row number, empties it for a
 * new group and inserts in sorted order, which GetGroupListText then reads. Arrays, row values and
 * aggregates keep references to their nodes, which must outlive them.
 */
#include "qlxlocalvalues.h"

#include <cstdint>
#include <stdexcept>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocaleval.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Called from the constructors, so that type, length and collation are in place before a first
// value is assigned.
void TypeFromNode(TQLXValue& value, const TQLXExprToken& node) {
  value.SetDataType(node.DataType());
  value.SetSubType(node.SubType());
  value.SetLength(node.Length());
  value.SetScale(node.Scale());
  value.SetCollation(node.Collation);
}

}  // namespace

// ----- Variables ---------------------------------------------------------------

TQLXVariableValue::TQLXVariableValue(TQLXCharacterSet characterSet,
                                     const TQLXExprToken& declaration)
    : TQLXContainedValue(characterSet), name_(declaration.Name) {
  TypeFromNode(*this, declaration);
}

// Array elements are built from this class too, so an error in an element says "variable" with the
// array's name, while a bad index, raised in GetElement, says "array".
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
  SetCapacity(size);
  // Makes the slots but no elements: Exists is false for each slot until Element fills it.
  SetCount(size);
}

TQLXValue& TQLXArrayValues::Element(Int32 index) {
  if (TQLXValue* element = Item(index)) return *element;
  // The empty slot is taken out and the new element put in at the same index, so Count and the
  // positions of the other elements end up unchanged.
  Delete(index).reset();
  Insert(index, TQLXContainedValue::Create<TQLXVariableValue>(CharacterSet(), declaration_));
  return *Item(index);
}

// A negative size is taken as 0, which gives an array in which every index raises an error.
TQLXArrayValuesValue::TQLXArrayValuesValue(TQLXCharacterSet characterSet,
                                           const TQLXExprToken& declaration, Int32 size)
    : TQLXContainedValue(characterSet),
      name_(declaration.Name),
      declaration_(declaration),
      elements_(TQLXValues::Create<TQLXArrayValues>(characterSet, declaration, size < 0 ? 0 : size)) {
  TypeFromNode(*this, declaration);
}

// Searches from the top for an element that exists: with size 5 and elements 2 and 4 made, the
// result is 4. GetElement makes the element it returns, so merely reading element 5 raises the
// cardinality to 5.
Int32 TQLXArrayValuesValue::GetCardinality() const {
  for (Int32 i = elements_->Count(); i > 0; --i)
    if (elements_->Exists(i - 1)) return i;
  return 0;
}

TQLXValue& TQLXArrayValuesValue::GetElement(Int32 index) {
  if (index < 1 || index > Size()) {
    RaiseValueError(
        "array", name_,
        FormatText("The value %s is out of the range of permissible index values",
                   {std::to_string(index)}));
  }
  // Indexes start at 1 and slots at 0: with size 3, index 3 is slot 2, and 0 or 4 has raised
  // above.
  return elements_->Element(index - 1);
}

void TQLXArrayValuesValue::Assign(const TQLXValue& source) {
  if (const auto* array = dynamic_cast<const TQLXArrayValuesValue*>(&source)) {
    if (array == this) return;
    auto resized =
        TQLXValues::Create<TQLXArrayValues>(CharacterSet(), declaration_, array->Size());
    // Elements already made are carried over as far as the new size reaches; the source's made
    // elements are then written over them. The values 1, 2, 3 assigned from an array of size 2
    // whose only made element is the first, 9, become 9, 2.
    for (Int32 i = 0; i < array->Size() && i < Size(); ++i)
      if (elements_->Exists(i)) resized->Element(i).Assign((*elements_)[i]);
    elements_ = std::move(resized);
    for (Int32 i = 0; i < array->Size(); ++i)
      if (array->elements_->Exists(i)) elements_->Element(i).Assign((*array->elements_)[i]);
    return;
  }
  // Element makes what is missing, so an array of size 3 has cardinality 3 afterwards.
  for (Int32 i = 0; i < Size(); ++i) elements_->Element(i).Assign(source);
}

// ----- Row values --------------------------------------------------------------

TQLXRowValueValue::TQLXRowValueValue(TQLXCharacterSet characterSet, const TQLXExprToken& node)
    : TQLXContainedValue(characterSet), node_(node) {
  TypeFromNode(*this, node);
}

bool TQLXRowValueValue::IsNull() const {
  for (Int32 i = 0; i < node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    // One NULL member is enough, so (1, NULL) is NULL. An item without a value object is passed
    // over.
    if (member != nullptr && member->Value() != nullptr && member->Value()->IsNull()) return true;
  }
  return false;
}

void TQLXRowValueValue::ClearData() {
  for (Int32 i = 0; i < node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    // A constant's value is part of the expression itself; clearing it would change what later
    // evaluations see.
    if (member != nullptr && member->Kind != nkConstant && member->Value() != nullptr)
      member->Value()->ClearData();
  }
}

void TQLXRowValueValue::Assign(const TQLXValue& source) {
  const auto* row = dynamic_cast<const TQLXRowValueValue*>(&source);
  // A source that is not a row has no members to pair, so the base class takes it.
  if (row == nullptr) return TQLXContainedValue::Assign(source);
  for (Int32 i = 0; i < node_.Count() && i < row->node_.Count(); ++i) {
    const TQLXExprToken* member = node_.Item(i);
    const TQLXExprToken* from = row->node_.Item(i);
    if (member != nullptr && from != nullptr && member->Value() != nullptr &&
        from->Value() != nullptr)
      member->Value()->Assign(*from->Value());
  }
}

Int32 TQLXRowValueValue::CompareRow(const TQLXValue& other) const {
  const auto* row = dynamic_cast<const TQLXRowValueValue*>(&other);
  if (row == nullptr || node_.Count() == 0) return -1;
  TQLXCompareOptions options;
  // Both settings come from this row's node, so the left side decides how the members are
  // compared.
  options.PartialLength = node_.PartialLength;
  options.Collation = node_.Collation;
  for (Int32 i = 0; i < node_.Count() && i < row->node_.Count(); ++i) {
    const TQLXExprToken* a = node_.Item(i);
    const TQLXExprToken* b = row->node_.Item(i);
    if (a == nullptr || b == nullptr || a->Value() == nullptr || b->Value() == nullptr) continue;
    // For (1, 5) against (1, 7) the first pair gives 0 and the loop goes on; the second pair
    // differs and its result is returned at once.
    if (const Int32 c = a->Value()->Compare(*b->Value(), options)) return c;
  }
  return 0;
}

// ----- Aggregate value sets ----------------------------------------------------

Int32 TQLXAggregateValues::Less::Compare(const TQLXContainedValue& stored, const TQLXValue& other) {
  TQLXCompareOptions options;
  options.Collation = stored.Collation();
  return stored.Compare(other, options);
}

bool TQLXAggregateValues::AddValue(const TQLXValue& value, bool unique) {
  const auto found = values_.lower_bound(value);
  // lower_bound gives the first stored value that is not less than the new one, so the value is
  // present only if that one compares equal. The end test has to come first, as end cannot be
  // dereferenced.
  const bool absent = found == values_.end() || Less::Compare(**found, value) != 0;
  if (!absent && unique) return false;
  // The set keeps its own copy, independent of the caller's object. Its type is set before Assign,
  // and its collation before the insert, because the tree orders by the stored copy's collation.
  auto copy = TQLXContainedValue::Create(characterSet_);
  copy->SetDataType(value.DataType());
  copy->SetSubType(value.SubType());
  copy->SetLength(value.GetLength());
  copy->SetScale(value.Scale());
  copy->SetCollation(value.Collation());
  copy->Assign(value);
  // Equal values keep their arrival order: the new one goes after them.
  values_.insert(values_.upper_bound(value), std::move(copy));
  // Reports a first occurrence even when duplicates are stored: adding 5, 5, 7 returns true,
  // false, true.
  return absent;
}

std::string TQLXAggregateValues::GetListText(std::string_view separator) const {
  std::string text;
  // A flag instead of a test on text, because a first value with no characters must still be
  // followed by a separator.
  bool first = true;
  for (const auto& value : values_) {
    if (!first) text.append(separator);
    first = false;
    text += value->GetAsString();
  }
  return text;
}

// ----- Aggregate references ----------------------------------------------------

TQLXAggregateFunctionReferenceValue::TQLXAggregateFunctionReferenceValue(
    TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node, TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet),
      evaluator_(evaluator),
      node_(node),
      groups_(true, true) {
  // The largest Int32 as size lets a result row's number serve directly as the index.
  groups_.SetSize(INT32_MAX);
  SetDataType(node.DataType());
  SetSubType(node.SubType());
  SetScale(node.Scale());
  SetCollation(node.Collation);
}

TQLXAggregateFunctionReferenceValue::~TQLXAggregateFunctionReferenceValue() = default;

TQLXValue& TQLXAggregateFunctionReferenceValue::GetTargetValue() const {
  const TQLXLocalEvaluatorContext* context = evaluator_.CurrentContext();
  const TQLXValues* row = context != nullptr ? context->CurrentResultRow : nullptr;
  // Value 0 is the row identifier, so Number 0 means value 1, and a row of 3 values admits Number
  // 0 and 1. Anything else is a fault in the calling code, hence logic_error.
  const Int32 index = node_.Number + 1;
  if (row == nullptr || index < 1 || index >= row->Count() || row->Item(index) == nullptr)
    throw std::logic_error("an aggregate was evaluated outside a result row");
  return *row->Item(index);
}

TQLXAggregateValues& TQLXAggregateFunctionReferenceValue::GetGroupValues() {
  const Int32 rowNumber = evaluator_.CurrentContext()->ResultRowNumber();
  TQLXBitmapObject* found = nullptr;
  // The cast holds because this method is the only one that stores objects in groups_, and it
  // stores only this type.
  if (groups_.GetBitObject(rowNumber, found) && found != nullptr)
    return static_cast<TQLXAggregateValues&>(*found);
  auto made = std::make_unique<TQLXAggregateValues>(CharacterSet());
  // Taken before release, after which made is empty and groups_ holds the set.
  TQLXAggregateValues& values = *made;
  groups_.SetBitObject(rowNumber, made.release(), true);
  return values;
}

bool TQLXAggregateFunctionReferenceValue::AddGroupValue(const TQLXValue& value, bool unique) {
  TQLXAggregateValues& values = GetGroupValues();
  // Relies on the row's result being non-NULL once the group's first value has been accumulated.
  // Were it still NULL at the next call, the values seen so far would be dropped.
  if (IsNull() && values.Count() > 0) values.Clear();
  return values.AddValue(value, unique);
}

std::string TQLXAggregateFunctionReferenceValue::GetGroupListText(std::string_view separator) {
  // A row that has no set yet gets one here, and the text is then empty.
  return GetGroupValues().GetListText(separator);
}

}  // namespace qlx
