// Filling the result table: plain rows, DISTINCT, GROUP BY with the
// aggregates kept in the stored group rows, aggregate-only selects, RANGE and
// the set operations.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <typeinfo>
#include <unordered_set>

#include "qlxcatalog.h"
#include "qlxcontained.h"
#include "qlxcursorvalue.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxgrouptable.h"
#include "qlxindex.h"
#include "qlxindexkey.h"
#include "qlxlocalfilter.h"
#include "qlxlocalsession.h"
#include "qlxlocalvalues.h"
#include "qlxquerymgr.h"
#include "qlxstring.h"
#include "qlxrowsetnav.h"
#include "qlxrowsfile.h"
#include "qlxtable.h"

namespace qlx {

namespace {

constexpr Int64 kFlushInterval = 65536;
constexpr Int32 kDistinctColumns = 128;

TQLXTableManager& TableOf(TQLXVirtualTableManager* manager) {
  return static_cast<TQLXTableManager&>(*manager);
}

TQLXExprToken* ExpressionOfItem(TQLXExprToken* item) {
  return item != nullptr ? item->Item(siExpression) : nullptr;
}

// target := source converted, read (source's target for a plain column,
// else nullptr) copied as its row holds it failing.
void AssignConverted(TQLXValue& target, const TQLXValue& source, const TQLXValue* read) {
  // A plain column read into a result column of its type is copied from the
  // value read, not through the reference at every read.
  if (read != nullptr && read->DataType() == source.DataType()) {
    if (read->GetNullFlag()) {
      target.SetNull(true);
    } else {
      target.Assign(*read);
    }
    return;
  }
  if (source.IsNull()) {
    target.SetNull(true);
  } else {
    target.Assign(source);
  }
}

// The column a plain column reference reads, else nullptr.
const TQLXValue* ColumnRead(const TQLXValue& source) {
  if (typeid(source) != typeid(TQLXColumnReferenceValue)) return nullptr;
  return &static_cast<const TQLXColumnReferenceValue&>(source).GetTargetValue();
}

void AssignValue(TQLXValue& target, const TQLXValue& source) {
  // A plain column read into a result column of its own form is copied as
  // its row holds it.
  const TQLXValue* read = ColumnRead(source);
  if (read != nullptr && TQLXStaticRowValue::AssignSameForm(target, *read)) return;
  AssignConverted(target, source, read);
}

// The value an expression gives, read where its row holds it
// for a plain column.
const TQLXValue& ItemValue(TQLXExprToken& expr) {
  const TQLXValue& value = *expr.Value();
  if (typeid(value) == typeid(TQLXColumnReferenceValue))
    return static_cast<const TQLXColumnReferenceValue&>(value).GetTargetValue();
  return value;
}

// Whole rows equal from value 1 to count (NULL equal to NULL).
bool RowsEqual(const TQLXRowValues& a, const TQLXRowValues& b, Int32 count) {
  for (Int32 i = 1; i < count && i < a.Count() && i < b.Count(); ++i) {
    const TQLXValue& x = a.Value(i);
    const TQLXValue& y = b.Value(i);
    if (x.IsNull() != y.IsNull()) return false;
    if (x.IsNull()) continue;
    TQLXCompareOptions options;
    options.Collation = x.Collation();
    if (x.Compare(y, options) != 0) return false;
  }
  return true;
}

// Row into a named target table: its row number.
Int32 InsertQueryRow(TQLXTableManager& manager, TQLXRowValues& row) {
  Int32 number = 0, version = 0, updateCount = 0;
  manager.InsertRow(row, number, version, updateCount, false);
  return number;
}

// Rows into the table a query writes: a private result in one batch; a
// named target table (CREATE TABLE AS, a query into a table) row by row as
// any insert, with its locks, checks and flushes.
void WriteQueryRows(TQLXTableManager& manager, Int32 count,
                    const std::function<TQLXRowValues&(Int32)>& rowAt,
                    const std::function<void(Int32, Int32)>& stored) {
  ++ResultWriteCounters().Writes;
  if (manager.Table().QueryResult()) {
    manager.AppendResultRows(count, rowAt, stored);
    return;
  }
  for (Int32 i = 0; i < count; ++i) stored(i, InsertQueryRow(manager, rowAt(i)));
}

// WriteQueryRows for one row, without the calls through the functions
// (once for every row a plain query keeps): its row number.
Int32 WriteQueryRow(TQLXTableManager& manager, TQLXRowValues& row) {
  ++ResultWriteCounters().Writes;
  return manager.Table().QueryResult() ? manager.AppendResultRow(row)
                                       : InsertQueryRow(manager, row);
}

}  // namespace

// ----- Rows of the result table ---------------------------------------------------------

void TQLXQueryManager::CreateRows() {
  if (resultRow_ && resultRow_->Count() == resultManager_->GetColumns().Count()) return;
  TQLXTableManager& manager = TableOf(resultManager_);
  const TQLXCharacterSet set = manager.GetRowsFile()->CharacterSet();
  resultBuffer_ = manager.NewRowBuffer();
  workBuffer_ = manager.NewRowBuffer();
  resultRow_ = TQLXRowValues::Create<TQLXRowsetRowValues>(set, manager.GetColumns(), manager);
  workRow_ = TQLXRowValues::Create<TQLXRowsetRowValues>(set, manager.GetColumns(), manager);
  resultRow_->SetRow(resultBuffer_.get());
  workRow_->SetRow(workBuffer_.get());
}

Int32 TQLXQueryManager::IndexNumber(const char* name) const {
  if (resultTable_ == nullptr) return -1;
  TQLXIndexes& indexes = resultTable_->Indexes();
  for (Int32 i = 0; i < indexes.Count(); ++i)
    if (TextEquals(indexes.GetItem(i)->Name(), name)) return i;
  return -1;
}

Int32 TQLXQueryManager::StoreResultRow() {
  const Int32 number = WriteQueryRow(TableOf(resultManager_), *resultRow_);
  ++ResultWriteCounters().Inserts;
  return number;
}

void TQLXQueryManager::UpdateResultRow(Int32 rowNumber) {
  Int32 updateCount = 0;
  TableOf(resultManager_).UpdateRow(*resultRow_, rowNumber, 0, updateCount);
  ++ResultWriteCounters().Updates;
}

bool TQLXQueryManager::ReadResultRow(Int32 rowNumber, TQLXRowsetRowValues& row,
                                     TQLXRowsetRow& buffer) {
  TQLXTableManager& manager = TableOf(resultManager_);
  if (!manager.ReadRow(rowNumber, buffer)) return false;
  // Rows HAVING, EXCEPT or INTERSECT deleted are never read again.
  if (buffer.Status() != rows_file::STATUS_LIVE) return false;
  row.SetRow(&buffer);
  row.ClearModified();
  return true;
}

void TQLXQueryManager::DeleteResultRow(Int32 rowNumber, TQLXRowsetRowValues& row) {
  Int32 updateCount = 0;
  TableOf(resultManager_).DeleteRow(row, rowNumber, 0, updateCount);
}

void TQLXQueryManager::WriteResultImages(
    std::size_t count, const std::function<const UInt8*(std::size_t)>& imageAt,
    const std::function<void(Int32 rowId, Int32 rowNumber)>& stored) {
  TQLXRowsetRow& buffer = *resultBuffer_;
  const std::size_t size = buffer.Image().size();
  const auto interval = static_cast<std::size_t>(kFlushInterval);
  for (std::size_t from = 0; from < count; from += interval) {
    const std::size_t batch = std::min(interval, count - from);
    WriteQueryRows(
        TableOf(resultManager_), static_cast<Int32>(batch),
        [&](Int32 at) -> TQLXRowValues& {
          std::memcpy(buffer.Image().data(), imageAt(from + static_cast<std::size_t>(at)), size);
          resultRow_->SetRow(&buffer);
          return *resultRow_;
        },
        [&](Int32, Int32 number) {
          ++ResultWriteCounters().Inserts;
          stored((*resultRow_)[0].GetAsInteger(), number);
        });
    FlushEvery(static_cast<Int64>(from + batch));
  }
}

void TQLXQueryManager::FlushEvery(Int64 visited) {
  if (visited % kFlushInterval == 0) TableOf(resultManager_).FlushTableTransaction();
}

bool TQLXQueryManager::FindStored(TQLXQueryManager& owner, TQLXRowValues& row, bool copy,
                                  Int32 index, TQLXRowsetRow& buffer) {
  return TableOf(owner.resultManager_).FindRowByKey(buffer, row, copy, index);
}

namespace {

bool AllHold(TQLXLocalExprEvaluator& evaluator, const std::vector<TQLXExprToken*>& conditions) {
  for (TQLXExprToken* condition : conditions) {
    evaluator.Evaluate(*condition);
    const TQLXValue* value = condition->Value();
    if (value == nullptr || value->IsNull() || !value->GetAsBoolean()) return false;
  }
  return true;
}

}  // namespace

void TQLXWhereConditions::Assign(TQLXExprToken* list) {
  perRun_.clear();
  perRow_.clear();
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i)
    if (TQLXExprToken* condition = list->Item(i))
      (ExprIsRunConstant(condition) ? perRun_ : perRow_).push_back(condition);
}

bool TQLXWhereConditions::DecideRun(TQLXLocalExprEvaluator& evaluator) const {
  return AllHold(evaluator, perRun_);
}

bool TQLXWhereConditions::RowHolds(TQLXLocalExprEvaluator& evaluator) const {
  return AllHold(evaluator, perRow_);
}

