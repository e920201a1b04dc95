// Name binding and scopes.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::BindColumn(TQLXExprToken&) {}
void TQLXExprValidater::ResolveNodeName(TQLXExprToken&, TQLXExprTokenKind) {}
void TQLXExprValidater::ResolveCollations(TQLXExprToken&) {}
bool TQLXExprValidater::BindVariable(TQLXExprToken&, bool) { return false; }
bool TQLXExprValidater::BindParameter(TQLXExprToken&, bool) { return false; }
void TQLXExprValidater::BindCursor(TQLXExprToken&) {}
void TQLXExprValidater::BindStatement(TQLXExprToken&) {}
void TQLXExprValidater::BindLabel(TQLXExprToken&) {}
void TQLXExprValidater::DeclareDynamicParameter(TQLXExprToken&) {}
void TQLXExprValidater::CheckRowColumn(TQLXExprToken&) {}
void TQLXExprValidater::ValidateUserFunctionCall(TQLXExprToken&) {}
void TQLXExprValidater::CheckDuplicateCorrelation(TQLXExprToken&, TQLXExprToken&) {}
void TQLXExprValidater::NameSelectItem(TQLXExprToken&) {}

}  // namespace qlx
