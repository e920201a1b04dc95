// TQLXRoutineValue: the value of a routine call inside SQL, a user function
// in an expression or the call of a CALL statement. The call is prepared
// once, when the preparation walk over its SQL reaches it: the routine is
// prepared through the current database (held open, without a lock, while
// prepared) by a procedure manager of its own that reports nothing and
// discards any WITH RETURN cursor. Each run copies the arguments in, runs the
// body and copies OUT and INOUT parameters back; the value is then the
// RETURNS value, NULL for a procedure.
//
// A failure of the run reaches the caller as "An error occurred with the F
// routine at line L and column C (...)" at the call's position, under the
// body's own code, or 901 for a failure that is not an engine error.
//
// Thread safety: the session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxcontained.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXDatabaseManager;
class TQLXExprToken;
class TQLXStatementEvaluator;
class TQLXLocalProcedureManager;

class TQLXRoutineValue : public TQLXContainedValue {
 public:
  TQLXRoutineValue(TQLXStatementEvaluator& evaluator, const TQLXExprToken& node,
                   TQLXCharacterSet characterSet);
  // Unprepares; failures are swallowed.
  ~TQLXRoutineValue() override;
  TQLXRoutineValue(const TQLXRoutineValue&) = delete;
  TQLXRoutineValue& operator=(const TQLXRoutineValue&) = delete;

  // Prepares the routine the call node names in the context's current
  // database. A failure leaves the value unprepared and the database closed
  // again. Without any database to prepare in, nothing happens (the call
  // stays unprepared).
  void Prepare();
  // Frees the procedure manager and closes the database (not forced).
  void Unprepare();
  // Runs the routine with the items of call as its arguments (already
  // evaluated). 901 when unprepared.
  void Execute(const TQLXExprToken& call);
  bool Prepared() const { return procedure_ != nullptr; }
  TQLXLocalProcedureManager* ProcedureManager() const { return procedure_.get(); }

  // 901 "An error occurred with the F routine at line L and column C (An
  // attempt was made to execute the unprepared procedure F)" at the call.
  [[noreturn]] virtual void RaiseUnprepared(const std::string& routineName);

 private:
  void CheckPrepared();
  [[noreturn]] void RaiseRoutineError(Int32 code, const std::string& detail) const;

  TQLXStatementEvaluator& evaluator_;
  const TQLXExprToken& node_;
  TQLXDatabaseManager* database_ = nullptr;
  std::unique_ptr<TQLXLocalProcedureManager> procedure_;
};

}  // namespace qlx
