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
// the aggregate has seen (DISTINCT and LIST) and LIST's text: a set is found
// by the result row's number, and emptied when the aggregate's result in the
// row is NULL while the set still holds something (a reused row starting a
// new group).
//
// LIST's text reaches the result row when the result is read through the
// aggregate's value (any read: its text, its NULL state, an assignment from
// it), not after every value; the result is non-NULL from the group's first
// value on. Whoever stores a result row must therefore read a LIST through
// its value before the row is written, which evaluating the select item
// into the row does.
//
// Thread safety: none; values belong to one session's thread.
#pragma once

#include <memory>
#include <memory_resource>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qlxbitmap.h"
#include "qlxcastcache.h"
#include "qlxcontained.h"
#include "qlxexpr.h"
#include "qlxlocaleval.h"
#include "qlxparam.h"
#include "qlxrow.h"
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
  // Inline: a prepared INSERT reads each of its parameters so per row.
  TQLXValue& GetTargetValue() const override {
    TQLXValue* target = node_.Binding != nullptr ? node_.Binding->Value() : nullptr;
    if (target == nullptr) [[unlikely]]
      RaiseNoTarget();
    return *target;
  }
  void Assign(const TQLXValue& source) override { GetTargetValue().Assign(source); }

 protected:
  const TQLXExprToken& node_;

 private:
  // The reference is not bound, or its declaration has not run yet.
  [[noreturn]] void RaiseNoTarget() const;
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
class TQLXDynamicParamReferenceValue final : public TQLXDeclarationReferenceValue {
 public:
  using TQLXDeclarationReferenceValue::TQLXDeclarationReferenceValue;
  // Data type, subtype and scale from the target (after parameter values
  // changed). True when the target is a parameter, whose type changes
  // TQLXParamValue::TypeChanges counts.
  bool SyncTypeFromTarget();
  TQLXParamMode GetMode() const;
  // A change is counted in TQLXParamValue::TypeChanges.
  void SetDataType(Int32 value) override;
  void SetSubType(Int32 value) override;
  void SetScale(Int32 value) override;

 private:
  // A prepared INSERT asks for the mode of each of its values on every run,
  // and the declaration keeps its value from one run to the next.
  mutable TQLXCastCache<const TQLXParamValue> parameter_;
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

// The value of a FROM item, which the query room makes (a cursor over the
// item's table, rows/qlxcursorvalue.h): a column reference bound to the item
// reads the item's current row through it.
class TQLXFromItemValue {
 public:
  virtual ~TQLXFromItemValue() = default;
  virtual bool IsOpen() const = 0;
  // The value of the current row's column number (0: the hidden row
  // identifier); 1000 while no cursor is open. The same object for every
  // row while the item stays open: a walk over its rows keeps it
  // (TQLXStableColumnsScope).
  virtual TQLXValue& ColumnValue(Int32 column) const = 0;
  // 1000 "An error occurred with the cursor %s at line %s and column %s (%s)".
  [[noreturn]] static void RaiseClosedCursor(const std::string& name, Int32 line, Int32 column);
};

// A column: of the context's current row for a plain column while one is
// set; of the bound row variable's row for a column of the OLD or NEW row,
// which raises 1011 naming the row variable when the operation has no such
// row. Reading a FROM item's row buffer arrives with the cursors.
class TQLXColumnReferenceValue final : public TQLXReferenceValue {
 public:
  TQLXColumnReferenceValue(TQLXLocalExprEvaluator& evaluator, const TQLXExprToken& node,
                           TQLXCharacterSet characterSet);
  TQLXValue& GetTargetValue() const override { return Target(); }
  // The reads an expression over a row makes for every row, each finding
  // the target in place instead of through a second virtual call.
  bool IsNull() const override { return Target().GetNullFlag(); }
  Int32 GetNativeInteger() const override { return Target().GetNativeInteger(); }
  Int64 GetNativeLargeInt() const override { return Target().GetNativeLargeInt(); }
  Int64 GetNativeDecimal() const override { return Target().GetNativeDecimal(); }
  double GetNativeFloat() const override { return Target().GetNativeFloat(); }

