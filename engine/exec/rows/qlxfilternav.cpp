// The navigators a filter builds its bitmaps with.
#include "qlxfilternav.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "qlxbitmap.h"
#include "qlxenv.h"
#include "qlxexprtree.h"
#include "qlxfilterlevels.h"
#include "qlxindexfile.h"
#include "qlxlayout.h"
#include "qlxlocalfilter.h"
#include "qlxlocalvalues.h"
#include "qlxquote.h"
#include "qlxrowimage.h"
#include "qlxvtablemgr.h"

namespace qlx {

namespace {

// Puts the evaluator's current row back when the scope ends.
class TCurrentRowScope {
 public:
  TCurrentRowScope(TQLXEvaluatorContext& context, TQLXRowValues* row)
      : context_(context), saved_(context.CurrentRow) {
    context_.CurrentRow = row;
  }
  ~TCurrentRowScope() { context_.CurrentRow = saved_; }
  TCurrentRowScope(const TCurrentRowScope&) = delete;
  TCurrentRowScope& operator=(const TCurrentRowScope&) = delete;

 private:
  TQLXEvaluatorContext& context_;
  TQLXRowValues* saved_;
};

bool IsTrue(const TQLXValue* value) {
  return value != nullptr && !value->IsNull() && value->GetAsBoolean();
}

// The column operand of a condition node: the left side of a comparison
// (filter preparation put it there), the tested value of a predicate, the
// argument of a function.
const TQLXExprToken* ColumnOperand(const TQLXExprToken& node) {
  if (node.Kind == nkBinaryOperator) return node.Left();
  return node.Item(0);
}

const TQLXValue* ValueOf(const TQLXExprToken* node) {
  return node != nullptr ? node->Value() : nullptr;
}

bool IsNullValue(const TQLXValue* value) { return value == nullptr || value->IsNull(); }

// The value an operand gives; for a plain column, the value its row holds
// when the two describe the datum alike. A build reads an operand several
// times (the NULL test, the key's image, the bounds' compares) and each read
// through the reference looks for its row anew, which for a join's probe
// was most of the operand's cost.
const TQLXValue* OperandValueOf(const TQLXExprToken* node) {
  const TQLXValue* value = ValueOf(node);
  if (value == nullptr || typeid(*value) != typeid(TQLXColumnReferenceValue)) return value;
  const TQLXValue& target = static_cast<const TQLXColumnReferenceValue&>(*value).GetTargetValue();
  if (target.DataType() != value->DataType() || target.SubType() != value->SubType() ||
      target.Scale() != value->Scale() || target.Collation() != value->Collation() ||
      target.CodePage() != value->CodePage() || target.CharacterSet() != value->CharacterSet())
    return value;
  return &target;
}

bool IsIntegerType(Int32 type) {
  return type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT;
}

// The value of an integer literal or `?` parameter operand, as it stands
// now (a parameter's value is fixed for a run).
std::optional<Int64> IntegerOperand(const TQLXExprToken* node) {
  if (node == nullptr) return std::nullopt;
  const bool literal = node->Kind == nkConstant && IsIntegerType(node->DataType());
  if (!literal && node->Kind != nkDynamicParameter) return std::nullopt;
  const TQLXValue* value = node->Value();
  if (IsNullValue(value) || !IsIntegerType(value->DataType())) return std::nullopt;
  return value->GetAsLargeInt();
}

// The text of an ANSI Char literal or `?` parameter operand, as it stands
// now, in place.
std::optional<std::string_view> TextOperand(const TQLXExprToken* node) {
  if (node == nullptr || (node->Kind != nkConstant && node->Kind != nkDynamicParameter))
    return std::nullopt;
  const TQLXValue* value = node->Value();
  if (IsNullValue(value) || value->DataType() != DT_CHAR || value->CharacterSet() != csAnsi)
    return std::nullopt;
  Int32 count = 0;
  const char* text = value->GetNativeStringBuffer(count);
  if (text == nullptr && count > 0) return std::nullopt;
  return std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(count));
}

// A column of the row; type DT_INTEGER stands for every integer type.
bool IsPlainColumn(const TQLXExprToken* node, Int32 type) {
  if (node == nullptr || node->Kind != nkColumn || node->Number < 0) return false;
  return type == DT_INTEGER ? IsIntegerType(node->DataType()) : node->DataType() == type;
}

}  // namespace

TQLXInMembers* IntegerInSubqueryMembers(const TQLXExprToken& node) {
  if (node.Kind != nkPredicate || (node.Op != opIn && node.Op != opNotIn) ||
      node.PartialLength != 0 ||
      node.Count() != piInValues + 1 || !IsPlainColumn(node.Item(piSubject), DT_INTEGER))
    return nullptr;
  const TQLXExprToken* query = node.Item(piInValues);
  if (query == nullptr || query->Kind != nkQuery) return nullptr;
  return dynamic_cast<TQLXInMembers*>(query->Value());
}

// ----- TQLXQuickRowTest -------------------------------------------------------------

TQLXQuickRowTest TQLXQuickRowTest::ForMembers(const TQLXExprToken& node,
                                              const std::vector<Int64>& members) {
  TQLXQuickRowTest test;
  test.kind_ = node.Op == opNotIn ? Kind::NotInMembers : Kind::InMembers;
  test.column_ = node.Item(piSubject)->Number;
  test.members_ = &members;
  return test;
}

std::optional<TQLXQuickRowTest> TQLXQuickRowTest::For(const TQLXExprToken& node,
                                                      TQLXCharacterSet textSet,
                                                      TQLXLikeMatcher<char>& matcher) {
  TQLXQuickRowTest test;
  if (IsPlainColumn(&node, DT_BOOLEAN)) {
    test.kind_ = Kind::Boolean;
    test.column_ = node.Number;
    return test;
  }
  if (node.Kind == nkBinaryOperator && IsComparisonOp(node.Op) &&
      IsPlainColumn(node.Left(), DT_INTEGER)) {
    const std::optional<Int64> value = IntegerOperand(node.Right());
    if (!value) return std::nullopt;
    test.kind_ = Kind::Compare;
    test.op_ = node.Op;
    test.column_ = node.Left()->Number;
    test.low_ = *value;
    return test;
  }
  if (node.Kind != nkPredicate) return std::nullopt;
  if ((node.Op == opBetween || node.Op == opNotBetween) &&
      IsPlainColumn(node.Item(piSubject), DT_INTEGER)) {
    const std::optional<Int64> low = IntegerOperand(node.Item(piLowerBound));
    const std::optional<Int64> high = IntegerOperand(node.Item(piUpperBound));
    if (!low || !high) return std::nullopt;
    test.kind_ = node.Op == opBetween ? Kind::Between : Kind::NotBetween;
    test.column_ = node.Item(piSubject)->Number;
    test.low_ = *low;
    test.high_ = *high;
    return test;
  }
  if ((node.Op == opLike || node.Op == opNotLike) && textSet == csAnsi &&
      IsPlainColumn(node.Item(piSubject), DT_CHAR) && node.Item(piEscape) == nullptr) {
    const std::optional<std::string_view> pattern = TextOperand(node.Item(piPattern));
    if (!pattern) return std::nullopt;
    const TQLXExprToken& subject = *node.Item(piSubject);
    test.kind_ = node.Op == opLike ? Kind::Like : Kind::NotLike;
    test.column_ = subject.Number;
    // Compiled as the evaluator compiles it for this node; a run with the
    // same pattern keeps it.
    if (!matcher.CompiledFor(subject.Collation, *pattern, 0, '_', '%'))
      matcher.Compile(subject.Collation, *pattern, 0, '_', '%');
    test.like_ = &matcher;
    return test;
  }
  return std::nullopt;
}

void TQLXQuickRowTest::BindImage(const TQLXRowValues& values) {
  stored_ = nullptr;
  if (column_ >= values.Count()) return;
  const auto* stored = dynamic_cast<const TQLXStaticRowValue*>(&values[column_]);
  if (stored == nullptr || stored->Column().RowOffset() < 0) return;
  const Int32 type = stored->DataType();
  bool fits = IsIntegerType(type);
  if (kind_ == Kind::Boolean) fits = type == DT_BOOLEAN;
  if (IsLike()) fits = type == DT_CHAR && stored->CharacterSet() == csAnsi;
  if (!fits) return;
  stored_ = stored;
  imageOffset_ = stored->Column().RowOffset();
  imageWidth_ = stored->Column().GetRowWidth();
  imageType_ = type;
}

