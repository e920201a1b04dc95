// Built-in function validation: the messages every handler raises, the result
// types it gives, the types dynamic parameters take and the condition wrap,
// run through the validater's walk over the test double of the compiled
// expression.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace {

using testing_validate::TTestSchema;
using testing_validate::TValidateTestExpr;

// The expressions stand in the table t, as a column's own expressions stand
// in theirs, so bare column names bind.
class TTableExpr : public TValidateTestExpr {
 public:
  using TValidateTestExpr::TValidateTestExpr;
  // The token is ignored, so every bare column name is looked up in t, whichever expression asks.
  std::string GetColumnTableName(const TQLXExprToken&) override { return "t"; }
};

// Both fixtures prepare with these flags; only the procedure test passes a different value.
constexpr TQLXParseFlags kFlags = pfParameters | pfAggregates | pfRowValues | pfQueries;

struct TTypeCase {
  const char* Text;
  Int32 DataType;
  // A field left out of a case is still checked: {"SUM(si)", DT_INTEGER} also demands a subtype,
  // length and scale of 0.
  Int32 SubType = 0;
  Int32 Length = 0;
  Int32 Scale = 0;
};

// Runs a text through parser and validater as two separate steps and keeps both objects in
// members, so a test can read the validated tree through Root() after Run has returned. Each Run
// replaces the tree, so a reference taken from Root() must not be held across a second Run.
class ValidateFuncFixture : public ::testing::Test {
 protected:
  // Adds a fixed Char column of length 10 to the columns the standard schema gives t; the lengths
  // of 10 expected from calls over name come from here.
  ValidateFuncFixture() { schema_.Tables["t"].push_back({"name", {DT_CHAR, ST_FIXED, 10}}); }

  // Validates text as an expression; the error message, empty when it passed.
  std::string Run(const std::string& text, bool conditionMode = false) {
    // A fresh validater for each text, so no state of a failed or condition mode run reaches the
    // next one.
    validater_ = std::make_unique<TQLXExprValidater>(true);
    // The new expression is built before the assignment destroys the previous one, so for a moment
    // both exist over the same parser and schema.
    expr_ = std::make_unique<TTableExpr>(parser_, schema_, "expression", TQLXParseEntry::Expression,
                                         kFlags);
    expr_->SetText(text);
    try {
      expr_->Prepare();
    } catch (const EQLXException& e) {
      // The prefix keeps a parse error from passing for a validation error: the texts Detail
      // builds begin with "An error was found", so a case that fails in the parser never matches
      // them.
      return "parse: " + e.ErrorMsg();
    }
    // The mode is set after BeginValidate and before Validate, on the validater that is about to
    // walk the tree.
    validater_->BeginValidate(*expr_);
    validater_->SetConditionMode(conditionMode);
    try {
      validater_->Validate();
    } catch (const EQLXException& e) {
      // Validate stopped somewhere inside the tree, so the validater is started again on the same
      // expression before it gives back the references taken up to the failure. After a success
      // nothing is released here, as the tests go on to inspect the tree.
      validater_->BeginValidate(*expr_);
      validater_->ReleaseReferences();
      return e.ErrorMsg();
    }
    return std::string();
  }
  // The line is fixed at 1 because the expression texts here hold no line break; the column counts
  // from 1, so the argument of SQRT('x') is at column 6.
  static std::string Detail(Int32 column, const std::string& message) {
    return "An error was found in the expression at line 1 and column " + std::to_string(column) +
           " (" + message + ")";
  }
  TQLXExprToken& Root() { return *expr_->Root(); }
  // N is deduced from the array, so a case can be added without a count to keep in step. The
  // ASSERT leaves this function at the first text that does not validate, since Root() would then
  // show a half validated tree; a wrong type is only recorded and the later cases still run.
  template <size_t N>
  void ExpectTypes(const TTypeCase (&cases)[N]) {
    for (const TTypeCase& c : cases) {
      ASSERT_EQ(Run(c.Text), "") << c.Text;
      EXPECT_EQ(Root().DataType(), c.DataType) << c.Text;
      EXPECT_EQ(Root().SubType(), c.SubType) << c.Text;
      EXPECT_EQ(Root().Length(), c.Length) << c.Text;
      EXPECT_EQ(Root().Scale(), c.Scale) << c.Text;
    }
  }