bool TQLXQueryManager::Residual() { return where_.RowHolds(Evaluator()); }

void TQLXQueryManager::EvaluateSelect(TSelectPass pass) {
  TQLXExprToken* list = Query().Item(qiSelectList);
  if (list == nullptr) return;
  // Which items are computed from other items: a walk of each item's tree,
  // made once a generation, not for every row.
  if (computedItemsOf_ != list ||
      computedItems_.size() != static_cast<std::size_t>(list->Count())) {
    computedItems_.assign(static_cast<std::size_t>(list->Count()), false);
    for (Int32 i = 0; i < list->Count(); ++i)
      computedItems_[static_cast<std::size_t>(i)] =
          ExprContainsSelectColumnRef(ExpressionOfItem(list->Item(i)));
    itemCopies_.assign(static_cast<std::size_t>(list->Count()), {});
    copyRunsPlanned_ = false;
    computedItemsOf_ = list;
  }
  for (Int32 i = 0; i < list->Count(); ++i) {
    // Only plain columns make a run: no pass but NoRows skips them.
    const Int32 run = itemCopies_[static_cast<std::size_t>(i)].Run;
    if (run > 1 && pass != TSelectPass::NoRows && CopyRun(i, run)) {
      i += run - 1;
      continue;
    }
    TQLXExprToken* expr = ExpressionOfItem(list->Item(i));
    if (expr == nullptr) continue;
    if (pass != TSelectPass::Row && computedItems_[static_cast<std::size_t>(i)]) continue;
    // Evaluating an aggregate accumulates a row: over no rows it stays empty,
    // even when its argument is a constant.
    if (pass == TSelectPass::NoRows &&
        (ExprContainsColumnRef(expr) || TQLXLocalExprEvaluator::IsAggregate(*expr)))
      continue;
    Evaluator().Evaluate(*expr);
    // An aggregate's value is the result row's own (it accumulated there).
    if (TQLXLocalExprEvaluator::IsAggregate(*expr)) continue;
    CopyItem(i, *expr, (*resultRow_)[i + 1]);
  }
  if (!copyRunsPlanned_) PlanCopyRuns();
}

void TQLXQueryManager::CopyItem(Int32 item, TQLXExprToken& expr, TQLXValue& target) {
  // AssignValue, with the form of the two values compared once for the pair
  // and not at every row.
  TItemCopy& copy = itemCopies_[static_cast<std::size_t>(item)];
  const TQLXValue& source = *expr.Value();
  const TQLXValue* read = ColumnRead(source);
  if (read != nullptr) {
    if (read != copy.Source || &target != copy.Target || &expr != copy.Expr ||
        &source != copy.Reference) {
      copy = {.Target = &target,
              .Source = read,
              .Expr = &expr,
              .Reference = static_cast<const TQLXColumnReferenceValue*>(&source),
              .SameForm = TQLXStaticRowValue::SameForm(target, *read)};
      copyRunsPlanned_ = false;
    }
    if (copy.SameForm &&
        TQLXStaticRowValue::CopySameForm(static_cast<TQLXStaticRowValue&>(target),
                                         static_cast<const TQLXStaticRowValue&>(*read)))
      return;
  }
  AssignConverted(target, source, read);
}

void TQLXQueryManager::PlanCopyRuns() {
  const std::size_t count = itemCopies_.size();
  runTargets_.assign(count, nullptr);
  runSources_.assign(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    TItemCopy& copy = itemCopies_[i];
    copy.Run = 0;
    copy.Gathered = false;
    if (!copy.SameForm) continue;
    runTargets_[i] = static_cast<TQLXStaticRowValue*>(copy.Target);
    runSources_[i] = static_cast<const TQLXStaticRowValue*>(copy.Source);
  }
  for (std::size_t first = 0; first < count;) {
    std::size_t end = first + 1;
    bool adjoining = true;
    while (end < count && runTargets_[first] != nullptr && runTargets_[end] != nullptr &&
           TQLXStaticRowValue::Gathers({&runTargets_[first], end - first + 1},
                                       {&runSources_[first], end - first + 1})) {
      adjoining = adjoining && TQLXStaticRowValue::Adjoining({&runTargets_[end - 1], 2},
                                                             {&runSources_[end - 1], 2});
      ++end;
    }
    if (end - first > 1) {
      itemCopies_[first].Run = static_cast<Int32>(end - first);
      itemCopies_[first].Gathered = !adjoining;
    }
    first = end;
  }
  copyRunsPlanned_ = true;
}

bool TQLXQueryManager::CopyRun(Int32 first, Int32 run) {
  // The run holds while each of its items (the list's own for the walk)
  // reads through the reference it had when planned the column it read
  // then, into the same result value.
  for (Int32 i = first; i < first + run; ++i) {
    const TItemCopy& copy = itemCopies_[static_cast<std::size_t>(i)];
    if (copy.Expr->Value() != copy.Reference) return false;
    Evaluator().Evaluate(*copy.Expr);
    if (&copy.Reference->GetTargetValue() != copy.Source || &(*resultRow_)[i + 1] != copy.Target)
      return false;
  }
  const auto at = static_cast<std::size_t>(first);
  const auto size = static_cast<std::size_t>(run);
  if (itemCopies_[at].Gathered)
    return TQLXStaticRowValue::CopySameFormGather({&runTargets_[at], size},
                                                  {&runSources_[at], size});
  return TQLXStaticRowValue::CopySameFormRun({&runTargets_[at], size}, {&runSources_[at], size});
}

// ----- The join walk ---------------------------------------------------------------------

bool TQLXQueryManager::First(TQLXJoinRun& run) {
  TQLXCursorValue* driver = GetFromValue(0);
  walkDriver_ = driver;
  if (driver == nullptr || !runKeepsRows_) return false;
  driverRows_ = driver->Cursor()->GetRowCount();
  driverVisited_ = 0;
  return driver->JoinFirst(run, true);
}

bool TQLXQueryManager::Next(TQLXJoinRun& run) {
  // Found once per generation, not for every row.
  TQLXCursorValue* driver = walkDriver_ != nullptr ? walkDriver_ : GetFromValue(0);
  if (driver == nullptr || !driver->JoinNext(run, true)) return false;
  if (run.Progress && run.KeepAlive && run.Continue) run.Continue = run.KeepAlive();
  return run.Continue;
}

// ----- Groups in memory ----------------------------------------------------------------------

// A GROUP BY's groups while its rows arrive: each group's row in a row
// buffer of the result table, found by its key in the group index's form,
// written once at the end (or when the groups would pass the session's
// result budget, after which the result table's index finds them).
class TQLXQueryManager::TMemoryGroups {
 public:
  // keepRows: each group's row stays in memory (GROUP BY), else only the
  // keys (DISTINCT).
  TMemoryGroups(TQLXQueryManager& owner, bool active, bool keepRows)
      : owner_(owner), keepRows_(keepRows) {
    if (!active) return;
    TQLXTableManager& manager = TableOf(owner.resultManager_);
    index_ = owner.activeIndex_;
    const TQLXIndexKeyLayout& layout = manager.GetKeyBuffer(index_).Layout();
    TQLXSessionManager* session = owner.SessionOf();
    const Int64 budget = session != nullptr ? session->ResultMemoryBudget() : 0;
    if (keepRows) PlanTotals();
    imageSize_ = owner.resultBuffer_->Image().size();
    const Int64 rowBytes = keepRows ? manager.GetRowsFile()->GetBlockSize() + 64 +
                                          static_cast<Int64>(totals_.size() * sizeof(TTotal))
                                    : static_cast<Int64>(imageSize_ + sizeof(TStored));
    table_ = std::make_unique<TQLXGroupTable>(layout, budget, rowBytes);
    key_.assign(static_cast<std::size_t>(layout.KeySize()), 0);
  }

  // The result table can group in memory by index: no BLOB column (a BLOB
  // lives in the table's BLOB file) and a key of some columns.
  static bool Suits(TQLXQueryManager& owner, Int32 index) {
    TQLXTableManager& manager = TableOf(owner.resultManager_);
    TQLXSessionManager* session = owner.SessionOf();
    if (session == nullptr || session->ResultMemoryBudget() <= 0) return false;
    const Int32 keyColumns = manager.GetKeyBuffer(index).Layout().ColumnCount();
    if (keyColumns == 0) return false;
    // A DISTINCT key holds the first columns only; wider rows compare whole.
    if (!owner.shape_.GroupBy && owner.resultRow_->Count() - 1 > kDistinctColumns) return false;
    const TQLXColumns& columns = manager.GetColumns();
    for (Int32 i = 0; i < columns.Count(); ++i)
      if (columns.GetItem(i)->DataType() == DT_BLOB) return false;
    return true;
  }

  bool Active() const { return table_ != nullptr; }
  Int32 Count() const { return table_->Count(); }
  TQLXRowsetRow* Row(Int32 group) const { return rows_[static_cast<std::size_t>(group)].get(); }

  // Whether the groups add up their aggregates themselves (see PlanTotals):
  // then a row's aggregates go to AddRow instead of the evaluator.
  bool KeepsTotals() const { return Active() && !totals_.empty(); }

