// SQL statement validation: clause constants of CREATE and ALTER, table
// elements and attributes, INSERT, UPDATE and DELETE, the administrative
// statements with values, hidden passwords and the statement release walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;

// The flags the statement manager parses statements with.
constexpr TQLXParseFlags kStatementFlags =
    pfParameters | pfQueries | pfDatabaseQualifier | pfSchemaQualifier | pfQualifiedNames | pfInto;

// Statements over the stock catalog (its table Types has a column of every
// type; the database Archive has a table Stock).
class ValidateStatementTest : public ::testing::Test {
 protected:
  // Parses text as a statement and validates it; answers the inner message
  // of the error ("" when it passed). The release walk runs either way and
  // must give back every database reference.
  std::string Check(const std::string& text) {
    // The log is emptied before each run so that it ends up holding just the references this
    // statement takes and gives back. The release test compares the whole log, so entries from an
    // earlier statement would break it.
    catalog_->ReferenceLog.clear();
    // A text that does not parse ends here, before the validater is given the expression. The
    // release below is therefore reached only with a tree that was parsed, whether or not it
    // validates.
    if (std::string error = Parse(text); !error.empty()) return error;
    std::string message;
    validater_.BeginValidate(*expr_);
    try {
      validater_.Validate();
    } catch (const EQLXException& e) {
      // The message is kept rather than returned at once, because control has to go on to the
      // release below: validation can fail after it has already taken a database reference.
      message = InnerMessage(e.ErrorMsg());
    }
    // The tree itself stays in expr_ after the release, so a test can call Check and then inspect
    // what validation made of the statement through Root().
    expr_->ReleaseReferences();
    EXPECT_EQ(catalog_->CheckReferencesReleased(), "") << text;
    return message;
  }
  // Parses text into expr_ without validating it; answers the parse error.
  std::string Parse(const std::string& text) {
    // Assigning the new expression frees the previous one together with its tree. Token pointers
    // read through Root() are good only until the next Check or Parse, so a test must finish with
    // them first.
    expr_ = std::make_unique<TFakeCatalogExpr>(
        parser_, *catalog_, &validater_, TQLXParseEntry::Statement, kStatementFlags, "statement");
    expr_->SetText(text);
    try {
      // Parsing and validating are kept as two steps here, so that a test can set validater state
      // between them, as the parameter mode test does, and so that parse errors can be told from
      // validation errors.
      expr_->SetRoot(expr_->Parse());
    } catch (const EQLXException& e) {
      // The prefix keeps a syntax error from passing for a validation message: a case that expects
      // a certain refusal fails visibly when its text merely does not parse.
      return "parse: " + e.ErrorMsg();
    }
    return std::string();
  }
  // "An error was found in the statement at line 1 and column 5 (text)" -> text.
  static std::string InnerMessage(const std::string& message) {
    // The first " (" is searched for, not the last, because the inner text may hold parentheses of
    // its own, as in a message about the row (1, 2, 3). A message that has no such opening, or
    // does not end in a closing parenthesis, is returned unchanged.
    const size_t open = message.find(" (");
    if (open == std::string::npos || message.empty() || message.back() != ')') return message;
    // Skips the two characters of " (" and drops the final parenthesis. For "E (abc)" the size is
    // 7 and open is 1, so the result starts at 3 and takes 7 - 1 - 3 = 3 characters: "abc".
    return message.substr(open + 2, message.size() - open - 3);
  }
  // The text has to be given as the validater prints it, not as the statement spells it: the
  // select list i, f, for instance, is expected as "i", "f" with double quotes around each name.
  static std::string Invalid(const std::string& text, const std::string& reason) {
    return "Invalid expression " + text + " found, " + reason;
  }
  // Builds the message for a value of the wrong kind or type. What is expected comes from the
  // shared constants below or is spelled out by the test; the found text again follows the
  // validater's printed form.
  static std::string Expected(const std::string& what, const std::string& text) {
    return "Expected " + what + " but instead found " + text;
  }
  // Needs a successful parse, since the root is dereferenced without a check. It belongs to the
  // statement last given to Check or Parse.
  TQLXExprToken& Root() { return *expr_->Root(); }

