// A table for the filter tests, and a stand-in cursor that owns filter levels
// over it through the filter owner interface (what the local cursor
// implements), with its columns and indexes copied from the table.
//
// "Stock" holds, after the row id:
//   Qty   INTEGER      index IX_Qty (ascending)
//   Rank  INTEGER      index IX_Rank (descending), always equal to Qty
//   Note  INTEGER      no index, always equal to Qty
//   Code  VARCHAR(20)  index IX_Code (binary collation)
//   Label VARCHAR(20)  no index, always equal to Code
//   Flag  BOOLEAN      no index
// so that one condition on an indexed column and the same condition on its
// unindexed twin must select the same rows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db_peer.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxfilterlevels.h"
#include "qlxindex.h"
#include "qlxindexkey.h"
#include "qlxlocalfilter.h"
#include "qlxstmteval.h"
#include "qlxtablemgr.h"

namespace qlx::filter_test {

using testing::DbPeer;
using testing::TempFolder;

inline constexpr Int32 kQty = 1;
inline constexpr Int32 kRank = 2;
inline constexpr Int32 kNote = 3;
inline constexpr Int32 kCode = 4;
inline constexpr Int32 kLabel = 5;
inline constexpr Int32 kFlag = 6;

// One row as the tests describe it; nullopt is NULL.
struct StockRow {
  std::optional<Int32> qty;
  std::optional<std::string> code;
  std::optional<bool> flag;
};

inline TQLXBaseTable& AddStockTable(TQLXLocalDatabaseManager& db) {
  return DbPeer::AddTable(db, "Stock", [](TQLXBaseTable& table) {
    using table_test::TableTree;
    TableTree::AddColumn(table, {"Qty", DT_INTEGER});
    TableTree::AddColumn(table, {"Rank", DT_INTEGER});
    TableTree::AddColumn(table, {"Note", DT_INTEGER});
    TableTree::AddColumn(table, {"Code", DT_CHAR, ST_NONE, 20});
    TableTree::AddColumn(table, {"Label", DT_CHAR, ST_NONE, 20});
    TableTree::AddColumn(table, {"Flag", DT_BOOLEAN});
    TableTree::AddIndex(table, "IX_Qty", {"Qty"});
    TQLXIndex* rank = TableTree::AddIndex(table, "IX_Rank", {"Rank"});
    rank->IndexColumns().GetItem(0)->SetDescending(true);
    TableTree::AddIndex(table, "IX_Code", {"Code"});
  });
}

// The cursor's side of the filters, over an open table manager. Navigation
// and row changes are not needed here and do nothing.
class FilterTestCursor : public TQLXCursor, public TQLXFilterOwner {
 public:
  FilterTestCursor(TQLXTableManager& manager, TQLXLocalDatabaseManager& db,
                   TQLXLocalExprEvaluator& evaluator)
      : TQLXCursor("Stock", CHARSET_ANSI, false, false),
        manager_(manager),
        db_(db),
        evaluator_(evaluator) {
    Columns().Assign(manager.GetColumns());
    Indexes().Assign(manager.GetIndexes());
    BuildCursorColumns();
    levels_ = std::make_unique<TQLXFilterLevels>(*this);
  }
  ~FilterTestCursor() override { levels_.reset(); }

  TQLXFilterLevels& Levels() { return *levels_; }
  Int32 IndexNumber(const std::string& name) const {
    for (Int32 i = 0; i < Indexes().Count(); ++i)
      if (Indexes().GetItem(i)->Name() == name) return i;
    return -1;
  }
  void SetActive(Int32 index) {
    active_ = index;
    if (levels_) levels_->SetTopLevelIndex(index);
  }
  Int32 Restarts() const { return restarts_; }

  // ----- TQLXFilterOwner ------------------------------------------------------------
  TQLXVirtualTableManager& FilterManager() override { return manager_; }
  TQLXColumns& FilterColumns() override { return Columns(); }
  TQLXCursorIndexes& FilterIndexes() override { return Indexes(); }
  TQLXConfigObject* FilterCatalog() override { return &db_.Catalog(); }
  TQLXConfigObject* FilterConfiguration() override { return nullptr; }
  TQLXLocalExprEvaluator& FilterEvaluator() override { return evaluator_; }
  const TQLXLocalEvaluatorContext& FilterContext() override { return context_; }
  bool FilterStandardNulls() override { return evaluator_.StandardNullBehavior(); }
  Int32 FilterActiveIndex() override { return active_; }
  void FilterRestart() override {
    ++restarts_;
    manager_.HasChanged(false);
  }
  void FilterLoadIndexKey(TQLXRowValues& values, Int32 index, TQLXIndexKeyValues& key) override {
    if (index < 0) index = active_;
    TQLXIndex& definition = *Indexes().GetItem(index);
    if (!key.Owning()) key.FreeValues();
    for (Int32 i = 0; i < definition.IndexColumns().Count(); ++i) {
      TQLXValue& value = values[definition.IndexColumns().GetItem(i)->GetColumn()->IndexInOwner()];
      if (key.Owning()) {
        key[i].Assign(value);
      } else {
        key.Add(value);
      }
    }
    const bool withRowId = definition.IndexType() != INDEX_TYPE_PRIMARY_KEY &&
                           definition.IndexType() != INDEX_TYPE_TEXT && !values[0].IsNull();
    key.SetRowId(withRowId ? values[0].GetAsInteger() : 0);
  }
  TQLXIndexNavigator& FilterIndexNavigator(Int32 index) override {
    return manager_.IndexNavigator(index);
  }
  void FilterGoToSequence(Int32 index, Int32 position, bool& restart) override {
    manager_.IndexNavigator(index).GotoPosition(position, restart);
  }