  // The aggregates of the row walked now added into group's totals, as the
  // evaluator would add them into the group's row: the same checks, the
  // same errors at the same row.
  void AddRow(Int32 group) {
    TTotal* totals = &sums_[static_cast<std::size_t>(group) * totals_.size()];
    for (std::size_t k = 0; k < totals_.size(); ++k) {
      const TTotalPlan& plan = totals_[k];
      TTotal& total = totals[k];
      if (plan.Argument == nullptr) {
        CountOne(total);
        continue;
      }
      if (plan.Argument->Kind != nkColumn) owner_.Evaluator().Evaluate(*plan.Argument);
      const TQLXValue& argument = ItemValue(*plan.Argument);
      if (argument.IsNull()) {
        // COUNT of a group whose values are all NULL is 0, SUM stays NULL.
        if (plan.Function == fnCount) total.Any = true;
        continue;
      }
      if (plan.Function == fnCount) {
        CountOne(total);
        continue;
      }
      total.Any = true;
      switch (plan.Type) {
        case DT_INTEGER: {
          Int32 sum = 0;
          if (__builtin_add_overflow(static_cast<Int32>(total.Whole), argument.GetAsInteger(), &sum))
            TQLXExprEvaluator::RaiseAccumulationRange("SUM", DT_INTEGER);
          total.Whole = sum;
          break;
        }
        case DT_BIGINT:
          if (__builtin_add_overflow(total.Whole, argument.GetAsLargeInt(), &total.Whole))
            TQLXExprEvaluator::RaiseAccumulationRange("SUM", DT_BIGINT);
          break;
        case DT_DECIMAL:
          if (__builtin_add_overflow(total.Whole, argument.GetAsDecimal(), &total.Whole))
            TQLXExprEvaluator::RaiseAccumulationRange("SUM", DT_DECIMAL);
          break;
        default:
          total.Real += argument.GetAsFloat();
          break;
      }
    }
  }

  // The group of the result row's key; a new one starts as a copy of the
  // row.
  TQLXGroupTable::TFind Place(Int32& group) {
    TQLXTableManager& manager = TableOf(owner_.resultManager_);
    TQLXRowsetRowValues& row = *owner_.resultRow_;
    // An exact image (no string cut short) tells its group for certain and
    // can become the group's index entry as it is.
    if (!manager.EncodeRowKey(row, index_, key_.data(), true)) return TQLXGroupTable::TFind::Full;
    const TQLXGroupTable::TFind place = table_->FindOrAdd(key_.data(), group);
    if (place == TQLXGroupTable::TFind::Added && keepRows_) {
      rows_.push_back(manager.NewRowBuffer());
      rows_.back()->AssignRow(*row.Row());
      sums_.resize(sums_.size() + totals_.size());
    }
    if (place == TQLXGroupTable::TFind::Found && KeepsTotals() && !groupedColumns_.empty())
      TakeGroupedValues(group);
    return place;
  }

  // The evaluator writes each row's grouped values into its group's row,
  // so that the group shows its last row's. Where the groups add up their
  // totals themselves, the values of the row walked now (in the result
  // buffer) are written the same where they differ from the group's to the
  // byte (another case or trailing blanks under the collation, -0.0).
  void TakeGroupedValues(Int32 group) {
    const std::span<const UInt8> now = owner_.resultBuffer_->Image();
    const std::span<const UInt8> kept = Row(group)->Image();
    const auto same = [&](const TGroupedColumn& c) {
      return c.Offset + c.Width <= now.size() && c.Offset + c.Width <= kept.size() &&
             std::memcmp(now.data() + c.Offset, kept.data() + c.Offset, c.Width) == 0;
    };
    if (std::all_of(groupedColumns_.begin(), groupedColumns_.end(), same)) return;
    TQLXRowsetRowValues& row = *owner_.resultRow_;
    TQLXRowsetRowValues& into = *owner_.workRow_;
    into.SetRow(Row(group));
    for (const TGroupedColumn& c : groupedColumns_) AssignValue(into[c.Column], row[c.Column]);
    into.SetRow(owner_.workBuffer_.get());
  }

  // Each group's row into the result table, in the order the groups came;
  // the groups are gone after.
  void WriteRows() {
    TQLXTableManager& manager = TableOf(owner_.resultManager_);
    TQLXRowsetRowValues& row = *owner_.resultRow_;
    const Int32 first = manager.GetLastRowNumber() + 1;
    WriteQueryRows(
        manager, static_cast<Int32>(rows_.size()),
        [&](Int32 g) -> TQLXRowValues& {
          row.SetRow(rows_[static_cast<std::size_t>(g)].get());
          if (!totals_.empty()) StoreTotals(row, static_cast<std::size_t>(g));
          return row;
        },
        [first](Int32 g, Int32 number) {
          ++ResultWriteCounters().Inserts;
          // The aggregates' per-group sets are kept by the row number given
          // each group in advance.
          if (number != first + g)
            throw EQLXRuntimeError("A group's result row did not get the number it was given");
        });
    row.SetRow(owner_.resultBuffer_.get());
    Forget();
  }

  // As Place, the group of the key imaged from sources (KeySourcesOf),
  // before the result row is built; false, nothing placed, when a value
  // cannot be imaged so.
  bool PlaceFrom(const std::vector<TQLXExprToken*>& sources, Int32& group,
                 TQLXGroupTable::TFind& place) {
    const TQLXIndexKeyLayout& layout = TableOf(owner_.resultManager_).GetKeyBuffer(index_).Layout();
    std::memset(key_.data(), 0, key_.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      TQLXExprToken& source = *sources[i];
      owner_.Evaluator().Evaluate(source);
      const TQLXValue& value = ItemValue(source);
      if (value.DataType() != layout.Column(static_cast<Int32>(i)).DataType ||
          !layout.EncodeColumn(static_cast<Int32>(i), value, key_.data(), true))
        return false;
    }
    place = table_->FindOrAdd(key_.data(), group);
    return true;
  }

  // The result row of the group added last, kept to be written with the
  // others (DISTINCT): one batch instead of a write for each row.
  void Keep() {
    const std::span<UInt8> image = owner_.resultBuffer_->Image();
    images_.insert(images_.end(), image.begin(), image.end());
  }

  // The rows kept so far into the result table, in the order they came;
  // the row built now stays in the result buffer.
  void WriteKept() {
    const std::size_t count = images_.size() / std::max<std::size_t>(imageSize_, 1);
    if (count == 0) return;
    owner_.workBuffer_->Assign(*owner_.resultBuffer_);
    stored_.reserve(stored_.size() + count);
    owner_.WriteResultImages(
        count, [&](std::size_t i) -> const UInt8* { return images_.data() + i * imageSize_; },
        [&](Int32 rowId, Int32 rowNumber) { stored_.push_back({rowId, rowNumber}); });
    images_ = {};
    owner_.resultBuffer_->Assign(*owner_.workBuffer_);
    owner_.resultRow_->SetRow(owner_.resultBuffer_.get());
  }

  // The group index built from the groups' keys, one entry for each group's
  // stored row, instead of reading the rows back; false when it is not
  // (the caller's BuildDeferredIndexes builds it from the rows then).
  bool BuildIndex() {
    if (!Active() || stored_.size() != static_cast<std::size_t>(Count())) return false;
    TQLXTableManager& manager = TableOf(owner_.resultManager_);
    const TQLXIndexKeyLayout& layout = manager.GetKeyBuffer(index_).Layout();
    const bool rowIds = !layout.UniqueLayout();
    return manager.BuildDeferredIndex(
        index_, static_cast<Int64>(stored_.size()), [&](Int64 i) {
          const auto group = static_cast<Int32>(i);
          const UInt8* key = table_->Key(group);
          const TStored& row = stored_[static_cast<std::size_t>(i)];
          return TQLXIndexEntryImage{.Key = key,
                                     .Prefix = TQLXSortEntry::Of(layout, key, static_cast<UInt32>(i)),
                                     .RowId = rowIds ? row.RowId : 0,
                                     .RowNumber = row.RowNumber};
        });
  }

  void Forget() {
    rows_.clear();
    images_ = {};
    table_.reset();
    totals_.clear();
    groupedColumns_.clear();
    sums_ = {};
    stored_ = {};
  }

 private:
  // One aggregate the groups add up: COUNT(*) (no argument), COUNT(column)
  // or SUM(column), into the select item's result column of Type.
  struct TTotalPlan {
    Int32 Column = 0;
    TQLXOperationId Function = fnCount;
    TQLXTypeCode Type = DT_INTEGER;
    TQLXExprToken* Argument = nullptr;
  };
  // A group's running total of one aggregate; Any: it is no longer NULL.
  struct TTotal {
    Int64 Whole = 0;
    double Real = 0;
    bool Any = false;
  };

  static void CountOne(TTotal& total) {
    Int32 count = 0;
    if (__builtin_add_overflow(static_cast<Int32>(total.Whole), 1, &count))
      TQLXExprEvaluator::RaiseAccumulationRange("COUNT", DT_INTEGER);
    total.Whole = count;
    total.Any = true;
  }

  // Group g's totals into its row, as the evaluator leaves them there.
  void StoreTotals(TQLXRowsetRowValues& row, std::size_t g) {
    const TTotal* totals = &sums_[g * totals_.size()];
    for (std::size_t k = 0; k < totals_.size(); ++k) {
      const TTotal& total = totals[k];
      if (!total.Any) continue;
      TQLXValue& value = row[totals_[k].Column];
      switch (totals_[k].Type) {
        case DT_INTEGER:
          StoreInteger(value, static_cast<Int32>(total.Whole));
          break;
        case DT_BIGINT:
          StoreLargeInt(value, total.Whole);
          break;
        case DT_DECIMAL:
          StoreDecimal(value, total.Whole);
          break;
        default:
          StoreFloat(value, total.Real);
          break;
      }
    }
  }

