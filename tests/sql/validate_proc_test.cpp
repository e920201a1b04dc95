// Routine, block, declaration and procedural statement validation, run on
// stored routine texts parsed with their callers' entries and flags.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxstring.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace {

using testing_validate::RoutineParseFlags;
using testing_validate::TTestSchema;
using testing_validate::TValidateTestExpr;

// The test double, with what routines add: a trigger's OldRow and NewRow
// columns bind to the trigger's row nodes, as the catalog's trigger
// expression binds them, and database switches are logged ("+name" entered,
// "-name" left, an empty name for the expression's own database).
class TRoutineTestExpr : public TValidateTestExpr {
 public:
  using TValidateTestExpr::TValidateTestExpr;

  void ResolveRowColumn(TQLXExprToken& column) override {
    TValidateTestExpr::ResolveRowColumn(column);
    const bool newRow = TextEquals(column.Qualifier, "NewRow");
    if (Root()->Kind != nkTriggerName || (!newRow && !TextEquals(column.Qualifier, "OldRow")))
      return;
    column.Kind = nkRowColumn;
    column.Binding = Root()->Item(1)->Item(newRow ? 1 : 0);
  }
  void EnterDatabase(const TQLXExprToken* node) override {
    Databases.push_back("+" + (node != nullptr ? node->Name : std::string()));
  }
  void LeaveDatabase(const TQLXExprToken* node) override {
    Databases.push_back("-" + (node != nullptr ? node->Name : std::string()));
  }

  std::vector<std::string> Databases;
};

class ProcValidateTest : public ::testing::Test {
 protected:
  // Parses text with the entry, lets before adjust the tree, validates it and
  // on failure runs the release pass as the prepare cycle does. Answers the
  // error's message, empty when the routine passed.
  std::string Check(const std::string& text, TQLXParseEntry entry = TQLXParseEntry::Procedure,
                    const std::function<void(TQLXExprToken&)>& before = {},
                    TQLXParseFlags flags = pfNone) {
    expr_ = std::make_unique<TRoutineTestExpr>(parser_, schema_, ParseEntryDescription(entry),
                                               entry, flags ? flags : RoutineParseFlags(entry));
    expr_->SetText(text);
    try {
      expr_->Prepare();
    } catch (const EQLXException& e) {
      return "parse: " + e.ErrorMsg();
    }
    if (before) before(*expr_->Root());
    validater_.BeginValidate(*expr_);
    try {
      validater_.Validate();
    } catch (const EQLXException& e) {
      validater_.BeginValidate(*expr_);
      validater_.ReleaseReferences();
      return e.ErrorMsg();
    }
    return std::string();
  }
  // A procedure "p" with the parameters and body given.
  std::string CheckBody(const std::string& body, const std::string& parameters = "") {
    return Check("PROCEDURE \"p\"(" + parameters + ")\nBEGIN\n" + body + "\nEND");
  }
  // The error text at a line and column of the procedure.
  static std::string At(Int32 line, Int32 column, const std::string& message,
                        const std::string& what = "procedure") {
    return "An error was found in the " + what + " at line " + std::to_string(line) +
           " and column " + std::to_string(column) + " (" + message + ")";
  }
  TQLXExprToken& Root() { return *expr_->Root(); }
  // Item i of the body block's declarations or statements.
  TQLXExprToken& BodyItem(Int32 list, Int32 i) { return *Root().Item(5)->Item(list)->Item(i); }

  TQLXExprParser parser_;
  TTestSchema schema_ = TTestSchema::Standard();
  TQLXExprValidater validater_{true};
  std::unique_ptr<TRoutineTestExpr> expr_;
};

