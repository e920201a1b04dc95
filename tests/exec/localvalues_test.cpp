// Aggregates accumulated in place in a result row, their per-row value sets,
// and the declared values of the local evaluator (variables, arrays, row
// values). Aggregate trees are built as the compiler leaves them, hidden
// accumulators under AVG, STDDEV and RUNSUM included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "local_errors.h"
#include "qlxerror.h"
#include "qlxlocalvalues.h"
#include "qlxstmteval.h"

namespace qlx {
namespace {

// Aggregates are checked by building an expression tree, feeding it one input row at a time and
// reading the total back from a result row. AggregateFixture does this in a fixed order: Aggregate
// builds and prepares the tree and its row, Feed sets the arguments and evaluates the root, and
// ResultText reads through the root's value. The evaluator finds the result row through context_,
// so both feeding and reading install it first. Later tests use the value set behind DISTINCT and
// LIST directly, comparing it with a model built from standard containers, and the last ones check
// variables, arrays and row values without the fixture.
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
  // A sum gets the next wider integer type: two SMALLINT values of 30000 make 60000, which only
  // fits in INTEGER. Other types keep their own.
  if (type == DT_SMALLINT) return DT_INTEGER;
  if (type == DT_INTEGER) return DT_BIGINT;
  return type;
}

// Builds aggregate trees over one argument column and a result row that
// holds a column for every aggregate node (hidden ones included).
class AggregateFixture : public ::testing::Test {
 protected:
  // Builds a new tree and a fresh result row, and makes row number 1 current. Replacing root_
  // destroys the former tree, so a test that calls this again first unprepares the old root and
  // clears arguments_ and columns_.
  TQLXExprToken& Aggregate(TQLXOperationId op, Int32 argType, Int32 option = 0,
                           Int32 collation = 0) {
    root_ = Node(op, argType, option, collation);
    // The root's own argument is item 0 and the hidden accumulators follow it: SUM then COUNT for
    // AVG, SUM, SUMSQUARE, COUNT for STDDEV, and SUM alone for RUNSUM.
    if (op == fnAvg || op == fnStdDev || op == fnRunSum) {
      root_->AddItem(Node(fnSum, argType, option, collation));
      if (op == fnStdDev) root_->AddItem(Node(fnSumSquare, argType, option, collation));
      if (op != fnRunSum) root_->AddItem(Node(fnCount, argType, option, collation));
    }
    evaluator_.PrepareExpr(root_.get());
    // The result row: the hidden row identifier, then the aggregates.
    row_ = TQLXValues::Create<TQLXValues>(csAnsi);
    // The identifier takes cell 0, so the cell of a node is its Number + 1, as Result computes it.
    row_->Add(TQLXContainedValue::Create(csAnsi));
    // The cells are added in the order in which Node handed out the numbers, with the type of
    // their node. Another order would let one aggregate write into another's cell.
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
    // The scope pushes a copy of context_, but the copy points to the same row_, so totals outlive
    // the scope. A test can change the row number in context_ between two calls, and the next
    // scope picks it up.
    TQLXLocalContextScope scope(evaluator_, context_);
    for (const char* input : inputs) {
      // Each node of the tree has an argument node of its own. For AVG there are three, under AVG,
      // SUM and COUNT, and all must get the same input.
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
  // The result's cell in the row, as accumulation leaves it.
  TQLXValue& Result() { return (*row_)[root_->Number + 1]; }
  // The result as a reader sees it: through the aggregate's value, with the
  // row's context installed.
  std::string ResultText() {
    // The aggregate's value refers to a cell of the current result row, so it can only be read
    // with the context installed.
    TQLXLocalContextScope scope(evaluator_, context_);
    const TQLXValue& value = *root_->Value();
    return value.IsNull() ? "NULL" : value.GetAsString();
  }
  double ResultFloat() {
    TQLXLocalContextScope scope(evaluator_, context_);
    return root_->Value()->GetAsFloat();
  }

  TQLXStatementEvaluator evaluator_{csAnsi, true};
  TQLXLocalEvaluatorContext context_;
  TQLXExprTokenPtr root_;
  std::unique_ptr<TQLXValues> row_;
  // Plain pointers to nodes that root_ owns, added by Node and not removed by Aggregate. Left
  // uncleared before a second tree is built, they would make Feed write to destroyed nodes.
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
      // Squares are summed as FLOAT whatever the argument is: the square of a SMALLINT 300 is
      // 90000, more than a SMALLINT holds.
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
    // RUNSUM keeps its total in its own value and gets no cell or number. The SUM under it then
    // becomes number 0.
    if (op != fnRunSum) {
      // The number is the size before the node is added, so the root has 0 and the hidden nodes
      // follow in the order they are built.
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
  // Works as two flags: 1 is DISTINCT and 2 is ORDERED, so 3 asks for both.
  Int32 Option;
  Int32 ArgType;
  std::vector<const char*> Inputs;
  std::string Expected;
  const char* Separator = nullptr;
  Int32 Collation = 0;
  bool Wildcard = false;
};

TEST_F(AggregateFixture, AccumulatesEveryAggregateAsItsDefinitionSays) {
  // The repeated b tells the LIST options apart: plain gives b,a,b, DISTINCT b,a, ORDERED a,b,b,
  // and both together a and b once each.
  const std::vector<const char*> bab = {"b", "a", "b"};
  // AVG of the INTEGER values 1 and 2 is 3 / 2 = 1, with the fraction dropped. STDDEV divides by n
  // - 1: 300 and 400 lie 50 from their mean of 350, so the root of (2500 + 2500) / 1 is 70.71.
  // With a single value n - 1 would be 0, and the result is 0.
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
      {"LIST(ORDERED) keeps equal values in arrival order", fnList, 2, DT_CHAR, {"b", "B", "a"},
       "a,b,B", nullptr, COLLATION_CASE_INSENSITIVE},
      {"LIST(DISTINCT ORDERED) of DECIMAL", fnList, 3, DT_DECIMAL, {"2.5", "1.25", "2.50"},
       "1.25,2.5"},
      {"LIST(ORDERED) of FLOAT", fnList, 2, DT_FLOAT, {"2", "-1.5"}, "-1.5,2"},
      {"COUNT(DISTINCT) case-insensitive", fnCount, 1, DT_CHAR, {"B", "b", "a"}, "2", nullptr,
       COLLATION_CASE_INSENSITIVE},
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
      // Aggregate has prepared the tree already, so a separator added afterwards as item 1 needs a
      // preparation of its own.
      evaluator_.PrepareExpr(root.AddItem(std::move(separator)));
    }
    // COUNT(*) is told by an argument that is a column named "*". It counts rows and not values,
    // hence 3 for the inputs 1, NULL, 1 where COUNT(x) gives 2.
    if (c.Wildcard) {
      root.Item(0)->Kind = nkColumn;
      root.Item(0)->Name = "*";
    }
    Feed(c.Inputs);
    // Floats are compared as numbers within a few units of the last digit. A NULL result goes to
    // the text branch, where it reads as "NULL".
    if (Result().DataType() == DT_FLOAT && !Result().IsNull()) {
      EXPECT_DOUBLE_EQ(ResultFloat(), std::stod(c.Expected));
    } else {
      EXPECT_EQ(ResultText(), c.Expected);
    }
    // The tree is unprepared while it still exists; the next pass of the loop replaces root_.
    evaluator_.UnprepareExpr(root_.get());
  }
}

TEST_F(AggregateFixture, AReusedGroupRowStartsWithAnEmptySet) {
  Aggregate(fnCount, DT_INTEGER, 1);
  Feed({"1", "2"});
  EXPECT_EQ(ResultText(), "2");
  // The row is reused by a new group: its aggregate starts NULL.
  Result().SetNull(true);
  // The value 1 was in the old group's set. Had the NULL cell not emptied that set, 1 would count
  // as a repeat and the result would not be 1.
  Feed({"1"});
  EXPECT_EQ(ResultText(), "1");
  // A second result row keeps a set of its own.
  context_.CurrentResultRowNumber = 2;
  Result().SetNull(true);
  // row_ is still the same object and only the row number has changed, so the sets must be told
  // apart by number: 1 is new again for row 2.
  Feed({"1", "3"});
  EXPECT_EQ(ResultText(), "2");
}

// LIST keeps its text with the group and writes it into the result row when
// the result is read through the aggregate's value.
TEST_F(AggregateFixture, ListWritesItsTextWhenItsValueIsRead) {
  for (const Int32 mode : {0, 2}) {
    SCOPED_TRACE(mode);
    arguments_.clear();
    columns_.clear();
    context_.CurrentResultRowNumber = 1;
    Aggregate(fnList, DT_CHAR, mode);
    Feed({"b", "a"});
    // Non-NULL from the first value, before any read.
    EXPECT_FALSE(Result().IsNull());
    EXPECT_EQ(ResultText(), mode == 0 ? "b,a" : "a,b");
    // A value that arrives after the text was read must extend the group. In mode 2 it is also
    // sorted in with the values from before the read.
    Feed({"c"});
    EXPECT_EQ(ResultText(), mode == 0 ? "b,a,c" : "a,b,c");
    // A new group on the reused row: a read meanwhile sees NULL, not the old
    // group's text, and the group's values start afresh.
    Result().SetNull(true);
    // The NULL in the cell wins over the text still kept for the old group until a new value
    // arrives.
    EXPECT_EQ(ResultText(), "NULL");
    Feed({"z"});
    EXPECT_EQ(ResultText(), "z");
    // Another result row has a text of its own.
    context_.CurrentResultRowNumber = 2;
    Result().SetNull(true);
    Feed({"y", "x"});
    EXPECT_EQ(ResultText(), mode == 0 ? "y,x" : "x,y");
    context_.CurrentResultRowNumber = 1;
    Result().SetAsString("z");
    // row_ now stands for row 1 again, with the text that row had. Reading it must not put the
    // text of row 2, the last one accumulated, over it.
    EXPECT_EQ(ResultText(), "z");
    evaluator_.UnprepareExpr(root_.get());
  }
}

// The work of a group of n values, read once at the end: comparisons and
// characters of text. It grows with n log n, where rebuilding the text
// after every value grows with n squared (16 times the work at 4n).
TEST_F(AggregateFixture, ListWorkGrowsWithNLogN) {
  auto work = [this](Int32 mode, Int32 n) {
    arguments_.clear();
    columns_.clear();
    Aggregate(fnList, DT_CHAR, mode);
    std::vector<std::string> texts;
    // 7919 is prime and shares no factor with 1000 or 4000, so the remainders are the numbers 0 to
    // n - 1, each once, in mixed order. All texts differ, and DISTINCT drops none of them.
    for (Int32 i = 0; i < n; ++i) texts.push_back("v" + std::to_string((i * 7919) % n));
    std::vector<const char*> inputs;
    // The pointers are taken only after texts is complete, since a growing vector would move its
    // strings and leave them dangling.
    for (const std::string& text : texts) inputs.push_back(text.c_str());
    Feed(inputs);
    // Each text has one "v" and its digits, and n - 1 commas stand between them, which gives 2n -
    // 1 plus the digits. For n = 1000 that is 1999 + 2890 = 4889 characters.
    EXPECT_EQ(ResultText().size(), static_cast<std::size_t>(n) * 2 - 1 +
                                       [&] {
                                         std::size_t digits = 0;
                                         for (const std::string& t : texts) digits += t.size() - 1;
                                         return digits;
                                       }());
    // The group values belong to the current result row, so the context is needed here again. The
    // steps are taken after the read above and so include the writing of the text.
    TQLXLocalContextScope scope(evaluator_, context_);
    const Int64 steps =
        static_cast<TQLXAggregateFunctionReferenceValue&>(*root_->Value()).GetGroupValues().Steps();
    evaluator_.UnprepareExpr(root_.get());
    return steps;
  };
  for (const Int32 mode : {0, 1, 3}) {
    SCOPED_TRACE(mode);
    const Int64 small = work(mode, 1000);
    const Int64 large = work(mode, 4000);
    EXPECT_GT(small, 0);
    // Four times the values under n log n costs about 4 * 12 / 10 = 4.8 times the work. The limit
    // of 6 leaves some room and stays far below quadratic growth.
    EXPECT_LT(large, 6 * small) << small << " steps at n, " << large << " at 4n";
  }
}

TEST_F(AggregateFixture, IntegerAccumulationRaisesInsteadOfWrapping) {
  struct Case {
    const char* Name;
    TQLXOperationId Op;
    Int32 ArgType;
    std::string Maximum;
    std::string Function;
  };
  // Maximum belongs to the type of the total and not of the argument: a SUM of SMALLINT runs in
  // INTEGER, and a SUM of INTEGER in BIGINT.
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
    // The total is set where it is kept: in the root's own value for RUNSUM, in the result cell
    // for the others. For RUNSUM the hidden SUM still starts empty, so the error must come from
    // the root and carry its name.
    TQLXValue& running = c.Op == fnRunSum ? *root_->Value() : Result();
    // Starting at the largest value lets a single input of 1 overflow.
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
    // The failed addition must leave the total as it was, neither wrapped nor NULL.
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
    // The answer tells whether the value was new, not whether it was stored. The second b gets
    // false in both modes, yet without unique it is kept and shows in the list.
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(values.GetListText(","), unique ? "a,b" : "a,b,b");
  }
}

// Many values, so that the set spreads over many blocks: equal values keep
// their arrival order across the blocks, and a value already stored is found
// wherever it stands.
TEST(AggregateValues, ManyValuesKeepOrderAndUniqueness) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run tests
  // the same texts.
  std::mt19937 random(11);
  // Texts equal under a case-insensitive collation but told apart by case.
  std::vector<std::string> texts;
  for (Int32 i = 0; i < 2000; ++i) {
    // Only 20 letters over 2000 texts give about 100 equal values per letter, enough for runs of
    // equal values to be long; the unique set ends with at most 20.
    std::string text(1, static_cast<char>('a' + random() % 20));
    if (random() % 2 != 0) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    texts.push_back(text);
  }
  for (const bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    TQLXAggregateValues values(csAnsi);
    auto value = TQLXContainedValue::Create(csAnsi);
    value->SetDataType(DT_CHAR);
    value->SetCollation(COLLATION_CASE_INSENSITIVE);
    std::vector<std::string> expected;
    std::set<char> seen;
    for (const std::string& text : texts) {
      value->SetAsString(text);
      // The model keys on the lower-case letter, as the collation does: after "B", a "b" is not
      // new.
      const bool isNew = seen.insert(static_cast<char>(std::tolower(text[0]))).second;
      EXPECT_EQ(values.AddValue(*value, unique), isNew) << text;
      // With unique the first spelling to arrive is the one kept, so the list shows "B" if that
      // came before "b".
      if (isNew || !unique) expected.push_back(text);
    }
    // The sort must be stable: texts such as "b" and "B" compare equal, and their order of arrival
    // is what the test checks.
    std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
      return std::tolower(a[0]) < std::tolower(b[0]);
    });
    std::string list;
    for (const std::string& text : expected) list += (list.empty() ? "" : ",") + text;
    EXPECT_EQ(values.Count(), static_cast<Int32>(expected.size()));
    EXPECT_EQ(values.GetListText(","), list);
  }
}

