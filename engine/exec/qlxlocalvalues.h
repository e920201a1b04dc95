// The value objects the local evaluator binds to parse-tree nodes that need a
// session: declarations that own their storage (variables, arrays, row
// values) and references that forward every read and write to a target
// looked up on each access (aggregate results in the query's result row).
//
// Declarations hold text and bytes to their declared length and refuse an
// over-long value (1011) naming themselves: "An error occurred with the
// variable v (...)".
//
// Aggregate references also keep, per result row, the ordered set of values
// the aggregate has seen (DISTINCT and LIST): a set is found by the result
// row's number, and emptied when the aggregate's result in the row is NULL
// while the set still holds values (a reused row starting a new group).
//
// Thread safety: none; values belong to one session's thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "qlxbitmap.h"
#include "qlxcontained.h"
#include "qlxexpr.h"
#include "qlxlocaleval.h"
#include "qlxparam.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXLocalExprEvaluator;

// A declared variable, and each element of an array.
class TQLXVariableValue : public TQLXContainedValue {
 public:
  // Typed from the declaring node; named after it.
  TQLXVariableValue(TQLXCharacterSet characterSet, const TQLXExprToken& declaration);
  bool HasLengthLimit() const override { return true; }
  const std::string& Name() const { return name_; }

  [[noreturn]] void RaiseTruncationError(const std::string& valueText,
                                         bool withValue) const override;
  [[noreturn]] void RaiseRangeError(const std::string& valueText, bool withValue,
                                    TQLXTypeCode rangeType,
                                    TQLXSubTypeCode rangeSubType) const override;
  [[noreturn]] void RaiseConversionError(const std::string& valueText,
                                         bool withValue) const override;

 private:
  std::string name_;
};

// The elements of an array: size fixed at creation, each element made on
// first access as a variable of the array's declaring node.
class TQLXArrayValues : public TQLXValues {
 public:
  TQLXArrayValues(TQLXCharacterSet characterSet, const TQLXExprToken& declaration, Int32 size);
  // REQUIRES: 0 <= index < Count.
  TQLXValue& Element(Int32 index);
  bool Exists(Int32 index) const { return Item(index) != nullptr; }

 private:
  const TQLXExprToken& declaration_;
};

// A declared array. The cardinality is the highest 1-based index whose
// element exists; an index outside 1..size raises 1011 naming the array.
class TQLXArrayValuesValue : public TQLXContainedValue {
 public:
  TQLXArrayValuesValue(TQLXCharacterSet characterSet, const TQLXExprToken& declaration,
                       Int32 size);
  bool HasLengthLimit() const override { return true; }

  Int32 Size() const { return elements_->Count(); }
  Int32 GetCardinality() const;
  TQLXValue& GetElement(Int32 index);
  // From another array: takes its size and the elements it made; from any
  // other value: every element takes that value.
  void Assign(const TQLXValue& source) override;

 private:
  std::string name_;
  const TQLXExprToken& declaration_;
  std::unique_ptr<TQLXArrayValues> elements_;
};

// A parenthesised row value; its members are the node's items' values.
class TQLXRowValueValue : public TQLXContainedValue {
 public:
  TQLXRowValueValue(TQLXCharacterSet characterSet, const TQLXExprToken& node);
  // True when any member is NULL (the row's own NULL flag is not consulted).
  bool IsNull() const override;
  // Clears every member that is not a constant.
  void ClearData() override;
  // From another row value: member i from member i.
  void Assign(const TQLXValue& source) override;
  // Member by member, the first difference; -1 against anything that is not
  // a row value, or for a row without members.
  Int32 CompareRow(const TQLXValue& other) const;

 private:
  const TQLXExprToken& node_;
};

// A routine's parameter (IN, OUT, INOUT, RETURNS by the declaration's op)
// and a prepared statement's dynamic parameter: named after the
// declaration, typed from it (an untyped IN parameter takes its argument's
// type at the call).
class TQLXRoutineParamValue : public TQLXParamValue {
 public:
  TQLXRoutineParamValue(TQLXCharacterSet characterSet, const TQLXExprToken& declaration);
};
class TQLXDynamicParamValue : public TQLXParamValue {
 public:
  TQLXDynamicParamValue(TQLXCharacterSet characterSet, const TQLXExprToken& declaration);
};

// A reference to the value of the declaration the node is bound to
// (variables, routine and dynamic parameters, arrays), looked up on every
// access so that a re-declaration (a recursive call) is seen at once.
class TQLXDeclarationReferenceValue : public TQLXReferenceValue {
 public:
  TQLXDeclarationReferenceValue(const TQLXExprToken& node, TQLXCharacterSet characterSet);
  TQLXValue& GetTargetValue() const override;
  void Assign(const TQLXValue& source) override { GetTargetValue().Assign(source); }

