// Procedures compiled on their own (the SQL texts of their dynamic
// statements are compiled when they run) and run in database D of a
// logged-in session, whose table T holds K = 1, 2, 3 and whose table Empty
// has no rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "local_errors.h"
#include "qlxvalidate.h"
#include "query_fixture.h"
#include "validate_test_schema.h"

namespace qlx {
namespace testing_exec {

// Compiles one routine at a time against the standard test schema and runs it on the session's own
// evaluator, with context_ naming the database that the constructor fills. Compile must come
// first, because running and reading parameters both go through expr_ unchecked. Results come back
// through the parameter values held in the compiled tree, so they stay readable after a run until
// the next Compile replaces that tree.
class BodyInDatabase : public query_test::QueryFixture {
 protected:
  BodyInDatabase() {
    AddTable("T", {"K"}, {"K"});
    Fill("T", {{1}, {2}, {3}});
    AddTable("Empty", {"K"});
    context_.SetDatabaseManager(&Db());
    context_.Database = &Db();
  }
  // Runs before the base class is torn down, while the evaluator and database that Unprepare needs
  // still exist.
  ~BodyInDatabase() override { Unprepare(); }

  TQLXExprToken& Compile(const std::string& parameters, const std::string& body,
                         TQLXParseEntry entry = TQLXParseEntry::Procedure) {
    // The old tree must be released before expr_ is overwritten below.
    Unprepare();
    // A script has no name: parameters X and body Y give SCRIPT (X) BEGIN Y END, on separate
    // lines.
    const std::string header =
        entry == TQLXParseEntry::Script ? "SCRIPT (" : "PROCEDURE \"p\"(";
    expr_ = std::make_unique<testing_validate::TValidateTestExpr>(
        parser_, schema_, "routine", entry, testing_validate::RoutineParseFlags(entry));
    expr_->SetText(header + parameters + ")\nBEGIN\n" + body + "\nEND");
    expr_->Prepare();
    TQLXExprValidater validater(true);
    validater.BeginValidate(*expr_);
    validater.Validate();
    Evaluator().PrepareExpr(expr_->Root());
    return *expr_->Root();
  }
  void Run() {
    TQLXLocalContextScope scope(Evaluator(), context_);
    Evaluator().ExecuteRoutineBody(*expr_->Root());
  }
  EQLXException RunError() {
    return EngineErrorOf([this] { Run(); });
  }
  std::string Param(Int32 i) {
    const TQLXValue& value = *expr_->Root()->Item(riParameters)->Item(i)->Value();
    return value.IsNull() ? "NULL" : value.GetAsString();
  }
  TQLXValue& ParamValue(Int32 i) { return *expr_->Root()->Item(riParameters)->Item(i)->Value(); }
  Int32 ObjectCount(TQLXDatabaseObjectKind kind) {
    // FindNext advances handle from 0 until it finds no more objects; object itself is ignored.
    Int32 count = 0;
    Int32 handle = 0;
    TQLXHandleObject* object = nullptr;
    while (Db().Objects(kind).FindNext(handle, object)) ++count;
    return count;
  }

  TQLXLocalEvaluatorContext context_;

 private:
  // Does nothing before the first Compile.
  void Unprepare() {
    if (expr_ == nullptr) return;
    TQLXLocalContextScope scope(Evaluator(), context_);
    Evaluator().UnprepareExpr(expr_->Root());
    expr_.reset();
  }

  TQLXExprParser parser_;
  testing_validate::TTestSchema schema_ = testing_validate::TTestSchema::Standard();
  std::unique_ptr<testing_validate::TValidateTestExpr> expr_;
};

}  // namespace testing_exec
}  // namespace qlx