TEST(AggregateValues, AValueOfAnotherTypeTurnsTheKeysIntoCopies) {
  // Integers with repeats over many blocks; FLOAT values among them turn
  // the set into stored copies, which compare as values of different types
  // do (a FLOAT 7 is the INTEGER 7 stored already); integers again after.
  TQLXAggregateValues values(csAnsi);
  auto integer = TQLXContainedValue::Create(csAnsi);
  integer->SetDataType(DT_INTEGER);
  auto real = TQLXContainedValue::Create(csAnsi);
  real->SetDataType(DT_FLOAT);
  std::mt19937 random(5);
  std::set<double> seen;
  for (Int32 i = 0; i < 3000; ++i) {
    const Int32 n = static_cast<Int32>(random() % 1000);
    // Three phases: 1500 integers, 200 FLOAT values, then integers again, which must still find
    // the values stored in the first two.
    const bool isReal = i >= 1500 && i < 1700;
    // Even steps give a half, such as 7.5, that no integer equals. Odd steps give a whole FLOAT
    // such as 7.0, which is a repeat if INTEGER 7 is stored.
    const double x = isReal && i % 2 == 0 ? n + 0.5 : n;
    if (isReal) {
      real->SetAsFloat(x);
    } else {
      integer->SetAsInteger(n);
    }
    // The model holds all values as doubles, so an INTEGER 7 and a FLOAT 7 are one entry, as they
    // must be in the set.
    EXPECT_EQ(values.AddValue(isReal ? *real : *integer, true), seen.insert(x).second) << i;
  }
  std::string list;
  // std::set runs in ascending order, which is also the order of the list text. Whole values are
  // written without a fraction, whichever type brought them in.
  for (const double x : seen) {
    list += list.empty() ? "" : ",";
    list += std::to_string(static_cast<Int32>(x)) + (x == static_cast<Int32>(x) ? "" : ".5");
  }
  EXPECT_EQ(values.Count(), static_cast<Int32>(seen.size()));
  EXPECT_EQ(values.GetListText(","), list);
}