  TQLXExprParser parser_;
  TTestSchema schema_ = TTestSchema::Standard();
  std::unique_ptr<TQLXExprValidater> validater_;
  // Declared last and so destroyed first, while the parser and the schema it was built with still
  // exist.
  std::unique_ptr<TTableExpr> expr_;
};

// Every function id has its handler but the niladic functions whose parser
// type is final and the name-only EXTRACT id; the TRIM forms share one, and
// user-defined functions are bound by name.
TEST(ValidateFuncTableTest, HandlersByFunctionId) {
  const TQLXExprValidater validater(true);
  const std::set<TQLXOperationId> without = {
      fnCurrentComputer, fnCurrentDatabase,  fnCurrentDate, fnCurrentGuid,
      fnCurrentTime,     fnCurrentTimestamp, fnCurrentUser, fnCurrentVersion,
      fnErrorCode,       fnErrorMsg,         fnExtract,     fnOperation};
  // Comparing the two truth values catches both mistakes: an id outside the set that has no
  // handler, and an id inside the set that has gained one. A new function id therefore needs
  // either a handler or an entry in the set.
  for (TQLXOperationId id = FirstFunctionId; id <= LastFunctionId; ++id)
    EXPECT_EQ(validater.FunctionHandler(id) == nullptr, without.count(id) == 1) << id;
  for (TQLXOperationId id : {fnAllTrim, fnLTrim, fnRTrim})
    EXPECT_EQ(validater.FunctionHandler(id), validater.FunctionHandler(fnTrim));
  // Compares with the member's own address, so it is not enough that some handler is registered
  // for the id.
  EXPECT_EQ(validater.FunctionHandler(fnUserFunction),
            &TQLXExprValidater::ValidateUserFunctionCall);
}

// These constants are the type sets as the messages print them, in the validater's own order and
// with "or" before the last name; changing a set's members or order in the validater changes the
// expected text here.
const char* const kNumericName = "SmallInt, Integer, BigInt, Float, or Decimal expression";
const char* const kIntegerName = "SmallInt, Integer, or BigInt expression";
const char* const kCharacterName = "Char, GUID, or VarChar expression";
const char* const kNumericOrInterval =
    "SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, Interval Year To "
    "Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
    "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
    "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
    "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression";

// The found text is the expression as the validater writes it back: a column comes in double
// quotes, a literal as an SQL literal, and a variable of a procedure bare.
std::string Expected(const std::string& what, const std::string& found) {
  return "Expected " + what + " but instead found " + found;
}
std::string Invalid(const std::string& found, const std::string& reason) {
  return "Invalid expression " + found + " found, " + reason;
}