  // An aggregate's argument the groups evaluate themselves: a column, or
  // +, - and * over columns and constants (nothing that reads the result
  // row, a variable or another query).
  static bool PlainArgument(const TQLXExprToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == nkColumn || node->Kind == nkConstant) return node->Value() != nullptr;
    if (node->Kind != nkBinaryOperator ||
        (node->Op != opAdd && node->Op != opSubtract && node->Op != opMultiply))
      return false;
    return PlainArgument(node->Left()) && PlainArgument(node->Right());
  }

  // The groups add up the aggregates themselves when every select item is
  // either a grouped column (its group's row takes a later row's value when
  // that differs from the group's to the byte, see Place) or COUNT or SUM,
  // without DISTINCT, of a column or of arithmetic over columns (see
  // PlainArgument) whose every partial sum the group's row would hold
  // exactly.
  void PlanTotals() {
    TQLXExprToken* list = owner_.Query().Item(qiSelectList);
    TQLXExprToken* groupBy = owner_.Query().Item(qiGroupBy);
    if (list == nullptr || groupBy == nullptr) return;
    std::vector<bool> grouped(static_cast<std::size_t>(list->Count()), false);
    for (Int32 g = 0; g < groupBy->Count(); ++g) {
      TQLXExprToken* entry = groupBy->Item(g);
      TQLXExprToken* reference = entry != nullptr ? entry->Item(oiExpression) : nullptr;
      TQLXExprToken* item = reference != nullptr ? reference->Binding : nullptr;
      if (item != nullptr && item->Number >= 0 && item->Number < list->Count())
        grouped[static_cast<std::size_t>(item->Number)] = true;
    }
    std::vector<TTotalPlan> plans;
    std::vector<TGroupedColumn> groupedColumns;
    TQLXRowsetRowValues& row = *owner_.resultRow_;
    for (Int32 i = 0; i < list->Count(); ++i) {
      TQLXExprToken* expr = ExpressionOfItem(list->Item(i));
      if (expr == nullptr) continue;
      const TQLXValue& target = row[i + 1];
      if (!TQLXLocalExprEvaluator::IsAggregate(*expr)) {
        const auto* stored = dynamic_cast<const TQLXRowValue*>(&target);
        if (!grouped[static_cast<std::size_t>(i)] || expr->Kind != nkColumn || stored == nullptr ||
            stored->Column().Computed() || stored->Column().RowOffset() < 0)
          return;
        // A number or a date is told exactly by its key image: a later row
        // of the group holds the same value.
        const TQLXTypeCode type = target.DataType();
        if (type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT || type == DT_DECIMAL ||
            type == DT_DATE)
          continue;
        groupedColumns.push_back({.Column = i + 1,
                                  .Offset = static_cast<std::size_t>(stored->Column().RowOffset()),
                                  .Width = static_cast<std::size_t>(stored->Column().GetRowWidth())});
        continue;
      }
      if ((expr->Option & kAggregateDistinct) != 0 || expr->Count() < 1) return;
      TTotalPlan plan{.Column = i + 1, .Function = expr->Op, .Type = target.DataType()};
      TQLXExprToken* argument = expr->Item(0);
      if (!PlainArgument(argument)) return;
      const bool wildcard = argument->Kind == nkColumn && argument->Name == "*";
      if (expr->Op == fnCount) {
        if (plan.Type != DT_INTEGER) return;
        if (!wildcard) plan.Argument = argument;
      } else if (expr->Op == fnSum && !wildcard) {
        const TQLXValue& value = *argument->Value();
        const TQLXTypeCode from = value.DataType();
        const bool whole = from == DT_SMALLINT || from == DT_INTEGER;
        const bool fits =
            (plan.Type == DT_INTEGER && whole) ||
            (plan.Type == DT_BIGINT && (whole || from == DT_BIGINT)) ||
            (plan.Type == DT_DECIMAL && from == DT_DECIMAL && value.Scale() <= target.Scale()) ||
            (plan.Type == DT_FLOAT && from == DT_FLOAT);
        if (!fits) return;
        plan.Argument = argument;
      } else {
        return;
      }
      plans.push_back(plan);
    }
    totals_ = std::move(plans);
    groupedColumns_ = std::move(groupedColumns);
  }

  struct TStored {
    Int32 RowId = 0;
    Int32 RowNumber = 0;
  };

  TQLXQueryManager& owner_;
  bool keepRows_;
  // Each group's stored row, in the order of the groups (DISTINCT).
  std::vector<TStored> stored_;
  std::vector<TTotalPlan> totals_;
  // A grouped select item's result column and its bytes in the row image.
  struct TGroupedColumn {
    Int32 Column = 0;
    std::size_t Offset = 0;
    std::size_t Width = 0;
  };
  // The grouped select items, where totals_ are kept.
  std::vector<TGroupedColumn> groupedColumns_;
  // The groups' totals, totals_.size() a group.
  std::vector<TTotal> sums_;
  Int32 index_ = -1;
  std::unique_ptr<TQLXGroupTable> table_;
  std::vector<std::unique_ptr<TQLXRowsetRow>> rows_;
  // The images of the rows kept and not yet written (DISTINCT), imageSize_
  // bytes each.
  std::vector<UInt8> images_;
  std::size_t imageSize_ = 0;
  std::vector<UInt8> key_;
};

// ----- The rows a plain generation appends ------------------------------------------------

// The row identifiers and numbers of the rows appended to a result, while
// each follows the one before: the index of the identifiers alone is then
// built from the run (BuildDeferredRowIdIndexes) instead of from the rows
// read back.
class TQLXQueryManager::TAppendedRun {
 public:
  // The row just appended as rowNumber, its identifier in its first value.
  void Note(TQLXRowValues& row, Int32 rowNumber) {
    if (row[0].IsNull()) {
      broken_ = true;
      return;
    }
    const Int64 rowId = row[0].GetAsInteger();
    if (count_ == 0) {
      firstId_ = rowId;
      firstNumber_ = rowNumber;
    } else if (rowId != firstId_ + count_ || rowNumber != firstNumber_ + count_) {
      broken_ = true;
    }
    ++count_;
  }
  void Build(TQLXTableManager& manager) const {
    if (broken_ || count_ == 0 || firstId_ + count_ - 1 > std::numeric_limits<Int32>::max()) return;
    manager.BuildDeferredRowIdIndexes(static_cast<Int32>(firstId_), firstNumber_, count_);
  }

 private:
  Int64 firstId_ = 0;
  Int32 firstNumber_ = 0;
  Int64 count_ = 0;
  bool broken_ = false;
};

// ----- An ORDER BY's rows in memory ---------------------------------------------------------

// A plain ORDER BY's rows while they arrive: each row's image beside its key
// in the order index's exact form. Once all have come they are written
// sorted as the index orders its entries (by key, then by row id, which
// rows get in the order they are written, so equal keys keep the order they
// came in): the index's order is then the rows' own, and a walk in it reads
// the rows file front to back instead of a row here and a row there. Past
// the session's result budget, or on a key the index cannot image exactly,
// the rows so far are written as they came and the rest go straight to the
// table; the index orders them either way.
class TQLXQueryManager::TSortedRows {
 public:
  TSortedRows(TQLXQueryManager& owner, bool active) : owner_(owner) {
    if (!active) return;
    TQLXTableManager& manager = TableOf(owner.resultManager_);
    index_ = owner.IndexNumber("__OrderBy");
    TQLXSessionManager* session = owner.SessionOf();
    budget_ = session != nullptr ? session->ResultMemoryBudget() : 0;
    if (index_ < 0 || budget_ <= 0) return;
    layout_ = &manager.GetKeyBuffer(index_).Layout();
    keySize_ = static_cast<std::size_t>(layout_->KeySize());
    imageSize_ = owner.resultBuffer_->Image().size();
  }

  // Sorted rows suit plain rows under ORDER BY written into an empty result
  // of the query's own, whose cells all live in the row image.
  static bool Suits(TQLXQueryManager& owner) {
    return owner.shape_.OrderBy && !owner.continueRange_ && !owner.shape_.HasSetOperand &&
           !owner.shape_.IsSetOperand && !owner.shape_.Into && owner.targetTable_ == nullptr &&
           !owner.FirstRowAnswers() && TableOf(owner.resultManager_).GetLastRowNumber() == 0 &&
           !TableOf(owner.resultManager_).HasBlobColumns();
  }

  bool Active() const { return layout_ != nullptr; }

  // Takes the result row built now; false when the rows no longer collect
  // (the rows taken so far are written then): the caller stores it.
  bool Take() {
    TQLXTableManager& manager = TableOf(owner_.resultManager_);
    const std::size_t count = entries_.size();
    const Int64 held = static_cast<Int64>((count + 1) * (imageSize_ + keySize_ + sizeof(TQLXSortEntry)));
    bool keyed = held <= budget_ && count < UINT32_MAX;
    if (keyed) {
      keys_.resize((count + 1) * keySize_);
      keyed = manager.EncodeRowKey(*owner_.resultRow_, index_, keys_.data() + count * keySize_,
                                   true);
    }
    if (!keyed) {
      keys_.resize(count * keySize_);
      WriteAsCame();
      return false;
    }
    const std::span<UInt8> image = owner_.resultBuffer_->Image();
    images_.insert(images_.end(), image.begin(), image.end());
    entries_.push_back(
        TQLXSortEntry::Of(*layout_, keys_.data() + count * keySize_, static_cast<UInt32>(count)));
    return true;
  }

