// The validater's expression walk over the fake stock catalog: the condition
// wrap, predicates and their dynamic parameters, literals, the common type
// of a list of results, data-type nodes and assignment targets.
#include <gtest/gtest.h>

#include <string>

#include "validate_binding_fixture.h"

namespace qlx {
namespace testing_binding {
namespace {

// Parameters() reads the tree left by the latest Prepare, so call it only after a query has been
// prepared without an error.
class WalkTest : public BindingFixture {
 protected:
  // "Parameter1 Integer 0, Parameter2 ..." : the declarations of the query.
  std::string Parameters() {
    std::string text;
    // A query without a parameter list gives null here; the loop then does not run and the result
    // is the empty text that cases without parameters expect.
    const TQLXExprToken* list = Root().Item(qiParameters);
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
      const TQLXExprToken* p = list->Item(i);
      text += (i > 0 ? ", " : "") + p->Name + " " + DataTypeName(p->DataType(), p->SubType()) +
              " " + std::to_string(p->Length());
    }
    return text;
  }
};

// Operands that stand alone as conditions become comparisons with TRUE, so
// the filter layer can answer them from an index; inside a row value, as a
// function's argument or under EXISTS and IN they stay as they are.
TEST_F(WalkTest, ConditionWrapTurnsLoneBooleanAndIntegerOperandsIntoComparisons) {
  // Each condition is paired with the WHERE text the walked tree renders to. NOT over a lone
  // operand does not survive as an operator of its own: NOT b becomes the comparison "b" <> TRUE.
  const struct {
    const char* Condition;
    const char* Where;
  } cases[] = {
      {"b", "\"b\" = TRUE"},
      {"i", "\"i\" = TRUE"},
      {"b AND i > 1", "\"b\" = TRUE AND \"i\" > 1"},
      {"b OR si", "\"b\" = TRUE OR \"si\" = TRUE"},
      {"NOT b", "\"b\" <> TRUE"},
      {"(b, i) = (TRUE, 1)", "(\"b\", \"i\") = (TRUE, 1)"},
      {"ABS(i) = 1", "ABS(\"i\") = 1"},
      {"Twice(i)", "Twice(\"i\") = TRUE"},
      {"(SELECT MAX(i) FROM Types)",
       "(SELECT ALL MAX(\"i\") AS \"MAX of i\" FROM \"Types\") = TRUE"},
      {"i IN (SELECT i FROM Types)",
       "\"i\" IN (SELECT ALL \"i\" AS \"i\" FROM \"Types\" ORDER BY \"i\")"},
      {"EXISTS (SELECT b FROM Types)", "EXISTS (SELECT ALL \"b\" AS \"b\" FROM \"Types\") = TRUE"},
  };
  // The rendered form of "SELECT 1 FROM Types WHERE ": ALL is written out and the unnamed literal
  // gets the name Expression, so the cases need to list only what follows WHERE.
  const std::string head = "SELECT ALL 1 AS \"Expression\" FROM \"Types\" WHERE ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Condition);
    ASSERT_EQ(Prepare(std::string("SELECT 1 FROM Types WHERE ") + c.Condition), "");
    EXPECT_EQ(expr_->GetSQLText(nullptr, false, false, false), head + c.Where);
  }
  // The wrapped column keeps its binding and hangs under the comparison.
  ASSERT_EQ(Prepare("SELECT 1 FROM Types WHERE b"), "");
  // The query text holds no equal sign, so an opEqual node in the tree can only be the comparison
  // the walk put around b.
  TQLXExprToken* comparison = FindKind(nkBinaryOperator, opEqual);
  ASSERT_NE(comparison, nullptr);
  EXPECT_EQ(comparison->DataType(), DT_BOOLEAN);
  // The wrap puts a new node between the column and its former parent. Both operands must point
  // back at that node, or a later climb through Parent() would bypass the comparison.
  EXPECT_EQ(comparison->Left()->Parent(), comparison);
  EXPECT_EQ(comparison->Left()->Binding, &FromItem(0));
  EXPECT_EQ(comparison->Right()->Parent(), comparison);
  // The comparison must not take over the name of the column it wraps.
  EXPECT_EQ(comparison->Name, "");
}

// Expressions record what they depend on (views the functions they call,
// computed columns the columns they read); a call standing alone as a
// condition is still noted as the call.
class NotingExpr : public TFakeCatalogExpr {
 public:
  using TFakeCatalogExpr::TFakeCatalogExpr;
  // The prefix records the node's kind at the moment of the call: had the walk passed the
  // comparison wrapped around a lone call instead of the call itself, the note would begin with
  // "other".
  void NoteFunctionReference(TQLXExprToken& function) override {
    Notes += (function.Kind == nkFunction ? "function " : "other ") + function.Name + "; ";
  }
  void NoteColumnReference(TQLXExprToken& column) override {
    Notes += (column.Kind == nkColumn ? "column " : "other ") + column.Name + "; ";
  }
  // Notes are appended as they come in, so comparing the whole string checks the order and the
  // number of the calls as well as their content.
  std::string Notes;
};

class NotingTest : public WalkTest {
 protected:
  // Makes the fixture build a NotingExpr in place of its usual expression; the static_cast of
  // expr_ in the test below depends on this.
  std::unique_ptr<TFakeCatalogExpr> MakeExpr(TQLXParseEntry entry, TQLXParseFlags flags) override {
    return std::make_unique<NotingExpr>(parser_, *catalog_, &validater_, entry, flags, "query");
  }
};

TEST_F(NotingTest, DependenciesAreNotedOnTheReferencingNodes) {
  // Twice(ID) is a plain select item, while Twice(LotQty) stands alone under AND and is therefore
  // wrapped; both must be noted alike.
  ASSERT_EQ(Prepare("SELECT Twice(ID) FROM Stock WHERE Twice(LotQty) AND Added IS NULL"), "");
  // An argument is noted before the call that holds it: "column ID" comes ahead of "function
  // Twice". The select list comes before the condition.
  EXPECT_EQ(static_cast<NotingExpr&>(*expr_).Notes,
            "column ID; function Twice; column LotQty; function Twice; column Added; ");
}

TEST_F(WalkTest, PredicatesCheckTheirOperandsAndTypeTheirDynamicParameters) {
  // A parameter takes its type from a typed operand beside it: in "? BETWEEN 1 AND ?" the 1 makes
  // both Integer. Where no operand has a type, as in "? IN (?)" or "COALESCE(?, NULL)", nothing
  // can be inferred and the walk reports an error. LIKE needs a typed operand too, on either side.
  const struct {
    const char* Condition;
    const char* Error;       // the detail; empty: passes
    const char* Parameters;  // the declarations made
  } cases[] = {
      {"i IN (?, ?)", "", "Parameter1 Integer 0, Parameter2 Integer 0"},
      {"? IN (?)", "Invalid expression ? found, dynamic parameter type cannot be inferred", ""},
      {"? BETWEEN 1 AND ?", "", "Parameter1 Integer 0, Parameter2 Integer 0"},
      {"i BETWEEN 'a' AND 2", "but instead found 'a'", ""},
      {"vc LIKE ?", "", "Parameter1 VarChar 0"},
      {"? LIKE 'a%'", "", "Parameter1 VarChar 0"},
      {"? LIKE ?", "Invalid expression ? found, dynamic parameter type cannot be inferred", ""},
      {"vc LIKE 'a!%' ESCAPE '!'", "", ""},
      {"vc LIKE 'a%' ESCAPE '!!'", "Invalid expression '!!' found, only a single character allowed",
       ""},
      {"vc LIKE 'a%' ESCAPE vc", "Expected constant value but instead found \"vc\"", ""},
      {"i LIKE 'a%'", "Expected Char, GUID, or VarChar expression but instead found \"i\"", ""},
      {"Description CONTAINS 'x'", "", ""},
      {"Description CONTAINS ?", "", "Parameter1 VarChar 0"},
      // The types are right, but the column has no text index.
      {"ProductCode CONTAINS 'x'",
       "Invalid expression \"ProductCode\" found, CONTAINS or DOES NOT CONTAIN can only be used "
       "with a text-indexed column with a matching collation",
       ""},
      {"-? > 1", "Invalid expression ? found, dynamic parameter type cannot be inferred", ""},
      {"NOT ?", "", "Parameter1 Boolean 0"},
      {"COALESCE(?, NULL) = 1",
       "Invalid expression ? found, dynamic parameter type cannot be inferred", ""},
      {"COALESCE(?, i) = 1", "", "Parameter1 Integer 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Condition);
    // Both tables stand in FROM, so a case can name columns of either one.
    const std::string error =
        PrepareDetail(std::string("SELECT 1 FROM Types, Stock WHERE ") + c.Condition);
    // A passing case must give no error at all and exactly the listed declarations. A failing case
    // is searched for a fragment of the message, and its Parameters entry is not looked at.
    if (*c.Error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Parameters(), c.Parameters);
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
  }
  // The error about two untyped parameters points at the first.
  EXPECT_NE(Prepare("SELECT 1 FROM Types WHERE ? IN (?)").find("line 1 and column 27"),
            std::string::npos);
}

TEST_F(WalkTest, DynamicParametersAreNumberedInTextOrderInsideQueriesOnly) {
  // Three columns of different types show that each parameter follows the column it is compared
  // with, and that the numbering runs from left to right.
  ASSERT_EQ(Prepare("SELECT 1 FROM Types WHERE i = ? AND vc = ? AND d2 > ?"), "");
  EXPECT_EQ(Parameters(), "Parameter1 Integer 0, Parameter2 VarChar 0, Parameter3 Decimal 0");
  const TQLXExprToken* list = Root().Item(qiParameters);
  for (Int32 i = 0; i < 3; ++i) {
    EXPECT_EQ(list->Item(i)->Op, dfIn);
    // Number counts from 0 while the names count from 1: Parameter1 has Number 0.
    EXPECT_EQ(list->Item(i)->Number, i);
  }
  // A bare expression has no enclosing query whose list could take the declaration, so the same "i
  // = ?" that passes above is refused here.
  EXPECT_EQ(PrepareExpression("i = ?"),
            "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

TEST_F(WalkTest, DateTimeAndIntervalLiteralsMustBeValid) {
  // 2000 is a leap year and 2001 is not, so only the first February 29 exists. Hour 25 and month
  // 13 are out of range, while 1-11 is one year and eleven months, the highest month count before
  // the next full year.
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"DATE '2000-02-29'", ""},
      {"DATE '2001-02-29'", "Expected Date expression but instead found DATE '2001-02-29'"},
      {"TIME '25:00'", "Expected Time expression but instead found"},
      {"TIMESTAMP '2001-01-01 10:00'", ""},
      {"TIMESTAMP '2001-13-01 10:00'", "Expected Timestamp expression but instead found"},
      {"INTERVAL '1-11' YEAR TO MONTH", ""},
      {"INTERVAL 'x' DAY",
       "Expected Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
       "Second, Interval Day To MSecond, Interval Hour, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string error = PrepareExpression(c.Text);
    if (*c.Error == '\0')
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
}

TEST_F(WalkTest, CommonResultTypeOfAListWidensToEveryItem) {
  // For strings the longest length wins, and ST_FIXED survives only when both items are fixed:
  // Char(3) with VarChar(10) gives length 10 and ST_NONE, but (c, c) stays fixed at 3. Decimals
  // take the larger scale, so 2 and 4 give 4. A float beats integer and decimal, and NULL adds no
  // type of its own.
  const struct {
    const char* Items;
    const char* Error;
    Int32 Type, SubType, Length, Scale;
  } cases[] = {
      {"(c, vc)", "", DT_CHAR, ST_NONE, 10, 0},  // fixed Char(3) and VarChar(10)
      {"(vc, c)", "", DT_CHAR, ST_NONE, 10, 0},
      {"(g, vc)", "", DT_CHAR, ST_NONE, GUID_CHAR_LENGTH, 0},
      {"(c, c)", "", DT_CHAR, ST_FIXED, 3, 0},
      {"(vc, clob)", "", DT_BLOB, ST_CLOB, 0, 0},
      {"(vb, blob)", "", DT_BLOB, ST_NONE, 0, 0},
      {"(si, d2)", "", DT_DECIMAL, 0, 0, 2},
      {"(d2, CAST(f AS DECIMAL(10, 4)))", "", DT_DECIMAL, 0, 0, 4},
      {"(d2, f)", "", DT_FLOAT, 0, 0, 0},
      {"(i, f)", "", DT_FLOAT, 0, 0, 0},
      {"(si, i, bi)", "", DT_BIGINT, 0, 0, 0},
      {"(NULL, i)", "", DT_INTEGER, 0, 0, 0},
      {"(NULL, NULL)",
       "Invalid expression NULL found, at least one of the result expressions must be non-NULL", 0,
       0, 0, 0},
      {"(i, 'x')", "but instead found 'x'", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Items);
    // The row value must pass the ordinary walk first, because the unification works from the
    // types of its items. Even the cases that fail later have to prepare cleanly here.
    ASSERT_EQ(PrepareExpression(c.Items), "");
    TQLXExprToken& row = Root();
    // Called directly on the row, which receives the common type. The lambda ignores the tree
    // handed to it and uses the captured row.
    const std::string error = OnTree([&](TQLXExprToken&) { validater_.UnifyResultTypes(row, 0); });
    if (*c.Error != '\0') {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      // The zeros in the failing cases only fill the struct and are never compared.
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(row.DataType(), c.Type);
    EXPECT_EQ(row.SubType(), c.SubType);
    EXPECT_EQ(row.Length(), c.Length);
    EXPECT_EQ(row.Scale(), c.Scale);
  }
}

TEST_F(WalkTest, DataTypesGetTheirLengthScaleAndCollation) {
  // The length errors cover both ends: 0 is too short and 3000000000 does not fit an Int32, whose
  // maximum is 2147483647. Leaving the length out, as in VARCHAR, is allowed and gives 0, unlike
  // writing CHAR(0).
  const struct {
    const char* Text;
    const char* Error;
    Int32 Length, Scale, Collation;
  } cases[] = {
      {"CAST(vc AS CHAR(0))", "Invalid expression 0 found, an invalid length was specified", 0, 0,
       0},
      {"CAST(vc AS CHAR(3000000000))",
       "Invalid expression 3000000000 found, an invalid length was specified", 0, 0, 0},
      {"CAST(vc AS VARCHAR(20) COLLATE DEU_CI)", "", 20, 0, 1031 | COLLATION_CASE_INSENSITIVE},
      {"CAST(vc AS VARCHAR)", "", 0, 0, 0},
      {"CAST(vc AS GUID)", "", GUID_CHAR_LENGTH, 0, 0},
      {"CAST(f AS DECIMAL(10, 3))", "", 0, 3, 0},
      {"CAST(vc AS CHAR(5) COLLATE XYZ)", "The collation XYZ does not exist", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string error = PrepareExpression(c.Text);
    if (*c.Error != '\0') {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "");
    // Item 1 of the CAST is its data-type node; the checks read that node and not the type of the
    // CAST itself.
    const TQLXExprToken& type = *Root().Item(1);
    EXPECT_EQ(type.Length(), c.Length);
    EXPECT_EQ(type.Scale(), c.Scale);
    EXPECT_EQ(type.Collation, c.Collation);
  }

  // Forms the grammar does not write: a byte GUID and an unknown type.
  ASSERT_EQ(PrepareExpression("1"), "");
  // The node is built by hand and hangs in no tree. The "1" prepared before it serves only to give
  // OnTree an expression to run on.
  TQLXExprToken guid(nkDataType, opNone);
  guid.SetDataType(DT_BYTE);
  guid.SetSubType(ST_GUID);
  EXPECT_EQ(OnTree([&](TQLXExprToken&) { validater_.ValidateDataType(guid); }), "");
  // The validater writes the length into the node: a byte GUID gets GUID_BYTE_LENGTH, where the
  // GUID of the CAST above gets GUID_CHAR_LENGTH.
  EXPECT_EQ(guid.Length(), GUID_BYTE_LENGTH);
  TQLXExprToken unknown(nkDataType, opNone);
  // The error quotes Text, so it has to be set for the message to name the type.
  unknown.Text = "WHATEVER";
  EXPECT_EQ(OnTree([&](TQLXExprToken&) { validater_.ValidateDataType(unknown); }),
            "Invalid expression WHATEVER found, an invalid or unknown data type was specified");
}

// Trigger bodies here name the rows OldRow and NewRow of the trigger, as the
// catalog's trigger expressions do; a bare column name in a trigger body is
// a row column without a row.
class TriggerExpr : public TFakeCatalogExpr {
 public:
  using TFakeCatalogExpr::TFakeCatalogExpr;
  void ResolveRowColumn(TQLXExprToken& column) override {
    // Climbs to the enclosing trigger. A column outside a trigger finds none and is left
    // untouched.
    const TQLXExprToken* trigger = column.Parent();
    while (trigger != nullptr && trigger->Kind != nkTriggerName) trigger = trigger->Parent();
    if (trigger == nullptr) return;
    // The kind changes before the qualifier is looked at, so a column without OldRow or NewRow
    // becomes a row column with no binding set here. The bare LotQty of the last trigger check
    // takes this path.
    column.Kind = nkRowColumn;
    // Item 1 of the trigger node holds the two rows, the old one at 0 and the new one at 1.
    const TQLXExprToken* rows = trigger->Item(1);
    if (TextEquals(column.Qualifier, "OldRow")) column.Binding = rows->Item(0);
    if (TextEquals(column.Qualifier, "NewRow")) column.Binding = rows->Item(1);
  }
};

class AssignmentTest : public WalkTest {
 protected:
  // Only statements get Stock as their default table. The entry decides this, so a test selects it
  // through the TQLXParseEntry it prepares with.
  std::unique_ptr<TFakeCatalogExpr> MakeExpr(TQLXParseEntry entry, TQLXParseFlags flags) override {
    auto expr =
        std::make_unique<TriggerExpr>(parser_, *catalog_, &validater_, entry, flags, "query");
    // The triggers are Stock's; the procedures stand in no table.
    if (entry == TQLXParseEntry::Statement)
      expr->SetDefaultTable(catalog_->Home().Default().FindTable("Stock"));
    return expr;
  }
  std::string Procedure(const std::string& parameters, const std::string& body) {
    return PrepareDetail("PROCEDURE p(" + parameters + ")\nBEGIN\n" + body + "\nEND",
                         TQLXParseEntry::Procedure, kRoutineFlags);
  }
};

TEST_F(AssignmentTest, TargetsMustBeWritableAndArraysMustFit) {
  // Declared ahead of every body, so v holds 5 elements, w holds 3 and x is a plain variable.
  // Nothing is executed: w = v fails on the declared sizes, 5 into 3, while v = w fits. The name y
  // is deliberately not among them.
  const char* arrays =
      "DECLARE v INTEGER ARRAY [5]; DECLARE w INTEGER ARRAY [3]; DECLARE x INTEGER;";
  const struct {
    const char* Parameters;
    const char* Body;
    const char* Error;
  } cases[] = {
      {"IN a INTEGER", "SET a = 1;",
       "Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
      {"OUT a INTEGER", "SET a = 1;", ""},
      {"INOUT a INTEGER", "SET a = a + 1;", ""},
      {"", "SET w = v;", "Invalid expression v found, maximum array cardinality exceeded"},
      {"", "SET v = w;", ""},
      {"", "SET w = 1;", "Invalid expression w found, invalid array assignment"},
      {"", "SET x = v;", "Invalid expression v found, invalid array assignment"},
      {"", "SET x = v[x + 1]; SET w[2] = x;", ""},
      {"", "SET y = 1;",
       "Expected array variable name, array variable element name, or variable name but instead "
       "found \"y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const std::string error = Procedure(c.Parameters, std::string(arrays) + "\n" + c.Body);
    if (*c.Error == '\0')
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
  // An element's index is walked: its names bind as variables too.
  ASSERT_EQ(Procedure("", std::string(arrays) + "\nSET x = v[x + 1];"), "");
  const TQLXExprToken* element = FindKind(nkArrayElement);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->DataType(), DT_INTEGER);
  // The element's first item wraps the index expression, here x + 1, whose left operand must have
  // become a variable.
  const TQLXExprToken* index = element->Item(0)->Item(0);
  EXPECT_EQ(index->Left()->Kind, nkVariable);
  EXPECT_EQ(index->DataType(), DT_INTEGER);
}

TEST_F(AssignmentTest, TriggerRowsAreWritableOnlyBeforeTheChange) {
  // NewRow is writable in the BEFORE and ERROR cases and not in the AFTER case. OldRow is refused
  // in a plain BEFORE UPDATE but accepted once LOAD is added.
  const struct {
    const char* Timing;
    const char* Assignment;
    bool Allowed;
  } cases[] = {
      {"BEFORE UPDATE", "NewRow.LotQty = 1", true},
      {"BEFORE INSERT", "NewRow.LotQty = 1", true},
      {"ERROR UPDATE", "NewRow.LotQty = 1", true},
      {"AFTER UPDATE", "NewRow.LotQty = 1", false},
      {"BEFORE UPDATE", "OldRow.LotQty = 1", false},
      {"BEFORE LOAD UPDATE", "OldRow.LotQty = 1", true},
      {"AFTER DELETE", "OldRow.LotQty = 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Timing) + " " + c.Assignment);
    const std::string error = PrepareDetail(std::string("CREATE TRIGGER g ") + c.Timing +
                                                " ON Stock BEGIN SET " + c.Assignment + "; END",
                                            TQLXParseEntry::Statement, kStatementFlags);
    if (c.Allowed) {
      EXPECT_EQ(error, "");
    } else {
      // The fragment starts after the column reference, since that part of the message differs
      // between the cases.
      EXPECT_NE(error.find("found, a value cannot be assigned to this column reference"),
                std::string::npos)
          << error;
    }
  }
  // BEFORE UPDATE would permit the write, so the refusal comes from the missing row name alone.
  EXPECT_EQ(PrepareDetail("CREATE TRIGGER g BEFORE UPDATE ON Stock BEGIN SET LotQty = 1; END",
                          TQLXParseEntry::Statement, kStatementFlags),
            "Invalid expression \"LotQty\" found, the column reference must be prefaced with a "
            "row identifier");
}

// The parser accepts chains of some 9,900 operators; the walk over them
// must not run out of stack.
TEST_F(WalkTest, LongOperatorChainsValidate) {
  std::string text = "i";
  // 9000 operators stay under the parser's limit, so a failure here points at the walk and not at
  // a refused text.
  for (int n = 0; n < 9000; ++n) text += " + 1";
  ASSERT_EQ(PrepareExpression(text), "");
  EXPECT_EQ(Root().DataType(), DT_INTEGER);
  text = "b";
  // The same length again with a logical operator, which yields Boolean instead of Integer.
  for (int n = 0; n < 9000; ++n) text += " AND b";
  ASSERT_EQ(PrepareExpression(text), "");
  EXPECT_EQ(Root().DataType(), DT_BOOLEAN);
}

}  // namespace
}  // namespace testing_binding
}  // namespace qlx