// Each text breaks one rule, or two where the order of the checks is the point. In POWER((1, 2) TO
// SQRT('x')) the walk into the second argument fails at column 22 before the row value of the
// first is looked at, so the message is SQRT's and not POWER's.
TEST_F(ValidateFuncFixture, FunctionMessages) {
  const struct {
    const char* Text;
    // The column belongs to the part the message blames. A row value is placed at its first item:
    // in COUNT((1, 2)) the inner parenthesis is at column 7, the error at 8. A fault of the whole
    // call, as in COALESCE("i"), is placed at the function name.
    Int32 Column;
    std::string Message;
  } cases[] = {
      // Argument type sets.
      {"SQRT('x')", 6, Expected(kNumericName, "'x'")},
      {"POWER(2 TO 'x')", 12, Expected(kNumericName, "'x'")},
      {"ABS('x')", 5, Expected(kNumericOrInterval, "'x'")},
      {"AVG(b)", 5,
       Expected("SmallInt, Integer, BigInt, Float, Decimal, Date, Time, Timestamp, Interval "
                "Month, Interval Year, Interval Year To Month, Interval Day, Interval Day To "
                "Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, "
                "Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour "
                "To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
                "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond "
                "expression",
                "\"b\"")},
      {"LEFT(name, 'x')", 12, Expected(kIntegerName, "'x'")},
      {"ROUND(f TO 1.5)", 12, Expected(kIntegerName, "1.5")},
      {"UPPER(i)", 7, Expected(kCharacterName, "\"i\"")},
      {"UPPER(blob)", 7, Expected("CLOB expression", "\"blob\"")},
      {"LENGTH(i)", 8, Expected("Char, GUID, VarChar, CLOB, or BLOB expression", "\"i\"")},
      {"TRIM(BOTH 1 FROM vc2)", 11, Expected(kCharacterName, "1")},
      {"IF(vc1 THEN 1 ELSE 2)", 4,
       Expected("Boolean, SmallInt, Integer, or BigInt expression", "\"vc1\"")},
      {"EXTRACT(MONTH FROM INTERVAL '1' YEAR)", 20,
       Expected("Date, Timestamp, Interval Month, or Interval Year To Month expression",
                "INTERVAL '1' YEAR")},
      {"EXTRACT(WEEK FROM tm)", 19, Expected("Date or Timestamp expression", "\"tm\"")},
      {"EXTRACT(HOUR FROM INTERVAL '1' DAY)", 19,
       Expected("Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval Day To "
                "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
                "Interval Hour To Second, or Interval Hour To MSecond expression",
                "INTERVAL '1' DAY")},
      // Each step runs over every argument before the next: walks, then row
      // values, then types.
      {"ATAN2('x', (1, 2))", 13, Invalid("(1, 2)", "row values not allowed")},
      {"POWER((1, 2) TO SQRT('x'))", 22, Expected(kNumericName, "'x'")},
      // Node kinds, row values, BLOBs.
      {"EXISTS(i)", 8, Expected("query", "\"i\"")},
      {"QUOTEDSTR(vc2, i)", 16, Expected("constant value", "\"i\"")},
      {"COUNT((1, 2))", 8, Invalid("(1, 2)", "row values not allowed")},
      {"MIN(clob)", 5, Invalid("\"clob\"", "BLOB expressions not allowed")},
      {"MAX(blob)", 5, Invalid("\"blob\"", "BLOB expressions not allowed")},
      // Function-specific messages.
      {"COALESCE(i)", 1,
       Invalid("COALESCE(\"i\")", "the COALESCE function must contain more than one argument")},
      {"COALESCE(NULL, NULL)", 10,
       Invalid("NULL", "at least one of the result expressions must be non-NULL")},
      {"QUOTEDSTR(vc2, 'ab')", 16, Invalid("'ab'", "only a single character allowed")},
      {"QUOTEDSTR(vc2 USING '')", 21, Invalid("''", "only a single character allowed")},
      {"IFNULL(i, 1, 'x')", 14,
       Expected("NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, "
                "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
                "MSecond expression",
                "'x'")},
      // CAST: target type, castability and the format literals.
      {"CAST(i AS CHAR(0))", 16, Invalid("0", "an invalid length was specified")},
      {"CAST(g AS INTEGER)", 6,
       Expected("Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, Decimal, "
                "Interval Month, Interval Year, Interval Day, Interval Hour, Interval Minute, "
                "Interval Second, or Interval MSecond expression",
                "\"g\"")},
      {"CAST(d2 AS DECIMAL(19,2) DECIMAL CHAR '')", 39,
       Invalid("''", "the decimal character cannot be empty")},
      {"CAST(vc2 AS DATE DATE FORMAT vc1)", 30, Expected("constant value", "\"vc1\"")},
      {"CAST(dt AS CHAR(10) DATE FORMAT 5)", 33, Expected(kCharacterName, "5")},
      {"CAST(tm AS CHAR(8) TIME FORMAT 'hh' AM LITERAL 1 PM LITERAL 'pm')", 48,
       Expected(kCharacterName, "1")},
      {"CAST(vc1 AS BOOLEAN BOOLEAN TRUE LITERAL 'y' FALSE LITERAL vc2)", 60,
       Expected("constant value", "\"vc2\"")},
  };
  // EXPECT and not ASSERT, so one changed message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(Run(c.Text), Detail(c.Column, c.Message)) << c.Text;
}

