// The navigators a filter builds its bitmaps with.
//
// TQLXFilterRowsetNavigator reads rows in row-number order and evaluates a
// condition against each (all slots, or only the members of a bitmap in
// restrict mode), reading ahead over runs of candidates.
//
// TQLXFilterIndexNavigator walks one index and collects the rows of the keys
// a condition node selects, without reading a row; it also estimates how many
// keys a node selects, for the optimiser.
//
// Every builder starts again from the beginning when a read reports that
// another process changed the table (after the owner's change check); every
// estimate releases the table's read lock when it ends.
//
// Standard NULL behaviour (the session's setting): a NULL comparison value,
// bound or list value selects nothing, and keys with a NULL in the compared
// columns are never selected. Without it NULL is the lowest value and equals
// NULL.
//
// Thread safety: none; a navigator belongs to one filter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxindexnav.h"
#include "qlxrowsetnav.h"

namespace qlx {

class TQLXExprEvaluator;
class TQLXExprFilter;
class TQLXExprToken;
class TQLXFilterOwner;
class TQLXLocalFilter;
class TQLXRangeFilter;
class TQLXSparseBitmap;
class TQLXValue;

class TQLXFilterRowsetNavigator : public TQLXRowsetNavigator {
 public:
  // REQUIRES: the owner's table is open while the navigator is used.
  TQLXFilterRowsetNavigator(TQLXLocalFilter& filter, TQLXFilterOwner& owner);
  ~TQLXFilterRowsetNavigator() override;

  // Mode 2: every member is read and kept only when the node is true for it
  // (deleted rows go); other modes: the live rows for which it is true.
  void EvaluateRows(TQLXSparseBitmap& bitmap, Int32 mode, TQLXExprFilter& filter,
                    TQLXExprToken& node);
  // The smallest and greatest key for index among the live members.
  void GetKeyRange(TQLXSparseBitmap& bitmap, Int32 index, TQLXIndexKeyValues& endKey,
                   TQLXIndexKeyValues& startKey);
  // Mode 2: deleted members go; other modes: every live row.
  void MarkLiveRows(TQLXSparseBitmap& bitmap, Int32 mode);

  // Rows read by the builders since creation (tests count the work).
  UInt64 RowsRead() const { return rowsRead_; }

 private:
  // Runs pass until it completes without a restart.
  template <typename Pass>
  void RunPass(Pass pass);
  // Reads row (read-ahead count) into the current row; false on a restart.
  bool ReadRow(Int32 row, Int32 readAhead, bool& restart);
  Int32 SlotCount();

  TQLXLocalFilter& filter_;
  TQLXFilterOwner& owner_;
  UInt64 rowsRead_ = 0;
};

class TQLXFilterIndexNavigator : public TQLXIndexNavigator {
 public:
  TQLXFilterIndexNavigator(TQLXLocalFilter& filter, TQLXFilterOwner& owner,
                           TQLXIndexTreeHost& tree, Int32 index);
  ~TQLXFilterIndexNavigator() override;

  // The number of key columns the node's column operand uses.
  void SetKeyColumnCount(const TQLXExprToken& operand);
  // The search key: the operand's value, or the values of a row value.
  void LoadSearchKey(const TQLXExprToken& operand);
  // value := the LIKE pattern without its trailing "%" (escape as given).
  void SetLikePrefix(const TQLXExprToken& like, TQLXValue& value);
  // value := word without its trailing "*"; the node's partial length is the
  // length left (0 when the word had no "*").
  void SetWord(TQLXExprToken& node, TQLXValue& value, const std::string& word);

  Int32 EstimateKeyCount(TQLXExprToken& node);
  Int32 EstimateWordKeys(TQLXExprToken& node, const std::vector<std::string>& words);
  Int32 EstimateAllKeys();

  void BuildRangeBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node);
  void BuildScanBitmap(TQLXSparseBitmap& bitmap, Int32 mode, TQLXExprToken& node);
  void BuildWordsBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                        const std::vector<std::string>& words);
  void BuildWordPatternsBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                               const std::vector<std::string>& words);
  void BuildAllKeysBitmap(TQLXSparseBitmap& bitmap);
  void BuildKeyRangeBitmap(TQLXSparseBitmap& bitmap, TQLXRangeFilter& range);

  bool StandardNulls() const { return standardNulls_; }
  // Index pages fetched while building (tests see that no row was read).
  UInt64 KeysVisited() const { return keysVisited_; }

 private:
  TQLXLocalFilter& filter_;
  TQLXFilterOwner& owner_;
  std::unique_ptr<TQLXContainedIndexKeyValues> searchKey_;
  Int32 keyColumnCount_ = 1;
  bool standardNulls_ = true;
  UInt64 keysVisited_ = 0;
};

}  // namespace qlx
