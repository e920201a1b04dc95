// What a filter asks of the sub-query of `column IN (sub-query)` so that it
// can walk the column's index once per member of the result instead of
// testing every row of its table. The sub-query's value (query room)
// answers; the filter sees only this interface.
//
// Thread safety: none; one session's thread.
#pragma once

#include <vector>

#include "qlxtypes.h"

namespace qlx {

class TQLXExprToken;

class TQLXInMembers {
 public:
  // The distinct whole numbers of the result, ascending, when a value of
  // testedType (SMALLINT, INTEGER or BIGINT) is IN the result exactly when
  // it equals one of them: the result is one column of an exact number type
  // that holds every value of testedType (so that the test converts without
  // error), it is the same for every row tested (not correlated, no RANGE),
  // and its values could be keyed. NULLs and fractional members are left
  // out, as no whole number equals them. Nil otherwise.
  // REQUIRES: the sub-query is evaluated. The list stays valid until the
  // next evaluation.
  virtual const std::vector<Int64>* WholeNumberMembers(Int32 testedType) = 0;
  // Rows tested against the members by their user, counted with the probes
  // of the value's own set.
  virtual void CountProbes(UInt64 count) = 0;

 protected:
  ~TQLXInMembers() = default;
};

// The sub-query's value of `column IN (sub-query)` or NOT IN tested on an
// integer column (SMALLINT, INTEGER, BIGINT) on its own, when it answers
// members; nil for any other node.
TQLXInMembers* IntegerInSubqueryMembers(const TQLXExprToken& node);

}  // namespace qlx