// A constant count fixes the length and a column as count leaves the argument's: LEFT(name, 3)
// gives 3 but LEFT(name FOR i) gives 10, and REPEAT('ab', 3) gives 2 * 3 = 6. CONCAT stays fixed
// only when both sides are: c3 with c3 is fixed with length 6, c3 with vc2 is 3 + 2 = 5 without
// ST_FIXED. Choices take the widest of their results, so scales 2 and 4 give 4, and SUM widens
// SmallInt to Integer and Integer to BigInt.
TEST_F(ValidateFuncFixture, FunctionResultTypes) {
  const TTypeCase cases[] = {
      // Aggregates.
      {"SUM(si)", DT_INTEGER},
      {"SUM(i)", DT_BIGINT},
      {"SUM(bi)", DT_BIGINT},
      {"SUM(d2)", DT_DECIMAL, 0, 0, 2},
      {"RUNSUM(si)", DT_INTEGER},
      {"SUM(INTERVAL '2' HOUR)", DT_DAYTIME_INTERVAL, IQ_HOUR},
      {"AVG(i)", DT_INTEGER},
      {"AVG(ts)", DT_TIMESTAMP},
      {"COUNT(*)", DT_INTEGER},
      {"COUNT(DISTINCT vc2)", DT_INTEGER},
      {"MIN(dt)", DT_DATE},
      {"MAX(c3)", DT_CHAR, ST_FIXED, 3},
      {"STDDEV(i)", DT_FLOAT},
      {"LIST(vc2)", DT_BLOB, ST_CLOB},
      // Numbers.
      {"SQRT(i)", DT_FLOAT},
      {"ATAN2(1, 2)", DT_FLOAT},
      {"ABS(d2)", DT_DECIMAL, 0, 0, 2},
      {"ABS(INTERVAL '1' YEAR)", DT_YEARMONTH_INTERVAL, IQ_YEAR},
      {"CEILING(f)", DT_INTEGER},
      {"FLOOR(2.5)", DT_INTEGER},
      {"SIGN(d2)", DT_INTEGER},
      {"ROUND(d4, 2)", DT_DECIMAL, 0, 0, 4},
      {"TRUNC(si)", DT_SMALLINT},
      {"RAND", DT_FLOAT},
      {"RAND(RANGE si)", DT_SMALLINT},
      {"PI", DT_FLOAT},
      // Text.
      {"LEFT(name, 3)", DT_CHAR, ST_NONE, 3},
      {"LEFT(name FOR i)", DT_CHAR, ST_NONE, 10},
      {"RIGHT(c3, 0)", DT_CHAR, ST_NONE, 0},
      {"SUBSTRING(name FROM 2 FOR 4)", DT_CHAR, ST_NONE, 4},
      {"SUBSTRING(name FROM 2)", DT_CHAR, ST_NONE, 10},
      {"REPEAT('ab', 3)", DT_CHAR, ST_NONE, 6},
      {"REPEAT(c3 FOR i)", DT_CHAR, ST_NONE, 3},
      {"CONCAT(c3, c3)", DT_CHAR, ST_FIXED, 6},
      {"CONCAT(c3 WITH vc2)", DT_CHAR, ST_NONE, 5},
      {"CONCAT(clob, vc1)", DT_BLOB, ST_CLOB, 1},
      {"UPPER(c3)", DT_CHAR, ST_FIXED, 3},
      {"LOWER(clob)", DT_BLOB, ST_CLOB},
      {"QUOTEDSTR(c3)", DT_CHAR, ST_NONE, 3},
      {"QUOTEDSTR(name, '#')", DT_CHAR, ST_NONE, 10},
      {"REPLACE('a' WITH 'b' IN c3)", DT_CHAR, ST_NONE, 3},
      {"TRIM(LEADING '0' FROM c3)", DT_CHAR, ST_NONE, 3},
      {"ALLTRIM(name)", DT_CHAR, ST_NONE, 10},
      {"LENGTH(blob)", DT_INTEGER},
      {"POSITION('a' IN vc2)", DT_INTEGER},
      {"OCCURS('a', clob)", DT_INTEGER},
      {"LASTIDENTITY('t', 'i')", DT_INTEGER},
      // Dates.
      {"EXTRACT(YEAR FROM INTERVAL '1-2' YEAR TO MONTH)", DT_INTEGER},
      {"EXTRACT(DAY FROM ts)", DT_INTEGER},
      {"EXTRACT(MSECOND FROM INTERVAL '1:02.003' MINUTE TO MSECOND)", DT_INTEGER},
      // Choices.
      {"COALESCE(NULL, c3, vc2)", DT_CHAR, ST_NONE, 3},
      {"COALESCE(si, bi, i)", DT_BIGINT},
      {"IFNULL(vc1 THEN 1 ELSE 2)", DT_INTEGER},
      {"IF(b THEN d2 ELSE d4)", DT_DECIMAL, 0, 0, 4},
      {"NULLIF(i, 0)", DT_INTEGER},
      {"CASE WHEN b THEN 1 ELSE 2.5 END", DT_FLOAT},
      {"CASE i WHEN 1 THEN 'a' WHEN 2 THEN c3 END", DT_CHAR, ST_NONE, 3},
      // CAST takes the completed target type.
      {"CAST(i AS DECIMAL(19,2))", DT_DECIMAL, 0, 0, 2},
      {"CAST(NULL AS INTEGER)", DT_INTEGER},
      {"CAST(vc2 AS DATE DATE FORMAT 'yyyy-mm-dd')", DT_DATE},
      {"CAST(c3 AS GUID)", DT_CHAR, ST_GUID, GUID_CHAR_LENGTH},
      {"CAST(d2 AS VARCHAR(12) DECIMAL CHAR ',')", DT_CHAR, ST_NONE, 12},
      {"CAST(tm AS CHAR(8) TIME FORMAT 'hh:nn' AM LITERAL 'a' PM LITERAL 'p')", DT_CHAR, ST_FIXED,
       8},
      // Without a handler the parser's type stands.
      {"CURRENT_VERSION", DT_DECIMAL, 0, 0, 2},
      {"CURRENT_GUID", DT_CHAR, ST_GUID, GUID_CHAR_LENGTH},
      {"INTRANSACTION('db')", DT_BOOLEAN},
  };
  ExpectTypes(cases);
}