namespace {

// x op value for a comparison test.
inline bool ComparePasses(TQLXOperationId op, Int64 x, Int64 value) {
  switch (op) {
    case opEqual:
      return x == value;
    case opNotEqual:
      return x != value;
    case opLess:
      return x < value;
    case opLessOrEqual:
      return x <= value;
    case opGreater:
      return x > value;
    case opGreaterOrEqual:
      return x >= value;
    default:
      return false;
  }
}

}  // namespace

Int32 TQLXQuickRowTest::TestImage(std::span<const UInt8> image) const {
  if (stored_ == nullptr) return -1;
  // The column's bytes read in place, as the value's own reads find them
  // (an image too short for the column reads NULL): a scan probes every row.
  const UInt8* area = StoredColumnValue(image, imageOffset_, imageWidth_);
  if (area == nullptr) return kind_ == Kind::Boolean ? 0 : -1;
  if (IsLike()) {
    Int32 count = 0;
    const char* text = stored_->AnsiTextIn(image, count);
    if (text == nullptr) return -1;
    const bool match = like_->Matches(std::string_view(text, static_cast<std::size_t>(count)));
    return match == (kind_ == Kind::Like) ? 1 : 0;
  }
  const Int64 x = StoredColumnInteger(area, imageType_);
  // A comparison, the usual test, without the call.
  if (kind_ == Kind::Compare) return ComparePasses(op_, x, low_) ? 1 : 0;
  return Passes(x) ? 1 : 0;
}

Int32 TQLXQuickRowTest::Test(const TQLXRowValues& values) const {
  if (column_ >= values.Count() || IsLike()) return -1;
  const TQLXValue& value = values[column_];
  if (kind_ == Kind::Boolean) return !value.IsNull() && value.GetAsBoolean() ? 1 : 0;
  // The NULL rules are the evaluator's.
  if (value.IsNull()) return -1;
  return Passes(value.GetAsLargeInt()) ? 1 : 0;
}

bool TQLXQuickRowTest::Passes(Int64 x) const {
  switch (kind_) {
    case Kind::Between:
      return low_ <= x && x <= high_;
    case Kind::NotBetween:
      return !(low_ <= x && x <= high_);
    case Kind::Boolean:
      return x != 0;
    case Kind::InMembers:
    case Kind::NotInMembers:
      // NOT IN is IN's negation for a value that is not NULL: a NULL
      // member equals no value, so it takes no part.
      return std::binary_search(members_->begin(), members_->end(), x) ==
             (kind_ == Kind::InMembers);
    case Kind::Like:
    case Kind::NotLike:
      return false;
    case Kind::Compare:
      break;
  }
  return ComparePasses(op_, x, low_);
}

// ----- TQLXFilterRowsetNavigator --------------------------------------------------

TQLXFilterRowsetNavigator::TQLXFilterRowsetNavigator(TQLXLocalFilter& filter,
                                                     TQLXFilterOwner& owner)
    : TQLXRowsetNavigator(*owner.FilterManager().GetRowsFile(), owner.FilterManager()),
      filter_(filter),
      owner_(owner) {}

TQLXFilterRowsetNavigator::~TQLXFilterRowsetNavigator() = default;

template <typename Begin, typename OnRow, typename Probe>
void TQLXFilterRowsetNavigator::Pass(TQLXSparseBitmap& bitmap, bool restrict, Begin begin,
                                     OnRow visit, Probe probe, TProbeLook look) {
  TQLXRowsetManager& rows = Rows();
  // The current row is the navigator's own, with its values bound to it: a
  // row is taken into it (shown in place for a file kept in memory).
  TQLXRowsetRowValues& values = CurrentValues();
  const Int32 defaultReadAhead = rows.GetReadAheadCount();
  // Reads row number with readAhead and visits it when live: whether it
  // stays (restrict) or is set (build); false after a restart.
  const bool peek = look == TProbeLook::InPlace && rows.ShowsInPlace();
  const auto visitRow = [&](Int32 number, Int32 readAhead, bool& restart) {
    bool probed = false;
    if (peek) {
      // The image is not kept past the probe: a later get may move the
      // window off its page.
      if (const std::span<const UInt8> image = rows.PeekWindow(number); !image.empty()) {
        ++rowsRead_;
        if (LoadUInt8(image, rows_file::STATUS) != rows_file::STATUS_LIVE) return false;
        const Int32 answer = probe(image);
        if (answer >= 0) return answer == 1;
        probed = true;
      }
    }
    TQLXRowRef row = rows.GetBlockChecked(number, readAhead > 1, readAhead,
                                          TQLXReadDirection::Forward, restart, TQLXBlockAccess::Read);
    if (restart) return false;
    if (!probed) {
      ++rowsRead_;
      if (row->Status() != rows_file::STATUS_LIVE) return false;
      // A row the probe decides on its block is never copied.
      const Int32 answer = probe(row->View());
      if (answer >= 0) return answer == 1;
    }
    ++rowsCopied_;
    SetCurrentRow(row.Get());
    row.Release();
    return visit(number, &values);
  };
  if (restrict && PassFewMembers(bitmap, begin, visitRow, defaultReadAhead)) return;
  // The pass works on a flat copy of the members: finding the next member
  // and the run after it are word operations there.
  scratch_.SetSize(bitmap.Size());
  if (restrict) bitmap.CopyToFlat(scratch_);
  for (;;) {
    if (!restrict) scratch_.ClearAll();
    begin();
    const Int32 slots = std::min(rows.GetBlockCount(), bitmap.Size());
    bool restart = false;
    Int64 n = 0;
    while (!restart) {
      Int32 readAhead = defaultReadAhead;
      if (restrict) {
        if (!scratch_.FindNextSet(n) || n > slots) break;
        Int64 last = n;
        readAhead = 1;
        scratch_.ExtendSetRun(last, readAhead, defaultReadAhead);
      } else if (++n > slots) {
        break;
      }
      const auto number = static_cast<Int32>(n);
      const bool keep = visitRow(number, readAhead, restart);
      if (restart) break;
      if (restrict && !keep) {
        scratch_.ClearBit(number);
      } else if (!restrict && keep) {
        scratch_.SetBit(number);
      }
    }
    if (!restart) break;
    owner_.FilterRestart();
  }
  bitmap.ClearAll();
  bitmap.OrFlat(scratch_);
}

template <typename Begin, typename VisitRow>
bool TQLXFilterRowsetNavigator::PassFewMembers(TQLXSparseBitmap& bitmap, Begin& begin,
                                               VisitRow& visitRow, Int32 defaultReadAhead) {
  // A very selective bitmap (a point lookup's one row) is walked member by
  // member: a flat copy the size of the table would cost more than the rows.
  constexpr std::size_t kFewMembers = 64;
  members_.clear();
  Int64 member = 0;
  while (members_.size() <= kFewMembers && bitmap.FindNext(member)) members_.push_back(member);
  if (members_.size() > kFewMembers) return false;
  gone_.assign(members_.size(), 0);
  TQLXRowsetManager& rows = Rows();
  for (;;) {
    begin();
    const Int32 slots = std::min(rows.GetBlockCount(), bitmap.Size());
    bool restart = false;
    for (std::size_t i = 0; i < members_.size() && !restart; ++i) {
      if (gone_[i] != 0) continue;
      if (members_[i] > slots) break;
      // The run of members that follow without a gap, as the flat pass
      // counts it.
      Int32 readAhead = 1;
      const bool capped = readAhead < defaultReadAhead;
      for (std::size_t j = i + 1; j < members_.size() && gone_[j] == 0 &&
                                  members_[j] == members_[j - 1] + 1;
           ++j) {
        if (capped && readAhead == defaultReadAhead) break;
        ++readAhead;
      }
      const bool keep = visitRow(static_cast<Int32>(members_[i]), readAhead, restart);
      if (!restart && !keep) gone_[i] = 1;
    }
    if (!restart) break;
    owner_.FilterRestart();
  }
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (gone_[i] != 0) bitmap.ClearBit(static_cast<Int32>(members_[i]), false);
  return true;
}

