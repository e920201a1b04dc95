// SQL statement validation.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::InitStatementHandlers() {}
void TQLXExprValidater::DispatchStatement(TQLXExprToken& statement) {
  if (TQLXNodeHandler handler = StatementHandler(statement.Op)) (this->*handler)(statement);
}
void TQLXExprValidater::ReleaseStatementReferences(TQLXExprToken&) {}

}  // namespace qlx