// A result length computed from a constant count or from two lengths never
// wraps into a small or negative length: a count that asks for more than the
// largest length, or for a negative one, is refused at the count, and a
// concatenation's length saturates at the largest length.
TEST_F(ValidateFuncFixture, ResultLengthsNeverWrap) {
  // The limit is 2147483647. Repeating 'ab' 1073741824 times needs 2147483648, one too many. The
  // count 4294967299 is 2^32 + 3 and would pass as 3 if it were cut to 32 bits before the check.
  const std::string tooLong = "an invalid length was specified";
  const struct {
    const char* Text;
    // A negative count is blamed at its digits, not at its sign: in LEFT(name, -3) the minus
    // stands at column 12 and the error at 13.
    Int32 Column;
    std::string Message;
  } errors[] = {
      {"REPEAT('ab', 3000000000)", 14, Invalid("3000000000", tooLong)},
      {"REPEAT('ab', 1073741824)", 14, Invalid("1073741824", tooLong)},
      {"REPEAT('ab', -1)", 15, Invalid("-1", tooLong)},
      {"LEFT(name, -3)", 13, Invalid("-3", tooLong)},
      {"RIGHT(name, 4294967299)", 13, Invalid("4294967299", tooLong)},
      {"SUBSTRING(name FROM 1 FOR 2147483648)", 27, Invalid("2147483648", tooLong)},
  };
  for (const auto& c : errors) EXPECT_EQ(Run(c.Text), Detail(c.Column, c.Message)) << c.Text;
  // These stand right at the limit: 2 * 1073741823 = 2147483646 still fits. Joining two such texts
  // asks for 4294967292, which would be -4 in 32 bits, so the length stays at 2147483647; the ||
  // operator must give the same as CONCAT.
  const TTypeCase types[] = {
      {"REPEAT('ab', 1073741823)", DT_CHAR, ST_NONE, 2147483646},
      {"REPEAT(vc1, 2147483647)", DT_CHAR, ST_NONE, 2147483647},
      {"CONCAT(REPEAT('ab', 1073741823), REPEAT('ab' FOR 2))", DT_CHAR, ST_NONE, 2147483647},
      {"REPEAT('ab', 1073741823) || REPEAT('ab', 1073741823)", DT_CHAR, ST_NONE, 2147483647},
  };
  ExpectTypes(types);
}

