// The local evaluator's context stack, its calls and stash, and the errors
// of the values it binds to variables, arrays and trigger rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local_errors.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxlocalvalues.h"
#include "qlxparam.h"
#include "qlxstmteval.h"

namespace qlx {
namespace {

// A database that counts its opens; its close can be made to fail.
class CountingDatabase : public TQLXDatabaseManager {
 public:
  CountingDatabase() : TQLXDatabaseManager(nullptr) {}
  void Open(Int32) override { ++openCount; }
  void Close(bool) override {
    --openCount;
    if (failClose) throw EQLXException(ecFile, "the database could not be closed");
  }
  TQLXCursor* OpenTable(const std::string&, const std::string&, bool, bool) override {
    return nullptr;
  }
  TQLXStatementManager* PrepareStatement(const std::string&) override { return nullptr; }
  TQLXProcedureManager* PrepareProcedure(const std::string&) override { return nullptr; }
  TQLXScriptManager* PrepareScript(const std::string&) override { return nullptr; }
  void StartTransaction(const TQLXStringsList*, Int32) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  Int32 openCount = 0;
  bool failClose = false;
};

TQLXExprTokenPtr NewNode(UInt8 kind, const char* name, Int32 type = DT_NONE, Int32 length = 0) {
  auto node = std::make_unique<TQLXExprToken>(kind, opNone);
  node->Name = name;
  if (type != DT_NONE) node->SetDataType(type);
  if (length > 0) node->SetLength(length);
  return node;
}


class LocalEvaluatorFixture : public ::testing::Test {
 protected:
  TQLXStatementEvaluator evaluator_{csAnsi, true};
};

TEST_F(LocalEvaluatorFixture, ChangesToAPushedContextStayInTheCopy) {
  TQLXLocalEvaluatorContext own;
  {
    TQLXLocalContextScope scope(evaluator_, own);
    evaluator_.ExecuteAbort();
    scope.Context().VerifyResult = true;
    scope.Context().HandledError.emplace(ecFile, "handled");
    scope.Context().CurrentError = &*scope.Context().HandledError;
    // Read before the scope ends.
    EXPECT_TRUE(evaluator_.CurrentContext()->AbortRequested);
    EXPECT_TRUE(evaluator_.CurrentContext()->VerifyResult);
    EXPECT_EQ(evaluator_.CurrentContext()->CurrentError->ErrorCode(), ecFile);
  }
  EXPECT_FALSE(own.AbortRequested);
  EXPECT_FALSE(own.VerifyResult);
  EXPECT_EQ(own.CurrentError, nullptr);
  EXPECT_EQ(evaluator_.CurrentContext(), nullptr);
}

// The copy shares the owner's listeners; listeners the copy sets are its
// own, and the owner's still answer after the copy is gone.
TEST_F(LocalEvaluatorFixture, ListenersReachTheCopyAndItsOwnStayTheOwners) {
  std::vector<std::string> heard;
  auto log = [&heard](const char* who) {
    return [&heard, who](const std::string& text) { heard.push_back(who + text); };
  };
  TQLXLocalEvaluatorContext own;
  own.Listeners = std::make_shared<const TQLXEvaluatorListeners>(
      TQLXEvaluatorListeners{[](Int32 percent) { return percent < 50; }, nullptr, log("own:")});
  const TQLXEvaluatorListeners* owners = own.Listeners.get();
  {
    TQLXLocalContextScope scope(evaluator_, own);
    TQLXLocalEvaluatorContext& copy = *evaluator_.CurrentContext();
    ASSERT_EQ(copy.Listeners.get(), owners);
    copy.Listeners->OnLogMessage("a");
    EXPECT_TRUE(copy.Listeners->OnProgress(10));
    EXPECT_FALSE(copy.Listeners->OnProgress(90));
    copy.Listeners = std::make_shared<const TQLXEvaluatorListeners>(
        TQLXEvaluatorListeners{nullptr, nullptr, log("copy:")});
    copy.Listeners->OnLogMessage("b");
  }
  ASSERT_EQ(own.Listeners.get(), owners);
  own.Listeners->OnLogMessage("c");
  EXPECT_EQ(heard, (std::vector<std::string>{"own:a", "copy:b", "own:c"}));
}

TEST_F(LocalEvaluatorFixture, PopRestoresThePreviousContextAfterAnError) {
  TQLXLocalEvaluatorContext outer;
  outer.CurrentOperation = TQLXRowOperation::Insert;
  TQLXLocalContextScope outerScope(evaluator_, outer);
  TQLXLocalEvaluatorContext* previous = evaluator_.CurrentContext();

  // A column of the OLD row in an INSERT trigger raises while evaluating.
  TQLXExprTokenPtr rowVariable = NewNode(nkTriggerRow, "OldRow");
  TQLXExprTokenPtr column = NewNode(nkRowColumn, "Qty", DT_INTEGER);
  column->Binding = rowVariable.get();
  column->Number = 0;
  evaluator_.PrepareExpr(rowVariable.get());
  evaluator_.PrepareExpr(column.get());
  TQLXLocalEvaluatorContext inner;
  inner.CurrentOperation = TQLXRowOperation::Insert;
  const std::string message = testing_exec::ValueErrorMessage([&] {
    TQLXLocalContextScope scope(evaluator_, inner);
    evaluator_.Evaluate(*column);
    (void)column->Value()->GetAsInteger();
  });
  EXPECT_NE(message.find("An error occurred with the row OldRow (The row value cannot be "
                         "referenced in an INSERT operation)"),
            std::string::npos)
      << message;
  EXPECT_EQ(evaluator_.CurrentContext(), previous);

  // With the row set, the column reads it.
  auto row = TQLXValues::Create<TQLXValues>(csAnsi);
  auto qty = TQLXContainedValue::Create(csAnsi);
  qty->SetDataType(DT_INTEGER);
  qty->SetAsInteger(12);
  row->Add(std::move(qty));
  static_cast<TQLXRowVariableValue&>(*rowVariable->Value()).SetRow(row.get());
  EXPECT_EQ(column->Value()->GetAsInteger(), 12);
}

TEST_F(LocalEvaluatorFixture, RestoreDatabaseManagerClosesTheUsedDatabase) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    CountingDatabase home;
    CountingDatabase used;
    used.Open(1);
    used.failClose = failing;
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&home);
    context.SetCurrentDatabaseManager(&used);
    if (failing) {
      EXPECT_THROW(context.RestoreDatabaseManager(), EQLXException);
    } else {
      context.RestoreDatabaseManager();
    }
    EXPECT_EQ(used.openCount, 0);
    EXPECT_EQ(home.openCount, 0);
    EXPECT_EQ(context.CurrentDatabaseManager, &home);
    // Home alone is never closed.
    context.RestoreDatabaseManager();
    EXPECT_EQ(home.openCount, 0);
  }
}

