#include "qlxqueryvalue.h"

#include <algorithm>

#include "qlxdbmgr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalcursor.h"
#include "qlxlocaleval.h"

namespace qlx {

namespace {

// A query's cursor name: the query node's name.
const std::string& CursorNameOf(const TQLXExprToken& query) { return query.Name; }

}  // namespace

TQLXInSetCounters& InSetCounters() {
  static TQLXInSetCounters counters;
  return counters;
}

bool IsSetOperandQueryNode(const TQLXExprToken& query) {
  const TQLXExprToken* parent = query.Parent();
  const TQLXExprToken* setOperator = query.Item(qiSetOperator);
  return parent != nullptr && parent->Kind == nkQuery && setOperator != nullptr &&
         setOperator->Op != opNone;
}

bool IsNestedQueryNode(const TQLXExprToken& query) {
  if (query.Kind != nkQuery) return false;
  if (IsSetOperandQueryNode(query)) return true;
  const TQLXExprToken* parent = query.Parent();
  // A derived table runs as a temporary view; a statement's own query (and
  // the source query of INSERT ... SELECT) belongs to its statement's
  // manager.
  return parent != nullptr && parent->Kind != nkTableReference && parent->Kind != nkQuery &&
         parent->Kind != nkStatement;
}

// ----- TQLXQueryManagerValue -----------------------------------------------------

TQLXQueryManagerValue::TQLXQueryManagerValue(TQLXLocalExprEvaluator& evaluator,
                                             TQLXExprToken& query,
                                             TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet),
      evaluator_(evaluator),
      query_(query),
      manager_(std::make_unique<TQLXQueryManager>(evaluator, &query)),
      none_(TQLXContainedValue::Create(characterSet)) {
  for (TQLXValue* value : {static_cast<TQLXValue*>(this), static_cast<TQLXValue*>(none_.get())}) {
    value->SetDataType(query.DataType());
    value->SetSubType(query.SubType());
    value->SetScale(query.Scale());
    value->SetCollation(query.Collation);
  }
  none_->SetNull(true);
  manager_->SetRequestSensitive(true);
}

TQLXQueryManagerValue::~TQLXQueryManagerValue() = default;

void TQLXQueryManagerValue::PrepareOnce() {
  if (prepared_) return;
  manager_->Prepare();
  prepared_ = true;
}

bool TQLXQueryManagerValue::Execute() {
  PrepareOnce();
  bool executed = false;
  TQLXLocalCursor* cursor = nullptr;
  return manager_->ExecuteQuery({.Cursor = {.ReadOnly = true}}, std::string(), executed, cursor);
}

// ----- TQLXQueryValue ---------------------------------------------------------------

TQLXQueryValue::TQLXQueryValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& query,
                               TQLXCharacterSet characterSet)
    : TQLXQueryManagerValue(evaluator, query, characterSet) {}

TQLXQueryValue::~TQLXQueryValue() {
  try {
    FreeCursor();
  } catch (...) {
    // A destructor never throws; the database frees what it still holds.
  }
}

void TQLXQueryValue::FreeCursor() {
  set_.clear();
  wholeMembers_.clear();
  setGeneration_ = -1;
  setCursor_ = nullptr;
  locateValues_.reset();
  locateColumns_.reset();
  row_.reset();
  valueIndexes_.clear();
  hasRow_ = false;
  TQLXLocalCursor* cursor = cursor_;
  cursor_ = nullptr;
  if (cursor == nullptr) return;
  TQLXQueryManager& manager = QueryManager();
  TQLXDatabaseManager* database = manager.ResultDatabase();
  if (database == nullptr) database = manager.Context().CurrentDatabaseManager;
  if (database != nullptr &&
      database->Objects(TQLXDatabaseObjectKind::Cursor).Find(cursor->Handle()) == cursor)
    database->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
}

