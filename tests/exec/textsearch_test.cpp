// CONTAINS and its forms row by row (a select item: the evaluator tests each
// row) against the same search through the text index (a WHERE on the
// indexed column): the answers of the first, and the rows of both equal.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "child_process.h"
#include "model_size.h"
#include "sql_setup.h"

namespace qlx {
namespace {

using testing::SqlStatement;
using testing::SqlTestDatabase;
using testing::TempFolder;

// The Ids of the rows of T that condition selects.
std::set<std::string> Where(TQLXLocalDatabaseManager& db, const std::string& condition,
                            std::string* plan = nullptr) {
  SqlStatement query(db, "SELECT Id FROM T WHERE " + condition);
  query.Execute(plan != nullptr);
  if (plan != nullptr) *plan = query.Plan();
  std::set<std::string> ids;
  for (const auto& row : query.Rows()) ids.insert(row[0]);
  return ids;
}

// The rows for which predicate (a CONTAINS form) is TRUE row by row:
// compared with a Boolean, the predicate is no condition an index answers,
// and the filter tests every row through the evaluator.
std::set<std::string> RowByRow(TQLXLocalDatabaseManager& db, const std::string& predicate,
                               std::string* plan = nullptr) {
  return Where(db, "(" + predicate + ") = TRUE", plan);
}

class TextSearchTest : public ::testing::Test {
 protected:
  // In memory: the searches read every row many times over.
  TextSearchTest() : sql(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory}) {}

  // The row-by-row answer of predicate for each row, by Id.
  std::vector<std::string> Answers(const std::string& predicate) {
    const std::set<std::string> holds = RowByRow(predicate);
    const std::set<std::string> fails = Where("(" + predicate + ") = FALSE");
    std::vector<std::string> answers;
    SqlStatement all(sql, "SELECT Id FROM T ORDER BY Id");
    all.Execute();
    for (const auto& row : all.Rows())
      answers.push_back(holds.count(row[0]) ? "TRUE" : fails.count(row[0]) ? "FALSE" : "NULL");
    return answers;
  }
  std::set<std::string> RowByRow(const std::string& predicate, std::string* plan = nullptr) {
    return qlx::RowByRow(sql.Db(), predicate, plan);
  }
  std::set<std::string> Where(const std::string& condition, std::string* plan = nullptr) {
    return qlx::Where(sql.Db(), condition, plan);
  }

