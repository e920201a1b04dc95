// The base evaluator: NULL models, preparation, operators, predicates,
// scalar functions and the safe forms of integer and float arithmetic.
#include <set>

#include "expreval_fixture.h"
#include "qlxmath.h"

namespace qlx {
namespace {

using testing_exec::EvalFixture;

// A SQL expression and the text that Eval must return for it.
struct TCase {
  const char* Text;
  // Compared with the string Eval returns, so "NULL" matches both a NULL value and the four-letter
  // text 'NULL'. Booleans appear as "TRUE" or "FALSE".
  const char* Expected;
};


class ExprEvalTest : public EvalFixture {
 protected:
  // Each case is compiled afresh, so nothing set for one row reaches the next. Exceptions are
  // caught inside the loop, so a row that raises is reported with its expression and the remaining
  // rows still run.
  void ExpectTable(const std::vector<TCase>& cases, bool standardNulls = true) {
    for (const TCase& c : cases) {
      try {
        EXPECT_EQ(Eval(c.Text, standardNulls), c.Expected) << c.Text;
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.Text << ": " << e.what();
      }
    }
  }
  // The engine error code the evaluation raises; 0 for none.
  Int32 ErrorOf(const std::string& text) {
    // Eval both compiles and evaluates, so an engine error from either stage is returned. Other
    // exception types, such as the arithmetic error of SQRT(-1), pass through to the caller.
    try {
      Eval(text);
    } catch (const EQLXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }
};

TEST_F(ExprEvalTest, NullModels) {
  // The NULL model is handed to the evaluator and the validater when Compile creates them, so each
  // model needs its own Compile. Column values belong to the nodes of the compiled tree and must
  // be set again after each one.
  for (bool standard : {true, false}) {
    Compile("x + 1", standard);
    SetColumn("x", nullptr);
    // Under the other model a NULL x counts as 0 here, so x + 1 gives 1.
    EXPECT_EQ(Eval(), standard ? "NULL" : "1");
    Compile("x = y", standard);
    SetColumn("x", nullptr);
    SetColumn("y", nullptr);
    // Two NULLs compare as equal under the other model, while the standard one gives NULL.
    EXPECT_EQ(Eval(), standard ? "NULL" : "TRUE");
  }
  EXPECT_EQ(Eval("NULL IS NULL"), "TRUE");
  EXPECT_EQ(Eval("'NULL' IS NULL"), "FALSE");
  EXPECT_EQ(Eval("'NULL'"), "NULL");  // the text, not the NULL value
  // Eval returns the same string for the text and for a NULL value, so only the value's own null
  // flag can tell them apart.
  Compile("'NULL'");
  evaluator_->Evaluate(*expr_->Root());
  EXPECT_FALSE(expr_->Root()->Value()->IsNull());
}

TEST_F(ExprEvalTest, PreparedTreeIsReusedAndUnprepared) {
  TQLXExprToken& root = Compile("x * 2 + 1 > y");
  // Kept to show that later evaluations write into the same value object instead of replacing it.
  const TQLXValue* rootValue = root.Value();
  SetColumn("x", "3");
  SetColumn("y", "6");
  // 3 * 2 + 1 is 7, which is greater than 6. With y at 7 below, the strict comparison turns FALSE.
  EXPECT_EQ(Eval(), "TRUE");
  EXPECT_EQ(Eval(), "TRUE");
  SetColumn("y", "7");
  EXPECT_EQ(Eval(), "FALSE");
  EXPECT_EQ(root.Value(), rootValue);
  // Unpreparing must take the value from every node, not just the root, hence the walk over the
  // whole tree. Eval reads the root's value, so it can't be used on this tree afterwards.
  evaluator_->UnprepareExpr(&root);
  std::vector<TQLXExprToken*> valued;
  Collect(&root, [](const TQLXExprToken& n) { return n.Value() != nullptr; }, valued);
  EXPECT_TRUE(valued.empty());
}

TEST_F(ExprEvalTest, Operators) {
  // SQRT(-1) raises when evaluated, so the AND and OR rows holding it show that a deciding left
  // side keeps the right side's error from surfacing. MOD takes the sign of the dividend, a month
  // added to January 31 stops at the last day of February, and 1.0001 squared, 1.00020001, is kept
  // to four decimals.
  ExpectTable({
      {"7 / 2", "3.5"},
      {"-7 MOD 2", "-1"},
      {"7 MOD 2", "1"},
      {"7 / 0", "NULL"},
      {"7 MOD 0", "NULL"},
      {"INTERVAL '5' DAY / 0", "NULL"},
      {"CAST(1.0001 AS DECIMAL(19,4)) * CAST(1.0001 AS DECIMAL(19,4))", "1.0002"},
      {"CAST(1.5 AS DECIMAL(19,2)) + 2", "3.5"},
      {"DATE '2023-01-31' + INTERVAL '1' MONTH", "2023-02-28"},
      {"DATE '2023-03-01' - DATE '2023-02-01'", "28"},
      {"INTERVAL '2' DAY + DATE '2020-01-01'", "2020-01-03"},
      {"1 + INTERVAL '2' DAY", "3"},
      {"'ab' || 'cd'", "abcd"},
      {"CAST(NULL AS BOOLEAN) AND FALSE", "FALSE"},
      {"CAST(NULL AS BOOLEAN) OR TRUE", "TRUE"},
      {"CAST(NULL AS BOOLEAN) AND TRUE", "NULL"},
      {"CAST(NULL AS BOOLEAN) OR FALSE", "NULL"},
      {"NOT (CAST(NULL AS INTEGER) = 1)", "NULL"},
      {"FALSE AND SQRT(-1) > 0", "FALSE"},
      {"TRUE OR SQRT(-1) > 0", "TRUE"},
      {"3 BETWEEN 1 AND 3", "TRUE"},
      {"3 NOT BETWEEN 1 AND 2", "TRUE"},
  });
  // Division and MOD by zero are NULL in the other model too.
  ExpectTable({{"7 / 0", "NULL"}, {"7 MOD 0", "NULL"}, {"INTERVAL '5' DAY / 0", "NULL"}}, false);
}

TEST_F(ExprEvalTest, Predicates) {
  // NULL members of an IN list are skipped, so a value that isn't found gives FALSE, not NULL. For
  // a row, IS NULL and IS NOT NULL each need every member to agree, which is why (1, NULL) fails
  // both.
  ExpectTable({
      {"2 IN (1, CAST(NULL AS INTEGER))", "FALSE"},
      {"2 NOT IN (1, CAST(NULL AS INTEGER))", "TRUE"},
      // A list of NULLs alone is empty once they are skipped.
      {"2 NOT IN (CAST(NULL AS INTEGER))", "TRUE"},
      {"2 IN (CAST(NULL AS INTEGER), CAST(NULL AS INTEGER))", "FALSE"},
      {"2 IN (3, 2, 1)", "TRUE"},
      {"(1, NULL) IS NULL", "FALSE"},
      {"(1, NULL) IS NOT NULL", "FALSE"},
      {"(NULL, NULL) IS NULL", "TRUE"},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", "TRUE"},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", "FALSE"},
      {"'abc' LIKE 'a%'", "TRUE"},
      {"'abc' NOT LIKE 'b%'", "TRUE"},
  });
  // The row's own flag depends on the model; IS NULL reads the members.
  ExpectTable({{"(1, 2) IS NULL", "FALSE"}, {"(NULL, NULL) IS NULL", "TRUE"}}, false);
}

// x IN (?, ?, 5): the sorted list follows new parameter values.
TEST_F(ExprEvalTest, InListWithParametersFollowsNewValues) {
  // Parsed as a whole query, so the root is not the predicate. The test finds the IN node and
  // evaluates it directly.
  Compile("SELECT x FROM t WHERE x IN (?, ?, 5)", true, TQLXParseEntry::Query);
  std::vector<TQLXExprToken*> in = Nodes(nkPredicate);
  // ASSERT stops the test here, because the code below indexes into the collected nodes.
  ASSERT_EQ(in.size(), 1u);
  std::vector<TQLXExprToken*> params = Nodes(nkDynamicParameter);
  ASSERT_EQ(params.size(), 2u);
  // The collected node pointers belong to the current tree, so run only changes values and must
  // not compile again. SetColumn also updates the x in the select list.
  auto run = [&](const char* x, const char* p1, const char* p2) {
    SetColumn("x", x);
    params[0]->Value()->SetAsString(p1);
    params[1]->Value()->SetAsString(p2);
    evaluator_->Evaluate(*in[0]);
    return in[0]->Value()->GetAsString();
  };
  EXPECT_EQ(run("1", "1", "2"), "TRUE");
  EXPECT_EQ(run("5", "1", "2"), "TRUE");
  // The list is now 3, 4, 5. A list left over from the earlier calls, 1, 2, 5, would still give
  // TRUE here, and would wrongly miss the 4 in the next call.
  EXPECT_EQ(run("1", "3", "4"), "FALSE");
  EXPECT_EQ(run("4", "3", "4"), "TRUE");
  EXPECT_EQ(run("2", "3", "4"), "FALSE");
}

TEST_F(ExprEvalTest, ScalarFunctions) {
  // CHAR(10) pads 'abc' to length 10 while VARCHAR(10) keeps 3, and ROUND takes halves away from
  // zero. 2021-01-03 is a Sunday that still belongs to ISO week 53 of 2020. RAND is covered only
  // for ranges of zero or less, where the result is fixed.
  ExpectTable({
      {"LENGTH(CAST(NULL AS VARCHAR(3)))", "0"},
      {"LENGTH(c3)", "0"},
      {"POSITION('x' IN CAST(NULL AS VARCHAR(3)))", "0"},
      {"OCCURS('' IN 'abc')", "0"},
      {"OCCURS('ab' IN 'ababab')", "3"},
      {"LENGTH(CAST('abc' AS CHAR(10)))", "10"},
      {"LENGTH(CAST('abc' AS VARCHAR(10)))", "3"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {"RIGHT('abc' FOR 5)", "abc"},
      {"TRIM(BOTH 'ab' FROM 'ababxab')", "x"},
      {"TRIM(LEADING 'a' FROM 'aaxa')", "xa"},
      {"TRIM(TRAILING 'a' FROM 'aaxa')", "aax"},
      {"ALLTRIM('  x ')", "x"},
      {"QUOTEDSTR('it''s')", "'it''s'"},
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(CAST(1.2345 AS DECIMAL(19,4)) TO 4)", "1.2345"},
      {"TRUNCATE(CAST(-1.99 AS DECIMAL(19,2)))", "-1"},
      {"EXTRACT(DAYOFWEEK FROM DATE '2001-01-01')", "1"},
      {"EXTRACT(WEEK FROM DATE '2021-01-03')", "53"},
      {"CAST('31/12/2020' AS DATE DATE FORMAT 'dd/mm/yyyy')", "2020-12-31"},
      {"CAST(TRUE AS VARCHAR(5) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "Yes"},
      {"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {"COALESCE(NULL, 2, 1/0)", "2"},
      {"IF(CAST(NULL AS BOOLEAN) THEN 1 ELSE 2)", "2"},
      {"IFNULL(CAST(NULL AS INTEGER), 1, 2)", "1"},
      {"NULLIF(2, 2)", "NULL"},
      {"NULLIF(2, 3)", "2"},
      {"CASE WHEN 1 > 2 THEN 'a' WHEN 2 > 1 THEN 'b' ELSE 'c' END", "b"},
      {"CASE 3 WHEN 1 THEN 'a' END", "NULL"},
      {"LN(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"SIGN(-3.5)", "-1"},
      {"ABS(-4)", "4"},
      {"UPPER('abc')", "ABC"},
      {"LOWER('ABC')", "abc"},
      {"CONCAT('a' WITH 'b')", "ab"},
      {"REPLACE('a' WITH 'xy' IN 'banana')", "bxynxynxy"},
      {"REPEAT('ab' FOR 3)", "ababab"},
      {"RAND(RANGE 0)", "0"},
      {"RAND(RANGE -5)", "0"},
  });
}

// Counts from a column: the compiler refuses negative constant counts.
TEST_F(ExprEvalTest, NegativeCounts) {
  for (const TCase& c : std::vector<TCase>{{"LEFT('abc' FOR x)", ""},
                                           {"RIGHT('abc' FOR x)", ""},
                                           {"REPEAT('ab' FOR x)", ""},
                                           {"SUBSTRING('abc' FROM 2 FOR x)", ""}}) {
    Compile(c.Text);
    // The count arrives after compilation, so it is the evaluation that must cope with -1. The
    // result is an empty text, not NULL, which Eval would show as "NULL".
    SetColumn("x", "-1");
    EXPECT_EQ(Eval(), c.Expected) << c.Text;
  }
}

TEST_F(ExprEvalTest, FormatErrors) {
  try {
    Eval("CAST('2020' AS DATE DATE FORMAT 'qq')");
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecFormatString);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // detail after the parenthesis is left open.
    EXPECT_EQ(e.ErrorMsg().rfind("Error in the format string qq (", 0), 0u) << e.ErrorMsg();
  }
}

// A format that fails on a later row raises there, never keeping the earlier
// row's value.
TEST_F(ExprEvalTest, CastFormatFailingOnSecondRowRaises) {
  // The column must be in the schema before Compile resolves s. The fixture object is new for each
  // test, so the addition doesn't reach other tests.
  schema_.Tables["t"].push_back({"s", {DT_CHAR, ST_NONE, 20}});
  Compile("CAST(s AS DATE DATE FORMAT 'dd/mm/yyyy')");
  SetColumn("s", "31/12/2020");
  EXPECT_EQ(Eval(), "2020-12-31");
  // There is no Compile in between, so the root's value still holds 2020-12-31 when the second
  // evaluation starts.
  SetColumn("s", "not a date");
  try {
    Eval();
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    // The format itself is valid here and only the text doesn't match it, hence a value error and
    // not ecFormatString.
    EXPECT_EQ(e.ErrorCode(), ecValue);
  }
}

TEST_F(ExprEvalTest, CurrentGuidIsNewAtEveryCall) {
  // Compiled once and evaluated three times, so a GUID computed at preparation and reused would be
  // caught by the set below.
  Compile("CURRENT_GUID");
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string guid = Eval();
    // 32 hexadecimal digits, four hyphens and the two braces.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 3u);
}

// Integer arithmetic never wraps; float-to-integer results are range-checked.
TEST_F(ExprEvalTest, OverflowRaisesInsteadOfWrapping) {
  // 65536 * 65536 is 2 to the 32nd, which would wrap to 0 in 32 bits, and 1e10 lies outside the
  // 32-bit integer range.
  for (const char* text : {"2147483647 + 1", "-2147483647 - 2", "65536 * 65536",
                           "CAST(9223372036854775807 AS BIGINT) + 1", "CEIL(1e10)",
                           "FLOOR(-1e10)", "CAST(1e10 AS INTEGER)"}) {
    EXPECT_EQ(ErrorOf(text), ecValue) << text;
  }
  Compile("-x");
  // The smallest 32-bit integer has no positive counterpart: its negation, 2147483648, is one
  // above the maximum. The same tree must still work after the exception, as the -5 shows.
  SetColumn("x", "-2147483648");
  EXPECT_THROW(Eval(), EQLXException);
  SetColumn("x", "-5");
  EXPECT_EQ(Eval(), "5");
}

TEST_F(ExprEvalTest, FloatFailuresRaiseTheArithmeticError) {
  EXPECT_THROW(Eval("SQRT(-1)"), EQLXArithmeticError);
  // 10 to the 400th is beyond the largest double, about 1.8e308.
  EXPECT_THROW(Eval("POWER(10 TO 400)"), EQLXArithmeticError);
  // Not an engine error: EXCEPTION handlers of engine errors let it pass.
  try {
    Eval("SQRT(-1)");
  } catch (const EQLXException&) {
    // Handlers are tried in order, so this one would win if the arithmetic error were derived from
    // EQLXException.
    ADD_FAILURE() << "caught as an engine error";
  } catch (const EQLXArithmeticError&) {
  }
}

// REPEAT never builds beyond what its result can hold.
TEST_F(ExprEvalTest, RepeatStopsAtTheDeclaredLength) {
  TQLXExprToken& root = Compile("REPEAT('ab' FOR x)");
  // The full result would be 4000000000 characters. With a declared length the text must fill
  // exactly that length, and without one the evaluation must raise.
  SetColumn("x", "2000000000");
  if (root.Length() > 0) {
    EXPECT_EQ(Eval().size(), static_cast<std::size_t>(root.Length()));
  } else {
    EXPECT_THROW(Eval(), EQLXException);
  }
}

// A Unicode engine's text functions keep every character, also those no
// code page has: "note" holds Greek and Cyrillic letters and an emoji.
TEST_F(ExprEvalTest, TextFunctionsKeepEveryCharacterInAUnicodeEngine) {
  // Must be set before Compile, which passes it to the new evaluator.
  characterSet_ = csUnicode;
  // Five characters but six UTF-16 units, since the emoji takes a surrogate pair.
  const std::u16string note = u"\u03b1\u03b2\u0434\U0001F600\u03b1";  // αβд😀α
  struct TWideCase {
    const char* Text;
    // Held as UTF-16 so that the comparison never passes through narrow text, which could lose
    // these characters.
    std::u16string Expected;
  };
  const std::vector<TWideCase> cases = {
      // The binary collation maps the case of the code page's letters only.
      {"UPPER(note || 'ab')", note + u"AB"},
      {"SUBSTRING(note FROM 2 FOR 2)", u"\u03b2\u0434"},
      {"LEFT(note FOR 1) || RIGHT(note FOR 1)", u"\u03b1\u03b1"},
      {"note || 'x'", note + u"x"},
      {"TRIM(BOTH LEFT(note FOR 1) FROM note)", u"\u03b2\u0434\U0001F600"},
      {"REPLACE(LEFT(note FOR 1) WITH 'a' IN note)", u"a\u03b2\u0434\U0001F600a"},
      {"QUOTEDSTR(note)", u"'" + note + u"'"},
      {"CAST(POSITION(SUBSTRING(note FROM 3 FOR 1) IN note) AS VARCHAR(5))", u"3"},
      {"CAST(note LIKE SUBSTRING(note FROM 1 FOR 2) || '%' AS VARCHAR(5))", u"TRUE"},
  };
  for (const TWideCase& c : cases) {
    try {
      Compile(c.Text);
      // SetColumn takes narrow text, so the wide value is put into each note node directly.
      for (TQLXExprToken* node : Nodes(nkColumn, "note")) node->Value()->SetAsWideString(note);
      evaluator_->Evaluate(*expr_->Root());
      const std::u16string got = expr_->Root()->Value()->GetAsWideString();
      std::string units;
      // On a mismatch the units are listed as decimal numbers, readable on any console; the emoji
      // shows as 55357 56832.
      for (char16_t unit : got) units += " " + std::to_string(static_cast<int>(unit));
      EXPECT_TRUE(got == c.Expected) << c.Text << " gave units" << units;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.Text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace qlx
