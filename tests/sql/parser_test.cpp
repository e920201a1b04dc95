// Parser behaviour that golden files cannot show: links between nodes,
// equality of trees written in different forms, the independence of copies,
// the nesting bound on generated texts, and one parser reused across texts.
// Single trees and single errors live in the corpus (tests/sql/corpus).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxparser.h"
#include "qlxtype.h"

namespace qlx {
namespace {

// Default of ParseQuery. DisplayedCompileErrors passes it for its expression entries as well, so
// one set of flags serves both kinds of text there.
constexpr TQLXParseFlags kParserStatementFlags{0x4000E44};  // flags of the statement managers

// One parser serves all the parses of a test, so whatever a text leaves behind in it could reach
// the next text. GoogleTest builds a new fixture for each test, so nothing carries over from one
// test to another.
class ParserTest : public ::testing::Test {
 protected:
  // Parses with a fresh compiled expression on the shared parser; the tree
  // belongs to the caller.
  TQLXExprTokenPtr Parse(const std::string& text, TQLXParseEntry entry = TQLXParseEntry::Expression,
                         TQLXParseFlags flags = pfNone) {
    // The last argument is the noun that error messages use ("found in the statement", "found in
    // the expression"), so it has to follow the entry point. The compiled expression is local and
    // is gone when the caller reads the tree.
    TQLXEntryExpr expr(parser_, entry, flags,
                       entry == TQLXParseEntry::Expression ? "expression" : "statement");
    expr.SetText(text);
    return expr.Parse();
  }
  TQLXExprTokenPtr ParseQuery(const std::string& text, TQLXParseFlags flags = kParserStatementFlags) {
    return Parse(text, TQLXParseEntry::QueryStatement, flags);
  }
  // The compile error of a text that must fail.
  EQLXException ErrorOf(const std::string& text, TQLXParseEntry entry = TQLXParseEntry::Expression,
                        TQLXParseFlags flags = pfNone) {
    // The tree of a successful parse is dropped at once. The exception is returned by value, so
    // callers can examine code, message, line and column after the handler has ended.
    try {
      Parse(text, entry, flags);
    } catch (const EQLXException& e) {
      return e;
    }
    ADD_FAILURE() << "no error for: " << text.substr(0, 80);
    return EQLXException(0, "");
  }