bool TQLXQueryValue::Execute() {
  PrepareOnce();
  TQLXQueryManager& manager = QueryManager();
  bool executed = false;
  bool completed = false;
  TQLXLocalCursor* cursor = cursor_;
  {
    // A failing execution frees the cursor it was given (a scalar sub-query
    // that returned several rows): what was made for it goes too, and the
    // next execution opens a new one.
    struct TForgetFreedCursor {
      TQLXQueryValue& value;
      TQLXLocalCursor*& cursor;
      ~TForgetFreedCursor() {
        if (value.cursor_ != nullptr && cursor == nullptr) {
          value.cursor_ = nullptr;
          value.FreeCursor();
        }
      }
    } forget{*this, cursor};
    if (cursor_ == nullptr) {
      completed = manager.ExecuteQuery({.OpenCursor = true, .Cursor = {.ReadOnly = true}},
                                       CursorNameOf(QueryNode()), executed, cursor);
    } else {
      completed = manager.ExecuteQuery({.Cursor = {.ReadOnly = true}}, CursorNameOf(QueryNode()),
                                       executed, cursor);
    }
  }
  if (executed) ++generations_;
  if (cursor != cursor_) {
    FreeCursor();
    cursor_ = cursor;
    if (cursor_ != nullptr) {
      row_ = cursor_->NewRow(true);
      const TQLXExprToken* list = QueryNode().Item(qiSelectList);
      TQLXCursorColumns& columns = cursor_->CursorColumns();
      for (Int32 i = 0, visible = 0; list != nullptr && i < list->Count(); ++i) {
        const TQLXExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden) continue;
        if (visible >= columns.Count()) break;
        valueIndexes_.push_back(columns.GetItem(visible++)->GetColumn()->IndexInOwner());
      }
    }
  }
  ReadFirstRow();
  return completed;
}

void TQLXQueryValue::ReadFirstRow() {
  hasRow_ = false;
  if (cursor_ == nullptr || row_ == nullptr) return;
  // The execution left the cursor on its first row; a slot that is not a
  // live row (a group HAVING removed) is passed over, as every reader does.
  hasRow_ = cursor_->GetRowCount() > 0 && cursor_->SettleOnLiveRow(*row_);
}

Int32 TQLXQueryValue::RowCount() const {
  return cursor_ != nullptr ? cursor_->GetRowCount() : 0;
}

TQLXValue& TQLXQueryValue::ColumnValue(Int32 column) const {
  if (!hasRow_ || column < 0 || column >= static_cast<Int32>(valueIndexes_.size())) return None();
  return row_->Values().Value(valueIndexes_[static_cast<std::size_t>(column)]);
}

TQLXValue& TQLXQueryValue::GetTargetValue() const { return ColumnValue(0); }

void TQLXQueryValue::PrepareLocate() {
  if (locateColumns_ != nullptr || cursor_ == nullptr) return;
  auto columns = std::make_unique<TQLXMappedCursorColumns>(cursor_);
  TQLXCursorColumns& cursorColumns = cursor_->CursorColumns();
  for (std::size_t i = 0; i < valueIndexes_.size(); ++i)
    columns->Add(cursorColumns.GetItem(static_cast<Int32>(i)));
  locateValues_ = TQLXContainedCursorColumnValues::Create(*columns);
  locateColumns_ = std::move(columns);
}

bool TQLXQueryValue::Locate(Int32 partialLength, bool ignoreCase) {
  if (cursor_ == nullptr || locateColumns_ == nullptr) return false;
  return cursor_->LocateRow(*locateColumns_, *locateValues_, partialLength, ignoreCase);
}

bool TQLXQueryValue::CanProbeWithoutExecuting() {
  return cursor_ != nullptr && setCursor_ == cursor_ && setGeneration_ == generations_ &&
         QueryManager().ServesResultUnchanged();
}

bool TQLXQueryValue::SetApplies() const {
  // A RANGE keeps part of the result: the cursor's range decides, as it
  // does for the locate.
  return cursor_ != nullptr && locateValues_ != nullptr && locateValues_->Count() == 1 &&
         valueIndexes_.size() == 1 && !QueryManager().HasRange();
}

bool TQLXQueryValue::EnsureSet(bool ignoreCase) {
  if (setCursor_ != cursor_ || setGeneration_ != generations_ || setIgnoreCase_ != ignoreCase) {
    setUsable_ = BuildSet(ignoreCase);
    setCursor_ = cursor_;
    setGeneration_ = generations_;
    setIgnoreCase_ = ignoreCase;
  }
  return setUsable_;
}