TEST_F(LocalEvaluatorFixture, ArgumentsCopyInAndOutByMode) {
  // PROCEDURE p(IN a, IN b INTEGER, OUT c INTEGER, INOUT d INTEGER) called
  // as p('x', 5, out, 7).
  struct Parameter {
    const char* Name;
    TQLXOperationId Mode;
    Int32 Type;
  };
  const Parameter declared[] = {{"a", dfIn, DT_NONE},
                                {"b", dfIn, DT_INTEGER},
                                {"c", dfOut, DT_INTEGER},
                                {"d", dfInOut, DT_INTEGER},
                                {"e", dfIn, DT_INTEGER}};
  std::vector<TQLXExprTokenPtr> declarations;
  // The routine's list views the declarations' values.
  auto parameters = TQLXValues::Create<TQLXReferencedParamValues>(csAnsi);
  for (const Parameter& p : declared) {
    declarations.push_back(NewNode(nkRoutineParameter, p.Name, p.Type));
    declarations.back()->Op = p.Mode;
    evaluator_.PrepareExpr(declarations.back().get());
    parameters->Add(*declarations.back()->Value());
  }
  parameters->Item(4)->SetAsInteger(99);  // e: left over from an earlier call
  TQLXExprTokenPtr call = NewNode(nkProcedureCall, "p");
  for (const char* text : {"xyz", "5", "0", "7"}) {
    auto argument = NewNode(nkConstant, "", std::string(text) == "xyz" ? DT_CHAR : DT_INTEGER,
                            std::string(text) == "xyz" ? 3 : 0);
    argument->Text = text;
    call->AddItem(std::move(argument));
  }
  evaluator_.PrepareExpr(call.get());
  call->Item(2)->Value()->SetNull(true);

  evaluator_.CopyArgumentsIn(*call, *parameters);
  EXPECT_EQ((*parameters)[0].DataType(), DT_CHAR);
  EXPECT_EQ((*parameters)[0].GetAsString(), "xyz");
  EXPECT_EQ((*parameters)[1].GetAsInteger(), 5);
  EXPECT_TRUE((*parameters)[2].IsNull());  // OUT takes nothing in
  EXPECT_EQ((*parameters)[3].GetAsInteger(), 7);
  EXPECT_TRUE((*parameters)[4].IsNull());  // beyond the arguments

  (*parameters)[1].SetAsInteger(50);
  (*parameters)[2].SetAsInteger(60);
  (*parameters)[3].SetAsInteger(70);
  evaluator_.CopyArgumentsOut(*call, *parameters);
  EXPECT_EQ(call->Item(1)->Value()->GetAsInteger(), 5);  // IN is not copied back
  EXPECT_EQ(call->Item(2)->Value()->GetAsInteger(), 60);
  EXPECT_EQ(call->Item(3)->Value()->GetAsInteger(), 70);

  // A function's RETURNS parameter goes back into an untyped argument,
  // which takes the parameter's type first.
  TQLXExprTokenPtr result = NewNode(nkRoutineParameter, "r", DT_INTEGER);
  result->Op = dfResult;
  evaluator_.PrepareExpr(result.get());
  auto results = TQLXValues::Create<TQLXReferencedParamValues>(csAnsi);
  results->Add(*result->Value());
  TQLXExprTokenPtr functionCall = NewNode(nkProcedureCall, "f");
  functionCall->AddItem(NewNode(nkConstant, ""));
  evaluator_.PrepareExpr(functionCall.get());
  evaluator_.CopyArgumentsIn(*functionCall, *results);
  EXPECT_TRUE(result->Value()->IsNull());
  result->Value()->SetAsInteger(42);
  evaluator_.CopyArgumentsOut(*functionCall, *results);
  EXPECT_EQ(functionCall->Item(0)->Value()->DataType(), DT_INTEGER);
  EXPECT_EQ(functionCall->Item(0)->Value()->GetAsInteger(), 42);
}

