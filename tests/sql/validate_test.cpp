// The validater frame (entry points, saved state, type lists, row values and
// dynamic parameters) and the operator, assignment and cast type rules, run
// through the test double of the compiled expression.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qlxerror.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace {

using testing_validate::TTestSchema;
using testing_validate::TValidateTestExpr;

// Types the operator nodes of a tree bottom-up the way the expression walk
// will: columns through the binding hook, then each operator's check and
// result.
void TypeTree(TQLXExprValidater& validater, TValidateTestExpr& expr, TQLXExprToken* node) {
  // The recursion passes Left() and Right() without looking, so a leaf's missing operands, and the
  // second one of a unary operator, end here.
  if (node == nullptr) return;
  TypeTree(validater, expr, node->Left());
  TypeTree(validater, expr, node->Right());
  // Members of a row value sit in its item list, not under Left and Right, so the two calls above
  // don't reach them.
  if (node->Kind == nkRowValue)
    for (Int32 i = 0; i < node->Count(); ++i) TypeTree(validater, expr, node->Item(i));
  // A column has no type until ResolveName has run, and the operator above it reads that type. The
  // parent therefore has to wait for this call.
  if (node->Kind == nkColumn) expr.ResolveName(*node, nkColumn);
  if (node->Kind == nkBinaryOperator) {
    // The check gets the type the node already carries, so it runs before the result is assigned.
    // It may also change an operand: in `? < dt` the left side comes out as Date. A refusal throws
    // and ends the whole walk.
    validater.CheckBinaryOperands(node->Op, node->DataType(), node->SubType(), *node->Left(),
                                  *node->Right());
    TQLXExprValidater::AssignBinaryResult(*node);
  }
  // A unary node without an operand is passed over, because both the check and the result are
  // worked out from Left().
  if (node->Kind == nkUnaryOperator && node->Left() != nullptr) {
    validater.CheckUnaryOperand(node->Op, *node->Left());
    node->SetDataType(TQLXExprValidater::UnaryResultType(node->Op, node->Left()->DataType()));
    node->SetSubType(TQLXExprValidater::UnaryResultSubType(node->Op, node->Left()->SubType()));
  }
}

// The walk gives a bare column name a meaning only where a table does: the
// expressions of these tests stand in the table t, as a column's own
// expressions stand in theirs.
class TValidateTableExpr : public TValidateTestExpr {
 public:
  using TValidateTestExpr::TValidateTestExpr;
  std::string GetColumnTableName(const TQLXExprToken&) override { return "t"; }
};

// Keeps the validater and the expression of the latest Run alive, so a test can inspect the typed
// tree or the restored state afterwards. The next Run replaces both, so pointers into the old tree
// don't outlast it.
class ValidateFixture : public ::testing::Test {
 protected:
  // Parses text into expr_ and runs check between BeginValidate and the
  // paired restore; returns the error message, empty when it passed.
  std::string Run(const std::string& text, const std::function<void(TQLXExprToken&)>& check,
                  bool standardNulls = true) {
    // A new validater for each call keeps modes, expected types and parameter numbers of one table
    // row from reaching the next.
    validater_ = std::make_unique<TQLXExprValidater>(standardNulls);
    expr_ = std::make_unique<TValidateTableExpr>(parser_, schema_);
    expr_->SetText(text);
    try {
      // A text that doesn't parse returns before BeginValidate, so no state needs restoring. The
      // prefix keeps such an error apart from the validation message a test is waiting for.
      expr_->Prepare();
    } catch (const EQLXException& e) {
      return "parse: " + e.ErrorMsg();
    }
    validater_->BeginValidate(*expr_);
    try {
      // The callback runs inside the open frame: it can check nodes at once or set what Validate
      // will test, such as the expected type. When it throws, Validate is skipped.
      check(*expr_->Root());
      validater_->Validate();
    } catch (const EQLXException& e) {
      line_ = e.ErrorLine();
      column_ = e.ErrorColumn();
      // Reached in two ways: the callback threw and the frame is still open, or Validate threw and
      // has already given the earlier state back. ReleaseReferences must therefore also cope with
      // having no current expression.
      validater_->ReleaseReferences();
      return e.ErrorMsg();
    }
    return std::string();
  }
  // Types the whole tree inside the frame and returns the error text. On success the result types
  // can be read from expr_->Root().
  std::string TypeCheck(const std::string& text, bool standardNulls = true) {
    return Run(
        text, [this](TQLXExprToken& root) { TypeTree(*validater_, *expr_, &root); }, standardNulls);
  }
  // Builds the complete message, for tests that compare the entire text. The others search for a
  // fragment and compare column_ separately.
  static std::string Detail(Int32 line, Int32 column, const std::string& message) {
    return "An error was found in the expression at line " + std::to_string(line) + " and column " +
           std::to_string(column) + " (" + message + ")";
  }