  // Every row taken into the result table, in the index's order.
  void WriteSorted() {
    if (!Active()) return;
    const Int32 columns = layout_->ColumnCount();
    const auto compare = [&](const TQLXSortEntry& a, const TQLXSortEntry& b) {
      return layout_->CompareKeys(keys_.data() + a.Index * keySize_,
                                  keys_.data() + b.Index * keySize_, columns, -1, 0, false);
    };
    std::sort(entries_.begin(), entries_.end(), [&](const TQLXSortEntry& a, const TQLXSortEntry& b) {
      return TQLXSortEntry::Before(a, b, compare);
    });
    // The rows' keys, sorted and imaged already, become the index's entries
    // in the order the rows are written (by key, then by row id): the index
    // build then reads no row back.
    std::vector<TStored> stored;
    stored.reserve(entries_.size());
    const bool rowIds = !layout_->UniqueLayout();
    Write([&](Int32 number) {
      stored.push_back({rowIds ? (*owner_.resultRow_)[0].GetAsInteger() : 0, number});
    });
    TableOf(owner_.resultManager_)
        .BuildDeferredIndex(index_, static_cast<Int64>(stored.size()), [&](Int64 i) {
          const auto at = static_cast<std::size_t>(i);
          const TQLXSortEntry& entry = entries_[at];
          return TQLXIndexEntryImage{.Key = keys_.data() + entry.Index * keySize_,
                                     .Prefix = entry,
                                     .RowId = stored[at].RowId,
                                     .RowNumber = stored[at].RowNumber};
        });
    Forget();
  }

 private:
  void WriteAsCame() {
    // The row built now waits in the work buffer while the others go.
    owner_.workBuffer_->Assign(*owner_.resultBuffer_);
    Write([](Int32) {});
    Forget();
    owner_.resultBuffer_->Assign(*owner_.workBuffer_);
    owner_.resultRow_->SetRow(owner_.resultBuffer_.get());
  }

  struct TStored {
    Int32 RowId = 0;
    Int32 RowNumber = 0;
  };

  // The rows in the order of entries_, each one's number handed to stored.
  template <class TOnStored>
  void Write(TOnStored&& stored) {
    // Sorted, the images are read all over their memory: each one is asked
    // for a few rows ahead of its use, so that the wait overlaps the writes.
    constexpr std::size_t kAhead = 8;
    owner_.WriteResultImages(
        entries_.size(),
        [&](std::size_t i) -> const UInt8* {
          if (i + kAhead < entries_.size())
            __builtin_prefetch(images_.data() + entries_[i + kAhead].Index * imageSize_);
          return images_.data() + entries_[i].Index * imageSize_;
        },
        [&stored](Int32, Int32 number) { stored(number); });
  }

  // No longer active.
  void Forget() {
    layout_ = nullptr;
    entries_ = {};
    keys_ = {};
    images_ = {};
  }

  TQLXQueryManager& owner_;
  Int32 index_ = -1;
  Int64 budget_ = 0;
  const TQLXIndexKeyLayout* layout_ = nullptr;
  std::size_t keySize_ = 0;
  std::size_t imageSize_ = 0;
  std::vector<TQLXSortEntry> entries_;
  std::vector<UInt8> keys_;
  std::vector<UInt8> images_;
};

TQLXResultWriteCounters& ResultWriteCounters() {
  static TQLXResultWriteCounters counters;
  return counters;
}

// ----- Generation ---------------------------------------------------------------------------

namespace {

// Driver rows between two progress steps of a generation (each step reads
// the clock).
constexpr Int64 kRowsPerProgressLook = 32;

}  // namespace

bool TQLXQueryManager::GenerateResult(bool open) {
  TQLXTableManager& manager = TableOf(resultManager_);
  // The select list is looked at anew for each generation, and the driver
  // found anew by its First.
  computedItemsOf_ = nullptr;
  walkDriver_ = nullptr;
  struct TForgetDriver {
    TQLXCursorValue*& driver;
    ~TForgetDriver() { driver = nullptr; }
  } forgetDriver{walkDriver_};
  manager.BeginTableTransaction();
  struct TEndTransaction {
    TQLXTableManager& manager;
    ~TEndTransaction() {
      try {
        manager.CommitTableTransaction();
      } catch (...) {
      }
    }
  } endTransaction{manager};
  CreateRows();
  TQLXLocalContextScope scope(Evaluator(), Context());
  // Every row of the walk is read in this context: a column found once
  // stays found.
  TQLXStableColumnsScope stableColumns(Evaluator());
  TQLXLocalEvaluatorContext& context = scope.Context();
  context.CurrentResultRow = resultRow_.get();
  context.CurrentResultRowNumber = 0;
  context.ResultLastRowNumber = manager.GetLastRowNumber();
  aborted_ = false;
  TQLXJoinRun run = MakeJoinRun(open);
  // The indexes that the pass does not search are built once from the
  // finished rows, not kept up row by row.
  struct TBuildDeferred {
    TQLXTableManager& manager;
    ~TBuildDeferred() {
      try {
        manager.BuildDeferredIndexes();
      } catch (...) {
      }
    }
  } buildDeferred{manager};
  const bool searchDeferred = DeferResultIndexes(manager);
  bool stopped = false;
  if (shape_.NoFrom) {
    GenerateWithoutFrom();
  } else if (shape_.GroupBy) {
    stopped = GenerateGroups(run, context, searchDeferred);
  } else if (shape_.NeedsDistinct) {
    stopped = GenerateDistinctRows(run, searchDeferred);
  } else if (shape_.OnlyAggregates) {
    stopped = !GenerateAggregates(run);
  } else {
    firstRowsKept_ = 0;
    if (!KeepsFirstRowsOnly()) {
      stopped = GeneratePlainRows(run);
    } else {
      firstRowsKept_ = rangeEnd_;
      stopped = !GenerateFirstRows(run);
      if (!stopped)
        if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
    }
  }
  if (stopped || aborted_) return false;
  complete_ = true;
  rangeEndUsed_ = rangeEnd_;
  // An operand in parentheses leads a chain of its own.
  if (!shape_.IsSetOperand || Query().Parenthesized) MergeSetOperands();
  if (planOn_ && !shape_.IsSetOperand) WriteIOStatistics();
  return true;
}

TQLXJoinRun TQLXQueryManager::MakeJoinRun(bool open) {
  TQLXSessionManager* session = SessionOf();
  TQLXJoinRun run;
  run.Progress = open && session != nullptr;
  // A report goes out at most once per interval: the first driver row looks
  // at the clock, then one in every few, unless every step is to report.
  const Int64 rowsPerLook =
      session != nullptr && session->ProgressObject().Interval() > 0 ? kRowsPerProgressLook : 1;
  run.KeepAlive = [this, session, rowsPerLook]() {
    driverVisited_ = SaturatingAdd(driverVisited_, 1);
    if ((driverVisited_ - 1) % rowsPerLook != 0) return true;
    const Int64 scaled = SaturatingAdd(SaturatingMultiply(driverVisited_, 100), driverRows_ / 2);
    const Int32 percent =
        driverRows_ > 0 ? static_cast<Int32>(std::min<Int64>(scaled / driverRows_, 100)) : 0;
    const bool go = session->Progress(std::min<Int32>(percent, 100));
    if (!go) aborted_ = true;
    return go;
  };
  return run;
}

bool TQLXQueryManager::DeferResultIndexes(TQLXTableManager& manager) {
  // A pass that adds to rows already there (RANGE going on) keeps every
  // index up row by row. A GROUP BY or DISTINCT that finds its rows in
  // memory searches no index either.
  bool searchDeferred = false;
  if (resultTable_ != nullptr && resultTable_->QueryResult() && !continueRange_ &&
      manager.GetLastRowNumber() == 0 && !shape_.NoFrom && !shape_.OnlyAggregates) {
    const Int32 searched = IndexNumber(shape_.GroupBy ? "__GroupBy" : "__Distinct");
    searchDeferred = (shape_.GroupBy || shape_.NeedsDistinct) && searched >= 0 &&
                     TMemoryGroups::Suits(*this, searched);
    for (Int32 i = 0; i < resultTable_->Indexes().Count(); ++i)
      if (i != searched || (!shape_.GroupBy && !shape_.NeedsDistinct) || searchDeferred)
        manager.DeferIndex(i);
  }
  return searchDeferred;
}

void TQLXQueryManager::GenerateWithoutFrom() {
  SetUpSources();
  visited_ = 1;
  resultRow_->SetAllNull();
  if (shape_.OnlyAggregates) {
    // The aggregates take the one row a query without FROM stands for.
    EvaluateSelect(TSelectPass::Accumulate);
    StoreResultRow();
    FinishAggregates();
  } else {
    EvaluateSelect(TSelectPass::Row);
    StoreResultRow();
  }
}