  TQLXExprParser parser_;
};

// The error texts that users see, whole.
TEST_F(ParserTest, DisplayedCompileErrors) {
  struct Case {
    TQLXParseEntry Entry;
    const char* Text;
    const char* Displayed;
  };
  // Columns count from 1. An error at a given token is placed on its first character: FULL starts
  // at column 17. When the text runs out, the last character is named instead: "SELECT * FROM t
  // WHERE" has 21 characters, hence column 21, and 'abc with its opening quote has 4.
  const Case cases[] = {
      {TQLXParseEntry::QueryStatement, "SELECT * FROM t WHERE",
       "Quillbase Error #700 An error was found in the statement at line 1 and column 21 "
       "(Missing expression)"},
      {TQLXParseEntry::Expression, "'abc",
       "Quillbase Error #700 An error was found in the expression at line 1 and column 4 "
       "(Missing ')"},
      {TQLXParseEntry::Expression, "a b",
       "Quillbase Error #700 An error was found in the expression at line 1 and column 3 "
       "(Expected end of expression but instead found b)"},
      {TQLXParseEntry::QueryStatement, "SELECT * FROM a FULL OUTER JOIN b",
       "Quillbase Error #700 An error was found in the statement at line 1 and column 17 "
       "(Invalid expression FULL found, FULL OUTER JOINs not supported)"},
      {TQLXParseEntry::Expression, "TRIM(x)",
       "Quillbase Error #700 An error was found in the expression at line 1 and column 6 "
       "(Expected LEADING, TRAILING, BOTH but instead found x)"},
      // CR LF, CR and LF each end one line.
      {TQLXParseEntry::Expression, "a +\r\nb +\rc +\nd e",
       "Quillbase Error #700 An error was found in the expression at line 4 and column 3 "
       "(Expected end of expression but instead found e)"},
      {TQLXParseEntry::Expression, "-'abc' || 'x'",
       "Quillbase Error #700 An error was found in the expression at line 1 and column 1 "
       "(Invalid expression -'abc' found, minus sign not allowed before a non-numeric constant)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EQLXException e = ErrorOf(c.Text, c.Entry, kParserStatementFlags);
    EXPECT_EQ(e.ErrorCode(), 700);
    // Compares the characters of the whole displayed message, including the prefix with the error
    // number and the position, where other tests search only ErrorMsg() for a part.
    EXPECT_STREQ(e.what(), c.Displayed);
  }
}

// Every named function, in each of its separator forms.
TEST_F(ParserTest, EveryBuiltInFunctionInEachForm) {
  // Items is the node's child count, not the number of arguments written. LTRIM(x) has 2 because
  // the blank to trim is filled in, both forms of CAST have 6, and CASE has 2, its list of
  // conditions and its list of results. DISTINCT adds no item.
  struct Case {
    const char* Text;
    TQLXOperationId Op;
    Int32 Items;
  };
  const Case cases[] = {
      {"ABORTED", fnAborted, 0},
      {"ABORTED()", fnAborted, 0},
      {"ABS(-x)", fnAbs, 1},
      {"ACOS(x)", fnAcos, 1},
      {"ASIN(x)", fnAsin, 1},
      {"ATAN(x)", fnAtan, 1},
      {"ATAN2(x, y)", fnAtan2, 2},
      {"AVG(x)", fnAvg, 1},
      {"AVG(DISTINCT x)", fnAvg, 1},
      {"BOF(c)", fnBof, 1},
      {"CARDINALITY(a = b)", fnCardinality, 1},
      {"CAST(x AS INTEGER)", fnCast, 6},
      {"CAST(x, VARCHAR(5))", fnCast, 6},
      {"CEIL(x)", fnCeiling, 1},
      {"CEILING(x)", fnCeiling, 1},
      {"COALESCE(x)", fnCoalesce, 1},
      {"COALESCE(x, y OR z, 1)", fnCoalesce, 3},
      {"COLUMNCOUNT(c)", fnColumnCount, 1},
      {"COLUMNNAME(c, 2)", fnColumnName, 2},
      {"CONCAT(x WITH y)", fnConcat, 2},
      {"CONCAT(x, y)", fnConcat, 2},
      {"COS(x)", fnCos, 1},
      {"COT(x)", fnCot, 1},
      {"COUNT(*)", fnCount, 1},
      {"COUNT(DISTINCT x)", fnCount, 1},
      {"CURRENT_COMPUTER", fnCurrentComputer, 0},
      {"CURRENT_DATABASE()", fnCurrentDatabase, 0},
      {"CURRENT_DATE", fnCurrentDate, 0},
      {"CURRENT_DATE(UTC)", fnCurrentDate, 1},
      {"CURRENT_GUID", fnCurrentGuid, 0},
      {"CURRENT_TIME()", fnCurrentTime, 0},
      {"CURRENT_TIMESTAMP(utc)", fnCurrentTimestamp, 1},
      {"CURRENT_USER", fnCurrentUser, 0},
      {"CURRENT_VERSION", fnCurrentVersion, 0},
      {"DEGREES(x)", fnDegrees, 1},
      {"EOF(c)", fnEof, 1},
      {"ERRORCODE", fnErrorCode, 0},
      {"ERRORMSG()", fnErrorMsg, 0},
      {"EXISTS(SELECT 1)", fnExists, 1},
      {"EXP(x)", fnExp, 1},
      {"EXTRACT(YEAR FROM d)", fnExtractYear, 1},
      {"EXTRACT(month, d)", fnExtractMonth, 1},
      {"EXTRACT(WEEK FROM d)", fnExtractWeek, 1},
      {"EXTRACT(DAY FROM d)", fnExtractDay, 1},
      {"EXTRACT(DAYOFWEEK FROM d)", fnExtractDayOfWeek, 1},
      {"EXTRACT(DAYOFYEAR FROM d)", fnExtractDayOfYear, 1},
      {"EXTRACT(HOUR FROM d)", fnExtractHour, 1},
      {"EXTRACT(MINUTE FROM d)", fnExtractMinute, 1},
      {"EXTRACT(SECOND FROM d)", fnExtractSecond, 1},
      {"EXTRACT(MSECOND FROM d)", fnExtractMSecond, 1},
      {"FLOOR(x)", fnFloor, 1},
      {"CASE WHEN a THEN 1 END", fnCase, 2},
      {"CASE x WHEN 1 THEN 2 ELSE 3 END", fnCase, 2},
      {"IFNULL(x THEN 1 ELSE 2)", fnIfNull, 3},
      {"IFNULL(x, 1, 2)", fnIfNull, 3},
      {"IF(a > 1 THEN 1 ELSE 2)", fnIf, 3},
      {"IF(a, 1, 2)", fnIf, 3},
      {"INTRANSACTION", fnInTransaction, 0},
      {"INTRANSACTION(d)", fnInTransaction, 1},
      {"LASTIDENTITY(t, c)", fnLastIdentity, 2},
      {"LEFT(x FOR 2)", fnLeft, 2},
      {"LEFT(x, 2)", fnLeft, 2},
      {"CHARACTER_LENGTH(x)", fnLength, 1},
      {"CHAR_LENGTH(x)", fnLength, 1},
      {"LENGTH(x)", fnLength, 1},
      {"LIST(x)", fnList, 1},
      {"LIST(DISTINCT ORDERED x USING ';')", fnList, 2},
      {"LIST(x, ';')", fnList, 2},
      {"LOADINGUPDATES", fnLoadingUpdates, 0},
      {"LN(x)", fnLn, 1},
      {"LOG(x)", fnLn, 1},
      {"LOG10(x)", fnLog10, 1},
      {"LCASE(x)", fnLower, 1},
      {"LOWER(x)", fnLower, 1},
      {"MAX(x)", fnMax, 1},
      {"MIN(x)", fnMin, 1},
      {"NULLIF(x, y AND z)", fnNullIf, 2},
      {"OCCURS(x IN y)", fnOccurs, 2},
      {"OCCURS(x, y)", fnOccurs, 2},
      {"OPERATION", fnOperation, 0},
      {"PI()", fnPi, 0},
      {"POS(x IN y)", fnPosition, 2},
      {"POSITION(x, y)", fnPosition, 2},
      {"POWER(x TO 2)", fnPower, 2},
      {"POWER(x, 2)", fnPower, 2},
      {"QUOTEDSTR(x)", fnQuotedStr, 1},
      {"QUOTEDSTR(x USING '\"')", fnQuotedStr, 2},
      {"QUOTEDSTR(x, '\"')", fnQuotedStr, 2},
      {"RADIANS(x)", fnRadians, 1},
      {"RAND", fnRand, 0},
      {"RAND()", fnRand, 0},
      {"RAND(10)", fnRand, 1},
      {"RAND(RANGE 10)", fnRand, 1},
      {"REPEAT(x FOR 3)", fnRepeat, 2},
      {"REPEAT(x, 3)", fnRepeat, 2},
      {"REPLACE(x WITH y IN z)", fnReplace, 3},
      {"REPLACE(x, y, z)", fnReplace, 3},
      {"REPLACE(x WITH y, z)", fnReplace, 3},
      {"RIGHT(x FOR 2)", fnRight, 2},
      {"RIGHT(x, 2)", fnRight, 2},
      {"ROUND(x)", fnRound, 1},
      {"ROUND(x TO 2)", fnRound, 2},
      {"ROUND(x, 2)", fnRound, 2},
      {"ROWCOUNT(c)", fnRowCount, 1},
      {"ROWSAFFECTED(s)", fnRowsAffected, 1},
      {"RUNSUM(x)", fnRunSum, 1},
      {"RUNSUM(DISTINCT x)", fnRunSum, 1},
      {"SENSITIVE(c)", fnSensitive, 1},
      {"SIGN(x)", fnSign, 1},
      {"SIN(x)", fnSin, 1},
      {"SQRT(x)", fnSqrt, 1},
      {"STDDEV(DISTINCT x)", fnStdDev, 1},
      {"STMTRESULT(s)", fnStmtResult, 1},
      {"SUBSTR(x FROM 2 FOR 3)", fnSubstring, 3},
      {"SUBSTRING(x, 2)", fnSubstring, 2},
      {"SUBSTRING(x FROM 2, 3)", fnSubstring, 3},
      {"SUM(x)", fnSum, 1},
      {"SUM(DISTINCT x)", fnSum, 1},
      {"TAN(x)", fnTan, 1},
      {"TRIM(LEADING 'a' FROM x)", fnLTrim, 2},
      {"TRIM(TRAILING 'a', x)", fnRTrim, 2},
      {"TRIM(BOTH 'a' FROM x)", fnAllTrim, 2},
      {"ALLTRIM(x)", fnAllTrim, 2},
      {"LTRIM(x)", fnLTrim, 2},
      {"RTRIM(x)", fnRTrim, 2},
      {"TRUNC(x)", fnTrunc, 1},
      {"TRUNCATE(x TO 1)", fnTrunc, 2},
      {"TRUNC(x, 1)", fnTrunc, 2},
      {"UCASE(x)", fnUpper, 1},
      {"UPPER(x)", fnUpper, 1},
  };
  // The table mixes aggregates, a subquery under EXISTS and the error functions, so the flags are
  // set together for every row.
  const TQLXParseFlags flags = pfAggregates | pfQueries | pfExceptionHandling;
  std::vector<TQLXOperationId> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TQLXExprTokenPtr node;
    // The node is declared outside because the macro puts its statement in a block of its own. A
    // throw has to end the test here: the pointer would still be null and the next lines read
    // through it.
    ASSERT_NO_THROW(node = Parse(c.Text, TQLXParseEntry::Expression, flags));
    EXPECT_EQ(node->Kind, nkFunction);
    EXPECT_EQ(node->Op, c.Op);
    EXPECT_EQ(node->Count(), c.Items);
    // Stores the id the table expects, not the one parsed, so the check after the loop measures
    // the table's coverage alone. A row that parses wrongly is already reported above.
    seen.push_back(c.Op);
  }
  // Each named id (and EXTRACT's parts) appears in the table.
  for (const std::string_view name : FunctionNames) {
    TQLXOperationId id = FunctionIdOfWord(name);
    // These two words never appear as an Op in the table: EXTRACT gives an id for its part, such
    // as fnExtractYear, and TRIM gives fnLTrim, fnRTrim or fnAllTrim. Any other name added to
    // FunctionNames without a row in the table fails below.
    if (id == fnExtract || id == fnTrim) continue;
    EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << name;
  }
}

// Later stages need to know only one form of each construct, since the parser reduces the variants
// to the same tree. Signs are folded as well: -(-5) becomes the constant 5, and +x leaves no node
// for the plus.
TEST_F(ParserTest, FormsThatGiveEqualTrees) {
  const TQLXParseFlags flags = pfAggregates | pfExceptionHandling | pfQueries;
  const std::pair<const char*, const char*> pairs[] = {
      {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s, 2, 3)"},
      {"SUBSTRING(s FROM 2)", "SUBSTR(s, 2)"},
      {"ALLTRIM(x)", "TRIM(BOTH ' ' FROM x)"},
      {"LTRIM(x)", "TRIM(LEADING ' ', x)"},
      {"LENGTH(x)", "CHARACTER_LENGTH(x)"},
      {"RAND(RANGE 10)", "RAND(10)"},
      {"CURRENT_DATE", "CURRENT_DATE()"},
      {"ERRORMSG", "ERRORMSG()"},
      {"'x' || 'y'", "'x' + 'y'"},
      {"a <> b", "a >< b"},
      {"a < > b", "a <> b"},
      {"-(-5)", "5"},
      {"+x", "x"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "CASE WHEN x = 1 THEN 'a' ELSE 'b' END"},
      {"TABLE t", "SELECT * FROM t"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a);
    TQLXExprTokenPtr left = Parse(a, TQLXParseEntry::Expression, flags);
    TQLXExprTokenPtr right = Parse(b, TQLXParseEntry::Expression, flags);
    EXPECT_TRUE(TreesEqual(left.get(), right.get())) << DumpTree(left.get(), false) << "--\n"
                                                     << DumpTree(right.get(), false);
  }
  // The counterexample: a missing FOR part must make a difference, or a TreesEqual that accepted
  // everything would pass the loop above. Both temporary trees live until the comparison has
  // returned.
  EXPECT_FALSE(TreesEqual(Parse("SUBSTRING(s FROM 2)").get(), Parse("SUBSTRING(s, 2, 3)").get()));
}

// A simple CASE is rewritten to conditions of the form operand = value, so each WHEN needs the
// operand again. The operand here contains a join because a join node points sideways to another
// table node, a link that a careless copy would leave aimed at the old tree.
TEST_F(ParserTest, SimpleCaseComparesSeparateCopiesOfItsOperand) {
  TQLXExprTokenPtr node = Parse(
      "CASE a + (SELECT MAX(b) FROM t JOIN u ON t.k = u.k) WHEN 1 THEN 'x' WHEN 2 THEN 'y' END",
      TQLXParseEntry::Expression, pfQueries | pfQualifiedNames);
  // The two lists run in parallel: condition i selects result i. Two WHENs give two entries, and
  // the default makes the third. With no ELSE in the text, its result is a NULL constant.
  TQLXExprToken* conditions = node->Item(0);
  TQLXExprToken* results = node->Item(1);
  ASSERT_EQ(conditions->Count(), 3);
  ASSERT_EQ(results->Count(), 3);
  TQLXExprToken* first = conditions->Item(0)->Left();
  TQLXExprToken* second = conditions->Item(1)->Left();
  ASSERT_NE(first, nullptr);
  // Without this check a shared node would go unnoticed, since a tree is trivially equal to
  // itself.
  ASSERT_NE(first, second);
  EXPECT_TRUE(TreesEqual(first, second));
  // No copy keeps a link to the operand, which is gone, and each copy's join
  // links point into that copy.
  std::vector<const TQLXExprToken*> pending{first, second};
  while (!pending.empty()) {
    const TQLXExprToken* n = pending.back();
    pending.pop_back();
    EXPECT_EQ(n->Source, nullptr);
    if (n->Kind == nkJoin) {
      // The climb stops at first or second, not at the top. Both copies hang under the same CASE
      // node, so the topmost ancestor would be the same for each and would not tell a link into
      // the wrong copy from a correct one.
      const TQLXExprToken* copy = n;
      while (copy->Parent() != nullptr && copy != first && copy != second) copy = copy->Parent();
      const TQLXExprToken* target = n->JoinedTable;
      while (target->Parent() != nullptr && target != first && target != second)
        target = target->Parent();
      EXPECT_EQ(copy, target);
    }
    if (n->Left()) pending.push_back(n->Left());
    if (n->Right()) pending.push_back(n->Right());
    // Items can be null, for example a clause that a query does not have, so each one is tested
    // before it is queued.
    for (Int32 i = 0; i < n->Count(); ++i)
      if (n->Item(i)) pending.push_back(n->Item(i));
  }
  EXPECT_EQ(conditions->Item(2)->Op, dfDefault);
  EXPECT_TRUE(results->Item(2)->IsNullConstant());
  // Changing one copy leaves the other alone.
  first->Left()->Name = "changed";
  // The node first is the plus, so its left child is column a. If the copies shared that node, the
  // new name would show in both and the trees would still be equal.
  EXPECT_FALSE(TreesEqual(first, second));
}

TEST_F(ParserTest, JoinChainsHangJoinsOnTheTableBeforeThem) {
  TQLXExprTokenPtr query =
      ParseQuery("SELECT * FROM a JOIN b ON c1 LEFT OUTER JOIN c ON c2, d RIGHT JOIN e ON c3, f");
  // The FROM list is flat: the tables a to f stand at indexes 0 to 5 in the order written, however
  // they are joined. The structure lies in each table's own list of joins, which point to other
  // entries of this list.
  TQLXExprToken* from = query->Item(qiFrom);
  ASSERT_EQ(from->Count(), 6);
  auto table = [&](Int32 i) { return from->Item(i); };
  auto joins = [&](Int32 i) { return table(i)->Item(tiJoins); };
  // a: INNER to b, comma to d; b: LEFT to c; d: RIGHT to e, comma to f.
  ASSERT_EQ(joins(0)->Count(), 2);
  EXPECT_EQ(joins(0)->Item(0)->Op, clInnerJoin);
  EXPECT_EQ(joins(0)->Item(0)->JoinedTable, table(1));
  // The single item is the ON condition. A comma gives a cross join with no condition, so its
  // count below is 0.
  EXPECT_EQ(joins(0)->Item(0)->Count(), 1);
  EXPECT_EQ(joins(0)->Item(1)->Op, clCrossJoin);
  // A comma links the first table of one group to the first table of the next: a to d, skipping b
  // and c, and later d to f, skipping e.
  EXPECT_EQ(joins(0)->Item(1)->JoinedTable, table(3));
  EXPECT_EQ(joins(0)->Item(1)->Count(), 0);
  ASSERT_EQ(joins(1)->Count(), 1);
  EXPECT_EQ(joins(1)->Item(0)->Op, clLeftOuterJoin);
  EXPECT_EQ(joins(1)->Item(0)->JoinedTable, table(2));
  EXPECT_EQ(joins(2)->Count(), 0);
  ASSERT_EQ(joins(3)->Count(), 2);
  EXPECT_EQ(joins(3)->Item(0)->Op, clRightOuterJoin);
  EXPECT_EQ(joins(3)->Item(0)->JoinedTable, table(4));
  EXPECT_EQ(joins(3)->Item(1)->JoinedTable, table(5));
  // The ON conditions stay in the join nodes. After parsing, no table has conditions of its own
  // yet.
  for (Int32 i = 0; i < 6; ++i) EXPECT_EQ(table(i)->Item(tiConditions)->Count(), 0);
}

TEST_F(ParserTest, SetOperationChainAndTheClausesEachQueryKeeps) {
  // The first query reads the whole chain, linking each operand to the one
  // before it: an operand holds only its own query (its text too), its
  // options come right after it, and ORDER BY and the options after the
  // chain belong to the first query.
  TQLXExprTokenPtr q1 = ParseQuery(
      "SELECT a FROM t UNION ALL SELECT b FROM u NOJOINOPTIMIZE EXCEPT "
      "(SELECT c FROM v RANGE 1 TO 5) ORDER BY 1 DESC RANGE 2 JOINOPTIMIZECOSTS");
  // An operator is stored in the operand that follows it, not in the query before it, so the head
  // of a chain has none. Here q2 carries UNION ALL and q3 carries EXCEPT.
  EXPECT_EQ(q1->Item(qiSetOperator)->Op, opNone);
  TQLXExprToken* q2 = q1->Item(qiSetOperand);
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Item(qiSetOperator)->Op, clUnionAll);
  EXPECT_EQ(q2->Text.find("EXCEPT"), std::string::npos) << q2->Text;
  EXPECT_EQ(q2->Item(qiOrderBy), nullptr);
  // Options follow the fixed clause slots 0 to 11, so the first one is item 12. One option makes a
  // count of 13; the two on q1, RANGE and JOINOPTIMIZECOSTS, make it 14.
  ASSERT_EQ(q2->Count(), 13);
  EXPECT_EQ(q2->Item(12)->Op, clNoJoinOptimize);
  TQLXExprToken* q3 = q2->Item(qiSetOperand);
  ASSERT_NE(q3, nullptr);
  EXPECT_EQ(q3->Item(qiSetOperator)->Op, clExcept);
  EXPECT_TRUE(q3->Parenthesized);
  // The parentheses are left out of the text and remembered only by the Parenthesized flag.
  EXPECT_EQ(q3->Text, "SELECT c FROM v RANGE 1 TO 5");
  EXPECT_EQ(q3->Item(qiSetOperand), nullptr);
  ASSERT_EQ(q3->Count(), 13);
  EXPECT_EQ(q3->Item(12)->Op, clRange);
  ASSERT_NE(q1->Item(qiOrderBy), nullptr);
  EXPECT_EQ(q1->Item(qiOrderBy)->Item(0)->Item(2)->Op, clDescending);
  ASSERT_EQ(q1->Count(), 14);
  EXPECT_EQ(q1->Item(12)->Op, clRange);
  // RANGE 2 has no TO part, so its second item is present but null, and code that reads the upper
  // limit has to test for that.
  EXPECT_EQ(q1->Item(12)->Item(1), nullptr);
  EXPECT_EQ(q1->Item(13)->Op, clJoinOptimizeCosts);
  // An operand in parentheses leads a chain of its own, and ends the chain
  // it stands in.
  TQLXExprTokenPtr grouped =
      ParseQuery("SELECT a FROM t UNION (SELECT b FROM u EXCEPT SELECT c FROM v)");
  TQLXExprToken* group = grouped->Item(qiSetOperand);
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->Parenthesized);
  EXPECT_EQ(group->Item(qiSetOperator)->Op, clUnion);
  ASSERT_NE(group->Item(qiSetOperand), nullptr);
  // The group keeps both roles apart: its head carries the UNION that ties it to the outer query,
  // and the EXCEPT inside the parentheses belongs to the head's own operand.
  EXPECT_EQ(group->Item(qiSetOperand)->Item(qiSetOperator)->Op, clExcept);
  EXPECT_FALSE(group->Item(qiSetOperand)->Parenthesized);
  EXPECT_THROW(ParseQuery("SELECT a FROM t UNION (SELECT b FROM u) EXCEPT SELECT c FROM v"),
               EQLXException);
}