// In condition mode a call of logical type that stands as a condition by
// itself becomes a comparison with TRUE; elsewhere it stays a call.
TEST_F(ValidateFuncFixture, ConditionWrap) {
  const struct {
    const char* Text;
    bool ConditionMode;
    // Integer results count as logical too: IFNULL(b THEN i ELSE 0) is wrapped, while the Char
    // result of COALESCE(vc1, 'x') is not.
    bool Wrapped;
  } cases[] = {
      {"IF(i > 1 THEN TRUE ELSE FALSE)", true, true},
      {"IF(i > 1 THEN TRUE ELSE FALSE)", false, false},
      {"COALESCE(b, FALSE)", true, true},
      {"IFNULL(b THEN i ELSE 0)", true, true},
      {"CASE WHEN b THEN 1 ELSE 0 END", true, true},
      {"ABORTED", true, true},
      {"LOADINGUPDATES", false, false},
      {"COALESCE(vc1, 'x')", true, false},  // not a logical type
      {"SQRT(i)", true, false},             // no condition wrap for this function
  };
  // The wrap replaces the root itself: the comparison takes the call's place and the call moves to
  // its left side, so the tests ask for Root() again after each Run.
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.Text, c.ConditionMode), "") << c.Text;
    if (c.Wrapped) {
      EXPECT_EQ(Root().Kind, nkBinaryOperator) << c.Text;
      EXPECT_EQ(Root().Op, opEqual) << c.Text;
      ASSERT_NE(Root().Left(), nullptr);
      EXPECT_EQ(Root().Left()->Kind, nkFunction) << c.Text;
      ASSERT_NE(Root().Right(), nullptr);
      EXPECT_EQ(Root().Right()->Text, "TRUE") << c.Text;
    } else {
      EXPECT_EQ(Root().Kind, nkFunction) << c.Text;
    }
  }
  // Under AND both calls are conditions; as an argument a call is not.
  ASSERT_EQ(Run("ABORTED AND IF(b THEN TRUE ELSE FALSE)", true), "");
  // The condition mode reaches through AND to each operand, so the root stays the AND and both of
  // its sides become comparisons.
  EXPECT_EQ(Root().Left()->Kind, nkBinaryOperator);
  EXPECT_EQ(Root().Right()->Kind, nkBinaryOperator);
  ASSERT_EQ(Run("IF(ABORTED THEN TRUE ELSE FALSE)", true), "");
  // Root().Left() is the wrapped IF and Item(0) its condition argument; ABORTED stays a plain call
  // there although it is logical and the mode is on.
  EXPECT_EQ(Root().Left()->Item(0)->Kind, nkFunction);
}

// In a procedure: the cursor, statement and array functions check the kind of
// their name argument, and no other function takes a whole array.
TEST_F(ValidateFuncFixture, ProceduralNameArguments) {
  // Does the work of Run for a procedure, with its own entry point and flags. Parsing and
  // validating share one try block, so either error comes back without a prefix. The lambda's
  // return type is deduced, so the empty result has to be a std::string and not a literal.
  const auto check = [this](const std::string& body) {
    expr_ = std::make_unique<TTableExpr>(parser_, schema_, "procedure", TQLXParseEntry::Procedure,
                                         TQLXParseFlags{0x1001000});
    expr_->SetText(
        "PROCEDURE \"p\"()\nBEGIN\nDECLARE v INTEGER;\nDECLARE a INTEGER ARRAY [3];\n"
        "DECLARE c CURSOR FOR s;\n" +
        body + "\nEND");
    validater_ = std::make_unique<TQLXExprValidater>(true);
    try {
      expr_->Prepare();
      validater_->BeginValidate(*expr_);
      validater_->Validate();
    } catch (const EQLXException& e) {
      return e.ErrorMsg();
    }
    return std::string();
  };
  const auto at = [](Int32 column, const std::string& message) {
    return "An error was found in the procedure at line 6 and column " + std::to_string(column) +
           " (" + message + ")";
  };
  // One statement covers an array, a cursor used twice and a statement name. The name s is
  // declared only by the cursor's FOR clause.
  EXPECT_EQ(check("SET v = CARDINALITY(a) + ROWCOUNT(c) + COLUMNCOUNT(c) + ROWSAFFECTED(s);"), "");
  EXPECT_EQ(check("SET v = CARDINALITY(v);"), at(21, Expected("array variable name", "v")));
  EXPECT_EQ(check("SET v = ABS(a);"), at(13, Invalid("a", "array references not allowed")));
  EXPECT_EQ(check("SET v = COALESCE(v, a);"), at(21, Invalid("a", "array references not allowed")));
  // COLUMNNAME stands inside LENGTH so that the assignment to an Integer variable is no error in
  // itself; the one fault left is the Char column number at column 30.
  EXPECT_EQ(check("SET v = LENGTH(COLUMNNAME(c, 'x'));"), at(30, Expected(kIntegerName, "'x'")));
}