template <typename Quick, typename QuickImage, typename Holds>
void TQLXFilterRowsetNavigator::PassEvaluating(TQLXSparseBitmap& bitmap, Int32 mode,
                                               TQLXExprFilter& filter, TQLXExprToken& node,
                                               Quick quick, QuickImage quickImage, Holds holds,
                                               TProbeLook look) {
  TQLXLocalExprEvaluator& evaluator = filter.Evaluator();
  TQLXEvaluatorContext& context = evaluator.Context();
  TCurrentRowScope scope(context, nullptr);
  const bool computed = ExprContainsColumnFrom(&node, CurrentValues().Count());
  Pass(
      bitmap, mode == FILTER_MODE_RESTRICT, [] {},
      [&](Int32 /*number*/, TQLXRowsetRowValues* values) {
        const Int32 answer = quick(*values);
        if (answer >= 0) return answer == 1;
        context.CurrentRow = computed ? &owner_.FilterTestedValues(*values) : values;
        evaluator.Evaluate(node);
        return holds();
      },
      [&](std::span<const UInt8> image) {
        filter.CountRowEvaluation();
        return quickImage(image);
      },
      look);
}

void TQLXFilterRowsetNavigator::EvaluateRows(TQLXSparseBitmap& bitmap, Int32 mode,
                                             TQLXExprFilter& filter, TQLXExprToken& node) {
  std::optional<TQLXQuickRowTest> quick;
  TQLXInMembers* source = IntegerInSubqueryMembers(node);
  const bool inSubquery = source != nullptr;
  Int64 first = 0;
  // Restricting no candidate runs no sub-query.
  if (inSubquery && mode == FILTER_MODE_RESTRICT && !bitmap.FindNext(first)) source = nullptr;
  if (source != nullptr) {
    // The sub-query's result, made once for the pass: a row's integer is
    // looked up among its whole numbers in place (a NULL is the
    // evaluator's).
    filter.Evaluator().Evaluate(*node.Item(piInValues));
    const Int32 type = node.Item(piSubject)->DataType();
    if (const std::vector<Int64>* members = source->WholeNumberMembers(type))
      quick = TQLXQuickRowTest::ForMembers(node, *members);
  } else if (!inSubquery) {
    quick = TQLXQuickRowTest::For(node, filter.Evaluator().CharacterSet(), likeMatcher_);
  }
  if (quick) quick->BindImage(CurrentValues());
  UInt64 answered = 0;
  const auto count = [&answered](Int32 answer) {
    if (answer >= 0) ++answered;
    return answer;
  };
  PassEvaluating(
      bitmap, mode, filter, node,
      [&](TQLXRowsetRowValues& values) -> Int32 { return quick ? count(quick->Test(values)) : -1; },
      [&](std::span<const UInt8> image) -> Int32 {
        return quick ? count(quick->TestImage(image)) : -1;
      },
      [&] { return IsTrue(node.Value()); }, quick ? TProbeLook::InPlace : TProbeLook::Buffered);
  if (source != nullptr && quick) source->CountProbes(answered);
}

void TQLXFilterRowsetNavigator::DropNullRows(TQLXSparseBitmap& bitmap, TQLXExprFilter& filter,
                                             TQLXExprToken& node) {
  PassEvaluating(
      bitmap, FILTER_MODE_RESTRICT, filter, node, [](TQLXRowsetRowValues&) -> Int32 { return -1; },
      [](std::span<const UInt8>) -> Int32 { return -1; },
      [&] { return !IsNullValue(node.Value()); }, TProbeLook::Buffered);
}

bool TQLXFilterRowsetNavigator::GetKeyRange(TQLXSparseBitmap& bitmap, Int32 index,
                                            TQLXIndexKeyValues& endKey,
                                            TQLXIndexKeyValues& startKey) {
  const TQLXIndexKeyLayout& layout = filter_.IndexNavigator(index).Layout();
  if (rangeKey_ == nullptr || rangeKeyLayout_ != &layout) {
    rangeKey_ = TQLXContainedIndexKeyValues::Create(layout);
    rangeKeyLayout_ = &layout;
  }
  TQLXContainedIndexKeyValues* key = rangeKey_.get();
  bool any = false;
  // Only reads: the members stay as they are.
  Pass(bitmap, true, [&] { any = false; }, [&](Int32 /*number*/, TQLXRowsetRowValues* values) {
    owner_.FilterLoadIndexKey(*values, index, *key);
    if (!any) {
      startKey.Assign(*key);
      endKey.Assign(*key);
      any = true;
    } else if (key->Compare(startKey) < 0) {
      startKey.Assign(*key);
    } else if (key->Compare(endKey) > 0) {
      endKey.Assign(*key);
    }
    return true;
  });
  return any;
}

void TQLXFilterRowsetNavigator::MarkLiveRows(TQLXSparseBitmap& bitmap, Int32 mode) {
  Pass(bitmap, mode == FILTER_MODE_RESTRICT, [] {},
       [](Int32 /*number*/, TQLXRowsetRowValues* /*values*/) { return true; });
}

void TQLXFilterRowsetNavigator::VisitLiveRows(
    Int32 size, const std::function<void()>& begin,
    const std::function<void(Int32, TQLXRowValues&)>& visit,
    const std::function<bool(std::span<const UInt8>)>& skip) {
  TQLXSparseBitmap rows(true, false);
  rows.SetSize(size);
  const auto onRow = [&](Int32 number, TQLXRowsetRowValues* values) {
    visit(number, *values);
    return false;
  };
  if (!skip) {
    Pass(rows, false, begin, onRow);
    return;
  }
  // A row passed over is not set in the (unread) bitmap, as a visited one.
  Pass(
      rows, false, begin, onRow,
      [&](std::span<const UInt8> image) -> Int32 { return skip(image) ? 0 : -1; },
      TProbeLook::InPlace);
}

bool TQLXFilterRowsetNavigator::EvaluateListedRows(const std::vector<Int32>& numbers, Int32 size,
                                                   TQLXExprFilter& filter, TQLXExprToken& node,
                                                   std::vector<Int32>& passed) {
  TQLXLocalExprEvaluator& evaluator = filter.Evaluator();
  TQLXEvaluatorContext& context = evaluator.Context();
  TCurrentRowScope scope(context, nullptr);
  TQLXRowsetManager& rows = Rows();
  TQLXRowsetRowValues& values = CurrentValues();
  const bool computed = ExprContainsColumnFrom(&node, values.Count());
  const Int32 slots = std::min(rows.GetBlockCount(), size);
  passed.clear();
  for (const Int32 number : numbers) {
    if (number < 1 || number > slots) continue;
    bool restart = false;
    TQLXRowRef row =
        rows.GetBlockChecked(number, false, 1, TQLXReadDirection::Forward, restart, TQLXBlockAccess::Read);
    if (restart) {
      owner_.FilterRestart();
      return false;
    }
    ++rowsRead_;
    if (row->Status() != rows_file::STATUS_LIVE) continue;
    ++rowsCopied_;
    SetCurrentRow(row.Get());
    row.Release();
    filter.CountRowEvaluation();
    context.CurrentRow = computed ? &owner_.FilterTestedValues(values) : &values;
    evaluator.Evaluate(node);
    if (IsTrue(node.Value())) passed.push_back(number);
  }
  return true;
}

// ----- TQLXFilterIndexNavigator ---------------------------------------------------

TQLXFilterIndexNavigator::TQLXFilterIndexNavigator(TQLXLocalFilter& /*filter*/,
                                                   TQLXFilterOwner& owner,
                                                   TQLXIndexTreeHost& tree, Int32 index)
    : TQLXIndexNavigator(tree, index),
      owner_(owner),
      nullValue_(TQLXContainedValue::Create(Layout().CharacterSet())),
      prefix_(TQLXContainedValue::Create(Layout().CharacterSet())),
      standardNulls_(owner.FilterStandardNulls()) {
  nullValue_->SetNull(true);
  prefix_->SetDataType(DT_CHAR);
}

TQLXFilterIndexNavigator::~TQLXFilterIndexNavigator() = default;

bool TQLXFilterIndexNavigator::Descending() const {
  return Layout().ColumnCount() > 0 && Layout().Column(0).Descending;
}