TEST_F(ParserTest, SetOperationChainIsBoundedLikeNesting) {
  // A chain is walked operand by operand later: a hostile one is refused
  // with the nesting error, not followed to a stack overflow.
  std::string text = "SELECT 1";
  for (int i = 0; i < 5000; ++i) text += " UNION SELECT 1";
  EXPECT_THROW(ParseQuery(text), EQLXException);
  std::string shorter = "SELECT 1";
  for (int i = 0; i < 100; ++i) shorter += " UNION ALL SELECT 1";
  TQLXExprTokenPtr query = ParseQuery(shorter);
  // Operands are reached one link at a time from the first query, which is not an operand itself:
  // 101 queries joined by 100 operators give 100.
  Int32 operands = 0;
  for (TQLXExprToken* q = query->Item(qiSetOperand); q != nullptr; q = q->Item(qiSetOperand))
    ++operands;
  EXPECT_EQ(operands, 100);
}

TEST_F(ParserTest, SelectItemTextsAndSubqueryTexts) {
  TQLXExprTokenPtr query =
      ParseQuery("SELECT a + 1 AS x, (SELECT MAX(b) FROM u)  y, t.* FROM (SELECT 1 c) AS d, t");
  TQLXExprToken* list = query->Item(qiSelectList);
  // An item's text runs from its first character up to AS, the alias or the next separator, so
  // blanks before that point are kept: one here, two for the next item. The text of a subquery
  // stops at its last token, without parentheses.
  EXPECT_EQ(list->Item(0)->Text, "a + 1 ");
  EXPECT_EQ(list->Item(0)->CorrelationName, "x");
  EXPECT_EQ(list->Item(1)->Text, "(SELECT MAX(b) FROM u)  ");
  EXPECT_EQ(list->Item(1)->Item(0)->Text, "SELECT MAX(b) FROM u");
  // The qualifier of t.* is not part of the text. It is found on the child node.
  EXPECT_EQ(list->Item(2)->Text, "*");
  EXPECT_EQ(list->Item(2)->Item(0)->Qualifier, "t");
  TQLXExprToken* derived = query->Item(qiFrom)->Item(0);
  EXPECT_EQ(derived->Op, clDerivedTable);
  EXPECT_EQ(derived->Text, "SELECT 1 c");
  EXPECT_EQ(derived->Name, "d");
}

