// The routine manager: keeps a stored procedure or function ready while it is
// in use. An SQL routine has its body compiled and prepared; an external one
// has its module routine opened. Both are done as the System user. Closing
// never fails: what goes wrong is logged and the routine ends closed.
//
// Thread safety: as TQLXSchemaObjectManager.
#pragma once

#include "qlxschemaobjmgr.h"

namespace qlx {

class TQLXRoutine;

// The request code under which a failed routine close is logged.
constexpr Int32 REQUEST_CLOSE_ROUTINE = 0;

class TQLXRoutineManager : public TQLXSchemaObjectManager {
 public:
  TQLXRoutineManager(TQLXDatabaseHost& host, TQLXRoutine& routine);

  void DoOpen() override;
  void DoClose() override;

  TQLXRoutine& Routine() const { return routine_; }

 private:
  TQLXRoutine& routine_;
};

}  // namespace qlx
