// QLX_RESULT_BUDGET=<bytes> gives every session a test program makes that
// budget for its query results (0: every result goes to the private
// temporary folder), so the whole suite can run with results spilled.
#include <cstdlib>

#include "qlxsessionmgr.h"

namespace {

const bool resultBudgetFromEnvironment = [] {
  if (const char* budget = std::getenv("QLX_RESULT_BUDGET"); budget != nullptr && *budget != 0)
    qlx::TQLXSessionManager::SetDefaultResultMemoryBudget(std::atoll(budget));
  return true;
}();

}  // namespace
