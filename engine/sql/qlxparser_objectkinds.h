// The object kinds of the data-definition statements: the Option of a
// CREATE, ALTER, DROP or RENAME statement node (and of the RESET, ENABLE and
// DISABLE variants that name a kind). The execution layer dispatches on them;
// a code never changes once given.
#pragma once

#include "qlxtypes.h"

namespace qlx {

enum TQLXStatementObjectKind : Int32 {
  okNone = 0,
  okDatabase = 1,
  okFunction = 2,
  okIndex = 3,
  okJob = 4,
  okStore = 5,
  okMigrator = 6,
  okProcedure = 7,
  okRole = 8,
  okTable = 9,
  okTextFilter = 10,
  okTextIndex = 11,
  okTrigger = 12,
  okUser = 13,
  okView = 14,
  okWordGenerator = 15,
  okModule = 16,
  okServerSessionStatistics = 17,
};

}  // namespace qlx