  // Text is a bare pointer and owns nothing, so it suits string literals. Tests that assemble
  // their statements at run time use arrays of std::string instead.
  struct TCase {
    const char* Text;
    std::string Error;  // empty: passes
  };
  // Compares the whole inner message, not a part of it, so a change of wording in the validater
  // shows up here. A mismatch does not stop the loop, and the statement is printed with it. The
  // cases share one catalog and one validater, so they also run after the failures of the cases
  // before them.
  void ExpectCases(std::initializer_list<TCase> cases) {
    for (const TCase& c : cases) EXPECT_EQ(Check(c.Text), c.Error) << c.Text;
  }

  // Members are destroyed in reverse order of declaration. expr_ is declared last because it is
  // constructed with the parser, the catalog and the validater, and so goes away while these still
  // exist.
  TQLXExprParser parser_;
  std::unique_ptr<TFakeCatalog> catalog_ = TFakeCatalog::Stock();
  TQLXExprValidater validater_{true};
  std::unique_ptr<TFakeCatalogExpr> expr_;
};

// Two kinds of refusal are told apart in the cases below. An unquoted name such as p is no literal
// at all and gets this text; a literal of the wrong type, such as 5 for a path, gets one of the
// type lists that follow.
const std::string kConstant = "constant value";
const std::string kCharacter = "Char, GUID, or VarChar expression";
// Differs from kInteger by Float and Decimal. A VERSION clause takes 1.5 and reports this list
// when refused, while sizes, positions and row counts report the integer list.
const std::string kNumeric = "SmallInt, Integer, BigInt, Float, or Decimal expression";
const std::string kInteger = "SmallInt, Integer, or BigInt expression";

TEST(ValidateStatementHandlersTest, HandlersOnlyForStatementsThatCarryValues) {
  const TQLXExprValidater validater(true);
  // Walks the whole range of statement ids, both ends included, so a statement added inside the
  // range is tested without further work and counts as unhandled until it is listed below.
  for (TQLXOperationId id = FirstStatementId; id <= LastStatementId; ++id) {
    const bool handled = id == sqAlter || id == sqCreate || id == sqBackup || id == sqCompare ||
                         id == sqDelete || id == sqDisconnect || id == sqRemove || id == sqExport ||
                         id == sqImport || id == sqInsert || id == sqMigrate || id == sqReset ||
                         id == sqSave || id == sqUpdate;
    // The comparison works in both directions: a listed statement without a handler fails, and so
    // does a handler for a statement that is not listed. Whoever adds a handler has to extend the
    // list above.
    EXPECT_EQ(validater.StatementHandler(id) != nullptr, handled) << id;
  }
}

// Every object kind's clause values must be literal constants of their
// types; absent clauses are not checked.
TEST_F(ValidateStatementTest, CreateAndAlterClauseConstants) {
  // Each refused statement carries one wrong value, which makes the expected message unambiguous.
  // PATH p fails as a name and PATH 1 as a number, so both steps of the check, literal first and
  // type second, are covered.
  ExpectCases({
      {"CREATE DATABASE d PATH 'p' DESCRIPTION 'd' ATTRIBUTES 'a'", ""},
      {"CREATE DATABASE d IN MEMORY", ""},
      {"CREATE DATABASE d PATH p", Expected(kConstant, "\"p\"")},
      {"ALTER DATABASE d PATH 'p' ATTRIBUTES 5", Expected(kCharacter, "5")},
      {"CREATE INDEX x ON t (a) DESCRIPTION 1", Expected(kCharacter, "1")},
      {"CREATE ROLE r DESCRIPTION 'd' ATTRIBUTES TRUE", Expected(kCharacter, "TRUE")},
      {"CREATE MODULE m PATH 1", Expected(kCharacter, "1")},
      {"CREATE MIGRATOR m MODULE x DESCRIPTION 2", Expected(kCharacter, "2")},
      {"CREATE WORD GENERATOR w MODULE x DESCRIPTION 'w'", ""},
      {"CREATE TEXT FILTER f TYPE 3 MODULE x", Expected(kCharacter, "3")},
      {"ALTER TEXT FILTER f DESCRIPTION 'f'", ""},
      {"CREATE TEXT INDEX x ON t (a) INDEXED WORD LENGTH 'x'", Expected(kInteger, "'x'")},
      {"CREATE TEXT INDEX x ON t (a) DESCRIPTION 'd' INDEXED WORD LENGTH 30", ""},
      {"CREATE VIEW v AS SELECT i FROM Types VERSION 'x'", Expected(kNumeric, "'x'")},
      {"CREATE VIEW v AS SELECT i FROM Types DESCRIPTION 'd' VERSION 1.5 ATTRIBUTES 'a'", ""},
      {"CREATE PROCEDURE p() BEGIN END VERSION v", Expected(kConstant, "\"v\"")},
      {"CREATE STORE s AS LOCAL PATH 'p' DESCRIPTION 'd'", ""},
      {"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'x' USER u PASSWORD 'p' STORE r SIGNATURE 7",
       Expected(kCharacter, "7")},
      // Port, compression, timeout and ping are not checked.
      {"CREATE STORE s AS REMOTE ADDRESS 'a' PORT 'x' USER u PASSWORD 'p' STORE r COMPRESSION 'c'",
       ""},
  });
}

