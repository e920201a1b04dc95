// Name binding over the fake stock catalog: columns through correlation and
// table names, from inner to outer queries; FROM item and select item names;
// declared names, parameters and labels of routines; user function calls;
// names no table gives a meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validate_binding_fixture.h"

namespace qlx {
namespace testing_binding {
namespace {

using NamesTest = BindingFixture;

TEST_F(NamesTest, QualifiedColumnsBindThroughCorrelationNamesBeforeTableNames) {
  ASSERT_EQ(Prepare("SELECT t.ProductCode FROM Stock t"), "");
  EXPECT_EQ(SelectExpr(0).Binding, &FromItem(0));
  EXPECT_EQ(SelectExpr(0).Length(), 20);
  // No correlation name Stock exists, so the table name binds: second pass.
  ASSERT_EQ(Prepare("SELECT Stock.ProductCode FROM Stock t"), "");
  EXPECT_EQ(SelectExpr(0).Binding, &FromItem(0));
  // Here the correlation name Stock hides the table Stock.
  ASSERT_EQ(Prepare("SELECT Stock.Phone FROM Stock s, Suppliers Stock"), "");
  EXPECT_EQ(SelectExpr(0).Binding, &FromItem(1));
  // An unqualified name binds to the first table that has the column.
  ASSERT_EQ(Prepare("SELECT Phone, ID FROM Stock, Suppliers"), "");
  EXPECT_EQ(SelectExpr(0).Binding, &FromItem(1));
  EXPECT_EQ(SelectExpr(1).Binding, &FromItem(0));

  EXPECT_EQ(PrepareDetail("SELECT x.ID FROM Stock t"),
            "Expected column name but instead found \"x\".\"ID\"");
  EXPECT_EQ(PrepareDetail("SELECT X.* FROM Stock"),
            "Expected column name but instead found \"X\".\"*\"");
}

TEST_F(NamesTest, ColumnsOfSubqueriesBindOutwardAndMarkTheQueriesCrossed) {
  // ParentID exists only in the outer table.
  ASSERT_EQ(Prepare("SELECT ID FROM Categories WHERE EXISTS "
                    "(SELECT 1 FROM Stock WHERE CategoryID = ParentID)"),
            "");
  TQLXExprToken* subquery =
      Find([this](const TQLXExprToken& n) { return &n != &Root() && n.Kind == nkQuery; });
  ASSERT_NE(subquery, nullptr);
  EXPECT_EQ(subquery->Op, clCorrelated);
  TQLXExprToken* parentId =
      Find([](const TQLXExprToken& n) { return n.Kind == nkColumn && n.Name == "ParentID"; });
  EXPECT_EQ(parentId->Binding, &FromItem(0));

  // A column both tables have binds to the inner one: not correlated.
  ASSERT_EQ(Prepare("SELECT ID FROM Categories WHERE ID IN (SELECT ID FROM Stock)"), "");
  subquery = Find([this](const TQLXExprToken& n) { return &n != &Root() && n.Kind == nkQuery; });
  EXPECT_EQ(subquery->Op, clSubquery);
  EXPECT_EQ(subquery->Item(qiSelectList)->Item(0)->Item(0)->Binding,
            subquery->Item(qiFrom)->Item(0));

  // Two levels out: both subqueries are crossed, both become correlated.
  ASSERT_EQ(Prepare("SELECT ID FROM Categories c WHERE EXISTS (SELECT 1 FROM Stock s WHERE EXISTS "
                    "(SELECT 1 FROM Suppliers WHERE Phone = Name AND c.ParentID = 1))"),
            "");
  Int32 correlated = 0;
  Find([&](const TQLXExprToken& n) {
    correlated += n.Kind == nkQuery && n.Op == clCorrelated;
    return false;
  });
  EXPECT_EQ(correlated, 2);

  // A derived table does not see the query around it.
  EXPECT_EQ(PrepareDetail("SELECT d.ID FROM Categories, "
                          "(SELECT ID FROM Stock WHERE CategoryID = ParentID) d"),
            "The column ParentID does not exist in the table Stock");
}

TEST_F(NamesTest, FromItemsNeedDistinctNames) {
  for (const char* text : {"SELECT 1 FROM Stock x, Suppliers x", "SELECT 1 FROM Stock, Stock",
                           "SELECT 1 FROM Stock, Suppliers Stock"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(PrepareDetail(text).find("found, duplicate table or table correlation name found"),
              std::string::npos);
  }
  EXPECT_EQ(Prepare("SELECT 1 FROM Stock, Stock s"), "");
}

TEST_F(NamesTest, SelectItemsWithoutNamesGetUniqueOnes) {
  ASSERT_EQ(Prepare("SELECT ID + 1, ID * 2, ID AS \"__RowID\", ProductCode, ProductCode, "
                    "ID AS Expression2, 3 FROM Stock"),
            "");
  const char* names[] = {"Expression",   "Expression1", "__RowID1",   "ProductCode",
                         "ProductCode1", "Expression2", "Expression3"};
  for (Int32 i = 0; i < 7; ++i)
    EXPECT_EQ(Root().Item(qiSelectList)->Item(i)->CorrelationName, names[i]);

  ASSERT_EQ(Prepare("SELECT COUNT(*), AVG(Lots), MAX(Lots + 1), MIN(Lots) AS \"count of all\" "
                    "FROM CostLots"),
            "");
  const char* aggregates[] = {"COUNT of ALL", "AVG of Lots", "MAX of Expression", "count of all1"};
  for (Int32 i = 0; i < 4; ++i)
    EXPECT_EQ(Root().Item(qiSelectList)->Item(i)->CorrelationName, aggregates[i]);

  // Counters compare like names: ignoring case.
  ASSERT_EQ(Prepare("SELECT ID AS \"EXPRESSION1\", 1, 2 FROM Stock"), "");
  EXPECT_EQ(Root().Item(qiSelectList)->Item(1)->CorrelationName, "Expression");
  EXPECT_EQ(Root().Item(qiSelectList)->Item(2)->CorrelationName, "Expression2");

  EXPECT_EQ(PrepareDetail("SELECT ID AS \"1st\" FROM Stock"),
            "Invalid expression \"1st\" found, invalid correlation name");

  // A thousand unnamed items: each is named in one pass over those before.
  std::string text = "SELECT 0";
  for (int i = 1; i < 1000; ++i) text += ", " + std::to_string(i);
  ASSERT_EQ(Prepare(text + " FROM Stock"), "");
  EXPECT_EQ(Root().Item(qiSelectList)->Item(999)->CorrelationName, "Expression999");
}

TEST_F(NamesTest, NamesNoTableGivesAMeaningAreUnknown) {
  EXPECT_EQ(PrepareDetail("x + 1", TQLXParseEntry::Expression),
            "Expected array variable name, array variable element name, or variable name but "
            "instead found \"x\"");
  EXPECT_EQ(PrepareDetail("SELECT x"), "Expected column name but instead found \"x\"");
  EXPECT_EQ(PrepareDetail("SELECT Nope FROM Stock"),
            "The column Nope does not exist in the table Stock");
}

// The procedures below are stored texts: a header and one BEGIN block.
std::string ProcedureText(const std::string& body) {
  return "PROCEDURE p(IN a INTEGER, OUT b INTEGER)\nBEGIN\n" + body + "\nEND";
}

TEST_F(NamesTest, DeclaredNamesBindInTheInnermostBlockThatDeclaresThem) {
  ASSERT_EQ(PrepareDetail(ProcedureText("DECLARE x INTEGER;\n"
                                        "DECLARE c CURSOR FOR s;\n"
                                        "BEGIN\n"
                                        "  DECLARE x VARCHAR(5);\n"
                                        "  SET x = 'abc';\n"
                                        "END;\n"
                                        "SET x = a;\n"
                                        "SET b = x;\n"
                                        "PREPARE s FROM 'SELECT 1 FROM Stock';\n"
                                        "OPEN c;"),
                          TQLXParseEntry::Procedure, kRoutineFlags),
            "");
  // Each SET target is bound to the declaration of its own block.
  std::vector<TQLXExprToken*> targets;
  Find([&](const TQLXExprToken& n) {
    if (n.Kind == nkProceduralStatement && n.Op == psSet) targets.push_back(n.Item(0)->Left());
    return false;
  });
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0]->Kind, nkVariable);
  EXPECT_EQ(targets[0]->DataType(), DT_CHAR);
  EXPECT_EQ(targets[1]->DataType(), DT_INTEGER);
  EXPECT_NE(targets[0]->Binding, targets[1]->Binding);
  EXPECT_EQ(targets[2]->Kind, nkParameterReference);
  EXPECT_EQ(targets[2]->Binding->Name, "b");
  const TQLXExprToken* source = targets[1]->Parent()->Right();
  EXPECT_EQ(source->Kind, nkParameterReference);
  EXPECT_EQ(source->Binding, Root().Item(0)->Item(0));

