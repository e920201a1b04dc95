// IN and NOT IN over lists that hold NULLs (constants, parameters, columns
// NULL in some rows, sub-queries) mean one thing wherever the condition
// stands: the NULLs of the list are skipped, and only a NULL tested value
// makes the answer NULL. Each condition p is read in the select list, in
// CASE, in WHERE (row scans and index builds, alone and under AND, under
// NOT), in ON and in HAVING; WHERE p, WHERE NOT p and WHERE p IS NULL
// together find every row exactly once.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "child_process.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of t, by id: (a, b) = (1, NULL), (2, 5), (NULL, 3), (5, 5).
constexpr int kRows = 4;

struct Case {
  std::string p;
  // The answer for each row in id order: T, F or N (NULL).
  std::string expected;
  // The `?` values, each a literal's text or "NULL".
  std::vector<std::string> params = {};
};

const std::string kNull = "CAST(NULL AS INTEGER)";

std::vector<Case> Cases() {
  return {
      {"a IN (" + kNull + ")", "FFNF"},
      {"a NOT IN (" + kNull + ")", "TTNT"},
      {"a IN (" + kNull + ", " + kNull + ")", "FFNF"},
      {"a NOT IN (" + kNull + ", " + kNull + ")", "TTNT"},
      {"a IN (1, " + kNull + ")", "TFNF"},
      {"a NOT IN (1, " + kNull + ")", "FTNT"},
      {"a NOT IN (" + kNull + ", 2, 5)", "TFNF"},
      {"1 IN (" + kNull + ")", "FFFF"},
      {"1 NOT IN (" + kNull + ")", "TTTT"},
      {"a IN (b)", "FFNT"},
      {"a NOT IN (b)", "TTNF"},
      {"a IN (b, " + kNull + ")", "FFNT"},
      {"a NOT IN (b, " + kNull + ")", "TTNF"},
      {"a NOT IN (b, 2)", "TFNF"},
      {"b NOT IN (a)", "NTTF"},
      {"b IN (a, 3)", "NFTT"},
      {"a IN (?)", "FFNF", {"NULL"}},
      {"a NOT IN (?)", "TTNT", {"NULL"}},
      {"a NOT IN (?, ?)", "FTNT", {"NULL", "1"}},
      {"a IN (SELECT n FROM s)", "TFNF"},
      {"a NOT IN (SELECT n FROM s)", "FTNT"},
      {"a IN (SELECT n FROM s WHERE n IS NULL)", "FFNF"},
      {"a NOT IN (SELECT n FROM s WHERE n IS NULL)", "TTNT"},
      {"a NOT IN (SELECT n FROM s WHERE n > 100)", "TTNT"},
      {"a IN (SELECT u.b FROM t u WHERE u.id = t.id)", "FFNT"},
      {"a NOT IN (SELECT u.b FROM t u WHERE u.id = t.id)", "TTNF"},
  };
}

class InNullLists : public ::testing::TestWithParam<bool> {
 protected:
  InNullLists() : database_(folder_.Path()) {
    database_.Execute(
        "CREATE TABLE t (id INTEGER NOT NULL, a INTEGER, b INTEGER, PRIMARY KEY (id))");
    database_.Execute("INSERT INTO t VALUES (1, 1, NULL), (2, 2, 5), (3, NULL, 3), (4, 5, 5)");
    database_.Execute("CREATE TABLE s (n INTEGER)");
    database_.Execute("INSERT INTO s VALUES (1), (NULL)");
    database_.Execute("CREATE TABLE one (k INTEGER)");
    database_.Execute("INSERT INTO one VALUES (7)");
    if (GetParam()) {
      database_.Execute("CREATE INDEX ta ON t (a)");
      database_.Execute("CREATE INDEX tb ON t (b)");
    }
  }

  Rows Run(const std::string& text, const Case& c) {
    // A parameter list is given once per occurrence of the condition.
    std::vector<std::string> params;
    for (std::size_t at = text.find(c.p); !c.params.empty() && at != std::string::npos;
         at = text.find(c.p, at + 1))
      params.insert(params.end(), c.params.begin(), c.params.end());
    try {
      SqlStatement statement(database_, text);
      if (!params.empty()) statement.SetParams(params);
      statement.Execute();
      return statement.Rows();
    } catch (const std::exception& error) {
      ADD_FAILURE() << text << ": " << error.what();
      return {};
    }
  }

  // The ids the query gives (its first column), as a row mask.
  std::vector<int> Ids(const std::string& text, const Case& c) {
    std::vector<int> seen(kRows, 0);
    for (const auto& row : Run(text, c)) ++seen.at(std::stoi(row.at(0)) - 1);
    return seen;
  }

