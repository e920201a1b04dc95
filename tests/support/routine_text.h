// A routine's definition filled from its CREATE FUNCTION or CREATE PROCEDURE
// text, as the statement that creates it does: parsed and validated with the
// session's compiler, then its text, parameters and result taken over.
#pragma once

#include <string>

#include "qlxcompiled.h"
#include "qlxlocalsession.h"
#include "qlxparser.h"
#include "qlxroutine.h"
#include "qlxvalidate.h"

namespace qlx::testing {

inline void FillRoutineFromText(TQLXLocalSessionManager& session, TQLXRoutine& routine,
                                const std::string& createSQL) {
  TQLXCompiledExpr holder;
  holder.SetText(createSQL);
  TQLXExprParser& parser = *session.Parser();
  parser.BeginParse(holder);
  TQLXExprTokenPtr statement = parser.ParseStatement(TQLXParseFlags{0xC40});
  const TQLXExprToken& header = *statement->Item(stObjectName);
  TQLXExprValidater& validater = *session.Validater();
  validater.BeginValidate(holder);
  for (Int32 list : {riParameters, riResult}) {
    const TQLXExprToken* declarations = header.Item(list);
    for (Int32 i = 0; declarations && i < declarations->Count(); ++i)
      if (TQLXExprToken* type = declarations->Item(i)->Item(rpDataType))
        validater.ValidateDataType(*type);
  }
  validater.Validate();
  routine.SetStatementText(statement->Text);
  routine.BuildParams(header);
  routine.BuildResultParam(header);
}

}  // namespace qlx::testing