// A password never reaches a message: a value that is not a character
// constant is refused with a placeholder where its text would stand.
TEST_F(ValidateStatementTest, PasswordsAreHiddenInMessages) {
  // The placeholder has the same eight characters whatever it replaces: Secret1 has seven, 123456
  // has six. The message thus does not give away the length of the value either.
  const std::string hidden = "********";
  // The values tried are those a user would get by leaving out the quotes: a name, a number, and a
  // typed DATE constant. The first is refused as no constant, the others by type, and the found
  // text is hidden in both messages. The store cases cover the login password and the encryption
  // password separately.
  ExpectCases({
      {"CREATE USER u PASSWORD 'Secret1'", ""},
      {"CREATE USER u PASSWORD Secret1", Expected(kConstant, hidden)},
      {"ALTER USER u PASSWORD 20240101 DESCRIPTION 'd'", Expected(kCharacter, hidden)},
      {"ALTER USER u PASSWORD DATE '2024-01-01'", Expected(kCharacter, hidden)},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD Secret1 STORE r",
       Expected(kConstant, hidden)},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r "
       "ENCRYPTED WITH PASSWORD 123456",
       Expected(kCharacter, hidden)},
      {"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r "
       "ENCRYPTION PASSWORD Secret2",
       Expected(kConstant, hidden)},
      {"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r "
       "ENCRYPTED WITH PASSWORD 'e'",
       ""},
  });
}

// NOT NULL and constraint error codes must be integer constants of at least
// 10000, in every place a definition can carry one.
TEST_F(ValidateStatementTest, ErrorCodesStartAt10000) {
  // The limit is inclusive, which the pair 9999 and 10000 below pins down.
  const std::string low =
      "an invalid error code was specified, the error code must be greater "
      "than or equal to 10000";
  // The type is checked before the range: '10000' in quotes is refused as a character value
  // although its digits would satisfy the limit. At the upper end 2147483647 is the largest 32-bit
  // integer and passes, while 2147483648 is one more and gets a type list without BigInt.
  ExpectCases({
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')", Invalid("9999", low)},
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')", ""},
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE '10000' MESSAGE 'm')",
       Expected(kInteger, "'10000'")},
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)", Expected(kCharacter, "5")},
      {"CREATE TABLE x (a INTEGER NOT NULL)", ""},
      {"CREATE TABLE x (a INTEGER, CHECK a > 0 ERROR CODE 500 MESSAGE 'm')", Invalid("500", low)},
      {"CREATE TABLE x (a INTEGER, CONSTRAINT c UNIQUE (a) DESCRIPTION 3)",
       Expected(kCharacter, "3")},
      {"ALTER TABLE x ADD CONSTRAINT c CHECK a > 0 ERROR CODE 500 MESSAGE 'm'",
       Invalid("500", low)},
      // Chosen: a column's own constraints and a replaced constraint body
      // follow the same rule as an added table constraint.
      {"CREATE TABLE x (a INTEGER CHECK a > 0 ERROR CODE 500 MESSAGE 'm')", Invalid("500", low)},
      {"ALTER TABLE x ALTER CONSTRAINT c AS CHECK a > 0 ERROR CODE 500 MESSAGE 'm'",
       Invalid("500", low)},
      // A code beyond 32 bits is refused by type instead of failing to convert.
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 2147483648 MESSAGE 'm')",
       Expected("SmallInt or Integer expression", "2147483648")},
      {"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 2147483647 MESSAGE 'm')", ""},
  });
}

