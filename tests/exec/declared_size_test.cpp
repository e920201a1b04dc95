// Every type a statement declares is held to a table column's limits: a CAST
// (in the select list, WHERE, a derived table, a view, a computed column, of
// a `?` value), a routine's parameters and result, a routine's variables.
// Each such value keeps a buffer of its declared size, so one short
// statement declaring VARCHAR(2088818888) once took 2 GB; it is refused at
// compile time with the column's message, and the largest size a column may
// have still runs.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

struct Place {
  const char* what;
  // The statement with # for the declared size.
  std::string text;
};

std::string WithSize(std::string text, const std::string& size) {
  for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
    text.replace(at, 1, size);
  return text;
}

class DeclaredSizes : public ::testing::Test {
 protected:
  DeclaredSizes() : database_(folder_.Path()) {
    database_.Execute(
        "CREATE TABLE items (id INTEGER, d VARCHAR(20), p DECIMAL(10, 2), b VARBYTE(8))");
    database_.Execute("INSERT INTO items VALUES (1, 'abc', 1.25, NULL)");
  }

  // The error the statement gives when prepared and run, or "" when none.
  std::string Outcome(const std::string& text, Int32& code) {
    code = 0;
    try {
      SqlStatement statement(database_, text);
      statement.Execute();
      statement.Rows();
      return "";
    } catch (const EQLXException& error) {
      code = error.ErrorCode();
      return error.what();
    } catch (const std::exception& error) {
      code = -1;
      return error.what();
    }
  }

  TempFolder folder_;
  SqlTestDatabase database_;
};

// Each accepted definition stays: its name takes the size, so that the
// sizes tried do not meet.
const std::vector<Place>& Places() {
  static const std::vector<Place> places = {
      {"CAST in the select list", "SELECT CAST(d AS VARCHAR(#)) FROM items"},
      {"CAST to CHAR", "SELECT CAST(d AS CHAR(#)) FROM items"},
      {"CAST to VARBYTE", "SELECT CAST(b AS VARBYTE(#)) FROM items"},
      {"CAST in WHERE", "SELECT id FROM items WHERE CAST(d AS VARCHAR(#)) = 'abc'"},
      {"CAST of a parameter", "SELECT id FROM items WHERE CAST(? AS VARCHAR(#)) IS NULL"},
      {"derived table column", "SELECT x FROM (SELECT CAST(d AS VARCHAR(#)) AS x FROM items) AS q"},
      {"view column", "CREATE VIEW v# AS SELECT CAST(d AS VARCHAR(#)) AS x FROM items"},
      {"computed column",
       "CREATE TABLE c# (x INTEGER, y VARCHAR(20) COMPUTED ALWAYS AS CAST(x AS VARCHAR(#)))"},
      {"procedure parameter", "CREATE PROCEDURE p# (IN s VARCHAR(#)) BEGIN END"},
      {"function result", "CREATE FUNCTION f# () RETURNS VARCHAR(#) BEGIN RETURN 'a'; END"},
      {"routine variable", "CREATE PROCEDURE q# () BEGIN DECLARE v VARCHAR(#); SET v = 'a'; END"},
      {"routine array", "CREATE PROCEDURE r# () BEGIN DECLARE v VARBYTE(#) ARRAY[2]; END"},
  };
  return places;
}

TEST_F(DeclaredSizes, AboveTheColumnMaximumIsRefusedEverywhere) {
  for (const Place& place : Places()) {
    for (const char* size : {"1025", "2088818888"}) {
      Int32 code = 0;
      const std::string message = Outcome(WithSize(place.text, size), code);
      EXPECT_EQ(code, 700) << place.what << " " << size << ": " << message;
      EXPECT_NE(message.find("(The size is above the maximum of 1024)"), std::string::npos)
          << place.what << " " << size << ": " << message;
    }
  }
  // A table's column says the same in its own error.
  Int32 code = 0;
  const std::string column = Outcome("CREATE TABLE wide (x VARCHAR(1025))", code);
  EXPECT_EQ(code, 100) << column;
  EXPECT_NE(column.find("(The size is above the maximum of 1024)"), std::string::npos) << column;
}

TEST_F(DeclaredSizes, TheColumnMaximumItselfRuns) {
  for (const Place& place : Places()) {
    Int32 code = 0;
    const std::string message = Outcome(WithSize(place.text, "1024"), code);
    EXPECT_EQ(message, "") << place.what;
  }
  SqlStatement cast(database_,
                    "SELECT CAST(d AS VARCHAR(1024)), CAST(p AS DECIMAL(10, 4)) FROM items");
  cast.Execute();
  EXPECT_EQ(cast.Rows(), (std::vector<std::vector<std::string>>{{"abc", "1.2500"}}));
}

TEST_F(DeclaredSizes, ScaleAboveTheMaximumIsRefused) {
  // DECIMAL keeps four places: a fifth was dropped in silence with the
  // others, and 1.25 read 1.
  for (const char* text :
       {"SELECT CAST(p AS DECIMAL(10, 5)) FROM items", "CREATE TABLE s0 (x DECIMAL(10, 5))",
        "CREATE PROCEDURE s1 () BEGIN DECLARE v DECIMAL(10, 7); END",
        "CREATE FUNCTION s2 (IN x DECIMAL(18, 5)) RETURNS INTEGER BEGIN "
        "RETURN 1; END"}) {
    Int32 code = 0;
    const std::string message = Outcome(text, code);
    EXPECT_EQ(code, 700) << text << ": " << message;
    EXPECT_NE(message.find("(The scale is above the maximum of 4)"), std::string::npos)
        << text << ": " << message;
  }
}

}  // namespace
}  // namespace qlx::testing