  // ----- TQLXCursor: unused ----------------------------------------------------------
  Int32 GetActiveIndex() const override { return active_; }
  bool IsRangeActive() override { return false; }
  TQLXKeyValues* GetRangeStart() override { return nullptr; }
  TQLXKeyValues* GetRangeEnd() override { return nullptr; }
  bool IsFiltered() override { return levels_->IsFiltered(); }
  double GetLastFilterTime() override { return levels_->FilterTime(); }
  Int32 GetRowNumber() override { return 0; }
  bool SetToRowNumber(Int32 /*rowNumber*/) override { return false; }
  Int32 GetRowCount() override { return levels_->FilteredRowCount(); }
  Int32 GetTableRowCount() override { return manager_.GetRowCount(); }
  void ReadCurrentRow(TQLXCursorRow& /*row*/) override {}
  void NextRow() override {}
  void PriorRow() override {}
  void ReadBlob(Int32 /*rowVersion*/, Int32 /*block*/, TQLXMemoryStream& /*stream*/,
                bool /*compressed*/) override {}
  void WriteBlob(void* /*context*/, Int32& /*block*/, Int32& /*size*/, Int32 /*compression*/,
                 TQLXMemoryStream& /*stream*/) override {}
  void EvaluateComputed(TQLXExprToken* /*tree*/, TQLXRowValues& /*rowValues*/,
                        TQLXValue& /*result*/) override {}
  void GetCollationName(Int32 /*collation*/, std::string& name) override { name.clear(); }
  bool FirstRow() override { return false; }
  bool Next() override { return false; }
  bool Prior() override { return false; }
  bool LastRow() override { return false; }
  bool RefreshCursor() override { return false; }
  void GetCurrentRow(TQLXCursorRow& /*row*/, bool /*lock*/) override {}
  bool InsertRow(TQLXCursorRow& /*row*/) override { return false; }
  bool UpdateRow(TQLXCursorRow& /*row*/) override { return false; }
  bool DeleteRow(TQLXCursorRow& /*row*/) override { return false; }
  void CancelRow(TQLXCursorRow& /*row*/) override {}
  void FlushCursor() override {}
  bool SetToRowBookmark(TQLXKeyValues& /*bookmark*/) override { return false; }
  bool SetToSequenceNumber(Int32 /*number*/) override { return false; }
  bool SetToRowValues(TQLXRowValues& /*values*/) override { return false; }
  bool LocateRow(TQLXMappedCursorColumns& /*columns*/, TQLXValues& /*values*/,
                 Int32 /*partialLength*/, bool /*ignoreCase*/) override {
    return false;
  }
  bool FindRowByKey(TQLXKeyValues& /*keyValues*/, bool /*partial*/, bool /*ignoreCase*/) override {
    return false;
  }
  bool SetRange(TQLXKeyValues& /*startKey*/, TQLXKeyValues& /*endKey*/) override { return false; }
  bool CancelRange() override { return false; }
  bool SetSequenceRange(Int32 /*first*/, Int32 /*last*/) override { return false; }
  bool CancelSequenceRange() override { return false; }
  Int32 CreateFilter(const std::string& /*text*/, bool /*caseInsensitive*/,
                     bool /*noPartialCompare*/, bool /*useCosts*/) override {
    return 0;
  }
  bool DropFilter(Int32 /*handle*/) override { return false; }
  bool ActivateFilter(Int32 /*handle*/) override { return false; }
  bool DeactivateFilter(Int32 /*handle*/) override { return false; }
  void LoadFromStream(TQLXMemoryStream& /*stream*/, Int32 /*length*/) override {}
  void SaveToStream(TQLXMemoryStream& /*stream*/, bool /*withLength*/) override {}
  bool Resync() override { return false; }
  bool EmptyCursor(Int32 /*flag*/) override { return false; }
  TQLXHandleObject* StartCachedUpdates() override { return nullptr; }
  bool ApplyCachedUpdates(Int32 /*flag*/) override { return false; }
  void CancelCachedUpdates() override {}