  const struct {
    const char* Body;
    const char* Error;
  } failures[] = {
      {"OPEN c;", "Invalid expression c found, the referenced cursor does not exist"},
      {"DECLARE s STATEMENT;\nEXECUTE t;",
       "Invalid expression t found, the referenced statement does not exist"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Body);
    EXPECT_EQ(PrepareDetail(ProcedureText(f.Body), TQLXParseEntry::Procedure, kRoutineFlags),
              f.Error);
  }
}

// A ? the parser or the validater copied is still the one marker written.
TEST_F(NamesTest, CopiesOfOneMarkerAreOneParameter) {
  ASSERT_EQ(Prepare("SELECT ID FROM Stock "
                    "WHERE ProductCode = CASE ? WHEN 1 THEN 'a' WHEN 2 THEN 'b' END AND ID > ?"),
            "");
  const TQLXExprToken* declarations = Root().Item(qiParameters);
  ASSERT_EQ(declarations->Count(), 2);
  EXPECT_EQ(declarations->Item(0)->DataType(), DT_INTEGER);
  Int32 markers = 0;
  Find([&](const TQLXExprToken& n) {
    if (n.Kind == nkDynamicParameter) {
      ++markers;
      EXPECT_EQ(n.Binding->Parent(), declarations);
    }
    return false;
  });
  EXPECT_EQ(markers, 3);
  // One marker cannot be compared as an Integer and as a Char at once.
  const std::string mixed = Prepare(
      "SELECT ID FROM Stock WHERE ProductCode = CASE ? WHEN 1 THEN 'a' WHEN 'x' THEN 'b' END");
  EXPECT_TRUE(
      mixed.ends_with("at line 1 and column 70 (Expected Boolean, SmallInt, Integer, BigInt, "
                      "Float, Decimal, Interval Month, Interval Year, Interval Day, Interval "
                      "Hour, Interval Minute, Interval Second, or Interval MSecond expression "
                      "but instead found 'x')"))
      << mixed;
}

// Operands of operator chains find their query, block and routine past the
// chain: chains nested in chains, a subquery standing in a chain and
// binding outwards, dynamic parameters declared in the outermost query.
TEST_F(NamesTest, NamesInsideOperatorChainsBindPastTheChain) {
  ASSERT_EQ(Prepare("SELECT 1 FROM Categories WHERE ID = ? AND EXISTS (SELECT 1 FROM Stock "
                    "WHERE CategoryID = ParentID AND ID > ? + 1) AND ParentID < ?"),
            "");
  const TQLXExprToken* declarations = Root().Item(qiParameters);
  ASSERT_EQ(declarations->Count(), 3);
  // Numbered in text order (the conditions have moved since).
  std::string marks;
  Find([&](const TQLXExprToken& n) {
    if (n.Kind != nkDynamicParameter) return false;
    EXPECT_EQ(n.Binding->Parent(), declarations);
    marks += n.Binding->Name + (EnclosingQuery(&n) == &Root() ? " outer; " : " inner; ");
    return false;
  });
  for (const char* mark : {"Parameter1 outer", "Parameter2 inner", "Parameter3 outer"})
    EXPECT_NE(marks.find(mark), std::string::npos) << marks;
  TQLXExprToken* subquery =
      Find([this](const TQLXExprToken& n) { return &n != &Root() && n.Kind == nkQuery; });
  EXPECT_EQ(subquery->Op, clCorrelated);
  Find([&](const TQLXExprToken& n) {
    if (n.Kind == nkColumn && n.Name == "ParentID") {
      EXPECT_EQ(n.Binding, &FromItem(0));
    }
    return false;
  });

  ASSERT_EQ(PrepareDetail(ProcedureText("DECLARE x INTEGER;\n"
                                        "BEGIN\n"
                                        "  DECLARE y INTEGER;\n"
                                        "  SET b = x + a + y * (x - a) + y;\n"
                                        "END;"),
                          TQLXParseEntry::Procedure, kRoutineFlags),
            "");
  const TQLXExprToken* parameters = Root().Item(0);
  std::string references;
  Find([&](const TQLXExprToken& n) {
    if (n.Kind != nkVariable && n.Kind != nkParameterReference && n.Kind != nkColumn) return false;
    references += n.Name;
    if (n.Kind == nkParameterReference)
      EXPECT_EQ(n.Binding, parameters->Item(n.Name == "a" ? 0 : 1));
    else
      EXPECT_EQ(n.Binding != nullptr ? n.Binding->Name : "", n.Name);
    return false;
  });
  EXPECT_EQ(references, "bxayxay");
}

// Naming a select list item by item and binding the names a routine
// declares take work in proportion to their number: four times the unnamed
// select items, or four times the declared variables each assigned once,
// take about four times the steps (the validater's and its searches'). Naming
// each item against every item before it, or looking each name up through
// every declaration, would take about sixteen times.
TEST_F(NamesTest, LongSelectAndDeclarationListsBindInLinearTime) {
  const auto selectList = [](int count) {
    std::string select = "SELECT 0";
    for (int i = 1; i < count; ++i) select += ", " + std::to_string(i);
    return select + " FROM Stock";
  };
  const auto declaredAndAssigned = [](int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += "DECLARE v" + std::to_string(i) + " INTEGER;\n";
    for (int i = count - 1; i >= 0; --i) body += "SET v" + std::to_string(i) + " = 1;\n";
    return ProcedureText(body);
  };
  // The steps of preparing text; the release of the text before is left out.
  const auto preparingWork = [this](const std::string& text, TQLXParseEntry entry,
                                    TQLXParseFlags flags) -> UInt64 {
    Finish();
    const UInt64 before = validater_.WorkSteps() + ExprSearchSteps();
    EXPECT_EQ(PrepareDetail(text, entry, flags), "");
    return validater_.WorkSteps() + ExprSearchSteps() - before;
  };
  constexpr int kCount = 2000;

  const UInt64 select = preparingWork(selectList(kCount), TQLXParseEntry::Query, kQueryFlags);
  const UInt64 fourTimesSelect =
      preparingWork(selectList(4 * kCount), TQLXParseEntry::Query, kQueryFlags);
  EXPECT_EQ(Root().Item(qiSelectList)->Item(4 * kCount - 1)->CorrelationName, "Expression7999");
  EXPECT_GT(fourTimesSelect, 3 * select);  // the count follows the list
  EXPECT_LE(fourTimesSelect, 4 * select + select / 2 + 100);

  const UInt64 declared =
      preparingWork(declaredAndAssigned(kCount), TQLXParseEntry::Procedure, kRoutineFlags);
  const UInt64 fourTimesDeclared =
      preparingWork(declaredAndAssigned(4 * kCount), TQLXParseEntry::Procedure, kRoutineFlags);
  EXPECT_GT(fourTimesDeclared, 3 * declared);
  EXPECT_LE(fourTimesDeclared, 4 * declared + declared / 2 + 100);
}

TEST_F(NamesTest, LabelsBindToTheBlockOrLoopTheyLeaveOrRepeat) {
  const struct {
    const char* Body;
    const char* Error;
    UInt8 TargetKind;
    TQLXOperationId TargetOp;
  } cases[] = {
      {"BEGIN LEAVE; END;", "", nkBlock, dfBeginBlock},
      {"BEGIN ITERATE; END;",
       "Invalid expression ITERATE found, ITERATE not allowed in non-looping statement block", 0,
       0},
      {"WHILE a < 1 DO ITERATE; END WHILE;", "", nkProceduralStatement, psWhile},
      {"spin: LOOP LEAVE spin; END LOOP spin;", "", nkProceduralStatement, psLoop},
      {"outer: BEGIN REPEAT LEAVE outer; UNTIL TRUE END REPEAT; END;", "", nkBlock, dfBeginBlock},
      {"spin: LOOP BEGIN ITERATE spin; END; END LOOP spin;", "", nkProceduralStatement, psLoop},
      {"LEAVE nowhere;", "found, the referenced label does not exist", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const std::string error =
        PrepareDetail(ProcedureText(c.Body), TQLXParseEntry::Procedure, kRoutineFlags);
    if (*c.Error != '\0') {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "");
    const TQLXExprToken* jump = Find([](const TQLXExprToken& n) {
      return n.Kind == nkProceduralStatement && (n.Op == psLeave || n.Op == psIterate);
    });
    ASSERT_NE(jump->Binding, nullptr);
    EXPECT_EQ(jump->Binding->Kind, c.TargetKind);
    EXPECT_EQ(jump->Binding->Op, c.TargetOp);
    EXPECT_NE(jump->Binding, &Root());
  }

  // Outside any block there is nothing to leave.
  ASSERT_EQ(Prepare("1", TQLXParseEntry::Expression), "");
  TQLXExprToken leave(nkProceduralStatement, psLeave);
  const std::string error = OnTree([&](TQLXExprToken&) { validater_.BindLabel(leave); });
  EXPECT_NE(
      error.find("Invalid expression LEAVE found, ITERATE or LEAVE not allowed outside of block"),
      std::string::npos)
      << error;
}

TEST_F(NamesTest, UserFunctionCallsTakeAtMostTheirParameters) {
  const struct {
    const char* Select;
    const char* Error;
  } cases[] = {
      {"Twice(ID)", ""},
      {"LotValue(ID, Width)", ""},
      {"Twice(1, 2)", "Invalid expression 2 found, invalid number of parameters specified"},
      // Missing trailing arguments leave their parameters NULL.
      {"Twice()", ""},
      {"LotValue(1)", ""},
      {"Twice('x')", "but instead found 'x'"},
      {"Nope(1)", "The function Nope does not exist in the schema Default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Select);
    const std::string error = PrepareDetail(std::string("SELECT ") + c.Select + " FROM Stock");
    if (*c.Error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(SelectExpr(0).DataType(), SelectExpr(0).Name == "Twice" ? DT_INTEGER : DT_DECIMAL);
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
  }

  // A function calling itself takes its types from its own header.
  const std::string header = "FUNCTION Fact(IN n INTEGER) RETURNS BIGINT\nBEGIN\n";
  ASSERT_EQ(PrepareDetail(header + "RETURN n * Fact(n - 1);\nEND", TQLXParseEntry::Function,
                          kRoutineFlags),
            "");
  const TQLXExprToken* call = FindKind(nkFunction, fnUserFunction);
  EXPECT_EQ(call->DataType(), DT_BIGINT);
  EXPECT_EQ(call->Number, 0);
  EXPECT_EQ(
      PrepareDetail(header + "RETURN Fact(n, 1);\nEND", TQLXParseEntry::Function, kRoutineFlags),
      "Invalid expression 1 found, invalid number of parameters specified");
  EXPECT_EQ(PrepareDetail(header + "RETURN Fact();\nEND", TQLXParseEntry::Function, kRoutineFlags),
            "");
}

// Every database reference taken while binding is given back by the release
// pass, after success and after failure alike (the fixture checks the counts).
TEST_F(NamesTest, OtherDatabasesAreReferencedUntilTheReleasePass) {
  ASSERT_EQ(Prepare("SELECT a.ID, s.ID FROM Archive.Stock a, Stock s"), "");
  EXPECT_EQ(catalog_->ReferenceCount("Archive"), 1);
  EXPECT_EQ(SelectExpr(0).Binding, &FromItem(0));
  Finish();
  EXPECT_EQ(catalog_->ReferenceCount("Archive"), 0);
  EXPECT_EQ(PrepareDetail("SELECT Retired, Nope FROM Archive.Stock"),
            "The column Nope does not exist in the table Stock");
  EXPECT_EQ(catalog_->ReferenceCount("Archive"), 0);
}

// A tree copied out of another is a tree of its own: it validates as a top
// level query after its source is gone.
TEST_F(NamesTest, CopiedQueryValidatesWithoutItsSource) {
  auto source = std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, nullptr,
                                                   TQLXParseEntry::Query, kQueryFlags, "query");
  source->SetText("SELECT ID FROM Categories WHERE ID IN (SELECT CategoryID FROM Stock)");
  source->Prepare();
  TQLXExprToken* subquery = source->Root()->Item(qiWhere)->Item(0)->Item(1);
  ASSERT_EQ(subquery->Kind, nkQuery);
  TFakeCatalogExpr copy(parser_, *catalog_, &validater_, TQLXParseEntry::Query, kQueryFlags,
                        "query");
  copy.SetTree(subquery);
  source.reset();
  ASSERT_EQ(copy.Root()->Parent(), nullptr);
  validater_.BeginValidate(copy);
  validater_.Validate();
  EXPECT_EQ(copy.Root()->Op, opNone);
  const TQLXExprToken* column = copy.Root()->Item(qiSelectList)->Item(0)->Item(0);
  EXPECT_EQ(column->Binding, copy.Root()->Item(qiFrom)->Item(0));
  copy.ReleaseReferences();
}

}  // namespace
}  // namespace testing_binding
}  // namespace qlx
