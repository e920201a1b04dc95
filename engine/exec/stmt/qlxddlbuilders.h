// What the table and schema-object builders and the data-definition
// statements share: reading a clause's constant value, and the default names
// of the constraints a statement leaves unnamed.
#pragma once

#include <string>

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

// A new reference to column at the end of list.
void AddColumnReference(TQLXColumnReferences& list, TQLXColumn& column);

}  // namespace ddl
}  // namespace qlx