 protected:
  const TQLXExprToken& node_;
};
class TQLXVariableReferenceValue : public TQLXDeclarationReferenceValue {
 public:
  using TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue;
};
class TQLXRoutineParamReferenceValue : public TQLXDeclarationReferenceValue {
 public:
  using TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue;
};
class TQLXArrayValuesReferenceValue : public TQLXDeclarationReferenceValue {
 public:
  using TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue;
};
class TQLXDynamicParamReferenceValue : public TQLXDeclarationReferenceValue {
 public:
  using TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue;
  // Data type, subtype and scale from the target (after parameter values
  // changed).
  void SyncTypeFromTarget();
  TQLXParamMode GetMode() const;
};

// An element of an array: the index expression (the node's first item's
// first item) is evaluated on every access.
class TQLXArrayElementReferenceValue : public TQLXReferenceValue {
 public:
  TQLXArrayElementReferenceValue(TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node,
                                 TQLXCharacterSet characterSet);
  TQLXValue& GetTargetValue() const override;

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
};

// The OLD or NEW row of a trigger: the row the trigger runner sets, nil when
// the operation has none. Holds no datum of its own.
class TQLXRowVariableValue : public TQLXContainedValue {
 public:
  TQLXRowVariableValue(TQLXCharacterSet characterSet, const TQLXExprToken& node);
  TQLXValues* Row() const { return row_; }
  void SetRow(TQLXValues* row) { row_ = row; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  TQLXValues* row_ = nullptr;
};

// A column: of the context's current row for a plain column while one is
// set; of the bound row variable's row for a column of the OLD or NEW row,
// which raises 1011 naming the row variable when the operation has no such
// row. Reading a FROM item's row buffer arrives with the cursors.
class TQLXColumnReferenceValue : public TQLXReferenceValue {
 public:
  TQLXColumnReferenceValue(TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node,
                           TQLXCharacterSet characterSet);
  TQLXValue& GetTargetValue() const override;

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
};

// A select item: the current result row's value at the item's column + 1.
class TQLXSelectColumnReferenceValue : public TQLXReferenceValue {
 public:
  TQLXSelectColumnReferenceValue(TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node,
                                 TQLXCharacterSet characterSet);
  TQLXValue& GetTargetValue() const override;

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
};

// The value of the current result row at column + 1 (the first value being
// the hidden row identifier); a fault when there is none. Inline: every
// forwarded call of an aggregate's result comes here.
[[noreturn]] void RaiseNoResultRow();
inline TQLXValue& ResultRowValue(const TQLXLocalExprEvaluator& evaluator, Int32 column) {
  const TQLXLocalEvaluatorContext* context = evaluator.CurrentContext();
  const TQLXValues* row = context != nullptr ? context->CurrentResultRow : nullptr;
  const Int32 index = column + 1;
  if (row == nullptr || index < 1 || index >= row->Count()) RaiseNoResultRow();
  TQLXValue* value = row->Item(index);
  if (value == nullptr) RaiseNoResultRow();
  return *value;
}

// The values one aggregate has seen in one group, in ascending order under
// each stored value's collation; owns them.
class TQLXAggregateValues : public TQLXBitmapObject {
 public:
  explicit TQLXAggregateValues(TQLXCharacterSet characterSet) : characterSet_(characterSet) {}
  // Stores a copy of value when it is absent, or always when !unique; true
  // when it was absent.
  bool AddValue(const TQLXValue& value, bool unique);
  // The texts of the stored values in order, joined by separator.
  std::string GetListText(std::string_view separator) const;
  void Clear() { values_.clear(); }
  Int32 Count() const { return static_cast<Int32>(values_.size()); }

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<TQLXContainedValue>& a,
                    const std::unique_ptr<TQLXContainedValue>& b) const {
      return Compare(*a, *b) < 0;
    }
    bool operator()(const std::unique_ptr<TQLXContainedValue>& a, const TQLXValue& b) const {
      return Compare(*a, b) < 0;
    }
    bool operator()(const TQLXValue& a, const std::unique_ptr<TQLXContainedValue>& b) const {
      return Compare(*b, a) > 0;
    }
    static Int32 Compare(const TQLXContainedValue& stored, const TQLXValue& other);
  };
  TQLXCharacterSet characterSet_;
  // A balanced tree: insertion and lookup cost log n, so a group of n
  // distinct values costs n log n in all.
  std::multiset<std::unique_ptr<TQLXContainedValue>, Less> values_;
};

// An aggregate's result: the value of the context's current result row at
// the select item's column (node Number) + 1, the row's first value being the
// hidden row identifier.
class TQLXAggregateFunctionReferenceValue : public TQLXReferenceValue {
 public:
  TQLXAggregateFunctionReferenceValue(TQLXLocalExprEvaluator& evaluator,
                                      const TQLXExprToken& node,
                                      TQLXCharacterSet characterSet);
  ~TQLXAggregateFunctionReferenceValue() override;

  TQLXValue& GetTargetValue() const override;
  // The set of the current result row, made when missing.
  TQLXAggregateValues& GetGroupValues();
  bool AddGroupValue(const TQLXValue& value, bool unique);
  std::string GetGroupListText(std::string_view separator);

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
  TQLXSparseBitmap groups_;
};

}  // namespace qlx
