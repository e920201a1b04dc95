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