 private:
  // A plain column of the current row here, or the FROM item's value kept
  // for the walk under way; anything else in TargetOtherwise.
  TQLXValue& Target() const {
    const TQLXLocalEvaluatorContext* context = evaluator_.CurrentContext();
    if (context != nullptr) {
      // Kept only where keepable (see below).
      if (context->CurrentRow == nullptr) {
        if (kept_ != nullptr && keptRun_ == evaluator_.StableColumnsRun(context)) return *kept_;
      } else if (node_.Kind == nkColumn) {
        const Int32 number = node_.Number;
        const TQLXValues& row = *context->CurrentRow;
        if (number >= 0 && number < row.Count())
          if (TQLXValue* value = row.Item(number)) return *value;
      }
    }
    return TargetOtherwise();
  }
  // A column of a FROM item read where no row of a filter stands in for it
  // reads the item's value: the same one for the rest of a walk. An outer
  // column (a join filter's reference to the outer side) never reads a
  // filter's row at all; a filter's marks turn a column into one and back,
  // which changes nothing of what either reads there.
  bool Keepable() const { return node_.Kind == nkColumn || node_.Kind == nkOuterColumn; }
  TQLXValue& TargetOtherwise() const;

  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
  // The FROM item the column is bound to, cast once and not per row read.
  mutable TQLXCastCache<const TQLXFromItemValue> fromItem_;
  // The FROM item's value found in the walk keptRun_ (see
  // TQLXLocalExprEvaluator::StableColumnsRun); nil: none kept.
  mutable TQLXValue* kept_ = nullptr;
  mutable UInt64 keptRun_ = 0;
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

// An aggregate node's option bits: DISTINCT, and for LIST also ORDERED.
constexpr Int32 kAggregateDistinct = 1;
constexpr Int32 kListOrdered = 2;

// The values one aggregate has seen in one group, in ascending order under
// the values' collation (equal values in the order they came), and for LIST
// the group's text.
//
// Values of one kind (the data type, subtype, collation and character set of
// the first) are held as bare keys: a number in place, or the characters or
// bytes in an arena that grows in chunks, so adding a value makes no object
// and no heap copy of its own. A value of another kind turns the keys into
// stored copies, which then compare as values of different types do.
//
// LIST keeps its text here while it accumulates: in arrival order (LIST and
// LIST(DISTINCT)) appended to a buffer, or (ordered) joined from the keys
// when the text is written. Either way a value costs O(log n) and the text
// is built once per read instead of once per value.
class TQLXAggregateValues : public TQLXBitmapObject {
 public:
  explicit TQLXAggregateValues(TQLXCharacterSet characterSet);
  ~TQLXAggregateValues() override;
  TQLXAggregateValues(const TQLXAggregateValues&) = delete;
  TQLXAggregateValues& operator=(const TQLXAggregateValues&) = delete;

  // Stores value when it is absent, or always when !unique; true when it
  // was absent.
  bool AddValue(const TQLXValue& value, bool unique);
  // The texts of the stored values in order, joined by separator.
  std::string GetListText(std::string_view separator) const;
  // Forgets the values and the LIST text.
  void Clear();
  Int32 Count() const { return count_; }
  // No value and no LIST text.
  bool Empty() const { return count_ == 0 && !ansiList_.Started && !wideList_.Started; }

  // ----- LIST -----------------------------------------------------------------

  // Arrival order: appends the value's text, after separator (nil: ",";
  // NULL: nothing) when the text holds a value already.
  void AppendListText(const TQLXValue& value, const TQLXValue* separator);
  // Whether the arrival-order text holds a value; SeedListText starts it
  // with target's text (a result that has a text this set never saw).
  bool ListStarted() const { return ansiList_.Started || wideList_.Started; }
  void SeedListText(const TQLXValue& target);
  // Ordered: the separator the stored values are joined by (that of the
  // last row, as for appending).
  void SetListSeparator(const TQLXValue* separator);
  // The text written into target is behind: values came since.
  bool ListTextPending() const { return listTextPending_; }
  void SetListTextPending(bool value) { listTextPending_ = value; }
  // Writes the group's text into target: the arrival-order text, or
  // (ordered) the stored values' texts joined by the last separator.
  void WriteListText(TQLXValue& target, bool ordered) const;

  // The work done since creation: comparisons, and characters of LIST text
  // produced. A test of growth reads it.
  Int64 Steps() const { return steps_; }

