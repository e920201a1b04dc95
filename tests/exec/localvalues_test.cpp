// Aggregates accumulated in place in a result row, their per-row value sets,
// and the declared values of the local evaluator (variables, arrays, row
// values). Aggregate trees are built as the compiler leaves them, hidden
// accumulators under AVG, STDDEV and RUNSUM included.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "local_errors.h"
#include "qlxlocaleval.h"
#include "qlxlocalvalues.h"

namespace qlx {
namespace {

constexpr const char* kNull = nullptr;

// The argument: a node whose value the test sets per input row.
TQLXExprTokenPtr Column(Int32 type, Int32 collation = 0) {
  auto node = std::make_unique<TQLXExprToken>(nkConstant, opNone);
  node->Name = "x";
  node->Text = "0";
  node->SetDataType(type);
  if (type == DT_CHAR) node->SetLength(20);
  if (type == DT_DECIMAL) node->SetScale(2);
  node->Collation = collation;
  return node;
}

// The result type the compiler gives a SUM of type.
Int32 SumType(Int32 type) {
  if (type == DT_SMALLINT) return DT_INTEGER;
  if (type == DT_INTEGER) return DT_BIGINT;
  return type;
}

// Builds aggregate trees over one argument column and a result row that
// holds a column for every aggregate node (hidden ones included).
class AggregateFixture : public ::testing::Test {
 protected:
  TQLXExprToken& Aggregate(TQLXOperationId op, Int32 argType, Int32 option = 0,
                           Int32 collation = 0) {
    root_ = Node(op, argType, option, collation);
    if (op == fnAvg || op == fnStdDev || op == fnRunSum) {
      root_->AddItem(Node(fnSum, argType, option, collation));
      if (op == fnStdDev) root_->AddItem(Node(fnSumSquare, argType, option, collation));
      if (op != fnRunSum) root_->AddItem(Node(fnCount, argType, option, collation));
    }
    evaluator_.PrepareExpr(root_.get());
    // The result row: the hidden row identifier, then the aggregates.
    row_ = TQLXValues::Create<TQLXValues>(csAnsi);
    row_->Add(TQLXContainedValue::Create(csAnsi));
    for (const TQLXExprToken* node : columns_) {
      auto value = TQLXContainedValue::Create(csAnsi);
      value->SetDataType(node->DataType());
      value->SetSubType(node->SubType());
      value->SetScale(node->Scale());
      row_->Add(std::move(value));
    }
    context_.CurrentResultRow = row_.get();
    context_.CurrentResultRowNumber = 1;
    return *root_;
  }
  // Evaluates the root once per input value of the argument columns.
  void Feed(const std::vector<const char*>& inputs) {
    TQLXLocalContextScope scope(evaluator_, context_);
    for (const char* input : inputs) {
      for (TQLXExprToken* argument : arguments_) {
        if (input == nullptr) {
          argument->Value()->SetNull(true);
        } else {
          argument->Value()->SetAsString(input);
        }
      }
      evaluator_.Evaluate(*root_);
    }
  }
  TQLXValue& Result() { return (*row_)[root_->Number + 1]; }
  std::string ResultText() { return Result().IsNull() ? "NULL" : Result().GetAsString(); }

  TQLXLocalExprEvaluator evaluator_{csAnsi, true};
  TQLXLocalEvaluatorContext context_;
  TQLXExprTokenPtr root_;
  std::unique_ptr<TQLXValues> row_;
  std::vector<TQLXExprToken*> arguments_;
  std::vector<TQLXExprToken*> columns_;