TEST_F(ValidateStatementTest, ColumnDefinitionsAndAlterations) {
  // For an identity column the type itself is what is refused, so the found text is the type name
  // DATE and not a value. START WITH and INCREMENT BY are checked as constants on their own. The
  // last case strings several alterations together to show that SET, RENAME and DROP pass without
  // a value check.
  ExpectCases({
      {"CREATE TABLE x (a DATE GENERATED ALWAYS AS IDENTITY)", Expected(kInteger, "DATE")},
      {"CREATE TABLE x (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 'a'))",
       Expected(kInteger, "'a'")},
      {"CREATE TABLE x (a BIGINT GENERATED BY DEFAULT AS IDENTITY (START WITH 5, INCREMENT BY 2))",
       ""},
      {"CREATE TABLE x (a INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY b))",
       Expected(kConstant, "\"b\"")},
      // Default and computed expressions are the catalog's to check.
      {"CREATE TABLE x (a VARCHAR(5) DEFAULT 7, b INTEGER COMPUTED ALWAYS AS a + 'x')", ""},
      {"CREATE TABLE x (a VARCHAR(5) COMPRESSION 'x')", Expected(kInteger, "'x'")},
      {"CREATE TABLE x (a INTEGER DESCRIPTION 5)", Expected(kCharacter, "5")},
      {"CREATE TABLE x (LIKE Types INCLUDING IDENTITY, a INTEGER)", ""},
      {"ALTER TABLE x ADD a INTEGER AT 'x'", Expected(kInteger, "'x'")},
      {"ALTER TABLE x ADD a INTEGER AT 2, ALTER b AS INTEGER DESCRIPTION 'd'", ""},
      {"ALTER TABLE x ALTER COLUMN a MOVE TO 'x'", Expected(kInteger, "'x'")},
      {"ALTER TABLE x ALTER COLUMN a RESTART WITH 5", ""},
      {"ALTER TABLE x ALTER COLUMN a RESTART WITH 'x'", Expected(kInteger, "'x'")},
      {"ALTER TABLE x ALTER a DESCRIPTION 1", Expected(kCharacter, "1")},
      {"ALTER TABLE x ALTER CONSTRAINT c DESCRIPTION 1", Expected(kCharacter, "1")},
      {"ALTER TABLE x ALTER a SET 'anything', RENAME a TO b, DROP c, DROP CONSTRAINT k", ""},
  });
}

TEST_F(ValidateStatementTest, TableAttributes) {
  // The first case gives every size a different small number to show that only the type is checked
  // here, not whether the size is sensible. The size clauses want whole numbers, so 1.5 is refused
  // for the page size although VERSION accepts 1.2.
  ExpectCases({
      {"CREATE TABLE x (a INTEGER) DESCRIPTION 'd' VERSION 1.2 READONLY ENCRYPTED "
       "INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 512 PUBLISH BLOCK SIZE 1 PUBLISH COMPRESSION 2 "
       "MAX ROW BUFFER SIZE 3 MAX INDEX BUFFER SIZE 4 MAX BLOB BUFFER SIZE 5 "
       "MAX PUBLISH BUFFER SIZE 6 ATTRIBUTES 'a'",
       ""},
      {"CREATE TABLE x (a INTEGER) VERSION 'x'", Expected(kNumeric, "'x'")},
      {"ALTER TABLE x INDEX PAGE SIZE 1.5", Expected(kInteger, "1.5")},
      {"ALTER TABLE x MAX BLOB BUFFER SIZE 'x'", Expected(kInteger, "'x'")},
      {"ALTER TABLE x ATTRIBUTES 1", Expected(kCharacter, "1")},
      // CREATE TABLE AS checks only its query.
      {"CREATE TABLE x AS SELECT i FROM Types WITH DATA", ""},
  });
}