TEST_F(ParserTest, IntervalQualifiers) {
  struct Case {
    const char* Qualifier;
    Int32 DataType;
    Int32 SubType;
  };
  // SubType is a sum with one bit for each unit from the first to the last: YEAR 4 and MONTH 2
  // give 6, and DAY TO SECOND is 128 + 64 + 32 + 16 = 240. DataType is 13 for years and months, 14
  // for the units from DAY down.
  const Case cases[] = {
      {"YEAR", 13, 4},
      {"YEAR TO MONTH", 13, 6},
      {"MONTH", 13, 2},
      {"DAY", 14, 128},
      {"DAY TO HOUR", 14, 192},
      {"DAY TO MINUTE", 14, 224},
      {"DAY TO SECOND", 14, 240},
      {"DAY TO MSECOND", 14, 248},
      {"HOUR", 14, 64},
      {"HOUR TO MINUTE", 14, 96},
      {"HOUR TO SECOND", 14, 112},
      {"HOUR TO MSECOND", 14, 120},
      {"MINUTE", 14, 32},
      {"MINUTE TO SECOND", 14, 48},
      {"MINUTE TO MSECOND", 14, 56},
      {"SECOND", 14, 16},
      {"SECOND TO MSECOND", 14, 24},
      {"MSECOND", 14, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Qualifier);
    TQLXExprTokenPtr constant = Parse(std::string("INTERVAL '5' ") + c.Qualifier);
    EXPECT_EQ(constant->Kind, nkConstant);
    EXPECT_EQ(constant->DataType(), c.DataType);
    EXPECT_EQ(constant->SubType(), c.SubType);
    TQLXExprTokenPtr negated = Parse(std::string("-INTERVAL '5' ") + c.Qualifier);
    // The minus is folded into the constant's text, so no negation node remains.
    EXPECT_EQ(negated->Text, "-5");
    TQLXExprTokenPtr difference = Parse(std::string("(d1 - d2) ") + c.Qualifier);
    EXPECT_EQ(difference->Op, opIntervalDifference);
    EXPECT_EQ(difference->SubType(), c.SubType);
    TQLXExprTokenPtr type = std::make_unique<TQLXExprToken>(nkDataType, opNone);
    TQLXEntryExpr expr(parser_, TQLXParseEntry::Expression, pfNone, "expression");
    expr.SetText(std::string("INTERVAL ") + c.Qualifier);
    // ParseDataType is called directly here, without an entry point around it, so BeginParse has
    // to set the text and the first token before it. The node to fill is supplied by the caller.
    parser_.BeginParse(expr);
    parser_.ParseDataType(*type, pfNone, false);
    EXPECT_EQ(type->SubType(), c.SubType);
    // Reaching the end shows that the whole qualifier was consumed. Stopping after the first unit
    // would leave TO as the current token.
    EXPECT_EQ(parser_.TokenKind(), lxEnd);
  }
  // After TO only units smaller than the first are accepted, and the message lists just those. It
  // starts with "Missing" when the text ends there and with "Expected" when another word stands in
  // the place.
  const std::pair<const char*, const char*> errors[] = {
      {"INTERVAL '5' YEAR TO DAY", "Expected MONTH but instead found DAY"},
      {"INTERVAL '5' DAY TO", "Missing HOUR, MINUTE, SECOND, MSECOND"},
      {"INTERVAL '5' HOUR TO DAY", "Expected MINUTE, SECOND, MSECOND but instead found DAY"},
      {"INTERVAL '5' MINUTE TO HOUR", "Expected SECOND, MSECOND but instead found HOUR"},
      {"INTERVAL '5' SECOND TO SECOND", "Expected MSECOND but instead found SECOND"},
      {"INTERVAL '5'", "Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND"},
  };
  for (const auto& [text, message] : errors) {
    SCOPED_TRACE(text);
    std::string what = ErrorOf(text).ErrorMsg();
    // The parentheses are part of the search, so the list of accepted words has to match from
    // beginning to end, with nothing added.
    EXPECT_NE(what.find(std::string("(") + message + ")"), std::string::npos) << what;
  }
}