void TQLXFilterIndexNavigator::SetKeyColumnCount(const TQLXExprToken& operand) {
  const Int32 count = operand.Kind == nkRowValue ? operand.Count() : 1;
  keyColumnCount_ = std::clamp(count, 1, std::max(Layout().ColumnCount(), 1));
  ignoreCase_ = operand.IsCaseInsensitive();
}

std::vector<const TQLXValue*> TQLXFilterIndexNavigator::OperandValues(
    const TQLXExprToken* operand) {
  std::vector<const TQLXValue*> values;
  OperandValuesInto(operand, values);
  return values;
}

void TQLXFilterIndexNavigator::OperandValuesInto(const TQLXExprToken* operand,
                                                 std::vector<const TQLXValue*>& values) {
  values.clear();
  if (operand != nullptr && operand->Kind == nkRowValue) {
    for (Int32 i = 0; i < operand->Count(); ++i)
      values.push_back(OperandValueOf(operand->Item(i)));
  } else {
    values.push_back(OperandValueOf(operand));
  }
  if (static_cast<Int32>(values.size()) > keyColumnCount_) values.resize(keyColumnCount_);
}

bool TQLXFilterIndexNavigator::AnyNull(const std::vector<const TQLXValue*>& values) const {
  return std::any_of(values.begin(), values.end(), IsNullValue);
}

TQLXIndexKeyValues& TQLXFilterIndexNavigator::View(Int32 slot,
                                                   const std::vector<const TQLXValue*>& values) {
  while (static_cast<Int32>(views_.size()) <= slot)
    views_.push_back(TQLXValues::Create<TQLXIndexKeyValues>(Layout()));
  TQLXIndexKeyValues& view = *views_[static_cast<std::size_t>(slot)];
  const auto itemOf = [this](const TQLXValue* value) -> const TQLXValue* {
    return value != nullptr ? value : nullValue_.get();
  };
  bool same = view.Count() == static_cast<Int32>(values.size());
  for (std::size_t i = 0; same && i < values.size(); ++i)
    same = view.Item(static_cast<Int32>(i)) == itemOf(values[i]);
  if (!same) {
    view.Clear();
    for (const TQLXValue* value : values) view.Add(const_cast<TQLXValue&>(*itemOf(value)));
  }
  view.SetRowId(0);
  return view;
}

[[gnu::always_inline]] inline TQLXIndexKeyValues& TQLXFilterIndexNavigator::OneValueView(
    const TQLXValue* value) {
  // The operand found where it was at the last probe: the view stands.
  if (!views_.empty()) {
    TQLXIndexKeyValues& view = *views_.front();
    if (view.Count() == 1 && view.Item(0) == value) {
      view.SetRowId(0);
      return view;
    }
  }
  comparedValues_.assign(1, value);
  return View(0, comparedValues_);
}

void TQLXFilterIndexNavigator::LoadSearchKey(const TQLXExprToken& operand) {
  View(0, OperandValues(&operand));
}

bool TQLXFilterIndexNavigator::SetLikePrefix(const TQLXExprToken& like, TQLXValue& value) {
  const TQLXValue* pattern = ValueOf(like.Item(piPattern));
  if (IsNullValue(pattern)) return false;
  char escape = 0;
  const TQLXValue* escapeValue = ValueOf(like.Item(piEscape));
  if (!IsNullValue(escapeValue)) {
    const std::string text = escapeValue->GetAsString();
    if (!text.empty()) escape = text[0];
  }
  std::string prefix = pattern->GetAsString();
  StripTrailingWildcards(prefix, '%', escape);
  value.SetDataType(DT_CHAR);
  value.SetAsString(prefix);
  return true;
}

void TQLXFilterIndexNavigator::SetWord(TQLXExprToken& node, TQLXValue& value,
                                       const std::string& word) {
  std::string text = word;
  const Int32 length = StripTrailingWildcards(text, '*', '\0');
  node.PartialLength = length;
  value.SetDataType(DT_CHAR);
  value.SetAsString(length > 0 ? text : word);
}

Int32 TQLXFilterIndexNavigator::CompareValue(const TQLXKeyValues& key, const Bound& bound) {
  if (searched_.bound == &bound && &key == &CurrentKey()) return searched_.result;
  ++boundTests_;
  TQLXListCompareOptions options;
  options.ColumnCount = bound.key->Count();
  options.PartialLength = bound.partialLength;
  options.IgnoreCase = ignoreCase_;
  const Int32 result = key.Compare(*bound.key, options);
  return Descending() ? -result : result;
}

bool TQLXFilterIndexNavigator::WithinBound(const TQLXKeyValues& key, const Bound& bound,
                                           bool lower) {
  return Within(CompareValue(key, bound), bound, lower);
}

bool TQLXFilterIndexNavigator::Within(Int32 c, const Bound& bound, bool lower) {
  if (c == 0) return bound.inclusive;
  return lower ? c > 0 : c < 0;
}

bool TQLXFilterIndexNavigator::KnownWithinStop(const Bound& stop, bool lower) {
  TQLXIndexKey& key = CurrentKey();
  const Int32 leaf = CurrentLeaf().BlockNumber();
  const Int32 at = key.KeyIndex();
  if (leaf == 0 || leaf != edgeLeaf_) {
    if (!leafEdge_) leafEdge_ = TQLXIndexKey::Create(Layout());
    leafEdge_->SetPage(key.Page());
    const auto within = [&](Int32 i) {
      leafEdge_->SetKeyIndex(i);
      return WithinBound(*leafEdge_, stop, lower);
    };
    // inside: the last entry known within (before the current one: none
    // known yet); beyond: the first known outside.
    Int32 inside = at - 1;
    Int32 beyond = CurrentLeaf().KeyCount() - 1;
    if (within(beyond)) {
      inside = beyond;
    } else {
      while (beyond - inside > 1) {
        const Int32 middle = inside + (beyond - inside) / 2;
        (within(middle) ? inside : beyond) = middle;
      }
    }
    leafEdge_->SetPage(nullptr);
    edgeLeaf_ = leaf;
    edgeInside_ = inside;
  }
  return at <= edgeInside_;
}

bool TQLXFilterIndexNavigator::KeyHasNull() { return CurrentKey().HasNullColumn(keyColumnCount_); }

// A join filter collects a few rows of a large table once per outer row:
// while they are few, the rows themselves are cleared and handed over, so
// the work follows the rows found, not the table's size; past that, the
// span they lie in.
[[gnu::always_inline]] inline void TQLXFilterIndexNavigator::StartCollecting(Int32 size) {
  collected_.SetSize(size);
  ForgetCollected();
  collectedUnmarked_ = false;
}

[[gnu::always_inline]] inline void TQLXFilterIndexNavigator::ForgetCollected() {
  spanWalks_ = 0;
  spanStarted_ = false;
  spanEndBehind_ = false;
  spanEndIsStart_ = false;
  if (collectedMany_) {
    collected_.ClearWordsOf(collectedLowest_, collectedHighest_);
  } else if (!collectedUnmarked_) {
    for (const Int32 row : collectedRows_) collected_.ClearBit(row);
  }
  collectedRows_.clear();
  collectedRowIds_.clear();
  collectedMany_ = false;
  collectedLowest_ = std::numeric_limits<Int32>::max();
  collectedHighest_ = 0;
}

void TQLXFilterIndexNavigator::Collect(TQLXSparseBitmap& bitmap) {
  // A filter is built again and again (a join's inner side once per outer
  // row): its nodes serve the next build.
  bitmap.ClearKeepingNodes();
  if (collectedMany_) {
    bitmap.OrFlat(collected_, collectedLowest_, collectedHighest_);
  } else {
    for (const Int32 row : collectedRows_) bitmap.SetBit(row);
  }
}

template <typename Build>
void TQLXFilterIndexNavigator::Rebuild(TQLXSparseBitmap& bitmap, Build build, bool collect) {
  for (;;) {
    StartCollecting(bitmap);
    if (build()) {
      if (collect) Collect(bitmap);
      return;
    }
    owner_.FilterRestart();
  }
}