TEST(AggregateValues, UnicodeListTextKeepsCharactersOutsideTheCodePage) {
  TQLXAggregateValues values(csUnicode);
  auto value = TQLXContainedValue::Create(csUnicode);
  value->SetDataType(DT_CHAR);
  // The texts go in as beta, alpha, beta. The list gives alpha first and, as they are added
  // without unique, both betas.
  for (const char16_t* text : {u"\u03b2", u"\u03b1", u"\u03b2"}) {
    value->SetAsWideString(text);
    values.AddValue(*value, false);
  }
  auto list = TQLXContainedValue::Create(csUnicode);
  list->SetDataType(DT_BLOB);
  list->SetSubType(ST_CLOB);
  values.WriteListText(*list, true);
  EXPECT_EQ(list->GetAsWideString(), u"\u03b1,\u03b2,\u03b2");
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
  // The value takes its name and its length of 3 from the declaration, so the four characters of
  // "abcd" are refused with the variable named.
  auto value = TQLXContainedValue::Create<TQLXVariableValue>(csAnsi, *variable);
  EXPECT_NE(testing_exec::ValueErrorMessage([&] { value->SetAsString("abcd"); })
                .find("An error occurred with the variable v (The value abcd would result in "
                      "truncation)"),
            std::string::npos);

  const TQLXExprTokenPtr declaration = Declaration("a", DT_INTEGER, 0);
  auto array = TQLXContainedValue::Create<TQLXArrayValuesValue>(csAnsi, *declaration, 3);
  // Elements are numbered from 1, so an array of 3 ends at 3 and 4 is the first index past it.
  EXPECT_NE(testing_exec::ValueErrorMessage([&] { array->GetElement(4); })
                .find("An error occurred with the array a (The value 4 is out of the range of "
                      "permissible index values)"),
            std::string::npos);
  // The cardinality is not the declared size: it is 0 while no element is set, and setting only
  // element 2 makes it 2, since it runs up to the highest element set.
  EXPECT_EQ(array->GetCardinality(), 0);
  array->GetElement(2).SetAsInteger(7);
  EXPECT_EQ(array->GetCardinality(), 2);
  auto scalar = TQLXContainedValue::Create(csAnsi);
  scalar->SetDataType(DT_INTEGER);
  scalar->SetAsInteger(5);
  // A single value assigned to an array goes into all its elements, so the cardinality becomes the
  // full 3.
  array->Assign(*scalar);
  EXPECT_EQ(array->GetCardinality(), 3);
  for (Int32 i = 1; i <= 3; ++i) EXPECT_EQ(array->GetElement(i).GetAsInteger(), 5);
}

