/*
 * Extends the query evaluator with the statement table, bound at construction, and with values for
 * routine calls and declared statements; other nodes keep the base behaviour.
 */
#include "qlxstmteval.h"

#include "qlxstmtvalue.h"

namespace qlx {

TQLXStatementEvaluator::TQLXStatementEvaluator(TQLXCharacterSet characterSet,
                                               bool standardNullBehavior)
    : TQLXQueryEvaluator(characterSet, standardNullBehavior) {
  BindStatementHandlers();
}

std::unique_ptr<TQLXValue> TQLXStatementEvaluator::CreateLocalValue(const TQLXExprToken& node) {
  const TQLXCharacterSet set = CharacterSet();
  if (IsRoutineCall(node)) return CreateRoutineValue(node);
  if (node.Kind == nkStatementDeclaration) {
    auto value = std::make_unique<TQLXStatementValue>(*this, node, set);
    // An INSENSITIVE cursor asks for a copy of its rows.
    const TQLXExprToken* cursor = node.Parent();
    // Only a statement whose parent is a cursor declaration can be insensitive; others keep the
    // value's default.
    if (cursor != nullptr && cursor->Kind == nkCursorDeclaration && cursor->Option == 2)
      value->SetRequestSensitive(false);
    return value;
  }
  return TQLXQueryEvaluator::CreateLocalValue(node);
}

void TQLXStatementEvaluator::PrepareToken(TQLXExprToken& node) {
  TQLXQueryEvaluator::PrepareToken(node);
  // Runs after the base preparation, which every node gets.
  if (IsRoutineCall(node)) PrepareRoutineCall(node);
}

}  // namespace qlx
