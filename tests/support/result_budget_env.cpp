// QLX_RESULT_BUDGET=<bytes> gives every session a test program makes that
// budget for its query results (0: every result goes to the private
// temporary folder), so the whole suite can run with results spilled.
// QLX_PAGE_BUDGET=<bytes> does the same for the pages a session keeps of its
// tables' files on disk (a few KB: eviction runs everywhere).
#include <cstdlib>

#include "qlxsessionmgr.h"
#include "qlxstorageenv.h"

namespace {

const bool resultBudgetFromEnvironment = [] {
  if (const char* budget = std::getenv("QLX_RESULT_BUDGET"); budget != nullptr && *budget != 0)
    qlx::TQLXSessionManager::SetDefaultResultMemoryBudget(std::atoll(budget));
  if (const char* pages = std::getenv("QLX_PAGE_BUDGET"); pages != nullptr && *pages != 0)
    qlx::TQLXStorageSession::SetDefaultPageBudget(std::atoll(pages));
  return true;
}();

}  // namespace
