// Query validation and normalisation.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::ValidateQuery(TQLXExprToken&) {}
Int32 TQLXExprValidater::VisibleColumnCount(const TQLXExprToken& selectList) {
  Int32 count = 0;
  for (Int32 i = 0; i < selectList.Count(); ++i)
    if (const TQLXExprToken* item = selectList.Item(i); item != nullptr && !item->Hidden) ++count;
  return count;
}

void TQLXExprValidater::ReleaseQueryReferences(TQLXExprToken* query) {
  // A set operation chains its operands through item 10: walk the chain.
  for (; query != nullptr; query = query->Item(qiSetOperand)) {
    if (const TQLXExprToken* list = query->Item(qiSelectList))
      for (Int32 i = 0; i < list->Count(); ++i)
        if (const TQLXExprToken* item = list->Item(i)) ReleaseNodeReferences(item->Item(0));
    if (const TQLXExprToken* from = query->Item(qiFrom)) {
      for (Int32 i = 0; i < from->Count(); ++i) {
        TQLXExprToken* fromItem = from->Item(i);
        if (fromItem == nullptr) continue;
        for (Int32 list : {tiConditions, tiJoins})
          if (const TQLXExprToken* nodes = fromItem->Item(list))
            for (Int32 j = 0; j < nodes->Count(); ++j) ReleaseNodeReferences(nodes->Item(j));
        ReleaseQueryReferences(fromItem->Item(tiDerivedQuery));
        CurrentExpr_->ReleaseDatabase(*fromItem);
      }
    }
    if (const TQLXExprToken* where = query->Item(qiWhere))
      for (Int32 i = 0; i < where->Count(); ++i) ReleaseNodeReferences(where->Item(i));
  }
}

}  // namespace qlx