[[gnu::always_inline]] inline void TQLXFilterIndexNavigator::SpanKeyIn(const TQLXIndexKey& key) {
  if (spanStarted_) return;
  spanStarted_ = true;
  // Only a cursor in index order bounds its walk with a filter's span; on
  // one in row order (a join's inner side, probed once per outer row) the
  // copies of the span's keys would never be read.
  spanKept_ = owner_.FilterActiveIndex() >= 0;
  if (!spanKept_) return;
  if (!spanStart_) {
    spanStart_ = TQLXContainedIndexKeyValues::Create(Layout());
    spanEnd_ = TQLXContainedIndexKeyValues::Create(Layout());
  }
  spanStart_->Assign(key);
}

void TQLXFilterIndexNavigator::SpanPassesKey(TQLXIndexKey& key) {
  if (!spanEndBehind_) return;
  if (!spanKept_) {
    spanEndBehind_ = false;
    return;
  }
  // The entry before lies in the same leaf: on leaving a leaf the end key
  // was taken.
  if (!key.Prior()) return;
  spanEnd_->Assign(key);
  key.Next();
  spanEndBehind_ = false;
  spanEndIsStart_ = false;
}

void TQLXFilterIndexNavigator::SpanEndsOn(const TQLXIndexKey& key) {
  if (!spanEndBehind_) return;
  if (!spanKept_) {
    spanEndBehind_ = false;
    return;
  }
  spanEnd_->Assign(key);
  spanEndBehind_ = false;
  spanEndIsStart_ = false;
}

template <typename Classify, typename RunEnd>
bool TQLXFilterIndexNavigator::Walk(const Bound* from, Classify place, RunEnd runEnd) {
  ++spanWalks_;
  bool restart = false;
  // The search's answer serves this walk's first key alone, however the
  // walk ends.
  struct ForgetSearched {
    Searched& searched;
    ~ForgetSearched() { searched = Searched(); }
  } forget{searched_};
  if (from != nullptr) {
    const Int32 result = FindNearest(*from->key, from->partialLength, restart, ignoreCase_);
    if (restart) return false;
    // Every key lies before the search.
    if (result < 0) return true;
    // The search compared the key it stands on with from, under from's
    // columns, partial length and case, as CompareValue does (in index
    // order): the first key's test takes that answer.
    searched_ = Searched{from, Descending() ? -result : result};
  } else {
    First(restart);
    if (restart) return false;
  }
  if (CurrentLeaf().KeyCount() == 0) return true;
  TQLXIndexKey& key = CurrentKey();
  const auto collect = [this, &key](Int32 row) { CollectRow(row, key); };
  for (;;) {
    ++keysVisited_;
    ++keysPlaced_;
    const Place where = place();
    searched_ = Searched();
    if (where == Place::Stop) {
      SpanPassesKey(key);
      return true;
    }
    if (where == Place::In || where == Place::Last) {
      const bool opensSpan = !spanStarted_;
      SpanKeyIn(key);
      key.ForEachDuplicateRow(collect);
      spanEndBehind_ = true;
      if (where == Place::Last) {
        // A span of the one key it starts on (a point lookup's) keeps that
        // key once.
        if (opensSpan) {
          spanEndBehind_ = false;
          spanEndIsStart_ = true;
        } else {
          SpanEndsOn(key);
        }
        return true;
      }
      // The leaf's keys known to be in are taken without placing each: a
      // range walk places a leaf's first keys and the one after its run.
      const Int32 end = runEnd();
      bool toPlace = false;
      // A run of single-row entries goes straight into the scratch: a long
      // one noted as its span (as past a few rows every row is), a short
      // one listed too, as the entries taken one by one would list it.
      if (end > key.KeyIndex() && Layout().UniqueLayout()) {
        collectedMany_ =
            collectedMany_ || collectedRows_.size() + static_cast<std::size_t>(end - key.KeyIndex()) >
                                  kFewCollectedRows;
        // A single-row entry's row id does not change along the leaf.
        const Int32 rowId = key.GetRowId();
        keysVisited_ += static_cast<UInt64>(
            key.AddRowsThrough(end, standardNulls_ ? keyColumnCount_ : 0, collected_,
                               collectedLowest_, collectedHighest_,
                               collectedMany_ ? nullptr : &collectedRows_));
        if (!collectedMany_) collectedRowIds_.resize(collectedRows_.size(), rowId);
      }
      while (key.KeyIndex() < end && key.Next()) {
        if (standardNulls_ && KeyHasNull()) {
          toPlace = true;
          break;
        }
        ++keysVisited_;
        key.ForEachDuplicateRow(collect);
      }
      if (toPlace) continue;
    } else {
      SpanPassesKey(key);
      key.LastDuplicate();
    }
    // Within the private leaf the key cursor moves by itself; only the step
    // into the next leaf goes through the navigator.
    if (key.Next()) continue;
    SpanEndsOn(key);
    Next(restart);
    if (restart) return false;
    if (IsEOF()) return true;
  }
}

bool TQLXFilterIndexNavigator::WalkInterval(const Bound* lo, const Bound* hi) {
  // In index order the walk starts at the bound it meets first and stops past
  // the other one.
  const bool descending = Descending();
  const Bound* start = descending ? hi : lo;
  const Bound* stop = descending ? lo : hi;
  // The keys come in the order the bounds are compared in (not so where
  // case is ignored on an index that keeps it): once a key lies past the
  // start bound every later one does. Against the stop bound the first
  // keys a leaf shows are compared one by one: an equality or a short
  // range (a join's probe) ends within them. Past those, the keys before
  // the stop bound are the leaf's first ones, found with a test of its
  // last key (a binary search where the bound ends inside it). A range is
  // then compared about once per leaf rather than twice per key.
  const bool ordered = !ignoreCase_;
  bool startPassed = false;
  edgeLeaf_ = 0;
  Int32 stopLeaf = 0;
  Int32 stopTests = 0;
  const auto known = [&](bool lower) {
    if (!ordered) return false;
    if (lower != descending) return startPassed;
    const Int32 leaf = CurrentLeaf().BlockNumber();
    if (leaf == 0 || leaf != stopLeaf) {
      stopLeaf = leaf;
      stopTests = 0;
    }
    if (stopTests < kStopTestsPerLeaf) {
      ++stopTests;
      return false;
    }
    return KnownWithinStop(*stop, lower);
  };
  // The run of the current leaf known in: within the stop bound by the
  // leaf's edge search, and past the start bound (or none).
  const auto runEnd = [&] {
    const Int32 leaf = CurrentLeaf().BlockNumber();
    if (!ordered || (start != nullptr && !startPassed) || leaf == 0) return -1;
    if (stop == nullptr) return CurrentLeaf().KeyCount() - 1;
    return leaf == edgeLeaf_ ? edgeInside_ : -1;
  };
  return Walk(start, [&] {
    if (standardNulls_ && KeyHasNull()) return Place::Skip;
    const TQLXIndexKey& key = CurrentKey();
    // One bound on both sides (an equality, a prefix): one comparison
    // answers both.
    Int32 c = 0;
    bool compared = false;
    if (lo != nullptr && !known(true)) {
      c = CompareValue(key, *lo);
      compared = true;
      if (!Within(c, *lo, true)) return descending ? Place::Stop : Place::Skip;
      startPassed = startPassed || !descending;
    }
    if (hi != nullptr && ((hi == lo && compared) || !known(false))) {
      if (hi != lo || !compared) c = CompareValue(key, *hi);
      if (!Within(c, *hi, false)) return descending ? Place::Skip : Place::Stop;
      startPassed = startPassed || descending;
    }
    return Place::In;
  }, runEnd);
}

bool TQLXFilterIndexNavigator::NamesOneKey(const std::vector<const TQLXValue*>& values,
                                            Int32 partialLength, bool nullsChecked) const {
  const TQLXIndexKeyLayout& layout = Layout();
  return layout.UniqueLayout() && keyColumnCount_ == layout.ColumnCount() &&
         static_cast<Int32>(values.size()) == keyColumnCount_ && partialLength == 0 &&
         !ignoreCase_ && (nullsChecked || !AnyNull(values));
}

bool TQLXFilterIndexNavigator::WalkOneKey(const Bound& value) {
  return Walk(&value, [&] { return CompareValue(value) == 0 ? Place::Last : Place::Stop; });
}

