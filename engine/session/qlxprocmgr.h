// The procedure manager base: one prepared stored procedure.
//
// Thread safety: none; used by its session's thread.
#pragma once

#include <memory>

#include "qlxhandle.h"
#include "qlxparam.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXCursor;

class TQLXProcedureManager : public TQLXHandleObject {
 public:
  TQLXProcedureManager() = default;
  ~TQLXProcedureManager() override;

  virtual std::unique_ptr<TQLXParamValues> CreateParams() = 0;
  // Milliseconds of the last execution.
  virtual Int32 GetExecutionTime() = 0;
  // A result cursor, or nil.
  virtual TQLXCursor* Execute() = 0;

  // Made by CreateParams on first use.
  TQLXParamValues& Params();

 private:
  std::unique_ptr<TQLXParamValues> params_;
};

}  // namespace qlx
