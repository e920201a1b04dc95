// Compiles stored routine texts (procedures, functions, scripts, trigger
// bodies) with the compiler against the compiler tests' schema, prepares
// them for the session's evaluator and runs their bodies in a context the
// test shapes. A routine's OUT parameters show what its body did.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "local_errors.h"
#include "qlxerror.h"
#include "qlxstmteval.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace testing_exec {

class BlockFixture : public ::testing::Test {
 protected:
  // Parses, validates and prepares text; the routine header.
  TQLXExprToken& Compile(const std::string& text,
                         TQLXParseEntry entry = TQLXParseEntry::Procedure) {
    if (expr_ != nullptr) evaluator_.UnprepareExpr(expr_->Root());
    expr_ = std::make_unique<testing_validate::TValidateTestExpr>(
        parser_, schema_, ParseEntryDescription(entry), entry, Flags(entry));
    expr_->SetText(text);
    expr_->Prepare();
    validater_.BeginValidate(*expr_);
    validater_.Validate();
    evaluator_.PrepareExpr(expr_->Root());
    return Root();
  }
  // Trigger bodies are compiled as those of ERROR triggers: RETRY and RAISE
  // anywhere.
  static TQLXParseFlags Flags(TQLXParseEntry entry) {
    const TQLXParseFlags flags = testing_validate::RoutineParseFlags(entry);
    return entry == TQLXParseEntry::Trigger ? flags | pfRetry | pfExceptionHandling : flags;
  }
  // A procedure "p" with the parameters and body given.
  TQLXExprToken& CompileBody(const std::string& parameters, const std::string& body) {
    return Compile("PROCEDURE \"p\"(" + parameters + ")\nBEGIN\n" + body + "\nEND");
  }

  // Runs the body in a copy of context_; what the run left in that copy is
  // kept in ran_ (also when it raised).
  void Run() {
    TQLXLocalContextScope scope(evaluator_, context_);
    struct Keep {
      TQLXLocalContextScope& Scope;
      std::optional<TQLXLocalEvaluatorContext>& Out;
      ~Keep() { Out.emplace(Scope.Context()); }
    } keep{scope, ran_};
    evaluator_.ExecuteRoutineBody(Root());
  }
  // The engine error a run raises; fails the test when it raises none.
  EQLXException RunError() {
    return EngineErrorOf([this] { Run(); });
  }

  TQLXExprToken& Root() { return *expr_->Root(); }
  TQLXExprToken& Body() { return *Root().Item(riBody); }
  // Statement i of the body's list.
  TQLXExprToken& BodyStatement(Int32 i) { return *Body().Item(biStatements)->Item(i); }
  // Parameter i's value as text, "NULL" for NULL.
  std::string Param(Int32 i) {
    const TQLXValue& value = *Root().Item(riParameters)->Item(i)->Value();
    return value.IsNull() ? "NULL" : value.GetAsString();
  }
  TQLXValue& ParamValue(Int32 i) { return *Root().Item(riParameters)->Item(i)->Value(); }
  // The code of the error the last run's context handled last; 0 for none.
  Int32 HandledCode() const {
    return ran_ && ran_->CurrentError != nullptr ? ran_->CurrentError->ErrorCode() : 0;
  }

  TQLXStatementEvaluator evaluator_{csAnsi, true};
  TQLXExprParser parser_;
  testing_validate::TTestSchema schema_ = testing_validate::TTestSchema::Standard();
  TQLXExprValidater validater_{true};
  std::unique_ptr<testing_validate::TValidateTestExpr> expr_;
  TQLXLocalEvaluatorContext context_;
  std::optional<TQLXLocalEvaluatorContext> ran_;
};

}  // namespace testing_exec
}  // namespace qlx