// Nesting is bounded by one count whether the depth comes from recursion or
// from operators stacked by a loop; texts past it fail with a compile error
// at the token where the bound is crossed, never by exhausting the stack.
TEST_F(ParserTest, NestingBeyondTheBoundIsACompileError) {
  auto repeat = [](const std::string& part, int n) {
    std::string text;
    text.reserve(part.size() * n);
    for (int i = 0; i < n; ++i) text += part;
    return text;
  };
  // Each text deepens the tree by another route: parentheses, arithmetic and OR chains, function
  // arguments, unary minus, subqueries and NOT. A route that misses the shared count would
  // overflow the stack here rather than fail an expectation.
  const std::string tooDeep[] = {
      repeat("(", 10000) + "1" + repeat(")", 10000),
      "a" + repeat(" + a", 100000),
      "a" + repeat(" OR a", 100000),
      repeat("ABS(", 5000) + "1" + repeat(")", 5000),
      repeat("-(", 5000) + "x" + repeat(")", 5000),
      repeat("EXISTS(SELECT ", 3000) + "1" + repeat(")", 3000),
      repeat("NOT (", 5000) + "x" + repeat(")", 5000),
  };
  for (const std::string& text : tooDeep) {
    SCOPED_TRACE(text.substr(0, 40));
    EQLXException e = ErrorOf(text, TQLXParseEntry::Expression, pfQueries);
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_NE(e.ErrorMsg().find("expression nested too deeply"), std::string::npos) << e.ErrorMsg();
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_GT(e.ErrorColumn(), 1);
  }
  // Ordinary large texts stay well inside the bound.
  EXPECT_NO_THROW(Parse(repeat("(", 250) + "1" + repeat(")", 250)));
  TQLXExprTokenPtr chain = Parse("a" + repeat(" OR a = 1", 5000));
  EXPECT_EQ(chain->Op, opOr);
  // The values of an IN list are siblings and add no depth, so 50,001 of them are accepted. The
  // count is one higher, 50,002, because the tested expression a is an item too.
  TQLXExprTokenPtr list = Parse("a IN (" + repeat("1, ", 50000) + "1)");
  EXPECT_EQ(list->Count(), 50002);
  // The count starts afresh for the next text.
  EXPECT_NO_THROW(Parse("a" + repeat(" + a", 9000)));
}