  // The parser and the schema are declared before expr_, which is built from them. Members are
  // destroyed in reverse order, so the expression goes first.
  TQLXExprParser parser_;
  TTestSchema schema_ = TTestSchema::Standard();
  std::unique_ptr<TQLXExprValidater> validater_;
  std::unique_ptr<TValidateTableExpr> expr_;
  // Written only when validation fails. After a pass or a parse error, line_ and column_ still
  // hold the position of an earlier failure.
  Int32 line_ = 0;
  Int32 column_ = 0;
};

TEST(ValidateTypeListTest, NamesAdmittedPairsInOrderWithOr) {
  // Each type is combined with each subtype: two types and these three subtypes give six names,
  // which is why GUID appears twice. Pairs that fit nothing are dropped, so the last row gets
  // three names from two types and four subtypes. Two names are joined by "or" alone, three or
  // more also take commas.
  const TQLXCodeSet charSubs = {ST_NONE, ST_FIXED, ST_GUID};
  const struct {
    TQLXCodeSet Types, SubTypes;
    const char* Text;
  } cases[] = {
      {{DT_CHAR, DT_BYTE}, charSubs, "Char, GUID, VarChar, Byte, GUID, or VarByte expression"},
      {{DT_DATE, DT_TIMESTAMP}, {0}, "Date or Timestamp expression"},
      {{DT_BOOLEAN}, {0}, "Boolean expression"},
      {{DT_NONE, DT_BOOLEAN, DT_SMALLINT, DT_INTEGER, DT_BIGINT},
       {0},
       "NULL, Boolean, SmallInt, Integer, or BigInt expression"},
      {{DT_YEARMONTH_INTERVAL},
       {2, 4, 6},
       "Interval Month, Interval Year, or Interval Year To Month expression"},
      {{DT_BLOB, DT_DAYTIME_INTERVAL},
       {ST_CLOB, 8, 128, 300},
       "CLOB, Interval Day, or Interval MSecond expression"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeListText(c.Types, c.SubTypes), c.Text);
  EXPECT_EQ(KindListText({nkColumn, nkConstant}), "column name or constant value");
  // Four kinds give three names: nkJoin adds nothing to the text, and the commas follow the names
  // that remain.
  EXPECT_EQ(KindListText({nkVariable, nkJoin, nkArrayElement, nkQuery}),
            "variable name, array variable element name, or query");
}

TEST_F(ValidateFixture, ValidateChecksExpectedTypeOfFilter) {
  // Sets the conditions only and types nothing. The verdict comes from Validate, which Run calls
  // next, and it judges the root as Prepare left it.
  const auto asFilter = [this](TQLXExprToken&) {
    validater_->SetExpectedType(DT_BOOLEAN, 0);
    validater_->SetConditionMode(true);
  };
  EXPECT_EQ(Run("'abc'", asFilter),
            Detail(1, 1,
                   "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but "
                   "instead found 'abc'"));
  // The failed Validate has to leave the frame as well: no current expression, and the condition
  // mode set by the callback is off again.
  EXPECT_EQ(validater_->CurrentExpr(), nullptr);
  EXPECT_FALSE(validater_->ConditionMode());
  // A Boolean expectation also admits integers, as the list in the message above shows, so the
  // plain constant 1 passes as a filter.
  EXPECT_EQ(Run("1", asFilter), "");
  EXPECT_EQ(Run("  i = 1", asFilter), "");
}

// A validation started inside another (a hook preparing a view over a view
// over a view) gives back the exact state of the one that started it, also
// when the innermost fails.
TEST_F(ValidateFixture, ValidateRestoresStateAcrossThreeLevels) {
  TQLXExprValidater validater(true);
  TValidateTestExpr a(parser_, schema_), b(parser_, schema_), c(parser_, schema_);
  a.SetText("1");
  b.SetText("2");
  c.SetText("'abc'");
  // All three are prepared up front, so the nesting below comes from the BeginValidate calls
  // alone.
  for (TValidateTestExpr* e : {&a, &b, &c}) e->Prepare();

  validater.BeginValidate(a);
  validater.SetConditionMode(true);
  validater.SetExpectedType(DT_BOOLEAN, 0);
  // Hands out number 1 and moves the counter to 2. The value 2 is looked for again once both inner
  // validations are over.
  EXPECT_EQ(validater.TakeParameterNumber(), 1);
  validater.BeginValidate(b);
  validater.SetParameterMode(dfOut);
  // A nested validation starts with its own defaults and doesn't inherit the condition mode of the
  // expression around it.
  EXPECT_FALSE(validater.ConditionMode());
  validater.BeginValidate(c);
  EXPECT_EQ(validater.PreviousExpr(), &b);
  validater.SetExpectedType(DT_INTEGER, 0);
  // 'abc' is no integer, so this throws. Nothing is called to clean up, because Validate itself
  // must step back to b on the way out.
  EXPECT_THROW(validater.Validate(), EQLXException);
  EXPECT_EQ(validater.CurrentExpr(), &b);
  EXPECT_EQ(validater.ParameterMode(), dfOut);
  // b never set an expected type, so 0 shows that the DT_INTEGER of c has not leaked into it.
  EXPECT_EQ(validater.ExpectedType(), 0);
  validater.Validate();
  EXPECT_EQ(validater.CurrentExpr(), &a);
  EXPECT_TRUE(validater.ConditionMode());
  EXPECT_EQ(validater.ParameterMode(), dfIn);
  EXPECT_EQ(validater.ParameterNumber(), 2);
  // The Boolean expectation set for a before the nesting applies again here, and the constant 1
  // meets it.
  validater.Validate();
  EXPECT_EQ(validater.CurrentExpr(), nullptr);
  EXPECT_FALSE(validater.ConditionMode());

  {
    // The scope objects put the earlier modes back when the block ends, and they work with no
    // expression being validated.
    TQLXConditionModeScope condition(validater, true);
    TQLXParameterModeScope parameters(validater, dfOut);
    EXPECT_TRUE(validater.ConditionMode());
  }
  EXPECT_FALSE(validater.ConditionMode());
  EXPECT_EQ(validater.ParameterMode(), dfIn);
}

// A node at a column of line 1, typed from the schema when it names a column.
TQLXExprTokenPtr At(UInt8 kind, Int32 column, const std::string& name, Int32 type = 0) {
  auto node = std::make_unique<TQLXExprToken>(kind, opNone);
  // Positions are set by hand because no parser runs. The expected error columns below depend on
  // them.
  node->Line = 1;
  node->Column = column;
  (kind == nkConstant ? node->Text : node->Name) = name;
  // Operators and row values are created without a type and get 0. Columns and constants must
  // bring theirs, since TypeTree is not run on these trees.
  node->SetDataType(type);
  return node;
}

// (i, f) at column 1 and a right operand built by the caller.
TQLXExprTokenPtr RowComparison(TQLXExprTokenPtr right) {
  // Columns follow the text `(i, f) = ...`: the row opens at 1, its members stand at 2 and 5, the
  // operator at 8 and the right operand at 10.
  auto root = At(nkBinaryOperator, 8, "");
  root->Op = opEqual;
  auto row = At(nkRowValue, 1, "");
  row->AddItem(At(nkColumn, 2, "i", DT_INTEGER));
  row->AddItem(At(nkColumn, 5, "f", DT_FLOAT));
  root->SetLeft(std::move(row));
  root->SetRight(std::move(right));
  return root;
}

TEST_F(ValidateFixture, ValidateRowValuesAndDynamicParameters) {
  // The parser keeps row values to query conditions, so these trees are
  // built by hand.
  auto three = At(nkRowValue, 10, "");
  // Gives columns 11, 14 and 17, as in `(1, 1, 1)` written from column 10.
  for (Int32 i = 0; i < 3; ++i) three->AddItem(At(nkConstant, 11 + 3 * i, "1", DT_INTEGER));
  auto column = At(nkColumn, 10, "si", DT_SMALLINT);
  auto pair = At(nkRowValue, 10, "");
  pair->AddItem(At(nkConstant, 11, "1", DT_INTEGER));
  pair->AddItem(At(nkConstant, 14, "x", DT_CHAR));
  const std::pair<TQLXExprTokenPtr, std::string> cases[] = {
      {RowComparison(std::move(three)),
       "(Invalid expression (1, 1, 1) found, invalid number of row value members specified)"},
      {RowComparison(std::move(column)), "(Expected row value but instead found \"si\")"},
      // Members are compared pairwise: Float = Char fails at the Char member.
      {RowComparison(std::move(pair)),
       "(Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
       "'x')"},
  };
  // A wrong member count and a missing row are reported at the right operand, column 10. A
  // mismatched member is reported at itself: 'x' in `(1, 'x')` stands at 14.
  Int32 expectedColumns[] = {10, 10, 14};
  for (size_t i = 0; i < std::size(cases); ++i) {
    TQLXExprToken& root = *cases[i].first;
    // The text "1" only supplies an expression for the frame. The callback ignores its root and
    // checks the hand-built tree.
    const std::string message = Run("1", [this, &root](TQLXExprToken&) {
      validater_->CheckBinaryOperands(root.Op, 0, 0, *root.Left(), *root.Right());
    });
    EXPECT_NE(message.find(cases[i].second), std::string::npos) << message;
    EXPECT_EQ(column_, expectedColumns[i]);
  }

  // Assignment: a plain value to a row target, a row value to a plain one.
  TQLXExprTokenPtr row = RowComparison(At(nkConstant, 10, "1", DT_INTEGER));
  // The source comes first and the target second, so here the constant is assigned to the row, and
  // below the row to the constant.
  EXPECT_NE(
      Run("1", [this,
                &row](TQLXExprToken&) { validater_->CheckAssignable(*row->Right(), *row->Left()); })
          .find("(Expected row value but instead found 1)"),
      std::string::npos);
  EXPECT_NE(
      Run("1", [this,
                &row](TQLXExprToken&) { validater_->CheckAssignable(*row->Left(), *row->Right()); })
          .find("(Expected expression but instead found (\"i\", \"f\"))"),
      std::string::npos);
  EXPECT_EQ(column_, 1);

  // Neither side has a type to lend the other, so the check fails at the first parameter.
  EXPECT_EQ(Run("? = ?", [this](TQLXExprToken& root) { TypeTree(*validater_, *expr_, &root); }),
            Detail(1, 1, "Invalid expression ? found, dynamic parameter type cannot be inferred"));

  // One parameter takes the other operand's type through its declaration
  // (which the walk after the check keeps: the parameter is declared).
  TQLXExprToken declaration(nkParameterDeclaration, opNone);
  EXPECT_EQ(Run("? < dt",
                [this, &declaration](TQLXExprToken& root) {
                  // The binding must be in place before the walk, because the inferred type is
                  // stored in the declaration.
                  root.Left()->Binding = &declaration;
                  TypeTree(*validater_, *expr_, &root);
                  EXPECT_EQ(declaration.DataType(), DT_DATE);
                  EXPECT_EQ(root.Left()->DataType(), DT_DATE);
                }),
            "");
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

TEST_F(ValidateFixture, TypeRuleBinaryAndUnaryOperators) {
  // Marks rows whose length is not compared. Error rows never get as far as the length.
  constexpr Int32 kAnyLength = -1;
  // Error columns count from 1 and include leading blanks, so `i` in "  i + 1 AND b" is at 3. The
  // order of operands matters: `ts = dt` passes while `dt = ts` fails at column 6. Lengths are
  // sums, as in c3 + vc2: 3 + 2 = 5.
  const struct {
    const char* Text;
    bool StandardNulls;
    const char* Error;  // the part after "(" of the message; empty: passes
    Int32 ErrorColumn;
    Int32 Type, SubType, Length;
  } cases[] = {
      // Comparisons.
      {"1 = TRUE", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      {"TRUE = 1", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      {"TRUE < 1", true, "but instead found TRUE)", 1, 0, 0, kAnyLength},
      {"ts < dt", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      {"dt < ts", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      {"ts = dt", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      {"dt = ts", true, "Expected Date expression but instead found \"ts\")", 6, 0, 0, kAnyLength},
      {"blob = vb", true, "", 0, DT_BOOLEAN, 0, kAnyLength},
      // Strings: lengths add up, a fixed and a variable string give a variable one.
      {"vc1 + vc1", true, "", 0, DT_CHAR, ST_NONE, 2},
      {"c3 + vc2", true, "", 0, DT_CHAR, ST_NONE, 5},
      {"c3 + c3", true, "", 0, DT_CHAR, ST_FIXED, 6},
      {"vc1 + clob", true, "", 0, DT_BLOB, ST_CLOB, kAnyLength},
      {"vc1 + blob", true, "Expected CLOB expression but instead found \"blob\")", 7, 0, 0, 0},
      {"vb + vc1", true, "Expected Byte, GUID, or VarByte expression but instead found \"vc1\")", 6,
       0, 0, 0},
      // Numbers.
      {"2.5 / 'x'", true,
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x')", 7,
       0, 0, 0},
      {"2.5 * 'x'", true,
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x')", 7,
       0, 0, 0},
      {"1 + TRUE", true, "but instead found TRUE)", 5, 0, 0, 0},
      {"i / i", true, "", 0, DT_FLOAT, 0, kAnyLength},
      {"si + si", true, "", 0, DT_INTEGER, 0, kAnyLength},
      {"bi MOD i", true, "", 0, DT_BIGINT, 0, kAnyLength},
      {"i MOD f", true, "Expected SmallInt, Integer, or BigInt expression but instead found \"f\")",
       7, 0, 0, 0},
      {"b AND 1", true, "Expected Boolean expression but instead found 1)", 7, 0, 0, 0},
      {"NOT 1", true, "Expected Boolean expression but instead found 1)", 5, 0, 0, 0},
      {"-b", true, "but instead found \"b\")", 2, 0, 0, 0},
      // An error on an operator node points at its first operand.
      {"  i + 1 AND b", true, "Expected Boolean expression but instead found", 3, 0, 0, 0},
      // Dates, times and intervals.
      {"INTERVAL '1' YEAR + INTERVAL '2' MONTH", true, "", 0, DT_YEARMONTH_INTERVAL,
       IQ_YEAR_TO_MONTH, kAnyLength},
      {"3 * INTERVAL '2' HOUR", true, "", 0, DT_DAYTIME_INTERVAL, IQ_HOUR, kAnyLength},
      {"DATE '2000-01-01' - DATE '1999-12-31'", true, "", 0, DT_DAYTIME_INTERVAL, IQ_DAY,
       kAnyLength},
      {"tm - tm", true, "", 0, DT_DAYTIME_INTERVAL, 120, kAnyLength},
      {"ts - dt", true, "", 0, DT_DAYTIME_INTERVAL, 248, kAnyLength},
      {"dt + INTERVAL '1' DAY", true, "", 0, DT_DATE, 0, kAnyLength},
      {"dt + INTERVAL '1' HOUR", true, "", 0, DT_TIMESTAMP, 0, kAnyLength},
      {"tm + INTERVAL '1' DAY", true, "but instead found", 6, 0, 0, 0},
      {"(dt - ts) DAY", true, "Expected Date expression but instead found \"ts\")", 7, 0, 0, 0},
      // NULL operands.
      {"NULL + 1", true,
       "Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer", 1, 0, 0,
       0},
      {"NULL + 1", false, "", 0, DT_NONE, 0, kAnyLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string message = TypeCheck(c.Text, c.StandardNulls);
    if (*c.Error == '\0') {
      EXPECT_EQ(message, "");
      const TQLXExprToken& root = *expr_->Root();
      EXPECT_EQ(root.DataType(), c.Type);
      EXPECT_EQ(root.SubType(), c.SubType);
      if (c.Length != kAnyLength) {
        EXPECT_EQ(root.Length(), c.Length);
      }
      // Without a left operand there is nothing for the check below to look at.
      if (root.IsNullConstant() || root.Left() == nullptr) continue;
      // The NULL literal is untyped again after the check.
      if (!c.StandardNulls) {
        // Holds because the one row with StandardNulls off has NULL on its left. Another such row
        // with a typed left operand would fail here.
        EXPECT_EQ(root.Left()->DataType(), DT_NONE);
      }
    } else {
      EXPECT_NE(message.find(c.Error), std::string::npos) << message;
      EXPECT_EQ(column_, c.ErrorColumn);
    }
  }
}

TEST_F(ValidateFixture, TypeRuleAssignmentAndCast) {
  // Assignment is not symmetric: dt goes into a Timestamp, but ts not into a Date. Cast selects
  // the other rule set, which refuses a NULL literal that assignment accepts.
  const struct {
    const char* Source;
    Int32 TargetType, TargetSubType;
    bool Cast;
    const char* Error;
  } cases[] = {
      {"clob", DT_CHAR, ST_NONE, false, ""},
      {"blob", DT_CHAR, ST_NONE, false, "(Expected CLOB expression but instead found \"blob\")"},
      {"NULL", DT_DATE, 0, false, ""},
      {"i", DT_BOOLEAN, 0, false, ""},
      {"f", DT_INTEGER, 0, false, ""},
      {"dt", DT_TIMESTAMP, 0, false, ""},
      {"ts", DT_DATE, 0, false, "(Expected NULL or Date expression but instead found \"ts\")"},
      {"INTERVAL '1' HOUR", DT_DAYTIME_INTERVAL, 120, false, ""},
      {"INTERVAL '1' DAY", DT_DAYTIME_INTERVAL, 120, false,
       "(Expected NULL, Interval Hour, Interval Hour To Minute, Interval Hour To Second, or "
       "Interval Hour To MSecond expression but instead found"},
      {"g", DT_INTEGER, 0, true, "but instead found \"g\")"},
      {"g", DT_CHAR, ST_NONE, true, ""},
      {"c3", DT_DATE, 0, true, ""},
      {"clob", DT_DATE, 0, true, "but instead found \"clob\")"},
      {"NULL", DT_CHAR, 0, true, "but instead found NULL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    // The target is a bare type node: the type and subtype are all these rules are given to
    // compare the source with.
    TQLXExprToken target(nkDataType, opNone);
    target.SetDataType(c.TargetType);
    target.SetSubType(c.TargetSubType);
    const std::string message = Run(c.Source, [&](TQLXExprToken& root) {
      // Every source is a single literal or column, so resolving the column replaces the walk
      // through TypeTree.
      if (root.Kind == nkColumn) expr_->ResolveName(root, nkColumn);
      if (c.Cast)
        validater_->CheckCastable(root, target);
      else
        validater_->CheckAssignable(root, target);
    });
    if (*c.Error == '\0')
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.Error), std::string::npos) << message;
  }
}

TEST_F(ValidateFixture, ValidateFixedPositionOverridesOperandPosition) {
  const std::string message = Run("  1 + 'x'", [this](TQLXExprToken& root) {
    expr_->SetFixedLine(7);
    expr_->SetFixedColumn(9);
    TypeTree(*validater_, *expr_, &root);
  });
  EXPECT_EQ(line_, 7);
  EXPECT_EQ(column_, 9);
  // The position in the text must agree with the one carried by the exception.
  EXPECT_NE(message.find("at line 7 and column 9"), std::string::npos) << message;
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

TEST_F(ValidateFixture, ValidateNodeChecks) {
  using TCheck = void (TQLXExprValidater::*)(TQLXExprToken&);
  // The table holds member function pointers, so it takes only checks with exactly this signature.
  // CheckKind also needs a list of kinds and is therefore called separately at the end.
  const struct {
    const char* Text;
    TCheck Check;
    const char* Error;  // empty: passes
  } cases[] = {
      {"NULL", &TQLXExprValidater::CheckNotNullConstant,
       "(Invalid expression NULL found, a constant NULL value is not allowed as a SELECT "
       "expression)"},
      {"blob", &TQLXExprValidater::CheckNotBlob,
       "(Invalid expression \"blob\" found, BLOB expressions not allowed)"},
      {"blob", &TQLXExprValidater::CheckCharacterExpr,
       "(Expected CLOB expression but instead found \"blob\")"},
      {"clob", &TQLXExprValidater::CheckCharacterExpr, ""},
      {"g", &TQLXExprValidater::CheckCharacterExpr, ""},
      {"clob", &TQLXExprValidater::CheckTextExpr, ""},
      {"f", &TQLXExprValidater::CheckIntegerExpr,
       "(Expected SmallInt, Integer, or BigInt expression but instead found \"f\")"},
      {"ts", &TQLXExprValidater::CheckOrderableExpr, ""},
      {"b", &TQLXExprValidater::CheckOrderableExpr, "but instead found \"b\")"},
      {"INTERVAL '1' DAY", &TQLXExprValidater::CheckNumericOrIntervalExpr, ""},
      {"dt", &TQLXExprValidater::CheckDateExpr, ""},
      {"tm", &TQLXExprValidater::CheckDateExpr, "(Expected Date expression but instead found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string message = Run(c.Text, [&](TQLXExprToken& root) {
      if (root.Kind == nkColumn) expr_->ResolveName(root, nkColumn);
      (validater_.get()->*c.Check)(root);
    });
    if (*c.Error == '\0')
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.Error), std::string::npos) << message;
  }
  EXPECT_NE(Run("i + 1",
                [this](TQLXExprToken& root) {
                  // The root is the `+` operator, so neither admitted kind fits although both
                  // operands would. The message prints the whole expression.
                  validater_->CheckKind(root, {nkColumn, nkConstant});
                })
                .find("(Expected column name or constant value but instead found \"i\" + 1)"),
            std::string::npos);
}

// The release pass reaches the user-defined functions and the FROM items of
// every query, derived tables and set operations included.
TEST(ValidateReleaseTest, ReleasesFunctionsAndFromItemsOfEveryQuery) {
  TQLXExprParser parser;
  const TTestSchema schema = TTestSchema::Standard();
  // Parsed as a full query, unlike the single expressions of the other tests, so that it can hold
  // FROM items and a UNION.
  TValidateTestExpr expr(parser, schema, "query", TQLXParseEntry::Query, pfQueries);
  expr.SetText(
      "SELECT twice(i) FROM t, (SELECT i FROM u WHERE i = twice(2)) d "
      "UNION SELECT i FROM w");
  expr.Prepare();
  TQLXExprValidater validater(true);
  validater.BeginValidate(expr);
  // Called without Validate: releasing alone must visit the references and also close the frame.
  validater.ReleaseReferences();
  EXPECT_EQ(validater.CurrentExpr(), nullptr);
  std::string released;
  for (const std::string& name : expr.Released) released += name + ";";
  // The order is part of the check: the select list comes before FROM, the contents of the derived
  // table (u, then the function in its WHERE) before d itself, and the second half of the UNION
  // last. The function is released once per call, hence twice.
  EXPECT_EQ(released, "twice;t;u;twice;d;w;");
}

}  // namespace
}  // namespace qlx
