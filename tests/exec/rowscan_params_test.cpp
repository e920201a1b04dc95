// A row scan's integer comparisons and LIKE with `?` values, read straight
// from the rows' bytes, answer what the evaluator answers for the same
// values: for each integer width, NULL cells, NULL and non-integer
// parameter values, values beyond a narrower column's range, patterns with
// wildcards and without, and both NULL behaviours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "qlxvalue.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Sets one parameter of a prepared statement.
struct ParamValue {
  enum Kind { Null, Integer, Big, Float, Text } kind;
  Int64 integer = 0;
  double real = 0;
  std::string text;

  void Apply(TQLXValue& value) const {
    switch (kind) {
      case Null:
        return value.SetNull(true);
      case Integer:
        return value.SetAsInteger(static_cast<Int32>(integer));
      case Big:
        return value.SetAsLargeInt(integer);
      case Float:
        return value.SetAsFloat(real);
      case Text:
        return value.SetAsString(text);
    }
  }
  std::string Describe() const {
    switch (kind) {
      case Null:
        return "NULL";
      case Float:
        return std::to_string(real);
      case Text:
        return "'" + text + "'";
      default:
        return std::to_string(integer);
    }
  }
};

ParamValue I(Int64 v) { return {ParamValue::Integer, v, 0, ""}; }
ParamValue B(Int64 v) { return {ParamValue::Big, v, 0, ""}; }
ParamValue F(double v) { return {ParamValue::Float, 0, v, ""}; }
ParamValue T(const std::string& v) { return {ParamValue::Text, 0, 0, v}; }
const ParamValue kNull{ParamValue::Null, 0, 0, ""};

class RowScanParams : public ::testing::TestWithParam<bool> {
 protected:
  RowScanParams() : database_(folder_.Path(), GetParam()) {
    // No index on the tested columns: every condition is a row scan.
    database_.Execute(
        "CREATE TABLE T (Id INTEGER NOT NULL, S SMALLINT, N INTEGER, L BIGINT, "
        "Name VARCHAR(20), PRIMARY KEY (Id))");
    SqlStatement insert(database_, "INSERT INTO T VALUES (?, ?, ?, ?, ?)");
    static const char* const kNames[] = {"ab7", "AB7", "a_c", "x%y", "", "7"};
    for (Int32 id = 1; id <= 120; ++id) {
      const Int64 v = (id * 37) % 61 - 30;
      const std::string cell = id % 9 == 0 ? "NULL" : std::to_string(v);
      const std::string big = id % 9 == 0 ? "NULL" : std::to_string(v * 100000000000LL);
      const std::string name = id % 7 == 0 ? "NULL" : kNames[id % 6] + std::to_string(id % 4);
      insert.SetParams({std::to_string(id), cell, cell, big, name});
      insert.Execute();
    }
  }

  // The Ids text selects with the values bound, in Id order.
  Rows Run(const std::string& text, const std::vector<ParamValue>& values) {
    SqlStatement statement(database_, text + " ORDER BY Id");
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i].Apply(statement.Param(static_cast<Int32>(i)));
    statement.Execute();
    return statement.Rows();
  }

  TempFolder folder_;
  SqlTestDatabase database_;
};

TEST_P(RowScanParams, AnswerAsTheEvaluatorDoes) {
  struct Case {
    const char* condition;  // X is the column
    std::vector<ParamValue> values;
    // The values fit only the BIGINT column's parameters.
    bool bigOnly = false;
  };
  const std::vector<Case> cases = {
      {"X BETWEEN ? AND ?", {I(-5), I(12)}},
      {"X BETWEEN ? AND ?", {I(12), I(-5)}},
      {"X NOT BETWEEN ? AND ?", {I(-5), I(12)}},
      {"X BETWEEN ? AND ?", {kNull, I(12)}},
      {"X NOT BETWEEN ? AND ?", {I(-5), kNull}},
      {"X BETWEEN ? AND ?", {B(-4), B(9)}},
      {"X BETWEEN ? AND ?", {B(-400000000000LL), B(900000000000LL)}, true},
      {"X > ?", {B(-2000000000000LL)}, true},
      {"X BETWEEN ? AND ?", {F(-4.5), F(7.25)}},
      {"X BETWEEN ? AND ?", {T("-3"), T("9")}},
      {"X = ?", {I(7)}},
      {"X <> ?", {I(7)}},
      {"X < ?", {I(0)}},
      {"X <= ?", {I(-30)}},
      {"X > ?", {B(25)}},
      {"X >= ?", {I(30)}},
      {"X < ?", {kNull}},
      {"X > ?", {F(2.5)}},
  };
  for (const char* column : {"S", "N", "L"}) {
    // The same condition on an expression of the column goes through the
    // evaluator (a cast keeps NULL under both NULL behaviours).
    const std::string plain = column;
    const std::string viaEvaluator = "CAST(" + plain + " AS BIGINT)";
    for (const Case& c : cases) {
      if (c.bigOnly && plain != "L") continue;
      std::string text = c.condition;
      const std::size_t x = text.find('X');
      std::string described = text.replace(x, 1, plain);
      for (const ParamValue& value : c.values) described += " " + value.Describe();
      std::string other = c.condition;
      other.replace(other.find('X'), 1, viaEvaluator);
      EXPECT_EQ(Run("SELECT Id FROM T WHERE " + text, c.values),
                Run("SELECT Id FROM T WHERE " + other, c.values))
          << described << (GetParam() ? " standard NULLs" : " NULL lowest");
    }
  }
}

TEST_P(RowScanParams, LikeAnswersAsTheEvaluatorDoes) {
  const std::vector<std::string> patterns = {"%7%", "ab7%", "a_c%", "%1", "_", "", "%",
                                             "x%y2", "%B7%", "NULL"};
  for (const char* op : {" LIKE ?", " NOT LIKE ?"}) {
    for (const std::string& pattern : patterns) {
      const ParamValue value = pattern == "NULL" ? kNull : T(pattern);
      EXPECT_EQ(Run(std::string("SELECT Id FROM T WHERE Name") + op, {value}),
                Run(std::string("SELECT Id FROM T WHERE CAST(Name AS VARCHAR(30))") + op, {value}))
          << op << " '" << pattern << "'" << (GetParam() ? " standard NULLs" : " NULL lowest");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NullBehaviours, RowScanParams, ::testing::Bool());

}  // namespace
}  // namespace qlx::testing