  TempFolder folder;
  SqlTestDatabase sql;
};

TEST_F(TextSearchTest, QuickBrownFox) {
  sql.Execute("CREATE TABLE T (Id INTEGER, Body VARCHAR(100))");
  sql.Execute("CREATE TEXT INDEX TX ON T (Body)");
  sql.Execute("INSERT INTO T VALUES (1, 'The quick brown fox')");
  sql.Execute("INSERT INTO T VALUES (2, '')");
  sql.Execute("INSERT INTO T VALUES (3, NULL)");
  const struct {
    const char* Predicate;
    std::vector<std::string> Answers;  // for rows 1, 2 and 3
  } cases[] = {
      {"Body CONTAINS 'quick fox'", {"TRUE", "FALSE", "NULL"}},
      {"Body CONTAINS 'quick cat'", {"FALSE", "FALSE", "NULL"}},
      {"Body CONTAINS ANY 'quick cat'", {"TRUE", "FALSE", "NULL"}},
      {"Body CONTAINS 'bro*'", {"TRUE", "FALSE", "NULL"}},
      {"Body CONTAINS 'b*wn'", {"TRUE", "FALSE", "NULL"}},
      {"Body CONTAINS 'own'", {"FALSE", "FALSE", "NULL"}},
      // Stop words and words under three letters give no search word.
      {"Body CONTAINS 'the an of'", {"FALSE", "FALSE", "NULL"}},
      {"Body CONTAINS ANY 'is a to'", {"FALSE", "FALSE", "NULL"}},
      {"Body DOES NOT CONTAIN 'the an of'", {"TRUE", "TRUE", "NULL"}},
      {"Body DOES NOT CONTAIN ANY 'is a to'", {"TRUE", "TRUE", "NULL"}},
      {"Body DOES NOT CONTAIN 'quick cat'", {"TRUE", "TRUE", "NULL"}},
      {"Body DOES NOT CONTAIN ANY 'quick cat'", {"FALSE", "TRUE", "NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Predicate);
    const std::vector<std::string> answers = Answers(c.Predicate);
    EXPECT_EQ(answers, c.Answers);
    // The index finds exactly the rows answered TRUE.
    std::string indexPlan, scanPlan;
    EXPECT_EQ(Where(c.Predicate, &indexPlan), RowByRow(c.Predicate, &scanPlan));
    EXPECT_NE(indexPlan.find("Index scan (T.TX)"), std::string::npos) << indexPlan;
    EXPECT_NE(scanPlan.find("Row scan (T)"), std::string::npos) << scanPlan;
  }
}

// Random texts and searches: every form, prefixes and inner wildcards, stop
// words, short words, case, NULL and empty texts, under a case-insensitive
// collation (patterns) and a binary one (prefix look-ups). Each search finds
// the same rows through the index as row by row.
TEST_F(TextSearchTest, RowByRowEqualsTheIndexOnRandomRowsAndSearches) {
  sql.Execute("CREATE TABLE T (Id INTEGER, Body VARCHAR(120) COLLATE \"ANSI_CI\", "
             "Code VARCHAR(120) COLLATE \"ANSI\")");
  sql.Execute("CREATE TEXT INDEX TX ON T (Body COLLATE \"ANSI_CI\")");
  sql.Execute("CREATE TEXT INDEX CX ON T (Code COLLATE \"ANSI\") INDEXED WORD LENGTH 6");
  const std::vector<std::string> vocabulary = {
      "red",   "Reddish", "redo",  "green",  "greenery", "blue", "bluer",  "sky",   "skyline",
      "the",   "and",     "of",    "a",      "an",       "to",   "ox",     "BROWN", "brown",
      "crown", "grown",   "frown", "quick",  "quicker",  "fox",  "foxes",  "stock", "stocking",
      "lot",   "lots",    "lotus", "colour", "colours",  "core", "corner", "x"};
  std::mt19937 random(62);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto text = [&](size_t maxWords) {
    std::string result;
    for (size_t i = pick(maxWords + 1); i > 0; --i)
      result += (result.empty() ? "" : pick(4) == 0 ? ", " : " ") + vocabulary[pick(vocabulary.size())];
    return result;
  };
  const int rows = testing::ModelSize(10000);
  for (int first = 1; first <= rows; first += 500) {
    std::string insert = "INSERT INTO T VALUES ";
    for (int id = first; id < std::min(first + 500, rows + 1); ++id) {
      auto cell = [&] { return pick(20) == 0 ? std::string("NULL") : "'" + text(8) + "'"; };
      insert += (id == first ? "(" : ", (") + std::to_string(id) + ", " + cell() + ", " + cell() + ")";
    }
    sql.Execute(insert);
  }
  const char* forms[] = {"CONTAINS", "CONTAINS ANY", "DOES NOT CONTAIN", "DOES NOT CONTAIN ANY"};
  auto searchWord = [&] {
    std::string word = vocabulary[pick(vocabulary.size())];
    switch (pick(6)) {
      case 0:  // a prefix
        return word.substr(0, 1 + pick(word.size())) + "*";
      case 1:  // an inner wildcard
        return word.size() > 2 ? word.substr(0, 1) + "*" + word.substr(word.size() - 1) : word;
      default:
        return word;
    }
  };
  const int searches = testing::ModelSize(100);
  for (int i = 0; i < searches; ++i) {
    std::string search;
    for (size_t n = 1 + pick(3); n > 0; --n) search += (search.empty() ? "" : " ") + searchWord();
    const std::string predicate = std::string(i % 2 == 0 ? "Body " : "Code ") +
                                  forms[pick(4)] + " '" + search + "'";
    SCOPED_TRACE(predicate);
    EXPECT_EQ(Where(predicate), RowByRow(predicate));
  }
}

// A text index with a filter type column takes its words from the filtered
// text: the row-by-row test reads the row's filter type and filters alike,
// so a tag's name is a word of neither ("markup" drops tags), while a row of
// another type, or none, keeps it.
TEST(TextSearchFilterType, RowByRowFiltersTheTextAsTheIndexDid) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path() + "/cfg/modules");
  backup_test::BackupDatabase db(folder / "cfg");
  std::filesystem::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/textfilter_module.so",
                             folder.Path() + "/cfg/modules/textfilter_module.so");
  db.Run("CREATE MODULE \"F\" PATH 'textfilter_module.so'");
  db.Run("CREATE TEXT FILTER \"Markup\" TYPE 'markup' MODULE \"F\"");
  db.Run("CREATE TABLE T (Id INTEGER, Kind VARCHAR(20), Body VARCHAR(100))");
  db.Run("CREATE TEXT INDEX TX ON T (Body) FILTER TYPE COLUMN Kind");
  db.Run("INSERT INTO T VALUES (1, 'markup', '<table>quick</table> fox'), "
         "(2, 'plain', '<table>quick</table> fox'), (3, NULL, '<table>quick</table>')");
  const struct {
    const char* Predicate;
    std::set<std::string> Ids;
  } cases[] = {
      {"Body CONTAINS 'table'", {"2", "3"}},
      {"Body CONTAINS 'quick fox'", {"1", "2"}},
      {"Body DOES NOT CONTAIN 'tab*'", {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Predicate);
    EXPECT_EQ(Where(db.Db(), c.Predicate), c.Ids);
    EXPECT_EQ(RowByRow(db.Db(), c.Predicate), c.Ids);
  }
}

}  // namespace
}  // namespace qlx