bool TQLXFilterIndexNavigator::WalkEqualKeys(const std::vector<const TQLXValue*>& values) {
  const Bound value{&View(0, values), 0, true};
  return NamesOneKey(values, 0) ? WalkOneKey(value) : WalkInterval(&value, &value);
}

void TQLXFilterIndexNavigator::BuildMembersBitmap(TQLXSparseBitmap& bitmap,
                                                  const TQLXExprToken& column,
                                                  const std::vector<Int64>& members) {
  spanWalks_ = 0;
  oneKeyRow_ = -1;
  SetKeyColumnCount(column);
  if (member_ == nullptr) member_ = TQLXContainedValue::Create(Layout().CharacterSet());
  const Int32 type = column.DataType();
  member_->SetDataType(type);
  Int64 lowest = std::numeric_limits<Int64>::min();
  Int64 highest = std::numeric_limits<Int64>::max();
  if (type == DT_SMALLINT) {
    lowest = std::numeric_limits<Int16>::min();
    highest = std::numeric_limits<Int16>::max();
  } else if (type == DT_INTEGER) {
    lowest = std::numeric_limits<Int32>::min();
    highest = std::numeric_limits<Int32>::max();
  }
  const std::vector<const TQLXValue*> values{member_.get()};
  Rebuild(bitmap, [&] {
    for (const Int64 number : members) {
      // A member the column's type cannot hold equals none of its values.
      if (number < lowest || number > highest) continue;
      member_->SetAsLargeInt(number);
      if (!WalkEqualKeys(values)) return false;
    }
    return true;
  });
}

void TQLXFilterIndexNavigator::BuildRangeBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                                                bool mayLeaveRow) {
  // A build that walks nothing has no span.
  spanWalks_ = 0;
  oneKeyRow_ = -1;
  rowsLeft_ = false;
  const TQLXExprToken* column = ColumnOperand(node);
  if (column == nullptr) return bitmap.ClearAll();
  SetKeyColumnCount(*column);
  const Int32 partial = node.PartialLength;
  const bool standard = standardNulls_;
  const TQLXOperationId op = node.Op;

  if (node.Kind == nkPredicate && (op == opIsNull || op == opIsNotNull)) {
    const std::vector<const TQLXValue*> nulls(static_cast<std::size_t>(keyColumnCount_), nullptr);
    const Bound null{&View(0, nulls), 0, true};
    return Rebuild(bitmap, [&] {
      if (op == opIsNotNull)
        return Walk(nullptr,
                    [&] { return KeyHasNull() ? Place::Skip : Place::In; });
      return Walk(&null, [&] {
        return CurrentKey().AllColumnsNull(keyColumnCount_) ? Place::In : Place::Stop;
      });
    });
  }

  if (node.Kind == nkPredicate && (op == opLike || op == opNotLike)) {
    if (!SetLikePrefix(node, *prefix_)) return bitmap.ClearAll();
    const Int32 length = static_cast<Int32>(prefix_->GetAsString().size());
    if (length == 0) {
      // Every key matches an empty prefix; NOT LIKE then matches none.
      if (op == opNotLike) return bitmap.ClearAll();
      return Rebuild(bitmap, [&] {
        return Walk(nullptr,
                    [&] { return standard && KeyHasNull() ? Place::Skip : Place::In; });
      });
    }
    const Bound prefix{&View(0, {prefix_.get()}), length, true};
    const Bound below{prefix.key, length, false};
    return Rebuild(bitmap, [&] {
      if (op == opLike) return WalkInterval(&prefix, &prefix);
      return WalkInterval(nullptr, &below) && WalkInterval(&below, nullptr);
    });
  }

  if (node.Kind == nkPredicate && (op == opBetween || op == opNotBetween)) {
    const std::vector<const TQLXValue*> loValues = OperandValues(node.Item(piLowerBound));
    const std::vector<const TQLXValue*> hiValues = OperandValues(node.Item(piUpperBound));
    if (standard && (AnyNull(loValues) || AnyNull(hiValues))) return bitmap.ClearAll();
    const Bound lo{&View(0, loValues), 0, op == opBetween};
    const Bound hi{&View(1, hiValues), 0, op == opBetween};
    return Rebuild(bitmap, [&] {
      if (op == opBetween) return WalkInterval(&lo, &hi);
      return WalkInterval(nullptr, &lo) && WalkInterval(&hi, nullptr);
    });
  }

  if (node.Kind == nkPredicate && op == opIn) {
    return Rebuild(bitmap, [&] {
      for (Int32 i = piInValues; i < node.Count(); ++i) {
        const std::vector<const TQLXValue*> values = OperandValues(node.Item(i));
        if (standard && AnyNull(values)) continue;
        if (!WalkEqualKeys(values)) return false;
      }
      return true;
    });
  }

  // Comparisons.
  std::vector<const TQLXValue*>& values = comparedValues_;
  OperandValuesInto(node.Right(), values);
  if (standard && AnyNull(values)) return bitmap.ClearAll();
  const bool one = op == opEqual && NamesOneKey(values, partial, standard);
  const Bound value{&View(0, values), partial, true};
  const Bound open{value.key, partial, false};
  // An equality is one walk over one run of keys: its rows are distinct,
  // and while they are few they are handed over as a list.
  const bool leave = op == opEqual && mayLeaveRow;
  Rebuild(bitmap, [&] {
    switch (op) {
      case opEqual:
        return one ? WalkOneKey(value) : WalkInterval(&value, &value);
      case opGreaterOrEqual:
        return WalkInterval(&value, nullptr);
      case opGreater:
        return WalkInterval(&open, nullptr);
      case opLessOrEqual:
        return WalkInterval(nullptr, &value);
      case opLess:
        return WalkInterval(nullptr, &open);
      case opNotEqual:
        return WalkInterval(nullptr, &open) && WalkInterval(&open, nullptr);
      default:
        return true;
    }
  }, !leave);
  if (one) NoteOneKeyRow();
  if (leave && oneKeyRow_ < 0) {
    // Not a point lookup: the caller keeps the rows while they are few,
    // else the bitmap holds them.
    rowsLeft_ = !collectedMany_;
    if (!rowsLeft_) Collect(bitmap);
  }
}

Int32 TQLXFilterIndexNavigator::RepeatPointLookup(const TQLXExprToken& node, Int32 size,
                                                  bool& restart) {
  restart = false;
  // The short way's pair is trusted only until the next build the general
  // way makes: a value made anew in between may take a freed one's place.
  repeatReference_ = nullptr;
  repeatTarget_ = nullptr;
  // What the build finds of the node before its walk: the columns and case
  // of the key (SetKeyColumnCount) and whether values of the operand's
  // shape name one key, found once for the node; on the operand's values
  // as they now stand, whether one is NULL. A NULL (or a node that names no
  // one key) takes the build's own way.
  if (repeatNode_ != &node) {
    repeatNode_ = nullptr;
    const TQLXExprToken* column = ColumnOperand(node);
    if (column == nullptr || node.Kind != nkBinaryOperator || node.Op != opEqual) return -1;
    SetKeyColumnCount(*column);
    OperandValuesInto(node.Right(), comparedValues_);
    // NULLs aside, which are told below.
    if (!NamesOneKey(comparedValues_, node.PartialLength, true)) return -1;
    repeatNode_ = &node;
    repeatKeyColumns_ = keyColumnCount_;
    repeatIgnoreCase_ = ignoreCase_;
    repeatOneValue_ = node.Right() == nullptr || node.Right()->Kind != nkRowValue;
    repeatInteger_ = repeatOneValue_ && repeatKeyColumns_ == 1 && node.PartialLength == 0 &&
                     Layout().IntegerSlot() >= 0 && Layout().Column(0).DataType == DT_INTEGER;
  }
  keyColumnCount_ = repeatKeyColumns_;
  ignoreCase_ = repeatIgnoreCase_;
  const TQLXKeyValues* key = nullptr;
  if (repeatOneValue_) {
    const TQLXValue* value = OperandValueOf(node.Right());
    if (IsNullValue(value)) return -1;
    key = &OneValueView(value);
  } else {
    std::vector<const TQLXValue*>& values = comparedValues_;
    OperandValuesInto(node.Right(), values);
    if (AnyNull(values)) return -1;
    key = &View(0, values);
  }
  spanWalks_ = 0;
  oneKeyRow_ = -1;
  rowsLeft_ = false;
  StartCollecting(size);
  const Bound value{key, node.PartialLength, true};
  if (!ProbeOneKey(value)) {
    restart = true;
    return -1;
  }
  NoteOneKeyRow();
  return oneKeyRow_;
}