TEST_F(ValidateStatementTest, JobScheduleValues) {
  const std::string job = "CREATE JOB j RUN AS u ";
  const std::string body = " BEGIN END";
  // Puts the schedule between the fixed head and the routine body. The clauses under test,
  // CATEGORY included, stand before BEGIN; VERSION follows END and so cannot be tested through
  // this helper.
  const auto text = [&](const std::string& middle) { return job + middle + body; };
  const std::string date = "Date expression", time = "Time expression";
  // The statements are concatenated at run time, so the rows hold std::string; the pointer in
  // TCase would outlive the temporary it points into. A quoted string is not taken for a date or a
  // time: '2024-01-01' needs the DATE keyword before it and '00:00' needs TIME.
  const std::string cases[][2] = {
      {text("FROM '2024-01-01' TO DATE '2025-01-01' ONCE BETWEEN TIME '00:00' AND TIME '01:00'"),
       Expected(date, "'2024-01-01'")},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' ONCE BETWEEN TIME '00:00' AND TIME "
            "'01:00'"),
       ""},
      {text("FROM DATE '2024-01-01' TO 5 ONCE BETWEEN TIME '00:00' AND TIME '01:00'"),
       Expected(date, "5")},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' EVERY 'x' MINUTES BETWEEN TIME '00:00' "
            "AND TIME '01:00'"),
       Expected(kInteger, "'x'")},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' EVERY 2 WEEKS ON Mon BETWEEN TIME "
            "'00:00' AND TIME '01:00'"),
       ""},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' MONTHLY ON DAY 'x' OF Jan BETWEEN TIME "
            "'00:00' AND TIME '01:00'"),
       Expected(kInteger, "'x'")},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' MONTHLY ON LAST Fri OF Dec BETWEEN TIME "
            "'00:00' AND TIME '01:00'"),
       ""},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' DAILY BETWEEN '00:00' AND TIME '01:00'"),
       Expected(time, "'00:00'")},
      {text("FROM DATE '2024-01-01' TO DATE '2025-01-01' DAILY BETWEEN TIME '00:00' AND TIME "
            "'01:00' CATEGORY 3"),
       Expected(kCharacter, "3")},
  };
  for (const auto& [sql, error] : cases) EXPECT_EQ(Check(sql), error) << sql;
  // Written out in full because VERSION comes after the body's END, where the helper above has no
  // place for it.
  EXPECT_EQ(Check("CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2025-01-01' ONCE BETWEEN "
                  "TIME '00:00' AND TIME '01:00' BEGIN END VERSION 'v'"),
            Expected(kNumeric, "'v'"));
}