bool TQLXQueryValue::ProbeSet(Int32 partialLength, bool ignoreCase, bool& found) {
  if (!SetApplies() || partialLength != 0) return false;
  if (setCursor_ != cursor_ || setGeneration_ != generations_ || setIgnoreCase_ != ignoreCase) {
    // Made on the second probe of a generation only: a result generated
    // for every outer row is located in, as it costs less than a set.
    if (probedGeneration_ != generations_) {
      probedGeneration_ = generations_;
      probesOfGeneration_ = 0;
    }
    if (++probesOfGeneration_ < 2) return false;
  }
  if (!EnsureSet(ignoreCase)) return false;
  const TQLXValue& sought = (*locateValues_)[0];
  if (sought.IsNull()) return false;
  if (keyer_->KeyFamily() == TQLXValueKeyer::Family::Text && !keyer_->HasCharacterSet()) {
    // No text in the result: nothing equals a text.
    ++InSetCounters().Probes;
    found = false;
    return true;
  }
  if (!keyer_->KeyOf(sought, key_)) return false;
  ++InSetCounters().Probes;
  Int64 number = 0;
  found = TQLXValueKeyer::WholeNumberOfKey(key_, number)
              ? std::binary_search(wholeMembers_.begin(), wholeMembers_.end(), number)
              : set_.count(key_) > 0;
  return true;
}

namespace {

// Whether every value of type tested converts to type held without error
// and keeps its value.
bool HoldsEveryValueOf(Int32 held, Int32 tested) {
  switch (tested) {
    case DT_SMALLINT:
      return held == DT_SMALLINT || held == DT_INTEGER || held == DT_BIGINT || held == DT_DECIMAL;
    case DT_INTEGER:
      return held == DT_INTEGER || held == DT_BIGINT || held == DT_DECIMAL;
    case DT_BIGINT:
      return held == DT_BIGINT;
    default:
      return false;
  }
}

}  // namespace

const std::vector<Int64>* TQLXQueryValue::WholeNumberMembers(Int32 testedType) {
  PrepareLocate();
  if (!SetApplies() || QueryManager().IsCorrelated() ||
      !HoldsEveryValueOf((*locateValues_)[0].DataType(), testedType))
    return nullptr;
  // Case does not matter to numbers: a set made for this generation serves.
  const bool made = setCursor_ == cursor_ && setGeneration_ == generations_;
  if (!EnsureSet(made && setIgnoreCase_) ||
      keyer_->KeyFamily() != TQLXValueKeyer::Family::Number)
    return nullptr;
  return &wholeMembers_;
}

void TQLXQueryValue::CountProbes(UInt64 count) { InSetCounters().Probes += count; }

bool TQLXQueryValue::BuildSet(bool ignoreCase) {
  set_.clear();
  wholeMembers_.clear();
  keyer_.reset();
  const TQLXValue& sought = (*locateValues_)[0];
  TQLXValueKeyer::Family family;
  // FLOAT values compare with a tolerance the keys would not have.
  if (!TQLXValueKeyer::FamilyOf(sought.DataType(), sought.Collation(), family) ||
      family == TQLXValueKeyer::Family::Float)
    return false;
  const bool caseInsensitive =
      ignoreCase || (sought.Collation() & COLLATION_CASE_INSENSITIVE) != 0;
  keyer_ = std::make_unique<TQLXValueKeyer>(family, caseInsensitive);
  TQLXInSetCounters& counters = InSetCounters();
  ++counters.Builds;
  const Int32 column = valueIndexes_[0];
  bool usable = true;
  std::string key;
  cursor_->FirstRow();
  while (cursor_->SettleOnLiveRow(*row_)) {
    ++counters.RowsRead;
    const TQLXValue& value = row_->Values().Value(column);
    if (!value.IsNull()) {
      // Every value has the column's type: one of another cannot be
      // compared the way the locate compares it.
      keyer_->TakeCharacterSet(value);
      if (value.DataType() != sought.DataType() || !keyer_->KeyOf(value, key)) {
        usable = false;
        break;
      }
      Int64 number = 0;
      if (TQLXValueKeyer::WholeNumberOfKey(key, number)) {
        wholeMembers_.push_back(number);
      } else {
        set_.insert(key);
      }
    }
    cursor_->Next();
  }
  // The value reads the first row, as its execution left it.
  cursor_->FirstRow();
  ReadFirstRow();
  std::sort(wholeMembers_.begin(), wholeMembers_.end());
  wholeMembers_.erase(std::unique(wholeMembers_.begin(), wholeMembers_.end()), wholeMembers_.end());
  if (!usable) {
    set_.clear();
    wholeMembers_.clear();
  }
  return usable;
}

}  // namespace qlx