bool TQLXFilterIndexNavigator::RepeatedIntegerKey(const TQLXExprToken& node, Int32& key) const {
  if (repeatNode_ != &node || !repeatInteger_) return false;
  // A column value's description never changes: a reference that stands
  // for the same value as last time still describes it alike.
  const TQLXValue* reference = ValueOf(node.Right());
  const TQLXValue* value = nullptr;
  if (reference != nullptr && reference == repeatReference_ &&
      &static_cast<const TQLXColumnReferenceValue&>(*reference).GetTargetValue() == repeatTarget_) {
    value = repeatTarget_;
  } else {
    value = OperandValueOf(node.Right());
    const bool stoodFor = value != reference;
    repeatReference_ = stoodFor ? reference : nullptr;
    repeatTarget_ = stoodFor ? value : nullptr;
  }
  return value != nullptr && value->GetPresentInteger(key);
}

Int32 TQLXFilterIndexNavigator::RepeatIntegerLookup(Int32 key, Int32 size) {
  const Int32 row = FindKeptInteger(key);
  if (row <= 0 || row > size) return 0;
  // ProbeOneKey's bookkeeping of the entry found equal, the walk's only key.
  keyColumnCount_ = repeatKeyColumns_;
  ignoreCase_ = repeatIgnoreCase_;
  oneKeyRow_ = -1;
  rowsLeft_ = false;
  // StartCollecting's and CollectRow's record of the one row, without its
  // bit: the bits are read only past a few rows (see collectedUnmarked_).
  ForgetCollected();
  collectedUnmarked_ = true;
  ++spanWalks_;
  searched_ = Searched();
  ++keysVisited_;
  ++keysPlaced_;
  // SpanKeyIn's answer without asking the cursor again: a point lookup
  // repeats only on a cursor in row order (a change of order builds anew,
  // and the repeat is judged again after it), which keeps no span.
  spanStarted_ = true;
  spanKept_ = false;
  NoteCollected(row, CurrentKey().GetRowId());
  spanEndIsStart_ = true;
  // NoteOneKeyRow's answer: the one row collected, the entry stood on.
  oneKeyRow_ = row;
  return row;
}

bool TQLXFilterIndexNavigator::ProbeOneKey(const Bound& value) {
  // WalkOneKey's walk, whose first key is the last it looks at: the key the
  // search stands on is in when the search found it equal (the search's
  // own comparison, as the walk's first test takes it), else the walk
  // stops there.
  ++spanWalks_;
  searched_ = Searched();
  bool restart = false;
  const Int32 result = FindNearest(*value.key, value.partialLength, restart, ignoreCase_);
  if (restart) return false;
  if (result < 0 || CurrentLeaf().KeyCount() == 0) return true;
  ++keysVisited_;
  ++keysPlaced_;
  if (result != 0) return true;
  TQLXIndexKey& key = CurrentKey();
  SpanKeyIn(key);
  key.ForEachDuplicateRow([this, &key](Int32 row) { CollectRow(row, key); });
  // A span of the one key it starts on.
  spanEndIsStart_ = true;
  return true;
}

std::string TQLXFilterIndexNavigator::KeyText() {
  const TQLXValue& first = CurrentKey()[0];
  return first.IsNull() ? std::string() : first.GetAsString();
}

template <typename Match>
bool TQLXFilterIndexNavigator::WalkMatching(Match match, bool skipNulls) {
  return Walk(nullptr, [&] {
    if (skipNulls && KeyHasNull()) return Place::Skip;
    return match() ? Place::In : Place::Skip;
  });
}

void TQLXFilterIndexNavigator::BuildScanBitmap(TQLXSparseBitmap& bitmap, Int32 mode,
                                               TQLXExprToken& node) {
  const TQLXExprToken* column = ColumnOperand(node);
  if (column == nullptr) return bitmap.ClearAll();
  SetKeyColumnCount(*column);
  const bool standard = standardNulls_;

  if (node.Kind == nkFunction && (node.Op == fnMin || node.Op == fnMax)) {
    // The smallest key comes first in an ascending index and last in a
    // descending one; the rows of the first non-NULL key reached (among
    // the candidates when restricting) are the result.
    const bool forward = (node.Op == fnMin) != Descending();
    const bool restrict = mode == FILTER_MODE_RESTRICT;
    TQLXSparseBitmap candidates(true, false);
    if (restrict) candidates.Assign(bitmap);
    std::unique_ptr<TQLXContainedIndexKeyValues> extreme =
        TQLXContainedIndexKeyValues::Create(Layout());
    for (;;) {
      bool restart = false;
      bool found = false;
      bool on = forward ? First(restart) : Last(restart);
      while (!restart && on && CurrentLeaf().KeyCount() > 0) {
        ++keysVisited_;
        if (!KeyHasNull() && (!restrict || candidates.GetBit(GetCurrentRow()))) {
          found = true;
          break;
        }
        forward ? Next(restart) : Prior(restart);
        on = forward ? !IsEOF() : !IsBOF();
      }
      if (!restart && !found) {
        if (!restrict) bitmap.ClearAll();
        return;
      }
      if (!restart) {
        extreme->Assign(CurrentKey());
        while (extreme->Count() > keyColumnCount_) extreme->Delete(extreme->Count() - 1);
        const Bound key{extreme.get(), 0, true};
        StartCollecting(bitmap);
        if (Walk(&key, [&] { return CompareValue(key) == 0 ? Place::In : Place::Stop; })) {
          Collect(bitmap);
          if (restrict) bitmap.AndBitmap(candidates);
          return;
        }
      }
      owner_.FilterRestart();
    }
  }

  if (node.Kind == nkPredicate && (node.Op == opLike || node.Op == opNotLike)) {
    const TQLXValue* pattern = ValueOf(node.Item(piPattern));
    if (IsNullValue(pattern)) {
      if (standard) return bitmap.ClearAll();
    }
    char escape = 0;
    const TQLXValue* escapeValue = ValueOf(node.Item(piEscape));
    if (!IsNullValue(escapeValue)) {
      const std::string text = escapeValue->GetAsString();
      if (!text.empty()) escape = text[0];
    }
    const std::string text = IsNullValue(pattern) ? std::string() : pattern->GetAsString();
    const bool like = node.Op == opLike;
    TQLXLikeMatcher<char> matcher;
    matcher.Compile(column->Collation, text, escape, '_', '%');
    return Rebuild(bitmap, [&] {
      return WalkMatching([&] { return matcher.Matches(KeyText()) == like; }, standard);
    });
  }

  if (node.Kind == nkPredicate && node.Op == opNotIn) {
    std::vector<const TQLXKeyValues*> excluded;
    for (Int32 i = piInValues; i < node.Count(); ++i) {
      const std::vector<const TQLXValue*> values = OperandValues(node.Item(i));
      if (AnyNull(values)) continue;
      excluded.push_back(&View(static_cast<Int32>(excluded.size()), values));
    }
    return Rebuild(bitmap, [&] {
      return WalkMatching(
          [&] {
            return std::none_of(excluded.begin(), excluded.end(), [&](const TQLXKeyValues* key) {
              return CompareValue(Bound{key, 0, true}) == 0;
            });
          },
          standard);
    });
  }
  bitmap.ClearAll();
}

void TQLXFilterIndexNavigator::BuildAllKeysBitmap(TQLXSparseBitmap& bitmap) {
  Rebuild(bitmap, [&] { return Walk(nullptr, [] { return Place::In; }); });
}

void TQLXFilterIndexNavigator::BuildKeyRangeBitmap(TQLXSparseBitmap& bitmap,
                                                   TQLXRangeFilter& range) {
  keyColumnCount_ = std::max(Layout().ColumnCount(), 1);
  ignoreCase_ = false;
  const Bound start{&range.StartKey(), 0, true};
  const TQLXKeyValues& end = range.EndKey();
  Rebuild(bitmap, [&] {
    return Walk(&start, [&] {
      TQLXListCompareOptions options;
      options.ColumnCount = end.Count();
      return CurrentKey().Compare(end, options) > 0 ? Place::Stop : Place::In;
    });
  });
}