TEST_F(ProcValidateTest, DuplicateDeclarationsFailAtTheLaterName) {
  const struct {
    const char* Body;
    Int32 Line, Column;
    const char* Message;
  } cases[] = {
      {"DECLARE a INTEGER;\nDECLARE A VARCHAR(10);", 4, 9,
       "Invalid expression A found, duplicate variable declaration A found"},
      {"DECLARE a, a INTEGER;", 3, 12,
       "Invalid expression a found, duplicate variable declaration a found"},
      {"DECLARE v INTEGER ARRAY [3];\nDECLARE x, V  INTEGER;", 4, 12,
       "Invalid expression V found, duplicate variable declaration V found"},
      {"DECLARE c CURSOR FOR s1;\nDECLARE C CURSOR FOR s2;", 4, 9,
       "Invalid expression C found, duplicate cursor declaration C found"},
      {"DECLARE c1 CURSOR WITH RETURN FOR s1;\nDECLARE c2 CURSOR WITH RETURN FOR s2;", 4, 9,
       "Invalid expression c2 found, duplicate result cursor declaration c2 found"},
      // A second result cursor in a nested block still names the routine's
      // only result.
      {"DECLARE c1 CURSOR WITH RETURN FOR s1;\nBEGIN DECLARE c2 CURSOR WITH RETURN FOR s2; END;", 4,
       15, "Invalid expression c2 found, duplicate result cursor declaration c2 found"},
      // The statement a cursor is declared for counts as declared.
      {"DECLARE s STATEMENT;\nDECLARE c CURSOR FOR s;", 4, 22,
       "Invalid expression s found, duplicate statement declaration s found"},
      {"DECLARE c CURSOR FOR s;\nDECLARE d CURSOR FOR S;", 4, 22,
       "Invalid expression S found, duplicate statement declaration S found"},
      {"DECLARE c CURSOR FOR s;\nDECLARE t, s STATEMENT;", 4, 12,
       "Invalid expression s found, duplicate statement declaration s found"},
      {"DECLARE s, t, S STATEMENT;", 3, 15,
       "Invalid expression S found, duplicate statement declaration S found"},
      // Trailing blanks of a quoted name do not count.
      {"DECLARE \"a \" INTEGER;\nDECLARE A INTEGER;", 4, 9,
       "Invalid expression A found, duplicate variable declaration A found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckBody(c.Body), At(c.Line, c.Column, c.Message)) << c.Body;

  // Different kinds of name, and a nested block's own variables, never clash.
  EXPECT_EQ(CheckBody("DECLARE a INTEGER;\nDECLARE a CURSOR FOR b;\nDECLARE c STATEMENT;\n"
                      "BEGIN DECLARE a VARCHAR(5); END;"),
            "");
}

// The checks answer the same when called on their own, outside a
// validation of the whole list.
TEST_F(ProcValidateTest, DuplicateChecksOnTheirOwn) {
  ASSERT_EQ(CheckBody("DECLARE a, b INTEGER;\nDECLARE c CURSOR WITH RETURN FOR s;"), "");
  TQLXExprToken& declarations = *Root().Item(5)->Item(0);
  TQLXExprToken& names = *BodyItem(0, 0).Item(0);
  TQLXExprToken& cursor = *BodyItem(0, 1).Item(0)->Item(0);
  validater_.BeginValidate(*expr_);
  for (TQLXExprToken* name : {names.Item(0), names.Item(1)})
    EXPECT_NO_THROW(validater_.CheckDuplicateVariable(declarations, *name));
  EXPECT_NO_THROW(validater_.CheckDuplicateResultCursor(declarations, cursor));
  EXPECT_NO_THROW(validater_.CheckDuplicateStatement(declarations, *cursor.Item(1)));
  names.Item(1)->Name = "A";
  EXPECT_THROW(validater_.CheckDuplicateVariable(declarations, *names.Item(1)), EQLXException);
  cursor.Item(1)->Name = "b";
  EXPECT_NO_THROW(validater_.CheckDuplicateStatement(declarations, *cursor.Item(1)));
  validater_.ReleaseReferences();
  EXPECT_EQ(validater_.CurrentExpr(), nullptr);
}

TEST_F(ProcValidateTest, VariableNamedLikeAParameter) {
  EXPECT_EQ(CheckBody("DECLARE x INTEGER;\nDECLARE N INTEGER;", "IN n INTEGER"),
            At(4, 9, "Invalid expression N found, duplicate variable declaration N found"));
  EXPECT_EQ(CheckBody("BEGIN DECLARE n INTEGER; END;", "IN n INTEGER"),
            At(3, 15, "Invalid expression n found, duplicate variable declaration n found"));
  // Jobs and triggers have no parameters to collide with.
  EXPECT_EQ(Check("JOB \"j\"\r\nBEGIN DECLARE n INTEGER; END", TQLXParseEntry::Job), "");
}

TEST_F(ProcValidateTest, ResultCursorGivesTheProcedureItsResultReference) {
  ASSERT_EQ(CheckBody("DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s1;\n"
                      "DECLARE d CURSOR WITHOUT RETURN FOR s2;"),
            "");
  const TQLXExprToken* reference = Root().Item(3);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->Kind, nkStatementReference);
  EXPECT_EQ(reference->Parent(), &Root());
  const TQLXExprToken& cursor = *BodyItem(0, 0).Item(0)->Item(0);
  EXPECT_EQ(reference->Binding, cursor.Item(1));
  EXPECT_EQ(reference->Binding->Name, "s1");

  // A cursor without RETURN leaves the header alone.
  ASSERT_EQ(CheckBody("DECLARE c CURSOR FOR s1;"), "");
  EXPECT_EQ(Root().Item(3), nullptr);
}

TEST_F(ProcValidateTest, DeclarationTypesArraySizesAndDefaults) {
  ASSERT_EQ(CheckBody("DECLARE a, b VARCHAR(12) DEFAULT 'x';\nDECLARE v DECIMAL(10, 2) ARRAY [10];"
                      "\nDECLARE n INTEGER DEFAULT NULL;"),
            "");
  for (Int32 i = 0; i < 2; ++i) {
    const TQLXExprToken& name = *BodyItem(0, 0).Item(0)->Item(i);
    EXPECT_EQ(name.DataType(), DT_CHAR);
    EXPECT_EQ(name.Length(), 12);
  }
  const TQLXExprToken& array = *BodyItem(0, 1).Item(0)->Item(0);
  EXPECT_EQ(array.DataType(), DT_DECIMAL);
  EXPECT_EQ(array.Scale(), 2);

  EXPECT_EQ(CheckBody("DECLARE n INTEGER;\nDECLARE x INTEGER ARRAY [n];"),
            At(4, 26, "Expected constant value but instead found \"n\""));
  EXPECT_EQ(CheckBody("DECLARE x INTEGER ARRAY ['10'];"),
            At(3, 26, "Expected SmallInt, Integer, or BigInt expression but instead found '10'"));
  EXPECT_EQ(CheckBody("DECLARE x VARCHAR(0);"),
            At(3, 19, "Invalid expression 0 found, an invalid length was specified"));
}

// A default the declared type cannot hold is refused when the routine is
// validated rather than left to fail each time the block runs.
TEST_F(ProcValidateTest, DeclareDefaultIsCheckedAgainstTheDeclaredType) {
  EXPECT_EQ(CheckBody("DECLARE n INTEGER DEFAULT 'abc';"),
            At(3, 27,
               "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, "
               "Interval Year, Interval Day, Interval Hour, Interval Minute, Interval Second, "
               "or Interval MSecond expression but instead found 'abc'"));
  EXPECT_EQ(CheckBody("DECLARE d DATE DEFAULT 5;"),
            At(3, 24, "Expected NULL or Date expression but instead found 5"));
  EXPECT_EQ(CheckBody("DECLARE f FLOAT DEFAULT 5;\nDECLARE s VARCHAR(3) DEFAULT 'abc';"), "");
}

// Declarations every statement case below may use: one per line, so the
// statement under test stands on line 7.
constexpr const char* kPrelude =
    "DECLARE s STATEMENT;\nDECLARE c CURSOR FOR cs;\nDECLARE n, m, k INTEGER;\n"
    "DECLARE v VARCHAR(10);\n";

TEST_F(ProcValidateTest, StatementOperandTypes) {
  const char* logical = "Boolean, SmallInt, Integer, or BigInt expression";
  const char* integer = "SmallInt, Integer, or BigInt expression";
  const char* character = "Char, GUID, or VarChar expression";
  const char* text = "Char, GUID, VarChar, CLOB, or BLOB expression";
  const struct {
    const char* Statement;
    const char* Offending;
    const char* Expected;
  } cases[] = {
      {"IF 'abc' THEN SET n = 1; END IF;", "'abc'", logical},
      {"IF n = 1 THEN SET n = 2; ELSEIF 'x' THEN SET n = 3; END IF;", "'x'", logical},
      {"CASE WHEN 'x' THEN SET n = 1; END CASE;", "'x'", logical},
      {"WHILE 'x' DO SET n = 1; END WHILE;", "'x'", logical},
      {"REPEAT SET n = 1; UNTIL 'x' END REPEAT;", "'x'", logical},
      {"RAISE ERROR CODE 'x' MESSAGE 'm';", "'x'", integer},
      {"RAISE ERROR CODE 10000 MESSAGE 5;", "5", character},
      {"EXECUTE IMMEDIATE 5;", "5", character},
      {"PREPARE s FROM 5;", "5", character},
      {"SET LOG MESSAGE TO 5;", "5", text},
      {"SET PROGRESS TO 'x';", "'x'", "SmallInt, Integer, BigInt, Float, or Decimal expression"},
      {"SET STATUS MESSAGE TO 5;", "5", text},
      {"START TRANSACTION ON TABLES 'a', 5;", "5", character},
      {"FETCH ABSOLUTE 'x' FROM c INTO n;", "'x'", integer},
      {"FETCH FROM c (5) INTO n;", "5", character},
      {"UPDATE c SET 5 = 1;", "5", character},
      {"INSERT INTO c (5) VALUES (1);", "5", character},
  };
  for (const auto& c : cases) {
    const std::string statement = c.Statement;
    const Int32 column = static_cast<Int32>(statement.find(c.Offending)) + 1;
    EXPECT_EQ(
        CheckBody(kPrelude + statement),
        At(7, column, std::string("Expected ") + c.Expected + " but instead found " + c.Offending))
        << statement;
  }
  EXPECT_EQ(CheckBody(std::string(kPrelude) +
                      "IF TRUE THEN ABORT; ELSEIF n = 1 THEN COMMIT; ELSE ROLLBACK; END IF;\n"
                      "CASE n WHEN 1 THEN SET PROGRESS TO 50; END CASE;\n"
                      "RAISE ERROR CODE 10000 MESSAGE 'x';\n"
                      "START TRANSACTION ON TABLES 'a', 'b' TIMEOUT 'not checked';\n"
                      "SET LOG MESSAGE TO v;\nEXECUTE s USING 1, 'two';\n"
                      "BEGIN SET n = 1; EXCEPTION RAISE; END;"),
            "");
}

TEST_F(ProcValidateTest, ColumnsWithoutValuesOrTargets) {
  EXPECT_EQ(CheckBody(std::string(kPrelude) + "FETCH FROM c ('a', 'b') INTO n;"),
            At(7, 20,
               "Invalid expression 'b' found, the number of FETCH target variables does not "
               "match the number of columns"));
  EXPECT_EQ(CheckBody(std::string(kPrelude) + "INSERT INTO c ('a', 'b') VALUES (1);"),
            At(7, 21,
               "Invalid expression 'b' found, the number of INSERT values does not match the "
               "number of columns"));
  // More targets or values than columns are accepted.
  EXPECT_EQ(CheckBody(std::string(kPrelude) +
                      "FETCH FROM c INTO n, m, k;\nFETCH NEXT FROM c ('a') INTO n, m;\n"
                      "INSERT INTO c ('a') VALUES (1, 2);\nINSERT INTO c VALUES (1);"),
            "");
}

TEST_F(ProcValidateTest, CallArgumentsAgainstTheProcedureParameters) {
  // log has one VarChar parameter.
  EXPECT_EQ(CheckBody("CALL log('a', 'b');"),
            At(3, 15, "Invalid expression 'b' found, invalid number of parameters specified"));
  EXPECT_EQ(CheckBody("CALL log(TRUE);"),
            At(3, 10, "Expected NULL, Char, GUID, or VarChar expression but instead found TRUE"));
  // Missing arguments leave their parameters NULL when the call runs.
  EXPECT_EQ(CheckBody("CALL log('x');\nCALL log();"), "");
}

TEST_F(ProcValidateTest, FunctionResultAndReturn) {
  EXPECT_EQ(Check("FUNCTION \"f\"() RETURNS INTEGER\nBEGIN\nRETURN 'abc';\nEND",
                  TQLXParseEntry::Function),
            At(3, 8,
               "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, "
               "Interval Year, Interval Day, Interval Hour, Interval Minute, Interval Second, "
               "or Interval MSecond expression but instead found 'abc'",
               "function"));
  ASSERT_EQ(Check("FUNCTION \"f\"() RETURNS VARCHAR(5)\nBEGIN\nRETURN 'abc';\nEND",
                  TQLXParseEntry::Function),
            "");
  const TQLXExprToken& result = *Root().Item(2)->Item(0);
  EXPECT_EQ(result.DataType(), DT_CHAR);
  EXPECT_EQ(result.Length(), 5);
  // A body without RETURN is accepted.
  EXPECT_EQ(Check("FUNCTION \"f\"() RETURNS INTEGER\nBEGIN\nEND", TQLXParseEntry::Function), "");
  // An external routine has only its parameters and result checked.
  EXPECT_EQ(Check("FUNCTION \"f\"(IN a INTEGER) RETURNS VARCHAR(0) EXTERNAL NAME m",
                  TQLXParseEntry::Function),
            At(1, 44, "Invalid expression 0 found, an invalid length was specified", "function"));
}

// The release walk visits every CALL, in nested blocks, compound statement
// bodies and FINALLY or EXCEPTION sections, arguments before the call; it
// also runs after a validation that failed half-way.
TEST_F(ProcValidateTest, ReleaseWalkGivesBackEveryCall) {
  for (const char* name : {"two", "three", "four", "five", "six", "seven"})
    schema_.Procedures[name] = {};
  schema_.Procedures["one"] = {{DT_INTEGER}};
  EXPECT_EQ(
      CheckBody("CALL one(twice(1));\n"
                "IF TRUE THEN CALL two(); ELSE WHILE TRUE DO CALL three(); END WHILE; END IF;\n"
                "BEGIN LOOP CALL four(); END LOOP; EXCEPTION CALL five(); END;\n"
                "CASE WHEN TRUE THEN REPEAT CALL six(); UNTIL TRUE END REPEAT; END CASE;\n"
                "IF 'fails' THEN CALL seven(); END IF;"),
      At(7, 4,
         "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found "
         "'fails'"));
  EXPECT_EQ(expr_->Released, (std::vector<std::string>{"twice", "one", "two", "three", "four",
                                                       "five", "six", "seven"}));

  ASSERT_EQ(Check("PROCEDURE \"p\"() EXTERNAL NAME m"), "");
  validater_.BeginValidate(*expr_);
  validater_.ReleaseReferences();
  EXPECT_TRUE(expr_->Released.empty());
}

TEST_F(ProcValidateTest, AssignmentTargets) {
  const std::string parameters = "IN a INTEGER, OUT b INTEGER, INOUT c INTEGER";
  EXPECT_EQ(
      CheckBody("SET b = 1, a = 2;", parameters),
      At(3, 12, "Invalid expression a found, a value cannot be assigned to an INPUT parameter"));
  EXPECT_EQ(
      CheckBody(std::string(kPrelude) + "FETCH FROM c INTO n, a;", parameters),
      At(7, 22, "Invalid expression a found, a value cannot be assigned to an INPUT parameter"));
  EXPECT_EQ(CheckBody(std::string(kPrelude) + "SET n = 'abc';"),
            At(7, 9,
               "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, "
               "Interval Year, Interval Day, Interval Hour, Interval Minute, Interval Second, "
               "or Interval MSecond expression but instead found 'abc'"));
  EXPECT_EQ(CheckBody(std::string(kPrelude) +
                          "SET b = a, c = b + 1, n = m;\nIF n THEN SET v = 'x'; END IF;",
                      parameters),
            "");
}

// A trigger row may be assigned only where the row is still to be written:
// NEW in BEFORE and ERROR triggers of inserts and updates, OLD only in those
// of LOAD UPDATE.
TEST_F(ProcValidateTest, TriggerRowAssignmentFollowsTheTiming) {
  const auto timed = [](TQLXOperationId timing) {
    return [timing](TQLXExprToken& root) { root.Op = timing; };
  };
  const std::string setNew = "TRIGGER \"t\"\r\nBEGIN\nSET NewRow.i = 1;\nEND";
  const std::string refused =
      "Invalid expression \"NewRow\".\"i\" found, a value cannot be assigned to this column "
      "reference";
  EXPECT_EQ(Check(setNew, TQLXParseEntry::Trigger, timed(dfAfterInsert)),
            At(3, 5, refused, "trigger"));
  EXPECT_EQ(Check(setNew, TQLXParseEntry::Trigger, timed(dfBeforeDelete)),
            At(3, 5, refused, "trigger"));
  EXPECT_EQ(Check(setNew, TQLXParseEntry::Trigger, timed(dfBeforeInsert)), "");
  EXPECT_EQ(Check("TRIGGER \"t\"\r\nBEGIN\nSET OldRow.i = 1;\nEND", TQLXParseEntry::Trigger,
                  timed(dfBeforeUpdate)),
            At(3, 5,
               "Invalid expression \"OldRow\".\"i\" found, a value cannot be assigned to this "
               "column reference",
               "trigger"));
}

TEST_F(ProcValidateTest, RecursiveCallTakesTheHeadersParameters) {
  // p is not in the catalog: its own header answers.
  EXPECT_EQ(CheckBody("CALL p(1, 2);", "IN a INTEGER"),
            At(3, 11, "Invalid expression 2 found, invalid number of parameters specified"));
  EXPECT_EQ(CheckBody("CALL P('x');", "IN a INTEGER"),
            At(3, 8,
               "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, "
               "Interval Year, Interval Day, Interval Hour, Interval Minute, Interval Second, "
               "or Interval MSecond expression but instead found 'x'"));
  EXPECT_EQ(CheckBody("CALL p(1);\nCALL p();", "IN a INTEGER"), "");
}

TEST_F(ProcValidateTest, JumpsBindToTheirLabels) {
  // A jump is quoted by its label: the builder writes no procedural text.
  EXPECT_EQ(CheckBody("LEAVE nowhere;"),
            At(3, 1, "Invalid expression nowhere found, the referenced label does not exist"));
  EXPECT_TRUE(CheckBody("ITERATE;")
                  .ends_with(" found, ITERATE not allowed in non-looping statement block)"));
  ASSERT_EQ(CheckBody("x: WHILE TRUE DO ITERATE x; END WHILE x;\nLEAVE;"), "");
  const TQLXExprToken& loop = BodyItem(1, 0);
  EXPECT_EQ(loop.Item(1)->Item(1)->Item(0)->Binding, &loop);
  EXPECT_EQ(Check("TRIGGER \"t\"\r\nBEGIN\nEXCEPTION RETRY;\nEND", TQLXParseEntry::Trigger, {},
                  TQLXParseFlags{0x3000D10}),
            "");
}

// USE switches name resolution for what follows; the release walk switches
// back, a USE without a name included.
TEST_F(ProcValidateTest, UseEntersAndReleaseLeavesDatabases) {
  ASSERT_EQ(Check("SCRIPT ()\nBEGIN\nUSE Archive;\nIF TRUE THEN USE; END IF;\nEND",
                  TQLXParseEntry::Script),
            "");
  EXPECT_EQ(expr_->Databases, (std::vector<std::string>{"+Archive", "+"}));
  validater_.BeginValidate(*expr_);
  validater_.ReleaseReferences();
  EXPECT_EQ(expr_->Databases, (std::vector<std::string>{"+Archive", "+", "-Archive", "-"}));
}

// Checking every declared name against the earlier ones and against the
// parameters takes work in proportion to the names: a procedure with four
// times the parameters and declared names takes about four times the steps
// (the validater's and its searches'). Checking each name against every
// earlier one would take about sixteen times.
TEST_F(ProcValidateTest, ManyDeclaredNamesAreCheckedInLinearTime) {
  // A procedure of count parameters and count declared variables, then one
  // more declaration that clashes with the last parameter.
  const auto checkingWork = [this](Int32 count) -> UInt64 {
    std::string parameters = "IN p0 INTEGER";
    std::string names = "v0";
    for (Int32 i = 1; i < count; ++i) {
      parameters += ", IN p" + std::to_string(i) + " INTEGER";
      names += ", v" + std::to_string(i);
    }
    const std::string clash = "P" + std::to_string(count - 1);
    const UInt64 before = validater_.WorkSteps() + ExprSearchSteps();
    const std::string error =
        CheckBody("DECLARE " + names + " INTEGER;\nDECLARE " + clash + " INTEGER;", parameters);
    EXPECT_TRUE(error.ends_with("duplicate variable declaration " + clash + " found)")) << error;
    return validater_.WorkSteps() + ExprSearchSteps() - before;
  };
  const UInt64 work = checkingWork(5000);
  const UInt64 fourTimesWork = checkingWork(20000);
  EXPECT_GT(fourTimesWork, 3 * work);  // the count follows the names
  EXPECT_LE(fourTimesWork, 4 * work + work / 2 + 100);
}

}  // namespace
}  // namespace qlx