 private:
  TQLXExprTokenPtr Node(TQLXOperationId op, Int32 argType, Int32 option, Int32 collation) {
    auto node = std::make_unique<TQLXExprToken>(nkFunction, op);
    node->Option = option;
    switch (op) {
      case fnCount:
        node->SetDataType(DT_INTEGER);
        break;
      case fnSum:
      case fnRunSum:
        node->SetDataType(SumType(argType));
        break;
      case fnStdDev:
      case fnSumSquare:
        node->SetDataType(DT_FLOAT);
        break;
      case fnList:
        node->SetDataType(DT_BLOB);
        node->SetSubType(ST_CLOB);
        node->Collation = collation;
        break;
      default:
        node->SetDataType(argType);
        if (argType == DT_CHAR) node->SetLength(20);
        node->Collation = collation;
        break;
    }
    if (node->DataType() == DT_DECIMAL) node->SetScale(2);
    if (op != fnRunSum) {
      node->Number = static_cast<Int32>(columns_.size());
      columns_.push_back(node.get());
    }
    arguments_.push_back(node->AddItem(Column(argType, collation)));
    return node;
  }
};

struct AggregateCase {
  const char* Name;
  TQLXOperationId Op;
  Int32 Option;
  Int32 ArgType;
  std::vector<const char*> Inputs;
  std::string Expected;
  const char* Separator = nullptr;
  Int32 Collation = 0;
  bool Wildcard = false;
};

TEST_F(AggregateFixture, AccumulatesEveryAggregateAsItsDefinitionSays) {
  const std::vector<const char*> bab = {"b", "a", "b"};
  const std::vector<AggregateCase> cases = {
      {"COUNT(x)", fnCount, 0, DT_INTEGER, {"1", kNull, "1"}, "2"},
      {"COUNT(DISTINCT x)", fnCount, 1, DT_INTEGER, {"1", kNull, "1"}, "1"},
      {"COUNT(*)", fnCount, 0, DT_INTEGER, {"1", kNull, "1"}, "3", nullptr, 0, true},
      {"COUNT of NULLs", fnCount, 0, DT_INTEGER, {kNull, kNull}, "0"},
      {"SUM of NULLs", fnSum, 0, DT_INTEGER, {kNull, kNull}, "NULL"},
      {"SUM(DISTINCT x)", fnSum, 1, DT_INTEGER, {"2", "2", "3"}, "5"},
      {"SUM of DECIMAL", fnSum, 0, DT_DECIMAL, {"1.25", "2.5"}, "3.75"},
      {"AVG of INTEGER", fnAvg, 0, DT_INTEGER, {"1", "2"}, "1"},
      {"AVG of FLOAT", fnAvg, 0, DT_FLOAT, {"1", "2"}, "1.5"},
      {"STDDEV", fnStdDev, 0, DT_INTEGER, {"2", "4", "4", "4", "5", "5", "7", "9"},
       "2.138089935299395"},
      {"STDDEV of one", fnStdDev, 0, DT_INTEGER, {"7"}, "0"},
      {"STDDEV of SMALLINT", fnStdDev, 0, DT_SMALLINT, {"300", "400"}, "70.71067811865476"},
      {"MIN", fnMin, 0, DT_INTEGER, {"3", kNull, "1", "2"}, "1"},
      {"MAX", fnMax, 0, DT_INTEGER, {"3", kNull, "5", "2"}, "5"},
      {"LIST", fnList, 0, DT_CHAR, bab, "b,a,b"},
      {"LIST(DISTINCT)", fnList, 1, DT_CHAR, bab, "b,a"},
      {"LIST(ORDERED)", fnList, 2, DT_CHAR, bab, "a,b,b"},
      {"LIST(DISTINCT ORDERED USING ';')", fnList, 3, DT_CHAR, bab, "a;b", ";"},
      {"LIST skips NULL", fnList, 0, DT_CHAR, {"b", kNull, "a"}, "b,a"},
      {"MAX case-insensitive keeps the first", fnMax, 0, DT_CHAR, {"B", "b"}, "B", nullptr,
       COLLATION_CASE_INSENSITIVE},
      {"MAX case-sensitive", fnMax, 0, DT_CHAR, {"B", "b"}, "b"},
  };
  for (const AggregateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    arguments_.clear();
    columns_.clear();
    TQLXExprToken& root = Aggregate(c.Op, c.ArgType, c.Option, c.Collation);
    if (c.Separator != nullptr) {
      auto separator = std::make_unique<TQLXExprToken>(nkConstant, opNone);
      separator->SetDataType(DT_CHAR);
      separator->SetLength(1);
      separator->Text = c.Separator;
      evaluator_.PrepareExpr(root.AddItem(std::move(separator)));
    }
    if (c.Wildcard) {
      root.Item(0)->Kind = nkColumn;
      root.Item(0)->Name = "*";
    }
    Feed(c.Inputs);
    if (Result().DataType() == DT_FLOAT && !Result().IsNull()) {
      EXPECT_DOUBLE_EQ(Result().GetAsFloat(), std::stod(c.Expected));
    } else {
      EXPECT_EQ(ResultText(), c.Expected);
    }
    evaluator_.UnprepareExpr(root_.get());
  }
}

TEST_F(AggregateFixture, AReusedGroupRowStartsWithAnEmptySet) {
  Aggregate(fnCount, DT_INTEGER, 1);
  Feed({"1", "2"});
  EXPECT_EQ(ResultText(), "2");
  // The row is reused by a new group: its aggregate starts NULL.
  Result().SetNull(true);
  Feed({"1"});
  EXPECT_EQ(ResultText(), "1");
  // A second result row keeps a set of its own.
  context_.CurrentResultRowNumber = 2;
  Result().SetNull(true);
  Feed({"1", "3"});
  EXPECT_EQ(ResultText(), "2");
}

TEST_F(AggregateFixture, IntegerAccumulationRaisesInsteadOfWrapping) {
  struct Case {
    const char* Name;
    TQLXOperationId Op;
    Int32 ArgType;
    std::string Maximum;
    std::string Function;
  };
  const std::vector<Case> cases = {
      {"SUM into INTEGER", fnSum, DT_SMALLINT, "2147483647", "SUM"},
      {"SUM into BIGINT", fnSum, DT_INTEGER, "9223372036854775807", "SUM"},
      {"COUNT", fnCount, DT_INTEGER, "2147483647", "COUNT"},
      {"RUNSUM", fnRunSum, DT_INTEGER, "9223372036854775807", "RUNSUM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    arguments_.clear();
    columns_.clear();
    Aggregate(c.Op, c.ArgType);
    TQLXValue& running = c.Op == fnRunSum ? *root_->Value() : Result();
    running.SetAsString(c.Maximum);
    try {
      Feed({"1"});
      ADD_FAILURE() << "no error; the total is " << running.GetAsString();
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecValue);
      EXPECT_NE(e.Message().find("operation " + c.Function + " (The result is out of the range"),
                std::string::npos)
          << e.Message();
    }
    EXPECT_EQ(running.GetAsString(), c.Maximum);
    evaluator_.UnprepareExpr(root_.get());
  }
}

TEST(AggregateValues, AddValueKeepsOrderAndAnswersWhetherTheValueWasNew) {
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique);
    TQLXAggregateValues values(csAnsi);
    auto value = TQLXContainedValue::Create(csAnsi);
    value->SetDataType(DT_CHAR);
    std::vector<bool> answers;
    for (const char* text : {"b", "a", "b"}) {
      value->SetAsString(text);
      answers.push_back(values.AddValue(*value, unique));
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(values.GetListText(","), unique ? "a,b" : "a,b,b");
  }
}

// ----- Declared values -----------------------------------------------------------

TQLXExprTokenPtr Declaration(const char* name, Int32 type, Int32 length) {
  auto node = std::make_unique<TQLXExprToken>(nkVariableDeclaration, opNone);
  node->Name = name;
  node->SetDataType(type);
  node->SetLength(length);
  return node;
}


TEST(DeclaredValues, VariablesAndArraysNameThemselvesInTheirErrors) {
  const TQLXExprTokenPtr variable = Declaration("v", DT_CHAR, 3);
  auto value = TQLXContainedValue::Create<TQLXVariableValue>(csAnsi, *variable);
  EXPECT_NE(testing_exec::ValueErrorMessage([&] { value->SetAsString("abcd"); })
                .find("An error occurred with the variable v (The value abcd would result in "
                      "truncation)"),
            std::string::npos);

  const TQLXExprTokenPtr declaration = Declaration("a", DT_INTEGER, 0);
  auto array = TQLXContainedValue::Create<TQLXArrayValuesValue>(csAnsi, *declaration, 3);
  EXPECT_NE(testing_exec::ValueErrorMessage([&] { array->GetElement(4); })
                .find("An error occurred with the array a (The value 4 is out of the range of "
                      "permissible index values)"),
            std::string::npos);
  EXPECT_EQ(array->GetCardinality(), 0);
  array->GetElement(2).SetAsInteger(7);
  EXPECT_EQ(array->GetCardinality(), 2);
  auto scalar = TQLXContainedValue::Create(csAnsi);
  scalar->SetDataType(DT_INTEGER);
  scalar->SetAsInteger(5);
  array->Assign(*scalar);
  EXPECT_EQ(array->GetCardinality(), 3);
  for (Int32 i = 1; i <= 3; ++i) EXPECT_EQ(array->GetElement(i).GetAsInteger(), 5);
}

TEST(DeclaredValues, RowValuesAreNullByTheirMembersAndCompareMemberByMember) {
  TQLXLocalExprEvaluator evaluator(csAnsi, true);
  auto row = [&](const char* first, const char* second) {
    auto node = std::make_unique<TQLXExprToken>(nkRowValue, opNone);
    for (const char* text : {first, second}) {
      auto member = std::make_unique<TQLXExprToken>(nkConstant, opNone);
      member->Text = text;
      if (std::string(text) != "NULL") member->SetDataType(DT_INTEGER);
      node->AddItem(std::move(member));
    }
    evaluator.PrepareExpr(node.get());
    evaluator.Evaluate(*node);
    return node;
  };
  const TQLXExprTokenPtr withNull = row("1", "NULL");
  EXPECT_TRUE(withNull->Value()->IsNull());
  EXPECT_FALSE(withNull->Value()->GetNullFlag());
  const TQLXExprTokenPtr low = row("1", "2");
  const TQLXExprTokenPtr high = row("1", "3");
  const auto& lowValue = static_cast<const TQLXRowValueValue&>(*low->Value());
  EXPECT_FALSE(lowValue.IsNull());
  EXPECT_EQ(lowValue.CompareRow(*high->Value()), -1);
  EXPECT_EQ(lowValue.CompareRow(*low->Value()), 0);
  EXPECT_EQ(lowValue.CompareRow(*high->Item(0)->Value()), -1);
}

}  // namespace
}  // namespace qlx
