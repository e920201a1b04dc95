// A test double of a filter expression: it parses its text as a condition
// and answers the optimiser's hooks from a table of estimates keyed by the
// first column a condition names, recording every estimate it is asked for.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxbuilder.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxparser.h"

namespace qlx {
namespace testing_filter {

struct TEstimate {
  Int32 Level = 0;
  Int32 RowCount = 0;
  Int64 Cost = 0;
  std::string ScanName;
  std::string HintColumns;
};

inline constexpr TQLXParseFlags kFilterFlags =
    pfParameters | pfContains | pfQualifiedNames | pfRowValues;

class TFilterTestExpr : public TQLXEntryExpr {
 public:
  explicit TFilterTestExpr(TQLXExprParser& parser, std::string text = {})
      : TQLXEntryExpr(parser, TQLXParseEntry::Expression, kFilterFlags, "filter expression") {
    SetText(text);
  }

  Int32 GetRowCost() override { return RowCost; }
  Int32 GetRowCount() override { return TableRows; }
  std::string GetScanName() override { return "t"; }
  void EstimateCondition(TQLXExprToken& condition, bool useCosts) override {
    Estimated.push_back(&condition);
    TQLXCompiledExpr::EstimateCondition(condition, useCosts);
    const TQLXExprToken* column = NextColumnRef(&condition, nullptr);
    auto found = column != nullptr ? Estimates.find(column->Name) : Estimates.end();
    if (found == Estimates.end()) return;
    condition.OptimizeLevel = found->second.Level;
    condition.ScanName = found->second.ScanName;
    condition.HintColumns = found->second.HintColumns;
    if (useCosts) {
      condition.RowCount = found->second.RowCount;
      condition.Cost = found->second.Cost;
    }
  }
  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override {
    TQLXExprBuilder builder;
    builder.PlanMode = planMode;
    builder.PlanDetail = planDetail;
    builder.ParamValues = parameterValues;
    builder.WriteExpression(node != nullptr ? node : Root());
    return builder.GetText();
  }
  // The condition as SQL, without plan notes.
  std::string Condition(const TQLXExprToken* node = nullptr) {
    return GetSQLText(node, false, false, false);
  }

  Int32 RowCost = 0;
  Int32 TableRows = 0;
  std::map<std::string, TEstimate> Estimates;  // by column name
  std::vector<const TQLXExprToken*> Estimated;
};

// A fixture that prepares one filter expression at a time.
class TFilterFixture : public ::testing::Test {
 protected:
  TFilterTestExpr& Prepared(const std::string& text) {
    expr_ = std::make_unique<TFilterTestExpr>(parser_, text);
    expr_->Prepare();
    return *expr_;
  }

  TQLXExprParser parser_;
  std::unique_ptr<TFilterTestExpr> expr_;
};

}  // namespace testing_filter
}  // namespace qlx