bool TQLXQueryManager::GenerateGroups(TQLXJoinRun& run, TQLXLocalEvaluatorContext& context,
                                      bool searchDeferred) {
  TQLXTableManager& manager = TableOf(resultManager_);
  SetUpSources();
  activeIndex_ = IndexNumber("__GroupBy");
  visited_ = 0;
  TQLXExprToken* groupBy = Query().Item(qiGroupBy);
  TQLXExprToken* list = Query().Item(qiSelectList);
  TMemoryGroups groups(*this, searchDeferred, true);
  for (bool found = First(run); found && run.Continue; found = Next(run)) {
    visited_ = SaturatingAdd(visited_, 1);
    if (!Residual()) continue;
    resultRow_->SetRow(resultBuffer_.get());
    resultRow_->SetAllNull();
    for (Int32 g = 0; groupBy != nullptr && g < groupBy->Count(); ++g) {
      TQLXExprToken* entry = groupBy->Item(g);
      TQLXExprToken* reference = entry != nullptr ? entry->Item(oiExpression) : nullptr;
      TQLXExprToken* item = reference != nullptr ? reference->Binding : nullptr;
      TQLXExprToken* expr = ExpressionOfItem(item);
      if (expr == nullptr || item->Number < 0 || list == nullptr) continue;
      Evaluator().Evaluate(*expr);
      AssignValue((*resultRow_)[item->Number + 1], *expr->Value());
    }
    if (groups.Active()) {
      Int32 group = 0;
      const TQLXGroupTable::TFind place = groups.Place(group);
      if (place != TQLXGroupTable::TFind::Full && groups.KeepsTotals()) {
        groups.AddRow(group);
        continue;
      }
      if (place != TQLXGroupTable::TFind::Full) {
        // The group's row in memory takes the row's aggregates; a new
        // group's number is the one its row will have when written.
        resultRow_->SetRow(groups.Row(group));
        resultRow_->ClearModified();
        context.CurrentResultRowNumber = place == TQLXGroupTable::TFind::Added ? 0 : group + 1;
        context.ResultLastRowNumber = place == TQLXGroupTable::TFind::Added ? group : groups.Count();
        EvaluateSelect(TSelectPass::Accumulate);
        continue;
      }
      // Past the budget: the groups so far become rows, and the rest
      // find theirs through the result table's group index.
      groups.WriteRows();
      manager.BuildDeferredIndexes();
      resultRow_->SetRow(resultBuffer_.get());
    }
    const bool stored = FindStored(*this, *resultRow_, true, activeIndex_, *resultBuffer_);
    Int32 rowNumber = 0;
    if (stored) {
      rowNumber = manager.IndexNavigator(activeIndex_).GetCurrentRow();
      resultRow_->ClearModified();
    }
    context.CurrentResultRowNumber = rowNumber;
    context.ResultLastRowNumber = manager.GetLastRowNumber();
    EvaluateSelect(TSelectPass::Accumulate);
    if (stored) {
      UpdateResultRow(rowNumber);
    } else {
      StoreResultRow();
    }
    FlushEvery(visited_);
  }
  context.CurrentResultRowNumber = 0;
  if (!run.Continue) return true;
  if (groups.Active()) groups.WriteRows();
  if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
  FinishAggregates();
  manager.BuildDeferredIndexes();
  // DISTINCT applies to the groups' rows, once their values are known.
  if (shape_.NeedsDistinct) RemoveDuplicateRows();
  return false;
}

bool TQLXQueryManager::GenerateDistinctRows(TQLXJoinRun& run, bool searchDeferred) {
  TQLXTableManager& manager = TableOf(resultManager_);
  SetUpSources();
  activeIndex_ = IndexNumber("__Distinct");
  visited_ = 0;
  // The keys of the rows so far in memory; each new row is written at
  // once.
  TMemoryGroups seen(*this, searchDeferred, false);
  // With plain columns for select items, a row's key is imaged from the
  // columns read, and a row already seen is not built at all.
  const std::vector<TQLXExprToken*> keySources =
      seen.Active() ? KeySourcesOf(activeIndex_) : std::vector<TQLXExprToken*>{};
  for (bool found = First(run); found && run.Continue; found = Next(run)) {
    visited_ = SaturatingAdd(visited_, 1);
    if (!Residual()) continue;
    Int32 group = 0;
    TQLXGroupTable::TFind place = TQLXGroupTable::TFind::Full;
    const bool placed = !keySources.empty() && seen.Active() && seen.PlaceFrom(keySources, group, place);
    if (placed && place == TQLXGroupTable::TFind::Found) continue;
    resultRow_->SetAllNull();
    EvaluateSelect(TSelectPass::Row);
    if (seen.Active()) {
      if (!placed) place = seen.Place(group);
      if (place == TQLXGroupTable::TFind::Added) seen.Keep();
      if (place != TQLXGroupTable::TFind::Full) continue;
      // Past the budget: the rows so far are written, and the index of
      // the rows written finds the rest.
      seen.WriteKept();
      seen.Forget();
      manager.BuildDeferredIndexes();
    }
    if (IsNew(false)) {
      StoreResultRow();
      FlushEvery(visited_);
    }
  }
  // Written on a stop too: the rows found so far are the result then.
  seen.WriteKept();
  if (!run.Continue) return true;
  seen.BuildIndex();
  manager.BuildDeferredIndexes();
  if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
  return false;
}

bool TQLXQueryManager::GeneratePlainRows(TQLXJoinRun& run) {
  TQLXTableManager& manager = TableOf(resultManager_);
  bool found = pendingFound_;
  if (!continueRange_) {
    SetUpSources();
    found = First(run);
  }
  visited_ = 0;
  const bool firstRowAnswers = FirstRowAnswers();
  TSortedRows sorted(*this, TSortedRows::Suits(*this));
  // Rows without ORDER BY: their order index is that of the row
  // identifiers, built from the rows as they are appended.
  TAppendedRun appended;
  while (found && run.Continue) {
    if (!shape_.OrderBy && rangeEnd_ != -1 && manager.GetRowCount() >= rangeEnd_) break;
    if (firstRowAnswers && manager.GetRowCount() > 0) break;
    visited_ = SaturatingAdd(visited_, 1);
    if (Residual()) {
      resultRow_->SetAllNull();
      EvaluateSelect(TSelectPass::Row);
      if (!sorted.Active() || !sorted.Take()) {
        const Int32 number = StoreResultRow();
        appended.Note(*resultRow_, number);
        FlushEvery(visited_);
      }
    }
    found = Next(run);
  }
  pendingFound_ = found;
  if (!run.Continue) return true;
  sorted.WriteSorted();
  appended.Build(manager);
  manager.BuildDeferredIndexes();
  if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
  return false;
}

TQLXRangeHeapCounters& RangeHeapCounters() {
  static TQLXRangeHeapCounters counters;
  return counters;
}

namespace {

// Above this many rows a RANGE keeps its rows in the result table as a whole
// ORDER BY does: the heap's copies would outweigh the sort it spares.
constexpr Int32 kMostFirstRowsKept = 65536;

}  // namespace

bool TQLXQueryManager::FirstRowAnswers() const {
  // A set operation's rows are known only once merged.
  const TQLXExprToken* parent = Query().Parent();
  return parent != nullptr && parent->Kind == nkFunction && parent->Op == fnExists &&
         !shape_.HasSetOperand && !shape_.IsSetOperand && !shape_.Into &&
         targetTable_ == nullptr;
}

bool TQLXQueryManager::KeepsFirstRowsOnly() const {
  // A set operation's RANGE applies to the merged rows; BLOB cells live
  // outside the row image the heap copies.
  return shape_.OrderBy && shape_.HasRange && rangeEnd_ > 0 &&
         rangeEnd_ <= kMostFirstRowsKept && !continueRange_ && !shape_.HasSetOperand &&
         !shape_.IsSetOperand && targetTable_ == nullptr && IndexNumber("__OrderBy") >= 0 &&
         !TableOf(resultManager_).HasBlobColumns();
}

std::vector<TQLXExprToken*> TQLXQueryManager::KeySourcesOf(Int32 index) const {
  TQLXTableManager& manager = TableOf(resultManager_);
  TQLXExprToken* list = Query().Item(qiSelectList);
  if (list == nullptr || index < 0) return {};
  for (Int32 i = 0; i < list->Count(); ++i) {
    TQLXExprToken* expr = ExpressionOfItem(list->Item(i));
    if (expr == nullptr || expr->Kind != nkColumn || expr->Value() == nullptr) return {};
  }
  const TQLXIndexKeyLayout& layout = manager.GetKeyBuffer(index).Layout();
  TQLXIndexColumns& columns = manager.GetIndexes().GetItem(index)->IndexColumns();
  if (columns.Count() != layout.ColumnCount()) return {};
  std::vector<TQLXExprToken*> sources;
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const auto* column = static_cast<const TQLXColumn*>(
        manager.GetColumns().FindByID(columns.GetItem(i)->ColumnID(), false));
    const TQLXRowValue* target = column != nullptr ? resultRow_->ValueOf(*column) : nullptr;
    Int32 at = -1;
    for (Int32 j = 1; target != nullptr && j < resultRow_->Count(); ++j)
      if (&resultRow_->Value(j) == target) at = j;
    if (at < 1 || at > list->Count()) return {};
    TQLXExprToken* expr = ExpressionOfItem(list->Item(at - 1));
    const TQLXTypeCode type = target->DataType();
    const bool numeric = type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT ||
                         type == DT_DECIMAL || type == DT_DATE || type == DT_FLOAT;
    const TQLXValue& read = *expr->Value();
    if (!numeric || layout.Column(i).DataType != type || read.DataType() != type ||
        read.Scale() != target->Scale())
      return {};
    sources.push_back(expr);
  }
  return sources;
}