  // Reads a three-way answer from the query shape (% stands for the
  // condition) run with p, NOT p and p IS NULL: every row must be kept by
  // exactly one of them ('0' when by none, '2' when by more).
  std::string Partition(const std::string& shape, const Case& c) {
    const auto with = [&](const std::string& condition) {
      std::string text = shape;
      return text.replace(text.find('%'), 1, condition);
    };
    const std::vector<int> yes = Ids(with("(" + c.p + ")"), c);
    const std::vector<int> no = Ids(with("NOT (" + c.p + ")"), c);
    const std::vector<int> unknown = Ids(with("(" + c.p + ") IS NULL"), c);
    std::string answer;
    for (int i = 0; i < kRows; ++i) {
      const int count = yes[i] + no[i] + unknown[i];
      answer += count == 0 ? '0' : count > 1 ? '2' : yes[i] ? 'T' : no[i] ? 'F' : 'N';
    }
    return answer;
  }

  static char Truth(const std::string& cell) {
    return cell == "TRUE" ? 'T' : cell == "FALSE" ? 'F' : cell == "NULL" ? 'N' : '?';
  }

  // The select list (where `?` may not stand): p, NOT p, p IS NULL and a
  // CASE on p read alike.
  void ExpectSelectList(const Case& c) {
    std::string value, negated, isNull, cased;
    for (const auto& row :
         Run("SELECT id, (" + c.p + "), NOT (" + c.p + "), (" + c.p + ") IS NULL, CASE WHEN (" +
                 c.p + ") THEN 'T' WHEN NOT (" + c.p + ") THEN 'F' ELSE 'N' END FROM t ORDER BY id",
             c)) {
      value += Truth(row.at(1));
      negated += Truth(row.at(2));
      isNull += row.at(3) == "TRUE" ? 'N' : row.at(3) == "FALSE" ? '-' : '?';
      cased += row.at(4);
    }
    EXPECT_EQ(value, c.expected) << "select list";
    std::string flipped, nulls;
    for (char v : c.expected) {
      flipped += v == 'T' ? 'F' : v == 'F' ? 'T' : 'N';
      nulls += v == 'N' ? 'N' : '-';
    }
    EXPECT_EQ(negated, flipped) << "NOT in the select list";
    EXPECT_EQ(isNull, nulls) << "IS NULL in the select list";
    EXPECT_EQ(cased, c.expected) << "CASE";
  }

  TempFolder folder_;
  SqlTestDatabase database_;
};

TEST_P(InNullLists, EveryFormReadsAlike) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.p + (GetParam() ? " (indexed)" : ""));
    if (c.params.empty()) ExpectSelectList(c);
    struct Shape {
      const char* where;
      const char* text;
      bool on = false;
    };
    static const Shape kShapes[] = {
        {"WHERE", "SELECT id FROM t WHERE %"},
        {"WHERE under AND", "SELECT id FROM t WHERE id > 0 AND %"},
        {"WHERE under OR", "SELECT id FROM t WHERE id < 0 OR %"},
        {"WHERE under two NOTs", "SELECT id FROM t WHERE NOT (NOT (%))"},
        {"ON", "SELECT t.id FROM one INNER JOIN t ON %", true},
        {"ON under AND", "SELECT t.id FROM t INNER JOIN one ON one.k = 7 AND %", true},
        {"HAVING", "SELECT id FROM t GROUP BY id, a, b HAVING %"},
    };
    for (const Shape& shape : kShapes) {
      EXPECT_EQ(Partition(shape.text, c), c.expected) << shape.where;
    }
    // An outer join's ON: the joined row comes only where p is TRUE.
    std::string joined, wanted;
    for (const auto& row :
         Run("SELECT t.id, one.k FROM t LEFT JOIN one ON (" + c.p + ") ORDER BY t.id", c))
      joined += row.at(1) == "NULL" ? '-' : 'T';
    for (char v : c.expected) wanted += v == 'T' ? 'T' : '-';
    EXPECT_EQ(joined, wanted) << "LEFT JOIN ON";
  }
}

// In HAVING the tested value may be an aggregate: the sub-query is then read
// as a set under its predicate (the groups by b count 1, 1 and 2).
TEST_P(InNullLists, HavingTestsAnAggregateAgainstASubquery) {
  const Case none{"", ""};
  EXPECT_EQ(Run("SELECT b FROM t GROUP BY b HAVING COUNT(*) IN (SELECT n FROM s) ORDER BY b", none),
            (Rows{{"NULL"}, {"3"}}));
  EXPECT_EQ(
      Run("SELECT b FROM t GROUP BY b HAVING COUNT(*) NOT IN (SELECT n FROM s) ORDER BY b", none),
      (Rows{{"5"}}));
  EXPECT_EQ(
      Run("SELECT b FROM t GROUP BY b HAVING NOT (COUNT(*) IN (SELECT n FROM s)) ORDER BY b", none),
      (Rows{{"5"}}));
}

INSTANTIATE_TEST_SUITE_P(Indexes, InNullLists, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

}  // namespace
}  // namespace qlx::testing