// Chains written inside one another each stay inside the parser's bound, but
// their lengths add up along one path of the tree: preparing refuses a tree
// deeper than the bound, as if it were one chain that long.
TEST_F(ParserTest, ChainsNestedInChainsCannotPassTheBoundTogether) {
  // Each further level puts the text so far in parentheses, as the leftmost operand of a new
  // chain. With two levels and length 1 this gives (a AND a) AND a. The depth is therefore about
  // levels times length.
  const auto nested = [](int levels, int length) {
    std::string chain;
    for (int i = 0; i < length; ++i) chain += " AND a";
    std::string text = "a" + chain;
    for (int level = 1; level < levels; ++level) text = "(" + text + ")" + chain;
    return text;
  };
  // Uses Prepare rather than the fixture's Parse, because the depth of the whole tree is judged
  // only when an expression is prepared.
  const auto prepare = [this](const std::string& text) {
    TQLXEntryExpr expr(parser_, TQLXParseEntry::Expression, pfNone, "expression");
    expr.SetText(text);
    expr.Prepare();
    EXPECT_TRUE(expr.Prepared());
  };
  EXPECT_NO_THROW(prepare(nested(1, 9000)));
  EXPECT_NO_THROW(prepare(nested(2, 4000)));
  try {
    // Three chains of 4,000 come to a depth of about 12,000 and are refused, although each is far
    // shorter than the single chain of 9,000 accepted above. Two of them, about 8,000, still pass.
    prepare(nested(3, 4000));
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_NE(e.ErrorMsg().find("(Invalid expression a found, expression nested too deeply)"),
              std::string::npos)
        << e.ErrorMsg();
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_GT(e.ErrorColumn(), 1);
  }
}