TEST_F(LocalEvaluatorFixture, ARecursiveActivationGetsFreshVariables) {
  TQLXExprTokenPtr declaration = NewNode(nkVariableDeclaration, "v", DT_INTEGER);
  TQLXExprTokenPtr reference = NewNode(nkVariable, "v");
  reference->Binding = declaration.get();
  // The outer activation declares v and sets it.
  evaluator_.Evaluate(*declaration);
  evaluator_.PrepareExpr(reference.get());
  reference->Value()->SetAsInteger(1);
  // The inner activation re-declares the same node.
  evaluator_.StashValue(*declaration);
  EXPECT_EQ(declaration->Value(), nullptr);
  evaluator_.Evaluate(*declaration);
  EXPECT_TRUE(reference->Value()->IsNull());
  reference->Value()->SetAsInteger(2);
  EXPECT_EQ(reference->Value()->GetAsInteger(), 2);
  // The inner block ends: the outer value is back.
  evaluator_.RestoreValue(*declaration);
  EXPECT_EQ(reference->Value()->GetAsInteger(), 1);
  EXPECT_EQ(evaluator_.StashCount(), 0);
  // An empty stash restores nothing.
  evaluator_.RestoreValue(*declaration);
  EXPECT_EQ(reference->Value()->GetAsInteger(), 1);
  // Through the reference the variable still refuses an over-long value.
  TQLXExprTokenPtr text = NewNode(nkVariableDeclaration, "name", DT_CHAR, 3);
  evaluator_.Evaluate(*text);
  EXPECT_NE(testing_exec::ValueErrorMessage([&] { text->Value()->SetAsString("abcd"); })
                .find("An error occurred with the variable name (The value abcd would result in "
                      "truncation)"),
            std::string::npos);
}

}  // namespace
}  // namespace qlx