bool TQLXQueryManager::GenerateFirstRows(TQLXJoinRun& run) {
  // The first n rows in the order of the result's ORDER BY index, and only
  // they, are stored: a bounded heap of the n first seen so far, ordered as
  // the index orders its entries, by their key images, then by the order
  // rows arrive in (the index's row ids, given as they are stored). They
  // are stored in the order they arrived, so that equal keys keep their
  // order. The index then orders the n rows as it would have ordered them
  // among all.
  TQLXTableManager& manager = TableOf(resultManager_);
  const Int32 order = IndexNumber("__OrderBy");
  const TQLXIndexKeyLayout& layout = manager.GetKeyBuffer(order).Layout();
  const auto limit = static_cast<std::size_t>(rangeEnd_);
  TQLXRangeHeapCounters& counters = RangeHeapCounters();
  struct TKept {
    std::vector<UInt8> key;
    Int64 arrival = 0;
    std::unique_ptr<TQLXRowsetRow> row;
  };
  const auto before = [&](const TKept& a, const TKept& b) {
    ++counters.Comparisons;
    const Int32 c = layout.CompareKeys(a.key.data(), b.key.data(), layout.ColumnCount(), -1, 0,
                                       false);
    return c != 0 ? c < 0 : a.arrival < b.arrival;
  };
  // A max-heap: its front is the last of the rows kept.
  std::vector<TKept> heap;
  TKept candidate;
  candidate.key.resize(static_cast<std::size_t>(layout.KeySize()));
  // Once the heap is full, most rows cannot enter it: when every select
  // item is a plain column and the sort key's columns are numbers or dates
  // of the result's own form, a row's key is imaged straight from the
  // columns read and tested against the heap's last row before the row is
  // built. Reading a column again gives the same value, so a row that
  // enters is then built as any other.
  const std::vector<TQLXExprToken*> keySources = KeySourcesOf(order);
  // A key that cannot be imaged (a value not of its column's type) leaves
  // the order to the index: the rows kept so far and every later row are
  // stored as they are. A row the heap let go had n rows before it already.
  bool storeAll = false;
  const auto store = [&] {
    StoreResultRow();
    ++counters.RowsStored;
  };
  const auto storeKept = [&] {
    std::sort(heap.begin(), heap.end(),
              [](const TKept& a, const TKept& b) { return a.arrival < b.arrival; });
    for (TKept& kept : heap) {
      resultBuffer_->Assign(*kept.row);
      resultRow_->SetRow(resultBuffer_.get());
      store();
    }
    heap.clear();
  };
  SetUpSources();
  visited_ = 0;
  Int64 arrival = 0;
  bool found = First(run);
  // Where each key column's value lies while the walk stands on a row:
  // the source cursors keep their row values in place from one row to the
  // next, so the column look-up is made once, at the first test.
  std::vector<const TQLXValue*> keyValues;
  // Whether the row walked now enters the full heap, by its key imaged
  // from the columns; unknown when a value cannot be imaged so. The key is
  // imaged a column at a time as far as the heap's last row leaves it
  // undecided: most rows differ from it in the first column. Keys equal
  // throughout leave the row out, as it arrived after the last row kept.
  enum class TEnters : UInt8 { Unknown, Yes, No };
  const auto enters = [&] {
    if (keyValues.empty())
      for (TQLXExprToken* source : keySources) {
        Evaluator().Evaluate(*source);
        keyValues.push_back(&ItemValue(*source));
      }
    std::memset(candidate.key.data(), 0, candidate.key.size());
    const UInt8* last = heap.front().key.data();
    for (Int32 i = 0; i < layout.ColumnCount(); ++i) {
      const TQLXValue& value = *keyValues[static_cast<std::size_t>(i)];
      if (value.DataType() != layout.Column(i).DataType ||
          !layout.EncodeColumn(i, value, candidate.key.data(), false))
        return TEnters::Unknown;
      ++counters.Comparisons;
      ++counters.KeyColumnsImaged;
      if (const Int32 c = layout.CompareKeys(candidate.key.data(), last, i + 1, -1, 0, false))
        return c < 0 ? TEnters::Yes : TEnters::No;
    }
    return TEnters::No;
  };
  while (found && run.Continue) {
    visited_ = SaturatingAdd(visited_, 1);
    if (!Residual()) {
      found = Next(run);
      continue;
    }
    const TEnters tested = !storeAll && !keySources.empty() && heap.size() == limit
                               ? enters()
                               : TEnters::Unknown;
    if (tested == TEnters::No) {
      ++arrival;
    } else {
      ++counters.RowsBuilt;
      resultRow_->SetAllNull();
      EvaluateSelect(TSelectPass::Row);
      if (!storeAll) {
        if (!manager.EncodeRowKey(*resultRow_, order, candidate.key.data(), false)) {
          storeAll = true;
          // The row built is kept in the work buffer while the kept ones go.
          workBuffer_->Assign(*resultBuffer_);
          storeKept();
          resultBuffer_->Assign(*workBuffer_);
          resultRow_->SetRow(resultBuffer_.get());
        }
      }
      if (storeAll) {
        store();
        FlushEvery(visited_);
      } else {
        candidate.arrival = arrival++;
        if (heap.size() < limit || tested == TEnters::Yes || before(candidate, heap.front())) {
          // The row let go lends its buffers to the one that comes in and
          // to the next candidate.
          TKept spare;
          if (heap.size() == limit) {
            std::pop_heap(heap.begin(), heap.end(), before);
            spare = std::move(heap.back());
            heap.pop_back();
          }
          candidate.row = spare.row ? std::move(spare.row) : manager.NewRowBuffer();
          candidate.row->Assign(*resultBuffer_);
          heap.push_back(std::move(candidate));
          std::push_heap(heap.begin(), heap.end(), before);
          candidate = TKept();
          candidate.key = std::move(spare.key);
          candidate.key.resize(static_cast<std::size_t>(layout.KeySize()));
        }
      }
    }
    found = Next(run);
  }
  pendingFound_ = false;
  if (!run.Continue) return false;
  storeKept();
  return true;
}

bool TQLXQueryManager::GenerateAggregates(TQLXJoinRun& run) {
  TQLXTableManager& manager = TableOf(resultManager_);
  SetUpSources();
  visited_ = 0;
  resultRow_->SetAllNull();
  TQLXExprToken* list = Query().Item(qiSelectList);
  // A run that keeps no row takes the walk, which finds none.
  if (shape_.IndexAggregate && runKeepsRows_) {
    TQLXCursorValue* source = GetFromValue(0);
    TQLXExprToken* call = ExpressionOfItem(list->Item(FirstItem));
    TQLXLocalCursor& cursor = *source->Cursor();
    TQLXValue& value = (*resultRow_)[1];
    if (call->Op == fnCount) {
      value.SetAsInteger(cursor.GetRowCount());
    } else {
      TQLXLocalEvaluatorContext filterContext = Context();
      filterContext.CurrentTableReference = &source->TableReference();
      TQLXQueryFilter* filter = cursor.CreateQueryFilter(
          filterContext, *call, &source->TableReference(), {.Sorted = true});
      const Int32 handle = filter->Handle();
      cursor.ActivateQueryFilter(handle);
      if (source->CursorFirst()) {
        TQLXExprToken* argument = call->Item(FirstItem);
        AssignValue(value, source->ColumnValue(argument->Number));
      }
      cursor.DropQueryFilter(handle);
    }
    StoreResultRow();
    // HAVING keeps or drops the one row.
    FinishAggregates();
    return true;
  }
  bool passed = false;
  for (bool found = First(run); found && run.Continue; found = Next(run)) {
    visited_ = SaturatingAdd(visited_, 1);
    if (!Residual()) continue;
    EvaluateSelect(TSelectPass::Accumulate);
    passed = true;
  }
  if (!run.Continue) return false;
  if (!passed) {
    EvaluateSelect(TSelectPass::NoRows);
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
      TQLXExprToken* expr = ExpressionOfItem(list->Item(i));
      if (expr != nullptr && expr->Kind == nkFunction && expr->Op == fnCount)
        (*resultRow_)[i + 1].SetAsInteger(0);
    }
  }
  StoreResultRow();
  if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
  (void)manager;
  FinishAggregates();
  return true;
}

// ----- Duplicates -------------------------------------------------------------------------------

bool TQLXQueryManager::IsNew(bool copy) {
  TQLXTableManager& manager = TableOf(resultManager_);
  const Int32 columns = resultRow_->Count() - 1;
  if (activeIndex_ < 0) {
    // No index to search: every stored row compared.
    for (Int32 n = 1; n <= manager.GetLastRowNumber(); ++n)
      if (ReadResultRow(n, *workRow_, *workBuffer_) && RowsEqual(*workRow_, *resultRow_, columns + 1))
        return false;
    return true;
  }
  if (!FindStored(*this, *resultRow_, copy || columns > kDistinctColumns, activeIndex_,
                  *workBuffer_))
    return true;
  if (columns <= kDistinctColumns) return false;
  // The key covers the first 128 columns only: the rows with the same key
  // are compared whole.
  TQLXIndexNavigator& navigator = manager.IndexNavigator(activeIndex_);
  for (;;) {
    workRow_->SetRow(workBuffer_.get());
    if (!RowsEqual(*workRow_, *resultRow_, kDistinctColumns + 1)) return true;
    if (RowsEqual(*workRow_, *resultRow_, columns + 1)) return false;
    if (!manager.FetchNextIndexRow(*workBuffer_, activeIndex_)) return true;
    (void)navigator;
  }
}

// ----- Aggregates computed from other select items, HAVING ------------------------------------