TEST_F(ValidateStatementTest, ImportExportCompareAndAdministration) {
  // A one-character option goes through two checks: the number 44 fails on its type, while an
  // empty string has the right type and is refused with a reason naming the option. MAX ROWS -1
  // shows that a signed number still counts as a constant. In the MIGRATE case the first parameter
  // is valid and the second is not, so the check has to go past the first.
  ExpectCases({
      {"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR ''",
       Invalid("''", "the delimiter character cannot be empty")},
      {"EXPORT TABLE t TO f IN STORE s QUOTE CHAR ''",
       Invalid("''", "the quote character cannot be empty")},
      {"IMPORT TABLE t FROM f IN STORE s DECIMAL CHAR ''",
       Invalid("''", "the decimal character cannot be empty")},
      {"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR 44", Expected(kCharacter, "44")},
      {"IMPORT TABLE t FROM f IN STORE s DATE FORMAT d", Expected(kConstant, "\"d\"")},
      {"IMPORT TABLE t FROM f IN STORE s TIME FORMAT 'hh' AM LITERAL 1 PM LITERAL 'pm'",
       Expected(kCharacter, "1")},
      {"IMPORT TABLE t FROM f IN STORE s BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 0",
       Expected(kCharacter, "0")},
      {"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR ';' QUOTE CHAR '\"' DATE FORMAT 'd' "
       "TIME FORMAT 't' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' "
       "FALSE LITERAL 'n' MAX ROWS 10",
       ""},
      {"EXPORT TABLE t TO f IN STORE s MAX ROWS -1", ""},
      {"EXPORT TABLE t TO f IN STORE s MAX ROWS 'x'", Expected(kInteger, "'x'")},
      {"EXPORT TABLE t TO f IN STORE s MAX ROWS 1.5", Expected(kInteger, "1.5")},
      {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
       Invalid("''", "the statement termination character cannot be empty")},
      {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'", ""},
      {"COMPARE DATABASE a TO b", ""},
      {"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'd' COMPRESSION 'x'",
       Expected(kInteger, "'x'")},
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s DESCRIPTION 1", Expected(kCharacter, "1")},
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s DESCRIPTION 'd' COMPRESSION 9", ""},
      {"MIGRATE DATABASE FROM m USING p1 = 1, p2 = 'x' WITH DATA", ""},
      {"MIGRATE DATABASE FROM m USING p1 = 1, p2 = x", Expected(kConstant, "\"x\"")},
      {"RESET SERVER SESSION STATISTICS 'x'", Expected(kInteger, "'x'")},
      {"RESET SERVER SESSION STATISTICS 12", ""},
      {"RESET JOB j", ""},
      {"DISCONNECT SERVER SESSION 5", ""},
      {"REMOVE SERVER SESSION s", Expected(kConstant, "\"s\"")},
      // Statements without values are accepted as parsed.
      {"GRANT SELECT ON TABLE t TO u", ""},
      {"DROP TABLE t", ""},
  });
}

TEST_F(ValidateStatementTest, InsertCountsColumnListAndTypes) {
  const std::string count = "the number of INSERT values does not match the number of columns";
  // The found text is the part whose count is wrong: with several rows only the offending row is
  // printed, (1, 2, 3) and not the (1, 2) before it, and for INSERT from a query it is the select
  // list. NULL is accepted beside typed values, and a value of the wrong type is reported with
  // NULL among the permitted ones.
  ExpectCases({
      {"INSERT INTO Types (i, f) VALUES (1)", Invalid("(1)", count)},
      {"INSERT INTO Types (i, f) VALUES (1, 2), (1, 2, 3)", Invalid("(1, 2, 3)", count)},
      {"INSERT INTO Types (i) SELECT i, f FROM Types", Invalid("\"i\", \"f\"", count)},
      {"INSERT INTO Types (i, vc) VALUES (1, 'x'), (2, NULL)", ""},
      {"INSERT INTO Types (dt) VALUES (5)", Expected("NULL or Date expression", "5")},
      {"INSERT INTO Types (i, dt) SELECT i, vc FROM Types",
       Expected("NULL or Date expression", "\"vc\"")},
      {"INSERT INTO Types (nope) VALUES (1)", "The column nope does not exist in the table Types"},
  });
  // Without a column list, the list is filled with the table's columns.
  EXPECT_EQ(Check("INSERT INTO Categories VALUES (1, 'Tools')"), Invalid("(1, 'Tools')", count));
  // The statement above was refused for its two values, yet its tree is still there to read, and
  // the column list had been filled in before the values were counted. It must be read before the
  // next Check replaces the tree.
  const TQLXExprToken* columns = Root().Item(0)->Item(qiSelectList);
  // Three columns explain both outcomes: two values are refused above and three are accepted
  // below.
  ASSERT_EQ(columns->Count(), 3);
  EXPECT_EQ(columns->Item(2)->Name, "ParentID");
  EXPECT_EQ(Check("INSERT INTO Categories VALUES (1, 'Tools', NULL)"), "");
}

// The dynamic parameters of INSERT rows are declared IN/OUT and typed from
// their columns; the parameter mode is back to IN afterwards, also after a
// failure.
TEST_F(ValidateStatementTest, InsertRowParametersAreInOut) {
  // The two markers stand for an integer and a character column, so each declaration can be seen
  // to take the type of its own column, by position.
  EXPECT_EQ(Check("INSERT INTO Types (i, vc) VALUES (?, ?)"), "");
  const TQLXExprToken* declarations = Root().Item(0)->Item(qiParameters);
  ASSERT_EQ(declarations->Count(), 2);
  // Number agrees with the count of declarations, and the names made up for unnamed parameters
  // count from one, so the second is Parameter2.
  EXPECT_EQ(declarations->Number, 2);
  EXPECT_EQ(declarations->Item(0)->Op, dfInOut);
  EXPECT_EQ(declarations->Item(0)->DataType(), DT_INTEGER);
  EXPECT_EQ(declarations->Item(1)->DataType(), DT_CHAR);
  EXPECT_EQ(declarations->Item(1)->Name, "Parameter2");

  // Check is bypassed here because the parameter mode has to be set between BeginValidate and the
  // validation. The row has two values for one column, so the count mismatch makes ValidateInsert
  // throw.
  ASSERT_EQ(Parse("INSERT INTO Types (i) VALUES (?, 1)"), "");
  validater_.BeginValidate(*expr_);
  // dfOut differs both from IN and from the IN/OUT used for the rows. Finding it again after the
  // exception proves that the earlier mode was restored, not that some fixed mode was set.
  validater_.SetParameterMode(dfOut);
  EXPECT_THROW(validater_.ValidateInsert(*expr_->Root()), EQLXException);
  EXPECT_EQ(validater_.ParameterMode(), dfOut);
  // Check, which normally does the release, was not used, so the references are given back by
  // hand.
  validater_.ReleaseReferences();
}

TEST_F(ValidateStatementTest, UpdateTargetsValuesAndWhere) {
  // Targets are checked one by one within a parenthesised list: i is fine, the 1 beside it is
  // refused. A condition has to be Boolean, so a bare character column or constant is not enough
  // for WHERE.
  ExpectCases({
      {"UPDATE Types SET (i, 1) = (1, 2)", Expected("column name", "1")},
      {"UPDATE Types SET 5 = 1", Expected("column name", "5")},
      {"UPDATE Types SET (i, vc) = (1, 'x'), dt = DATE '2024-01-01' WHERE i > 0", ""},
      {"UPDATE Types SET dt = 1", Expected("NULL or Date expression", "1")},
      {"UPDATE Types SET i = 1 WHERE vc", Expected("Boolean expression", "\"vc\"")},
      {"DELETE FROM Types WHERE 'x'", Expected("Boolean expression", "'x'")},
      {"DELETE FROM Types WHERE nope = 1", "The column nope does not exist in the table Types"},
  });
}

// WHERE conditions of UPDATE and DELETE are stored with their NOTs pushed
// down and are moved to the conditions of the target table.
TEST_F(ValidateStatementTest, WhereConditionsAreNormalisedAndDistributed) {
  // The condition is rewritten before it is moved: NOT (x.i = 1) AND b becomes x.i <> 1 AND b =
  // TRUE, with no NOT left in the tree.
  EXPECT_EQ(Check("DELETE FROM Types x WHERE NOT (x.i = 1) AND b"), "");
  const TQLXExprToken* inner = Root().Item(0);
  const TQLXExprToken* target = inner->Item(qiFrom)->Item(0);
  const TQLXExprToken* conditions = target->Item(tiConditions);
  // One entry, not two: both parts concern the same table and arrive there joined by a single AND.
  ASSERT_EQ(conditions->Count(), 1);
  const TQLXExprToken* moved = conditions->Item(0);
  EXPECT_EQ(moved->Op, opAnd);
  EXPECT_EQ(moved->Left()->Op, opNotEqual);
  // A Boolean column standing alone as a condition becomes b = TRUE.
  EXPECT_EQ(moved->Right()->Op, opEqual);
  // A missing list and an empty one are both accepted; what matters is that the condition is not
  // kept in two places.
  const TQLXExprToken* where = inner->Item(qiWhere);
  EXPECT_TRUE(where == nullptr || where->Count() == 0);
}

TEST_F(ValidateStatementTest, DataTypesTriggersAndRoutines) {
  // The trigger condition is wider than that of UPDATE and DELETE: integers are accepted beside
  // Boolean, but not a string. In the first function the integer parameter does not fit the
  // declared DATE result; in the second the types agree and it passes.
  ExpectCases({
      {"CREATE TABLE x (a CHAR(0))", Invalid("0", "an invalid length was specified")},
      {"CREATE TRIGGER tr BEFORE INSERT ON Types WHEN 'x' BEGIN END",
       Expected("Boolean, SmallInt, Integer, or BigInt expression", "'x'")},
      {"CREATE TRIGGER tr BEFORE UPDATE ON Types WHEN Twice(2) > 3 BEGIN END DESCRIPTION 'd'", ""},
      {"CREATE TRIGGER tr BEFORE UPDATE ON Types WHEN TRUE BEGIN END DESCRIPTION 4",
       Expected(kCharacter, "4")},
      {"CREATE FUNCTION f(a INTEGER) RETURNS DATE BEGIN RETURN a; END",
       Expected("NULL or Date expression", "a")},
      {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END VERSION 2", ""},
  });
  // A column definition takes its completed data type.
  EXPECT_EQ(Check("CREATE TABLE x (a VARCHAR(12), g GUID)"), "");
  // Item 3 of the statement holds the table elements, and the first item of each element is the
  // column definition that carries the type.
  const TQLXExprToken* elements = Root().Item(3);
  const TQLXExprToken* a = elements->Item(0)->Item(0);
  EXPECT_EQ(a->DataType(), DT_CHAR);
  EXPECT_EQ(a->Length(), 12);
  // The statement gives no length for the GUID column; validation supplies it.
  EXPECT_EQ(elements->Item(1)->Item(0)->Length(), GUID_CHAR_LENGTH);
}

// Validation takes a reference on the database a statement's table names;
// the release walk gives it back, also after a failure.
TEST_F(ValidateStatementTest, ReleaseWalkGivesBackDatabaseReferences) {
  // Passing and failing statements are mixed on purpose. With the unknown column nope the table
  // has already been resolved, so its reference is taken and must be returned although the
  // statement is refused.
  const char* cases[] = {
      "INSERT INTO Archive.Stock (ID) VALUES (1)",
      "INSERT INTO Archive.Stock (ID) VALUES ('x')",
      "INSERT INTO Types (i) SELECT ID FROM Archive.Stock",
      "UPDATE Archive.Stock SET ID = 2 WHERE ID = 1",
      "DELETE FROM Archive.Stock WHERE Retired < DATE '2020-01-01'",
      "DELETE FROM Archive.Stock WHERE nope = 1",
      "CREATE VIEW v AS SELECT ID FROM Archive.Stock",
      "CREATE TABLE x AS SELECT ID FROM Archive.Stock WITH NO DATA",
      "CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN (SELECT MAX(ID) FROM Archive.Stock); END",
  };
  for (const char* text : cases) {
    Check(text);  // checks the balance
    // Stricter than the balance in Check: a statement that never took a reference would balance
    // too, but here exactly one must be taken and then given back, in that order.
    EXPECT_EQ(catalog_->ReferenceLog, (std::vector<std::string>{"+Archive", "-Archive"})) << text;
  }
  // A subquery in any expression of a routine body.
  const std::string query = "(SELECT MAX(ID) FROM Archive.Stock)";
  // Each statement holds the subquery once, in a different kind of place: a default, an assigned
  // value, a condition, a CASE operand, an error code, cursor arguments and values, and an
  // exception block. A new kind of statement holding an expression belongs in this list, or a gap
  // in the release walk would go unnoticed.
  const std::string statements[] = {
      "DECLARE x INTEGER DEFAULT " + query + ";",
      "SET n = " + query + ";",
      "IF " + query + " > 0 THEN SET n = 1; END IF;",
      "CASE " + query + " WHEN 1 THEN SET n = 1; END CASE;",
      "WHILE " + query + " > 0 DO SET n = 1; END WHILE;",
      "REPEAT SET n = 1; UNTIL " + query + " > 0 END REPEAT;",
      "RAISE ERROR CODE " + query + " MESSAGE 'm';",
      "OPEN c USING " + query + ";",
      "UPDATE c SET 'a' = " + query + ";",
      "INSERT INTO c ('a') VALUES (" + query + ");",
      "BEGIN SET n = 1; EXCEPTION SET n = " + query + "; END;",
  };
  for (const std::string& statement : statements) {
    // The variable n and the cursor c that the statements use are declared ahead of each of them,
    // so that the subquery is the only thing that varies.
    const std::string text =
        "CREATE PROCEDURE p() BEGIN DECLARE n INTEGER;\n"
        "DECLARE c CURSOR FOR s;\n" +
        statement + "\nEND";
    // Unlike the loop above, each text has to validate without error. The log then shows the
    // release after a complete validation, not after one that stopped early.
    EXPECT_EQ(Check(text), "") << text;
    EXPECT_EQ(catalog_->ReferenceLog, (std::vector<std::string>{"+Archive", "-Archive"})) << text;
  }
}

}  // namespace
}  // namespace qlx
