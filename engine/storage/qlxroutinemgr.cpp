#include "qlxroutinemgr.h"

#include <exception>
#include <string>

#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxevaluator.h"
#include "qlxlogmgr.h"
#include "qlxroutine.h"
#include "qlxstorageenv.h"

namespace qlx {

TQLXRoutineManager::TQLXRoutineManager(TQLXDatabaseHost& host, TQLXRoutine& routine)
    : TQLXSchemaObjectManager(host, routine), routine_(routine) {}

void TQLXRoutineManager::DoOpen() {
  // Compiling resolves the names the routine uses; it must see every object,
  // whoever calls the routine first.
  TQLXRunAsUser asSystem(Host(), Host().SystemUser());
  routine_.Prepare();
  if (routine_.Implementation() == ROUTINE_IMPLEMENTATION_EXTERNAL) {
    routine_.OpenExternalRoutine();
  } else {
    TQLXContextScope scope(Evaluator(), Context());
    Evaluator().PrepareExpr(routine_.Statement());
  }
}

void TQLXRoutineManager::DoClose() {
  // Every step runs even when one before it failed, so that a body that
  // cannot be unprepared still gives its module back.
  auto logged = [this](auto step) {
    try {
      step();
    } catch (const EQLXException& error) {
      Host().Session().LogEvent(LOG_CATEGORY_ERROR, REQUEST_CLOSE_ROUTINE, error.ErrorMsg(),
                                error.ErrorCode());
    } catch (const std::exception& error) {
      Host().Session().LogEvent(LOG_CATEGORY_ERROR, REQUEST_CLOSE_ROUTINE, error.what(), 0);
    }
  };
  if (routine_.Implementation() == ROUTINE_IMPLEMENTATION_EXTERNAL) {
    logged([this] { routine_.CloseExternalRoutine(); });
  } else {
    logged([this] { Evaluator().UnprepareExpr(routine_.Statement()); });
    logged([this] { routine_.Unprepare(); });
  }
}

}  // namespace qlx