 private:
  // How the keys hold their values.
  enum class TKeyKind : UInt8 { None, Integer, Real, AnsiText, WideText, Bytes, Copy };
  // Marks a key that stands for the value looked up, not a stored one; and
  // the fence of the first block, below every key.
  static constexpr Int32 kProbe = -1;
  static constexpr Int32 kLowest = -2;
  struct TKey {
    union {
      Int64 Integer;
      double Real;
      // Characters or bytes in the arena, or in the value looked up.
      const void* Data;
      // Copy: a stored copy, or (Count kProbe) the value looked up.
      const TQLXValue* Value;
    };
    // Characters or bytes of Data.
    Int32 Count;
  };
  // The keys are kept in blocks of up to kBlockKeys in order, found through
  // an index of the blocks by their fences: a block's fence is its first
  // key when it was made (the first block's is kLowest), and every key of a
  // block is at least its fence and at most the next block's. A search
  // walks a few index nodes and then halves one block, and an insertion
  // moves at most one block's keys, so a value costs O(log n) and the keys
  // of one block share their cache lines.
  static constexpr Int32 kBlockKeys = 64;
  struct TBlock {
    Int32 Count;
    TKey Keys[kBlockKeys];
  };
  struct TFenceLess {
    const TQLXAggregateValues* Set;
    bool operator()(const TKey& a, const TKey& b) const;
  };
  using TIndex = std::pmr::multimap<TKey, TBlock*, TFenceLess>;
  // Where a key goes: after every stored key equal to it.
  struct TPosition {
    TIndex::iterator Block;
    Int32 Index;
  };
  template <typename Char>
  struct TListText {
    // The arrival-order text, and the last separator.
    std::basic_string<Char> Text;
    std::basic_string<Char> Separator{Char(',')};
    // Text holds a value (which may be empty text).
    bool Started = false;
    void Clear();
  };

  TKeyKind KindOf(const TQLXValue& value) const;
  bool SameKind(const TQLXValue& value) const;
  // The first value: the model takes its descriptor.
  void Describe(const TQLXValue& value);
  // Every key becomes a stored copy.
  void KeepCopies();
  TKey Probe(const TQLXValue& value) const;
  TPosition UpperPosition(const TKey& key);
  // The stored key just before position, nil at the start.
  const TKey* KeyBefore(const TPosition& position) const;
  void InsertAt(TPosition position, const TKey& key);
  // Adds key after every stored key (REQUIRES: none is greater).
  void AppendKey(const TKey& key);
  TBlock* NewBlock();
  template <typename Visit>
  void ForEachKey(Visit&& visit) const;
  TKey Store(const TQLXValue& value, const TKey& probe);
  // A new contained value with value's descriptor, NULL.
  std::unique_ptr<TQLXContainedValue> TypedLike(const TQLXValue& value) const;
  Int32 CompareKeys(const TKey& a, const TKey& b) const;
  // The key's datum into value, typed as the model.
  void LoadKey(const TKey& key, TQLXValue& value) const;
  template <typename Char>
  void AppendKeyText(const TKey& key, std::basic_string<Char>& text) const;
  template <typename Char>
  std::basic_string<Char> JoinKeys(std::basic_string_view<Char> separator) const;
  template <typename Char>
  TListText<Char>& List();
  template <typename Char>
  void ReadText(const TQLXValue& value, std::basic_string<Char>& text) const;
  template <typename Char>
  void ReadSeparator(const TQLXValue* separator, std::basic_string<Char>& text) const;
  template <typename Char>
  void AppendText(const TQLXValue& value, const TQLXValue* separator);

  TQLXCharacterSet characterSet_;
  TKeyKind kind_ = TKeyKind::None;
  // Typed as the first value: the kind's descriptor, and the scratch that
  // turns a key into text or a copy.
  mutable TQLXContainedValue model_;
  // Holds the blocks, the index and the texts and bytes of the keys.
  std::pmr::monotonic_buffer_resource arena_;
  TIndex blocks_;
  Int32 count_ = 0;
  std::vector<std::unique_ptr<TQLXContainedValue>> copies_;
  TListText<char> ansiList_;
  TListText<char16_t> wideList_;
  bool listTextPending_ = false;
  mutable Int64 steps_ = 0;
  mutable std::string scratch_;
  mutable std::u16string wideScratch_;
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

  // The result as accumulation reads and writes it: a LIST's text there
  // may be behind.
  TQLXValue& RunningResult() const { return ResultRowValue(evaluator_, node_.Number); }
  // The result for every other use: a LIST writes its pending text into
  // it first, so any read through this value sees the whole list.
  TQLXValue& GetTargetValue() const override;
  // The set of the current result row, made when missing.
  TQLXAggregateValues& GetGroupValues();
  // GetGroupValues, emptied first when the running result is NULL while
  // the set holds something (a reused row starting a new group).
  TQLXAggregateValues& GetGroupValuesOfNewOrRunningGroup();
  bool AddGroupValue(const TQLXValue& value, bool unique);
  std::string GetGroupListText(std::string_view separator);

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXExprToken& node_;
  // LIST, and whether ordered: its text is written when read.
  bool list_ = false;
  bool orderedList_ = false;
  TQLXSparseBitmap groups_;
};

}  // namespace qlx
