// The navigators a filter builds its bitmaps with.
#include "qlxfilternav.h"

#include "qlxfilterlevels.h"
#include "qlxlocalfilter.h"
#include "qlxvtablemgr.h"

namespace qlx {

// The base class is built on the rows file and the table manager of the same owner. The rows file
// pointer is dereferenced right here, before any method runs, so it must not be null when the
// navigator is created. The filter and the owner are kept as references and must outlive the
// navigator.
TQLXFilterRowsetNavigator::TQLXFilterRowsetNavigator(TQLXLocalFilter& filter,
                                                     TQLXFilterOwner& owner)
    : TQLXRowsetNavigator(*owner.FilterManager().GetRowsFile(), owner.FilterManager()),
      filter_(filter),
      owner_(owner) {}
TQLXFilterRowsetNavigator::~TQLXFilterRowsetNavigator() = default;
void TQLXFilterRowsetNavigator::EvaluateRows(TQLXSparseBitmap&, Int32, TQLXExprFilter&,
                                             TQLXExprToken&) {}
void TQLXFilterRowsetNavigator::GetKeyRange(TQLXSparseBitmap&, Int32, TQLXIndexKeyValues&,
                                            TQLXIndexKeyValues&) {}
void TQLXFilterRowsetNavigator::MarkLiveRows(TQLXSparseBitmap&, Int32) {}

// Reads the owner's NULL setting once and keeps it. If the setting changes from standard to
// non-standard afterwards, this navigator goes on with the standard rule, and a new one is needed
// to pick up the change. The search key starts out null and the key column count at 1. As with the
// rowset navigator, the filter and the owner must live longer than this object.
TQLXFilterIndexNavigator::TQLXFilterIndexNavigator(TQLXLocalFilter& filter,
                                                   TQLXFilterOwner& owner,
                                                   TQLXIndexTreeHost& tree, Int32 index)
    : TQLXIndexNavigator(tree, index),
      filter_(filter),
      owner_(owner),
      standardNulls_(owner.FilterStandardNulls()) {}
TQLXFilterIndexNavigator::~TQLXFilterIndexNavigator() = default;
void TQLXFilterIndexNavigator::SetKeyColumnCount(const TQLXExprToken&) {}
void TQLXFilterIndexNavigator::LoadSearchKey(const TQLXExprToken&) {}
void TQLXFilterIndexNavigator::SetLikePrefix(const TQLXExprToken&, TQLXValue&) {}
void TQLXFilterIndexNavigator::SetWord(TQLXExprToken&, TQLXValue&, const std::string&) {}
Int32 TQLXFilterIndexNavigator::EstimateKeyCount(TQLXExprToken&) { return 0; }
Int32 TQLXFilterIndexNavigator::EstimateWordKeys(TQLXExprToken&,
                                                 const std::vector<std::string>&) {
  return 0;
}
Int32 TQLXFilterIndexNavigator::EstimateAllKeys() { return 0; }
void TQLXFilterIndexNavigator::BuildRangeBitmap(TQLXSparseBitmap&, TQLXExprToken&) {}
void TQLXFilterIndexNavigator::BuildScanBitmap(TQLXSparseBitmap&, Int32, TQLXExprToken&) {}
void TQLXFilterIndexNavigator::BuildWordsBitmap(TQLXSparseBitmap&, TQLXExprToken&,
                                                const std::vector<std::string>&) {}
void TQLXFilterIndexNavigator::BuildWordPatternsBitmap(TQLXSparseBitmap&, TQLXExprToken&,
                                                       const std::vector<std::string>&) {}
void TQLXFilterIndexNavigator::BuildAllKeysBitmap(TQLXSparseBitmap&) {}
void TQLXFilterIndexNavigator::BuildKeyRangeBitmap(TQLXSparseBitmap&, TQLXRangeFilter&) {}

}  // namespace qlx