// ----- Queries: dynamic parameters and conditions ------------------------------------

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;

// Here the expression is given the validater, so Prepare alone both parses and validates, and Run
// returns either kind of error in the same form. One validater serves all runs of a test, which
// also exercises its reuse after a failed text.
class ValidateFuncQueryFixture : public ::testing::Test {
 protected:
  // Validates text as a query over the fake catalog's table Types; the error
  // message, empty when it passed.
  std::string Run(const std::string& text) {
    expr_ = std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, &validater_,
                                               TQLXParseEntry::Query, kFlags, "query");
    expr_->SetText(text);
    try {
      expr_->Prepare();
    } catch (const EQLXException& e) {
      return e.ErrorMsg();
    }
    return std::string();
  }
  TQLXExprToken& SelectExpr(Int32 i) {
    return *expr_->Root()->Item(qiSelectList)->Item(i)->Item(0);
  }
  // The first function node of the tree with that id (any id for opNone),
  // depth first.
  static const TQLXExprToken* FindCall(const TQLXExprToken* node, TQLXOperationId id) {
    if (node == nullptr) return nullptr;
    // The node is tested before its children, so of nested calls the outermost with a matching id
    // is returned.
    if (node->Kind == nkFunction && (id == opNone || node->Op == id)) return node;
    // Operands hang on Left and Right and arguments in the item list, so both must be searched; a
    // missing side is a null pointer, which the first line of the function absorbs.
    for (const TQLXExprToken* child : {node->Left(), node->Right()})
      if (const TQLXExprToken* found = FindCall(child, id)) return found;
    for (Int32 i = 0; i < node->Count(); ++i)
      if (const TQLXExprToken* found = FindCall(node->Item(i), id)) return found;
    return nullptr;
  }
  // True when the call stands as the left side of a comparison with TRUE.
  static bool IsWrapped(const TQLXExprToken& call) {
    // An equality above the call is not enough: in UPPER(vc) = 'A' the call is also the left side
    // of opEqual, and only the right side's text tells it from a wrap.
    const TQLXExprToken* parent = call.Parent();
    return parent != nullptr && parent->Kind == nkBinaryOperator && parent->Op == opEqual &&
           parent->Left() == &call && parent->Right() != nullptr && parent->Right()->Text == "TRUE";
  }

  TQLXExprParser parser_;
  std::unique_ptr<TFakeCatalog> catalog_ = TFakeCatalog::Stock();
  TQLXExprValidater validater_{true};
  // Declared last so that it is destroyed before the validater and the catalog it was given.
  std::unique_ptr<TFakeCatalogExpr> expr_;
};

