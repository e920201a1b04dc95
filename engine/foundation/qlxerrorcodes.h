// The engine's error codes: every raise site names its code here, and no code
// is defined anywhere else. The number is what users, logs and peers see.
#pragma once

#include "qlxtypes.h"

namespace qlx {

enum TQLXErrorCode : Int32 {
  ecMetadata = 100,             // an error in stored metadata (with a reason)
  ecReadOnly = 101,             // a read-only file or object
  ecSystemObject = 200,         // a built-in object cannot be changed
  ecStillReferenced = 201,      // a referenced object cannot be dropped
  ecModule = 202,               // an external module failed
  ecCannotLock = 300,
  ecCannotUnlock = 301,
  ecAlreadyExists = 400,
  ecDoesNotExist = 401,
  ecRelatedTableNotOpen = 402,
  ecReadOnlyTable = 403,
  ecTransaction = 404,           // a transaction is active, or none is
  ecMaximumReached = 405,
  ecInvalidIdentifier = 406,
  ecFileFull = 407,
  ecNotAllowedWhenActive = 408,  // an engine setting changed while the engine runs
  ecConfiguration = 409,         // the configuration cannot be used as set up
  ecNotLoggedIn = 500,
  ecLoginFailed = 501,
  ecAdministratorRequired = 502,
  ecNoPrivilege = 503,
  ecSessionLock = 506,           // a session could not be locked for use
  ecFile = 600,                  // a file could not be opened, read or written
  ecFileCorrupt = 601,
  ecCompile = 700,               // an error in SQL text, with line and column
  ecRoutine = 901,               // a routine call failed (its routine, position and detail)
  ecIndexOnUpdateableView = 902,
  ecView = 902,                  // any other error with a view (its name and a detail)
  ecImport = 904,                // a table's import from a text file (file, line, column)
  ecExport = 905,                // a table's export to a text file
  ecCursor = 1000,
  ecFilter = 1001,
  ecLocate = 1002,
  ecCursorStream = 1003,
  ecConstraint = 1004,           // a constraint or NOT NULL violation
  ecCannotLockRow = 1005,
  ecCannotUnlockRow = 1006,
  ecRowDeleted = 1007,
  ecRowModified = 1008,
  ecCursorConstraint = 1009,     // a row fails the filters of a constrained cursor
  ecRowNotVisible = 1010,
  ecValue = 1011,                // a value could not be converted or stored
  ecCompress = 1200,
  ecDecompress = 1201,
  ecBackup = 1300,               // a table file could not be backed up
  ecRestore = 1301,              // a table file could not be restored
  ecPublish = 1302,
  ecUnpublish = 1303,
  ecSaveUpdates = 1304,
  ecLoadUpdates = 1305,
  ecStore = 1306,
  ecCachedUpdates = 1307,
  ecFormatString = 1400,
  ecNotEngineError = 9999,       // how a failure that is not the engine's is logged
};

}  // namespace qlx