 private:
  TQLXTableManager& manager_;
  TQLXLocalDatabaseManager& db_;
  TQLXLocalExprEvaluator& evaluator_;
  TQLXLocalEvaluatorContext context_;
  std::unique_ptr<TQLXFilterLevels> levels_;
  Int32 active_ = -1;
  Int32 restarts_ = 0;
};

// The members of a bitmap.
inline std::set<Int32> Members(const TQLXSparseBitmap& bitmap) {
  std::set<Int32> rows;
  for (Int64 n = 0; bitmap.FindNext(n);) rows.insert(static_cast<Int32>(n));
  return rows;
}

// "Stock" in database "D" of a session, its manager open, rows inserted by
// the tests, and a stand-in cursor per NULL behaviour.
class FilterFixture : public ::testing::Test {
 protected:
  FilterFixture() {
    peer.AddDatabase("D", "D", true);
    db().Open(1);
    AddStockTable(db());
    manager = &DbPeer::OpenManager(db(), "Stock");
  }
  ~FilterFixture() override {
    for (auto& cursor : cursors_) cursor.reset();
    manager->Close(false, true, true);
  }

  TQLXLocalDatabaseManager& db() { return peer.Db(); }

  // Inserts the rows in order; row numbers follow from 1 on.
  void Insert(const std::vector<StockRow>& rows) {
    for (const StockRow& row : rows) {
      data.push_back(row);
      numbers.push_back(InsertRow(row));
    }
  }
  Int32 InsertRow(const StockRow& row) {
    std::unique_ptr<TQLXRowsetRow> buffer = manager->NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager->GetRowsFile()->CharacterSet(), manager->Table().Columns(), *manager);
    values->SetRow(buffer.get());
    values->SetAllNull();
    for (Int32 column : {kQty, kRank, kNote})
      if (row.qty) (*values)[column].SetAsInteger(*row.qty);
    for (Int32 column : {kCode, kLabel})
      if (row.code) (*values)[column].SetAsString(*row.code);
    if (row.flag) (*values)[kFlag].SetAsBoolean(*row.flag);
    Int32 number = 0, version = 0, updateCount = 0;
    manager->InsertRow(*values, number, version, updateCount, false);
    values->SetRow(nullptr);
    return number;
  }
  void DeleteRow(Int32 number) {
    manager->GotoRow(number);
    Int32 updateCount = 0;
    manager->DeleteRow(manager->RowsetNavigator().CurrentValues(), number, 0, updateCount);
  }

  // The stand-in cursor under standard NULL behaviour or without it.
  FilterTestCursor& Cursor(bool standardNulls = true) {
    auto& slot = cursors_[standardNulls ? 1 : 0];
    if (!slot) {
      evaluators_[standardNulls ? 1 : 0] =
          std::make_unique<TQLXStatementEvaluator>(csAnsi, standardNulls);
      slot = std::make_unique<FilterTestCursor>(*manager, db(),
                                                *evaluators_[standardNulls ? 1 : 0]);
    }
    return *slot;
  }

  // A filter on the text evaluated on its own (mode 0) with the cursor's
  // active index; its rows.
  std::unique_ptr<TQLXExprFilter> Evaluate(const std::string& text, bool standardNulls = true) {
    FilterTestCursor& cursor = Cursor(standardNulls);
    std::unique_ptr<TQLXExprFilter> filter = CreateTextFilter(
        cursor, cursor.FilterContext(), text, false, true, false, cursor.FilterActiveIndex());
    filter->SetActive(true);
    filter->Bitmap().SetSize(manager->GetLastRowNumber());
    filter->Evaluate(FILTER_MODE_BUILD, cursor.FilterActiveIndex());
    return filter;
  }
  std::set<Int32> Rows(const std::string& text, bool standardNulls = true) {
    return Members(Evaluate(text, standardNulls)->Bitmap());
  }
  // The row numbers of the inserted rows for which test holds.
  std::set<Int32> Where(const std::function<bool(const StockRow&)>& test) const {
    std::set<Int32> rows;
    for (std::size_t i = 0; i < data.size(); ++i)
      if (test(data[i])) rows.insert(numbers[i]);
    return rows;
  }

  TempFolder folder;
  DbPeer peer{folder.Path(), true};
  TQLXTableManager* manager = nullptr;
  std::vector<StockRow> data;
  std::vector<Int32> numbers;

 private:
  std::unique_ptr<TQLXStatementEvaluator> evaluators_[2];
  std::unique_ptr<FilterTestCursor> cursors_[2];
};

}  // namespace qlx::filter_test
