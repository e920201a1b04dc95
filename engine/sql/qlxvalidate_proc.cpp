// Routines, blocks and procedural statements.
#include "qlxcompiled.h"
#include "qlxvalidate.h"

namespace qlx {

void TQLXExprValidater::InitProceduralHandlers() {}
void TQLXExprValidater::ValidateRoutine(TQLXExprToken&) {}
void TQLXExprValidater::ValidateBlock(TQLXExprToken&) {}
void TQLXExprValidater::ValidateDeclarations(TQLXExprToken&) {}
void TQLXExprValidater::DispatchProcedural(TQLXExprToken& statement) {
  if (TQLXNodeHandler handler = ProceduralHandler(statement.Op)) (this->*handler)(statement);
}
void TQLXExprValidater::ReleaseRoutineReferences(TQLXExprToken&) {}
void TQLXExprValidater::ReleaseBlockReferences(TQLXExprToken&) {}
void TQLXExprValidater::ReleaseProceduralReferences(TQLXExprToken&) {}

}  // namespace qlx