// A dynamic parameter takes the type its argument position assumes, on its
// declaration and on itself; a character parameter is a VarChar of length 0.
TEST_F(ValidateFuncQueryFixture, DynamicParameterTypes) {
  const struct {
    const char* Call;
    // Position among the call's arguments; for CASE, among the items of its first WHEN branch.
    Int32 Index;
    Int32 DataType;
  } cases[] = {
      {"UPPER(?)", 0, DT_CHAR},
      {"LEFT(?, ?)", 0, DT_CHAR},
      {"LEFT(?, ?)", 1, DT_INTEGER},
      {"SQRT(?)", 0, DT_FLOAT},
      {"ABS(?)", 0, DT_FLOAT},
      {"EXTRACT(DAY FROM ?)", 0, DT_TIMESTAMP},
      {"IF(? THEN 1 ELSE 2)", 0, DT_BOOLEAN},
      {"ROUND(? TO ?)", 1, DT_INTEGER},
      {"QUOTEDSTR(vc, ?)", 1, DT_CHAR},
      {"COALESCE(?, i)", 0, DT_INTEGER},
      {"LENGTH(?)", 0, DT_CHAR},
      {"RAND(?)", 0, DT_INTEGER},
      {"CASE WHEN ? THEN 1 END", 0, DT_BOOLEAN},
  };
  for (const auto& c : cases) {
    // IS NULL turns a call of whatever type into a valid condition, and as its operand the call
    // does not stand alone, so no comparison with TRUE is put around it.
    ASSERT_EQ(Run(std::string("SELECT i FROM Types WHERE ") + c.Call + " IS NULL"), "") << c.Call;
    const TQLXExprToken* call = FindCall(expr_->Root(), opNone);
    // A CASE holds its branches as items and the parameter is one level further down, as item 0 of
    // the first branch.
    if (call->Op == fnCase) call = call->Item(0);
    const TQLXExprToken* parameter = call->Item(c.Index);
    ASSERT_NE(parameter, nullptr);
    // The binding of a dynamic parameter is its declaration; it has to be there before the loop
    // below reads the type from it.
    ASSERT_NE(parameter->Binding, nullptr) << c.Call;
    // The cast gives both list entries the same pointer type, without which the type of the braced
    // list cannot be deduced.
    for (const TQLXExprToken* node :
         {parameter, static_cast<const TQLXExprToken*>(parameter->Binding)}) {
      EXPECT_EQ(node->DataType(), c.DataType) << c.Call;
      EXPECT_EQ(node->SubType(), ST_NONE) << c.Call;
      EXPECT_EQ(node->Length(), 0) << c.Call;
    }
  }
  // UPPER takes its parameter's type; a function that assumes no type leaves
  // its parameter untyped, and common result types need a typed argument.
  ASSERT_EQ(Run("SELECT i FROM Types WHERE UPPER(?) IS NULL"), "");
  const TQLXExprToken* upper = FindCall(expr_->Root(), fnUpper);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->DataType(), DT_CHAR);
  EXPECT_EQ(upper->SubType(), ST_NONE);
  // With no type to take, SUM(?) fails the ordinary type check, while the choice functions report
  // the parameter itself: COALESCE(?, ?) names the first one at column 36, and NULLIF(NULL, ?)
  // passes over the NULL, which gives no type either, and names the parameter at column 40.
  const struct {
    const char* Text;
    Int32 Column;
    std::string Message;
  } errors[] = {
      {"SELECT i FROM Types GROUP BY i HAVING SUM(?) > 0", 43, Expected(kNumericOrInterval, "?")},
      {"SELECT i FROM Types WHERE COALESCE(?, ?) IS NULL", 36,
       Invalid("?", "dynamic parameter type cannot be inferred")},
      {"SELECT i FROM Types WHERE NULLIF(NULL, ?) IS NULL", 40,
       Invalid("?", "dynamic parameter type cannot be inferred")},
  };
  for (const auto& c : errors)
    EXPECT_EQ(Run(c.Text), "An error was found in the query at line 1 and column " +
                               std::to_string(c.Column) + " (" + c.Message + ")")
        << c.Text;
}

// A call of logical type standing alone as a WHERE condition becomes a
// comparison with TRUE; in a select list, also a subquery's, it stays a call.
TEST_F(ValidateFuncQueryFixture, ConditionWrapInWhereOnly) {
  const struct {
    const char* Text;
    // Picks the call to check where a text has more than one: in the third case the EXISTS around
    // the subquery is a condition, but the IF in the subquery's select list is the call looked at.
    TQLXOperationId Id;
    bool Wrapped;
  } cases[] = {
      {"SELECT i FROM Types WHERE IF(i > 1, TRUE, FALSE)", fnIf, true},
      {"SELECT IF(i > 1, TRUE, FALSE) FROM Types", fnIf, false},
      {"SELECT i FROM Types WHERE EXISTS (SELECT IF(i > 1, TRUE, FALSE) FROM Types)", fnIf, false},
      {"SELECT i FROM Types WHERE EXISTS (SELECT i FROM Types)", fnExists, true},
      {"SELECT i FROM Types WHERE i > 0 AND COALESCE(b, FALSE)", fnCoalesce, true},
      {"SELECT i FROM Types WHERE UPPER(vc) = 'A'", fnUpper, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.Text), "") << c.Text;
    // The search must follow Run, since each Run builds a new tree and the pointers into the
    // former one are gone.
    const TQLXExprToken* call = FindCall(expr_->Root(), c.Id);
    ASSERT_NE(call, nullptr) << c.Text;
    EXPECT_EQ(IsWrapped(*call), c.Wrapped) << c.Text;
  }
}

}  // namespace
}  // namespace qlx