TEST_F(ParserTest, NumericLiteralTypes) {
  struct Case {
    const char* Text;
    Int32 DataType;
    const char* Constant;
  };
  // The type follows the size of the digits without their sign: 2147483647 is the last INTEGER, so
  // -2147483648 is already a BIGINT. Whole numbers past 9223372036854775807 become FLOAT. The text
  // stays as written, as in 007, except that signs are folded, and #65 becomes the character with
  // that code.
  const Case cases[] = {
      {"2147483647", DT_INTEGER, "2147483647"},
      {"2147483648", DT_BIGINT, "2147483648"},
      {"-2147483648", DT_BIGINT, "-2147483648"},
      {"9223372036854775807", DT_BIGINT, "9223372036854775807"},
      {"12345678901234567890", DT_FLOAT, "12345678901234567890"},
      {"007", DT_INTEGER, "007"},
      {"1.5e3", DT_FLOAT, "1.5e3"},
      {".5", DT_FLOAT, ".5"},
      {"5.", DT_FLOAT, "5."},
      {"-(-(5))", DT_INTEGER, "5"},
      {"#65", DT_CHAR, "A"},
      {"X'0F1'", DT_BYTE, "0F1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TQLXExprTokenPtr node = Parse(c.Text);
    EXPECT_EQ(node->Kind, nkConstant);
    EXPECT_EQ(node->DataType(), c.DataType);
    EXPECT_EQ(node->Text, c.Constant);
  }
  // Length counts whole bytes: three hex digits make 3 / 2 = 1, while the text keeps all three.
  EXPECT_EQ(Parse("X'0F1'")->Length(), 1);
  // These cover malformed numbers, an exponent too large for a FLOAT, a character code just past
  // 255, and a minus before constants that are not numeric. Intervals are the exception to the
  // last rule, as IntervalQualifiers shows.
  for (const char* bad :
       {"1.2.3", "12e", "1e999", "#256", "-TRUE", "-NULL", "-DATE '2020-01-01'"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf(bad).ErrorCode(), 700);
  }
}

TEST_F(ParserTest, OneParserServesManyTexts) {
  // A failure in the middle of a construct leaves nothing behind that the
  // next text could see: marks, nesting count and lookahead start afresh.
  const char* failing[] = {"SELECT (SELECT a FROM", "CASE x WHEN 1 THEN", "a IN (1, 2",
                           "f(a, (b + ", "SELECT a, b AS FROM t"};
  // A good text follows each failing one on the same parser. Its item texts are compared with
  // their blanks, since a start mark left over from the failure would shift where they begin or
  // end.
  for (const char* text : failing) {
    EXPECT_THROW(ParseQuery(text), EQLXException) << text;
    TQLXExprTokenPtr query = ParseQuery("SELECT  a  , b FROM t");
    EXPECT_EQ(query->Item(qiSelectList)->Item(0)->Text, "a  ");
    EXPECT_EQ(query->Item(qiSelectList)->Item(1)->Text, "b ");
  }
  TQLXEntryExpr expr(parser_, TQLXParseEntry::Expression, pfNone, "expression");
  expr.SetText("\"select\" table Abs length");
  // From here the test steps the parser by hand. BeginParse makes the first word current, the
  // lookups examine the current token without moving on, and NextToken advances by one.
  parser_.BeginParse(expr);
  EXPECT_EQ(parser_.LookupStatementId(), sqSelect);  // a quoted word selects a statement
  parser_.NextToken();
  // The current word is now table, which counts as a SELECT because TABLE t is short for SELECT *
  // FROM t. It is no procedural word, so that lookup returns 0.
  EXPECT_EQ(parser_.LookupStatementId(), sqSelect);
  EXPECT_EQ(parser_.LookupProceduralId(), 0);
  parser_.NextToken();
  // Function names are matched without regard to case: the text has Abs and length.
  EXPECT_EQ(parser_.LookupFunctionId(), fnAbs);
  parser_.NextToken();
  EXPECT_EQ(parser_.LookupFunctionId(), fnLength);
}

}  // namespace
}  // namespace qlx
