// The validater's expression walk.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::ValidateNode(TQLXExprToken&) {}
void TQLXExprValidater::UnifyResultTypes(TQLXExprToken&, Int32) {}
void TQLXExprValidater::WidenResultType(TQLXExprToken&, const TQLXExprToken&) {}
void TQLXExprValidater::WrapCondition(TQLXExprToken&) {}
bool TQLXExprValidater::IsScalarSubquery(const TQLXExprToken&) { return false; }
void TQLXExprValidater::ValidateDataType(TQLXExprToken&) {}
void TQLXExprValidater::CheckAssignmentTarget(TQLXExprToken&, TQLXExprToken*) {}
void TQLXExprValidater::ValidateParameterDeclarations(TQLXExprToken&) {}
TQLXExprToken* TQLXExprValidater::ParameterDeclaration(const TQLXExprToken&, Int32) {
  return nullptr;
}

}  // namespace qlx
