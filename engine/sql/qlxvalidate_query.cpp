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

}  // namespace qlx