TEST(DeclaredValues, RowValuesAreNullByTheirMembersAndCompareMemberByMember) {
  TQLXStatementEvaluator evaluator(csAnsi, true);
  auto row = [&](const char* first, const char* second) {
    auto node = std::make_unique<TQLXExprToken>(nkRowValue, opNone);
    for (const char* text : {first, second}) {
      auto member = std::make_unique<TQLXExprToken>(nkConstant, opNone);
      member->Text = text;
      // The member with the text NULL gets no data type, as an untyped NULL.
      if (std::string(text) != "NULL") member->SetDataType(DT_INTEGER);
      node->AddItem(std::move(member));
    }
    evaluator.PrepareExpr(node.get());
    evaluator.Evaluate(*node);
    return node;
  };
  const TQLXExprTokenPtr withNull = row("1", "NULL");
  EXPECT_TRUE(withNull->Value()->IsNull());
  // The row's own NULL flag stays off: IsNull is answered from the members, and one NULL member is
  // enough. Code that looks at the flag alone would take this row for non-NULL.
  EXPECT_FALSE(withNull->Value()->GetNullFlag());
  const TQLXExprTokenPtr low = row("1", "2");
  const TQLXExprTokenPtr high = row("1", "3");
  const auto& lowValue = static_cast<const TQLXRowValueValue&>(*low->Value());
  EXPECT_FALSE(lowValue.IsNull());
  // The first members are both 1, so the second pair decides: 2 is less than 3, which gives -1.
  EXPECT_EQ(lowValue.CompareRow(*high->Value()), -1);
  EXPECT_EQ(lowValue.CompareRow(*low->Value()), 0);
  // The other side is a plain value here, not a row. The answer is -1 although that value equals
  // the row's first member, so it is not taken for a row of one.
  EXPECT_EQ(lowValue.CompareRow(*high->Item(0)->Value()), -1);
}

}  // namespace
}  // namespace qlx
