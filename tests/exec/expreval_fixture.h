// Compiles expressions against the compiler tests' schema (table t with one
// column of each type, plus INTEGER x and y) and evaluates them with the base
// evaluator; column values are put straight into the column nodes' values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxexpreval.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace testing_exec {

class TTableExpr : public testing_validate::TValidateTestExpr {
 public:
  using TValidateTestExpr::TValidateTestExpr;
  std::string GetColumnTableName(const TQLXExprToken&) override { return "t"; }
};

class EvalFixture : public ::testing::Test {
 protected:
  EvalFixture() {
    schema_.Tables["t"].push_back({"x", {DT_INTEGER}});
    schema_.Tables["t"].push_back({"y", {DT_INTEGER}});
  }

  // Parses, validates and prepares text; the root of its tree.
  TQLXExprToken& Compile(const std::string& text, bool standardNulls = true,
                         TQLXParseEntry entry = TQLXParseEntry::Expression) {
    evaluator_ = std::make_unique<TQLXExprEvaluator>(characterSet_, standardNulls);
    validater_ = std::make_unique<TQLXExprValidater>(standardNulls);
    expr_ = std::make_unique<TTableExpr>(parser_, schema_, "expression", entry,
                                         pfParameters | pfRowValues | pfQueries);
    expr_->SetText(text);
    expr_->Prepare();
    validater_->BeginValidate(*expr_);
    validater_->Validate();
    evaluator_->PrepareExpr(expr_->Root());
    return *expr_->Root();
  }
  // Every node of the tree that satisfies the test, in walk order.
  template <typename Test>
  static void Collect(TQLXExprToken* node, Test test, std::vector<TQLXExprToken*>& out) {
    if (node == nullptr) return;
    if (test(*node)) out.push_back(node);
    Collect(node->Left(), test, out);
    Collect(node->Right(), test, out);
    for (Int32 i = 0; i < node->Count(); ++i) Collect(node->Item(i), test, out);
  }
  std::vector<TQLXExprToken*> Nodes(UInt8 kind, const std::string& name = {}) {
    std::vector<TQLXExprToken*> out;
    Collect(expr_->Root(),
            [&](const TQLXExprToken& n) { return n.Kind == kind && (name.empty() || n.Name == name); },
            out);
    return out;
  }
  // Sets every reference to the column (NULL when text is NULL).
  void SetColumn(const std::string& name, const char* text) {
    for (TQLXExprToken* node : Nodes(nkColumn, name)) {
      if (text == nullptr) {
        node->Value()->SetNull(true);
      } else {
        node->Value()->SetAsString(text);
      }
    }
  }
  // The root's value as text after one evaluation; "NULL" for NULL.
  std::string Eval() {
    evaluator_->Evaluate(*expr_->Root());
    const TQLXValue& value = *expr_->Root()->Value();
    return value.IsNull() ? "NULL" : value.GetAsString();
  }
  std::string Eval(const std::string& text, bool standardNulls = true) {
    Compile(text, standardNulls);
    return Eval();
  }

  TQLXCharacterSet characterSet_ = csAnsi;  // of the values the evaluator makes
  TQLXExprParser parser_;
  testing_validate::TTestSchema schema_ = testing_validate::TTestSchema::Standard();
  std::unique_ptr<TQLXExprEvaluator> evaluator_;
  std::unique_ptr<TQLXExprValidater> validater_;
  std::unique_ptr<TTableExpr> expr_;
};

}  // namespace testing_exec
}  // namespace qlx
