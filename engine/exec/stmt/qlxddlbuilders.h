// What the table and schema-object builders and the data-definition
// statements share: reading a clause's constant value, and the default names
// of the constraints a statement leaves unnamed.
#pragma once

#include <string>

#include "qlxerror.h"
#include "qlxexpr.h"
#include "qlxexpreval.h"

namespace qlx {

class TQLXColumn;
class TQLXColumnReferences;

namespace ddl {

// The clause evaluated; a value of the wrong type raises 1011 when read.
const TQLXValue& ClauseValue(TQLXExprEvaluator& evaluator, TQLXExprToken& clause);
std::string ClauseText(TQLXExprEvaluator& evaluator, TQLXExprToken& clause);
Int32 ClauseInteger(TQLXExprEvaluator& evaluator, TQLXExprToken& clause);

// The name of the statement's node in slot (empty when it has none).
inline std::string NameIn(const TQLXExprToken& statement, Int32 slot) {
  const TQLXExprToken* node = statement.Item(slot);
  return node != nullptr ? node->Name : std::string();
}

// Runs body; a failure is logged through session's LogError under
// requestCode before it passes on. The abort passes silently.
template <typename Session, typename Body>
void RunLogged(Session& session, Int32 requestCode, Body body) {
  try {
    body();
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const std::exception& error) {
    session.LogError(error, requestCode);
    throw;
  }
}

// A new reference to column at the end of list.
void AddColumnReference(TQLXColumnReferences& list, TQLXColumn& column);

}  // namespace ddl
}  // namespace qlx