template <typename WalkWord>
void TQLXFilterIndexNavigator::CollectWords(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                                            const std::vector<std::string>& words,
                                            WalkWord walkWord) {
  const bool any = node.Op == opContainsAny || node.Op == opNotContainsAny;
  TQLXSparseBitmap work(true, false);
  work.SetSize(bitmap.Size());
  keyColumnCount_ = 1;
  ignoreCase_ = false;
  for (;;) {
    bitmap.ClearAll();
    bool first = true;
    bool complete = true;
    for (const std::string& word : words) {
      StartCollecting(bitmap);
      if (!walkWord(word)) {
        complete = false;
        break;
      }
      Collect(work);
      if (first) {
        bitmap.Assign(work);
        first = false;
      } else if (any) {
        bitmap.OrBitmap(work);
      } else {
        bitmap.AndBitmap(work);
      }
    }
    if (complete) return;
    owner_.FilterRestart();
  }
}

void TQLXFilterIndexNavigator::BuildWordsBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                                                const std::vector<std::string>& words) {
  CollectWords(bitmap, node, words, [&](const std::string& word) {
    SetWord(node, *prefix_, word);
    const Bound bound{&View(0, {prefix_.get()}), node.PartialLength, true};
    return Walk(&bound, [&] { return CompareValue(bound) == 0 ? Place::In : Place::Stop; });
  });
  node.PartialLength = 0;
}

void TQLXFilterIndexNavigator::BuildWordPatternsBitmap(TQLXSparseBitmap& bitmap,
                                                       TQLXExprToken& node,
                                                       const std::vector<std::string>& words) {
  const Int32 collation = Layout().ColumnCount() > 0 ? Layout().Column(0).Collation : 0;
  CollectWords(bitmap, node, words, [&](const std::string& word) {
    return WalkMatching(
        [&] { return MatchLikePattern(collation, KeyText(), word, '\0', '\0', '*'); },
        false);
  });
}

// ----- Estimates ----------------------------------------------------------------

Int64 TQLXFilterIndexNavigator::Lower(const TQLXKeyValues& key, Int32 partialLength) {
  bool restart = false;
  return EstimateLowerKeyPosition(key, partialLength, restart, ignoreCase_);
}

Int64 TQLXFilterIndexNavigator::Upper(const TQLXKeyValues& key, Int32 partialLength) {
  bool restart = false;
  return EstimateUpperKeyPosition(key, partialLength, restart, ignoreCase_);
}

Int64 TQLXFilterIndexNavigator::Total() { return GetRowCount(); }

Int32 TQLXFilterIndexNavigator::EstimateAllKeys() { return static_cast<Int32>(Total()); }

Int64 TQLXFilterIndexNavigator::KeysCost(Int64 keys) {
  const Int64 perPage = std::max<Int64>(Host().GetAverageLeafKeys(), 1);
  const Int64 pages = std::max<Int64>((keys + perPage - 1) / perPage, 1);
  return pages * Host().IndexFile().GetBlockSize();
}

Int32 TQLXFilterIndexNavigator::EstimateKeyCount(TQLXExprToken& node) {
  const TQLXExprToken* column = ColumnOperand(node);
  if (column == nullptr) return 0;
  SetKeyColumnCount(*column);
  const bool descending = Descending();
  const Int64 total = Total();
  const std::vector<const TQLXValue*> nulls(static_cast<std::size_t>(keyColumnCount_), nullptr);
  Int64 estimate = 0;
  const auto between = [&](const TQLXKeyValues& lo, const TQLXKeyValues& hi, Int32 partial) {
    return descending ? Upper(lo, partial) - Lower(hi, partial)
                      : Upper(hi, partial) - Lower(lo, partial);
  };
  const auto outside = [&](const TQLXKeyValues& lo, const TQLXKeyValues& hi, Int32 partial) {
    return descending ? Lower(hi, partial) + total - Upper(lo, partial)
                      : Lower(lo, partial) + total - Upper(hi, partial);
  };
  const TQLXOperationId op = node.Op;
  if (node.Kind == nkBinaryOperator) {
    const std::vector<const TQLXValue*> values = OperandValues(node.Right());
    if (standardNulls_ && AnyNull(values)) return 0;
    const TQLXKeyValues& v = View(0, values);
    const Int32 p = node.PartialLength;
    switch (op) {
      case opEqual:
        estimate = Upper(v, p) - Lower(v, p);
        break;
      case opGreaterOrEqual:
        estimate = descending ? Upper(v, p) : total - Lower(v, p);
        break;
      case opGreater:
        estimate = descending ? Lower(v, p) : total - Upper(v, p);
        break;
      case opLessOrEqual:
        estimate = descending ? total - Lower(v, p) : Upper(v, p);
        break;
      case opLess:
        estimate = descending ? total - Upper(v, p) : Lower(v, p);
        break;
      case opNotEqual:
        estimate = Lower(v, p) + total - Upper(v, p);
        break;
      default:
        break;
    }
  } else if (node.Kind == nkPredicate) {
    switch (op) {
      case opBetween:
      case opNotBetween: {
        const std::vector<const TQLXValue*> lo = OperandValues(node.Item(piLowerBound));
        const std::vector<const TQLXValue*> hi = OperandValues(node.Item(piUpperBound));
        if (standardNulls_ && (AnyNull(lo) || AnyNull(hi))) return 0;
        const TQLXKeyValues& loKey = View(0, lo);
        const TQLXKeyValues& hiKey = View(1, hi);
        estimate = op == opBetween ? between(loKey, hiKey, 0) : outside(loKey, hiKey, 0);
        break;
      }
      case opIn:
        for (Int32 i = piInValues; i < node.Count(); ++i) {
          const std::vector<const TQLXValue*> values = OperandValues(node.Item(i));
          if (AnyNull(values)) continue;
          const TQLXKeyValues& v = View(0, values);
          estimate += Upper(v, 0) - Lower(v, 0);
        }
        break;
      case opNotIn:
        estimate = total;
        break;
      case opIsNull: {
        const TQLXKeyValues& n = View(0, nulls);
        estimate = Upper(n, 0) - Lower(n, 0);
        break;
      }
      case opIsNotNull: {
        const TQLXKeyValues& n = View(0, nulls);
        estimate = Lower(n, 0) + total - Upper(n, 0);
        break;
      }
      case opLike:
      case opNotLike: {
        const bool exact = node.ExactLookup && SetLikePrefix(node, *prefix_);
        const Int32 length = exact ? static_cast<Int32>(prefix_->GetAsString().size()) : 0;
        const TQLXKeyValues& n = View(0, nulls);
        if (op == opLike) {
          if (length > 0) {
            const TQLXKeyValues& v = View(1, {prefix_.get()});
            estimate = Upper(v, length) - Lower(v, length);
          } else {
            estimate = Lower(n, 0) + total - Upper(n, 0);
          }
        } else if (length > 0) {
          const TQLXKeyValues& v = View(1, {prefix_.get()});
          estimate = Lower(v, length) + total - Upper(v, length);
        }
        break;
      }
      default:
        break;
    }
  }
  if (estimate < 0) estimate = std::max<Int64>(Host().GetAverageLeafKeys(), 1);
  return static_cast<Int32>(std::min<Int64>(estimate, INT32_MAX));
}

Int32 TQLXFilterIndexNavigator::EstimateWordKeys(TQLXExprToken& node,
                                                 const std::vector<std::string>& words) {
  keyColumnCount_ = 1;
  ignoreCase_ = false;
  Int64 estimate = 0;
  for (const std::string& word : words) {
    SetWord(node, *prefix_, word);
    const TQLXKeyValues& v = View(0, {prefix_.get()});
    estimate += Upper(v, node.PartialLength) - Lower(v, node.PartialLength);
  }
  node.PartialLength = 0;
  if (estimate < 0) estimate = std::max<Int64>(Host().GetAverageLeafKeys(), 1);
  return static_cast<Int32>(std::min<Int64>(estimate, INT32_MAX));
}

}  // namespace qlx