void TQLXQueryManager::FinishAggregates() {
  TQLXTableManager& manager = TableOf(resultManager_);
  TQLXExprToken* list = Query().Item(qiSelectList);
  std::vector<Int32> dependent;
  // A LIST keeps its group's text aside while values arrive and writes it
  // into the row when its value is read: read once per group here, not
  // after every input row.
  std::vector<Int32> lists;
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
    TQLXExprToken* expr = ExpressionOfItem(list->Item(i));
    if (ExprContainsSelectColumnRef(expr)) dependent.push_back(i);
    if (expr != nullptr && expr->Kind == nkFunction && expr->Op == fnList) lists.push_back(i);
  }
  TQLXExprToken* having = Query().Item(qiHaving);
  if (dependent.empty() && lists.empty() && having == nullptr) return;
  TQLXLocalEvaluatorContext* context = Evaluator().CurrentContext();
  const Int32 last = manager.GetLastRowNumber();
  for (Int32 n = 1; n <= last; ++n) {
    if (!ReadResultRow(n, *resultRow_, *resultBuffer_)) continue;
    context->CurrentResultRowNumber = n;
    for (Int32 i : lists) AssignValue((*resultRow_)[i + 1], *ExpressionOfItem(list->Item(i))->Value());
    if (!dependent.empty()) {
      for (auto it = dependent.rbegin(); it != dependent.rend(); ++it) {
        TQLXExprToken* expr = ExpressionOfItem(list->Item(*it));
        Evaluator().Evaluate(*expr);
        if (!TQLXLocalExprEvaluator::IsAggregate(*expr))
          AssignValue((*resultRow_)[*it + 1], *expr->Value());
      }
    }
    if (!dependent.empty() || !lists.empty()) UpdateResultRow(n);
    if (having != nullptr) {
      Evaluator().Evaluate(*having);
      const TQLXValue* value = having->Value();
      if (value == nullptr || value->IsNull() || !value->GetAsBoolean()) DeleteResultRow(n, *resultRow_);
    }
  }
  context->CurrentResultRowNumber = 0;
}

// ----- Set operations ----------------------------------------------------------------------------

void TQLXQueryManager::MergeSetOperands() {
  // The lead query merges each operand in turn, so a chain associates from
  // the left: A op1 B op2 C is (A op1 B) op2 C. An operand in parentheses
  // merges its own chain first, and ends the chain it stands in.
  // distinct: the rows merged so far hold no two equal rows.
  bool distinct = shape_.NeedsDistinct || shape_.NoFrom || shape_.OnlyAggregates;
  for (TQLXQueryManager* operand = setOperand_.get(); operand != nullptr;
       operand = operand->Query().Parenthesized ? nullptr : operand->setOperand_.get()) {
    operand->SetPlanRequested(planOn_);
    bool executed = false;
    TQLXLocalCursor* none = nullptr;
    const bool completed =
        operand->ExecuteQuery({.Cursor = {.ReadOnly = true}}, std::string(), executed, none);
    if (planOn_) {
      const std::string rule(80, '-');
      AddPlanLine(rule);
      AddPlanLine("Merged Query Plan");
      AddPlanLine(rule);
      AddPlanLine("");
      AddPlanLine(operand->GetPlanText(), false);
      AddPlanLine(rule);
    }
    if (!completed) {
      complete_ = false;
      return;
    }
    const TQLXExprToken* setOperator = operand->Query().Item(qiSetOperator);
    const TQLXOperationId op = setOperator != nullptr ? setOperator->Op : clUnion;
    // UNION, EXCEPT and INTERSECT without ALL answer with distinct rows,
    // whatever the operators before them left.
    const bool removesDuplicates = op == clUnion || op == clExcept || op == clIntersect;
    if (removesDuplicates && !distinct) RemoveDuplicateRows();
    MergeSetOperation(op, *operand);
    if (removesDuplicates)
      distinct = true;
    else if (op == clUnionAll)
      distinct = false;
  }
}

Int32 TQLXQueryManager::ComparedColumns() const {
  Int32 count = 1;  // value 0 is the row id
  if (const TQLXExprToken* list = Query().Item(qiSelectList))
    for (Int32 i = 0; i < list->Count(); ++i)
      if (const TQLXExprToken* item = list->Item(i); item != nullptr && !item->Hidden) ++count;
  return count;
}

Int32 TQLXQueryManager::FindEqualRow(TQLXRowValues& row, Int32 columns,
                                     const std::unordered_set<Int32>& skip) {
  TQLXTableManager& table = TableOf(resultManager_);
  const Int32 index = IndexNumber("__Distinct");
  if (index >= 0) {
    if (!FindStored(*this, row, true, index, *workBuffer_)) return 0;
    const Int32 keyed = std::min(columns, kDistinctColumns + 1);
    for (;;) {
      workRow_->SetRow(workBuffer_.get());
      const Int32 number = table.IndexNavigator(index).GetCurrentRow();
      if (!RowsEqual(*workRow_, row, keyed)) return 0;
      if (skip.count(number) == 0 && workBuffer_->Status() == rows_file::STATUS_LIVE &&
          RowsEqual(*workRow_, row, columns))
        return number;
      if (!table.FetchNextIndexRow(*workBuffer_, index)) return 0;
    }
  }
  for (Int32 n = 1; n <= table.GetLastRowNumber(); ++n) {
    if (skip.count(n) != 0) continue;
    if (!table.ReadRow(n, *workBuffer_) || workBuffer_->Status() != rows_file::STATUS_LIVE)
      continue;
    workRow_->SetRow(workBuffer_.get());
    if (RowsEqual(*workRow_, row, columns)) return n;
  }
  return 0;
}

void TQLXQueryManager::RemoveDuplicateRows() {
  TQLXTableManager& table = TableOf(resultManager_);
  CreateRows();
  const Int32 columns = ComparedColumns();
  std::unordered_set<Int32> self;
  for (Int32 n = 1; n <= table.GetLastRowNumber(); ++n) {
    if (!ReadResultRow(n, *resultRow_, *resultBuffer_)) continue;
    self = {n};
    // Of equal rows the last one stays: each earlier one finds it.
    if (FindEqualRow(*resultRow_, columns, self) != 0) DeleteResultRow(n, *resultRow_);
  }
  resultRow_->SetRow(resultBuffer_.get());
}

void TQLXQueryManager::MergeSetOperation(TQLXOperationId op, TQLXQueryManager& operand) {
  TQLXTableManager& mine = TableOf(resultManager_);
  TQLXTableManager& theirs = TableOf(operand.resultManager_);
  operand.CreateRows();
  const Int32 count = std::min(resultRow_->Count(), operand.resultRow_->Count());
  // Rows are told apart by the columns they show, not by the hidden ones
  // that ORDER BY or GROUP BY added.
  const Int32 columns = ComparedColumns();
  const Int32 saved = activeIndex_;
  auto copyRow = [&](const TQLXRowValues& from, TQLXRowValues& to) {
    to.SetAllNull();
    for (Int32 i = 1; i < count; ++i) AssignValue(to[i], from.Value(i));
  };
  const std::unordered_set<Int32> none;
  switch (op) {
    case clExcept:
    case clExceptAll: {
      for (Int32 n = 1; n <= theirs.GetLastRowNumber(); ++n) {
        if (!operand.ReadResultRow(n, *operand.resultRow_, *operand.resultBuffer_)) continue;
        copyRow(*operand.resultRow_, *resultRow_);
        if (const Int32 found = FindEqualRow(*resultRow_, columns, none)) {
          ReadResultRow(found, *workRow_, *workBuffer_);
          DeleteResultRow(found, *workRow_);
        }
      }
      break;
    }
    case clIntersect:
    case clIntersectAll: {
      // Each row of the operand matches one row of this result at most, so
      // a row held m times here and n times there stays min(m, n) times.
      std::unordered_set<Int32> used;
      const bool all = op == clIntersectAll;
      for (Int32 n = 1; n <= mine.GetLastRowNumber(); ++n) {
        if (!ReadResultRow(n, *resultRow_, *resultBuffer_)) continue;
        copyRow(*resultRow_, *operand.resultRow_);
        const Int32 found = operand.FindEqualRow(*operand.resultRow_, columns, all ? used : none);
        if (found == 0) {
          ReadResultRow(n, *resultRow_, *resultBuffer_);
          DeleteResultRow(n, *resultRow_);
        } else if (all) {
          used.insert(found);
        }
      }
      break;
    }
    case clUnion: {
      for (Int32 n = 1; n <= theirs.GetLastRowNumber(); ++n) {
        if (!operand.ReadResultRow(n, *operand.resultRow_, *operand.resultBuffer_)) continue;
        resultRow_->SetRow(resultBuffer_.get());
        copyRow(*operand.resultRow_, *resultRow_);
        if (FindEqualRow(*resultRow_, columns, none) == 0) StoreResultRow();
      }
      break;
    }
    default: {  // UNION ALL
      for (Int32 n = 1; n <= theirs.GetLastRowNumber(); ++n) {
        if (!operand.ReadResultRow(n, *operand.resultRow_, *operand.resultBuffer_)) continue;
        resultRow_->SetRow(resultBuffer_.get());
        copyRow(*operand.resultRow_, *resultRow_);
        StoreResultRow();
      }
      break;
    }
  }
  resultRow_->SetRow(resultBuffer_.get());
  activeIndex_ = saved;
  if (const Int32 order = IndexNumber("__OrderBy"); order >= 0) activeIndex_ = order;
}

}  // namespace qlx
