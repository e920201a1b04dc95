// Builder texts: golden texts of parsed expressions and queries, and the
// round trip parse -> build -> parse over the expression and query corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "flag_names.h"
#include "qlxbuilder.h"
#include "qlxcontained.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxparser.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Checks how TQLXExprBuilder turns token trees back into SQL. Build parses a text, picks the
// writer that fits the root and returns the builder's text, which the golden tables compare byte
// for byte. Other tests keep the tree in hand, so that parameter values or plan fields can be set
// between parsing and writing. The round trips parse the built text once more and let NodesEqual
// judge the two trees, since a built text is a normal form and differs from its source.
const TQLXParseFlags kQueryFlags = pfQualifiedNames | pfSchemaQualifier | pfQueries;
// Extends the query flags, so an expression text may still hold a subquery. The parameter flag is
// needed for the texts with ?, and DataChangeStatementTexts adds it for the same reason.
const TQLXParseFlags kExprFlags = kQueryFlags | pfParameters | pfAggregates | pfColumnWildcard;

// The entry expression lives just for this call while the tree is handed to the caller, so the
// tree must not point back into it. The parser comes in by reference so that one instance can
// serve several texts.
TQLXExprTokenPtr ParseText(TQLXExprParser& parser, TQLXParseEntry entry, TQLXParseFlags flags,
                           const std::string& text) {
  TQLXEntryExpr expr(parser, entry, flags, ParseEntryDescription(entry));
  expr.SetText(text);
  return expr.Parse();
}

// A refused text leaves as an EQLXException from Parse. The default indent of -1 adds no blanks,
// while 0 and up indent the clauses after a line break.
std::string Build(TQLXParseEntry entry, TQLXParseFlags flags, const std::string& text,
                  bool lineBreaks = false, Int32 indent = -1) {
  TQLXExprParser parser;
  TQLXExprTokenPtr root = ParseText(parser, entry, flags, text);
  TQLXExprBuilder builder;
  builder.LineBreaks = lineBreaks;
  builder.IndentLevel = indent;
  // The entry is looked at before the root's kind, so whatever was parsed as a statement goes to
  // WriteStatement. Just for the other entries does the kind separate a query from an expression.
  if (entry == TQLXParseEntry::Statement) {
    builder.WriteStatement(root.get());
  } else if (root->Kind == nkQuery) {
    builder.WriteQuery(root.get(), false);
  } else {
    builder.WriteExpression(root.get());
  }
  return builder.GetText();
}

struct GoldenCase {
  const char* Sql;
  const char* Expected;
};

// The expected texts are a normal form. Names gain double quotes, ALLTRIM(x) becomes TRIM(BOTH '
// ', "x"), CAST takes a comma in place of AS, and a CASE without ELSE gains ELSE NULL. The two
// blanks after CASE belong to the expected text.
TEST(BuilderTest, ExpressionTexts) {
  const GoldenCase cases[] = {
      {"a = 1", "\"a\" = 1"},
      {"t.a + b * 2", "\"t\".\"a\" + \"b\" * 2"},
      {"a LIKE 'x!%' ESCAPE '!'", "\"a\" LIKE 'x!%' ESCAPE '!'"},
      {"(d1 - d2) DAY TO HOUR", "(\"d1\" - \"d2\") DAY TO HOUR"},
      {"CASE WHEN a = 1 THEN 'x' END", "CASE  WHEN \"a\" = 1 THEN 'x' ELSE NULL END"},
      {"ALLTRIM(x)", "TRIM(BOTH ' ', \"x\")"},
      {"TRIM(LEADING 'a' FROM x)", "TRIM(LEADING 'a', \"x\")"},
      {"'O''Brien'", "'O''Brien'"},
      {"\"we\"\"ird\" = 1", "\"we\"\"ird\" = 1"},
      {"LIST(DISTINCT x, ';')", "LIST(DISTINCT \"x\", ';')"},
      {"a BETWEEN 1 AND 2", "\"a\" BETWEEN 1 AND 2"},
      {"a NOT IN (1, 2, 3)", "\"a\" NOT IN (1, 2, 3)"},
      {"a IS NOT NULL", "\"a\" IS NOT NULL"},
      {"NOT (a < 1 OR b >= 2)", "NOT (\"a\" < 1 OR \"b\" >= 2)"},
      {"-a", "- \"a\""},
      {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR, \"d\")"},
      {"DATE '2024-01-02'", "DATE '2024-01-02'"},
      {"X'0aff'", "X'0aff'"},
      {"a = ?", "\"a\" = ?"},
      // Data types of a tree the validater has not completed keep the size
      // they were written with.
      {"CAST(x AS CHAR(10))", "CAST(\"x\", CHAR(10))"},
      {"CAST(x AS VARCHAR(20))", "CAST(\"x\", VARCHAR(20))"},
      {"CAST(x AS BYTE(4))", "CAST(\"x\", BYTE(4))"},
      {"CAST(x AS DECIMAL(10,2))", "CAST(\"x\", DECIMAL(10,2))"},
      {"CAST(x AS GUID)", "CAST(\"x\", GUID)"},
      {"CAST(x AS INTEGER)", "CAST(\"x\", INTEGER)"},
      {"INTRANSACTION", "INTRANSACTION"},
      {"INTRANSACTION(x)", "INTRANSACTION(\"x\")"},
  };
  for (const GoldenCase& c : cases) {
    // The exception is caught per case, so a text that the parser refuses is reported by name and
    // the remaining cases still run.
    try {
      EXPECT_EQ(Build(TQLXParseEntry::Expression, kExprFlags, c.Sql), c.Expected) << c.Sql;
    } catch (const EQLXException& e) {
      ADD_FAILURE() << c.Sql << ": " << e.what();
    }
  }
}

// Defaults are spelled out: a SELECT without DISTINCT is written with ALL, and a plain JOIN
// becomes INNER JOIN. A wildcard is quoted like a name, so t.* gives "t"."*".
TEST(BuilderTest, QueryTexts) {
  const GoldenCase cases[] = {
      {"SELECT a, b FROM t WHERE a = 1", "SELECT ALL \"a\", \"b\" FROM \"t\" WHERE \"a\" = 1"},
      {"SELECT DISTINCT a AS x FROM t AS u ORDER BY a DESC",
       "SELECT DISTINCT \"a\" AS \"x\" FROM \"t\" AS \"u\" ORDER BY \"a\" DESC"},
      {"SELECT * FROM a JOIN b ON c1 LEFT OUTER JOIN c ON c2, d",
       "SELECT ALL \"*\" FROM \"a\" INNER JOIN \"b\" ON \"c1\" LEFT OUTER JOIN \"c\" ON \"c2\", "
       "\"d\""},
      {"SELECT a FROM t UNION ALL SELECT b FROM u",
       "SELECT ALL \"a\" FROM \"t\" UNION ALL SELECT ALL \"b\" FROM \"u\""},
      // A name after a wildcard is taken only without AS.
      {"SELECT * x, t.* y FROM t", "SELECT ALL \"*\" \"x\", \"t\".\"*\" \"y\" FROM \"t\""},
  };
  // Nothing is caught here, so a text that fails to parse ends this test and the cases after it do
  // not run.
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(Build(TQLXParseEntry::Query, kQueryFlags, c.Sql), c.Expected) << c.Sql;
  }
}

// A line break is CR LF followed by 3 * (indent + 1) blanks: none for -1, three for 0 and six for
// 1. The first line is not indented.
TEST(BuilderTest, LineBreaksAndIndent) {
  EXPECT_EQ(Build(TQLXParseEntry::Query, kQueryFlags,
                  "SELECT a FROM t WHERE a IN (SELECT b FROM u)", true),
            "SELECT ALL\r\n\"a\"\r\nFROM \"t\"\r\nWHERE \"a\" IN (SELECT ALL \"b\" FROM \"u\")");
  EXPECT_EQ(Build(TQLXParseEntry::Query, kQueryFlags, "SELECT a FROM t", true, 0),
            "SELECT ALL\r\n   \"a\"\r\n   FROM \"t\"");
  EXPECT_EQ(Build(TQLXParseEntry::Query, kQueryFlags, "SELECT a FROM t", true, 1),
            "SELECT ALL\r\n      \"a\"\r\n      FROM \"t\"");
}

// This is about the builder's state after a nested query. The derived table and the IN subquery
// are written without breaks, yet the WHERE and ORDER BY that follow them must start new lines
// with the outer three blanks. If breaks or indent were not back in force after the closing
// parenthesis, those clauses would run on.
TEST(BuilderTest, NestedQueriesStayOnOneLineAndTheOuterIndentGoesOn) {
  EXPECT_EQ(Build(TQLXParseEntry::Query, kQueryFlags,
                  "SELECT a FROM (SELECT b AS a FROM u) AS d WHERE a IN (SELECT c FROM v) "
                  "ORDER BY a",
                  true, 0),
            "SELECT ALL\r\n   \"a\"\r\n   FROM (SELECT ALL \"b\" AS \"a\" FROM \"u\") AS \"d\""
            "\r\n   WHERE \"a\" IN (SELECT ALL \"c\" FROM \"v\")\r\n   ORDER BY \"a\"");
}

// Unlike a query, a statement starts with a line break of its own, and the SET list breaks after
// the comma between assignments. A SELECT inside INSERT also keeps its line breaks, unlike a
// subquery in a condition.
TEST(BuilderTest, DataChangeStatementTexts) {
  const TQLXParseFlags flags = kQueryFlags | pfParameters;
  const GoldenCase cases[] = {
      {"INSERT INTO t (a, b) VALUES (1, 'x')",
       "\r\nINSERT INTO \"t\"\r\n(\"a\", \"b\")\r\nVALUES (1, 'x')"},
      {"INSERT INTO s.t (a) SELECT b FROM u WHERE c = ?",
       "\r\nINSERT INTO \"s\".\"t\"\r\n(\"a\")\r\nSELECT ALL\r\n\"b\"\r\nFROM \"u\"\r\n"
       "WHERE \"c\" = ?"},
      {"UPDATE t SET a = a + 1, b = 'y' WHERE c > 2",
       "\r\nUPDATE \"t\"\r\nSET \"a\" = \"a\" + 1,\r\n\"b\" = 'y'\r\nWHERE \"c\" > 2"},
      {"UPDATE t SET a = 1", "\r\nUPDATE \"t\"\r\nSET \"a\" = 1"},
      {"DELETE FROM t x WHERE x.a = 1 AND b IS NULL",
       "\r\nDELETE FROM \"t\" AS \"x\"\r\nWHERE \"x\".\"a\" = 1 AND \"b\" IS NULL"},
      {"DELETE FROM t", "\r\nDELETE FROM \"t\""},
      // Without a column list none is written; a row of targets keeps its
      // parentheses.
      {"INSERT INTO t VALUES (1)", "\r\nINSERT INTO \"t\"\r\nVALUES (1)"},
      {"UPDATE t SET (a, b) = (1, 2)", "\r\nUPDATE \"t\"\r\nSET (\"a\", \"b\") = (1, 2)"},
  };
  TQLXExprParser parser;
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(Build(TQLXParseEntry::Statement, flags, c.Sql, true), c.Expected) << c.Sql;
    // Without line breaks each break is one blank, and the text parses back.
    const std::string built = Build(TQLXParseEntry::Statement, flags, c.Sql);
    // The built text has quotes and a leading blank that the source lacks, so the tokens stand at
    // other columns. NodesEqual has to hold in spite of that.
    TQLXExprTokenPtr first = ParseText(parser, TQLXParseEntry::Statement, flags, c.Sql);
    TQLXExprTokenPtr second = ParseText(parser, TQLXParseEntry::Statement, flags, built);
    EXPECT_TRUE(NodesEqual(*first, *second)) << built;
  }
  // The blank in front of DELETE is the statement's leading break in its one-line form.
  EXPECT_EQ(Build(TQLXParseEntry::Statement, flags, "DELETE FROM t WHERE a = 1"),
            " DELETE FROM \"t\" WHERE \"a\" = 1");
}

// With parameter values on, a parameter that carries a value is written as
// its literal: a NULL value as NULL, not as its type's empty value.
TEST(BuilderTest, ParameterValues) {
  TQLXExprParser parser;
  TQLXExprTokenPtr root =
      ParseText(parser, TQLXParseEntry::Expression, kExprFlags, "a = ? AND b = ? AND c = ?");
  // AND groups to the left, giving ((a = ? AND b = ?) AND c = ?). From the root, Left is the inner
  // AND, Left again is a = ?, and its Right is the parameter. The pointer belongs to the tree and
  // is valid while root lives.
  TQLXExprToken* date = root->Left()->Left()->Right();
  TQLXExprToken* text = root->Left()->Right()->Right();
  // No validater has run on this tree, so the parameters get their data types by hand. The third
  // parameter gets neither type nor value and must stay ? throughout.
  date->SetDataType(DT_DATE);
  text->SetDataType(DT_CHAR);
  auto value = TQLXContainedValue::Create(csAnsi);
  value->SetDataType(DT_DATE);
  value->SetAsString("2024-01-02");
  date->SetValue(std::move(value));
  value = TQLXContainedValue::Create(csAnsi);
  value->SetDataType(DT_CHAR);
  value->SetAsString("O'Brien");
  text->SetValue(std::move(value));
  TQLXExprBuilder builder;
  // The values are already in place, but ParamValues is still at its default, so the question
  // marks are written.
  builder.WriteExpression(root.get());
  EXPECT_EQ(builder.GetText(), "\"a\" = ? AND \"b\" = ? AND \"c\" = ?");
  // The builder appends to its text, so it has to be emptied before the same tree is written
  // again.
  builder.Clear();
  builder.ParamValues = true;
  builder.WriteExpression(root.get());
  EXPECT_EQ(builder.GetText(), "\"a\" = DATE '2024-01-02' AND \"b\" = 'O''Brien' AND \"c\" = ?");
  date->Value()->SetNull(true);
  text->Value()->SetNull(true);
  // Clear empties the text but leaves ParamValues on, which the next write relies on.
  builder.Clear();
  builder.WriteExpression(root.get());
  EXPECT_EQ(builder.GetText(), "\"a\" = NULL AND \"b\" = NULL AND \"c\" = ?");
}

// Plan notes of a condition tree whose plan fields are set by hand the way the
// optimiser leaves them.
class PlanNoteTest : public ::testing::Test {
 protected:
  // Every test gets a newly parsed tree, so plan fields set in one cannot show up in another. The
  // parser may go out of scope here because the tree does not need it.
  void SetUp() override {
    TQLXExprParser parser;
    root_ = ParseText(parser, TQLXParseEntry::Expression, kExprFlags, "a = 1 AND b > 2");
  }
  // Sets the five plan fields together and leaves EliminatedLevel and PartialLength alone. Leaving
  // out the hint clears an earlier one. In these tests level 0 gives a row scan line, 2 an index
  // scan line and 1 no line.
  static void Annotate(TQLXExprToken& node, Int32 level, const char* scan, Int32 rows, Int64 cost,
                       const char* hint = "") {
    node.OptimizeLevel = level;
    node.ScanName = scan;
    node.RowCount = rows;
    node.Cost = cost;
    node.HintColumns = hint;
  }
  // Uses a new builder per call, so texts do not add up. PlanDetail adds the row or key count and
  // the cost to the scan lines.
  std::string Plan(const TQLXExprToken& node, bool detail) {
    TQLXExprBuilder builder;
    builder.PlanMode = true;
    builder.PlanDetail = detail;
    builder.WriteExpression(&node);
    // This has to be EXPECT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_FALSE(builder.LineBreaks)
        << "line breaks are forced on only while a condition is written";
    return builder.GetText();
  }
  TQLXExprTokenPtr root_;
};

// The root has no scan name here, so the notes go to the operands and AND stands between them on
// its own line.
TEST_F(PlanNoteTest, EachOperandCarriesItsScanLineAndHint) {
  Annotate(*root_->Left(), 2, "a_index", 3, 30);
  // A row scan counts rows where an index scan counts keys, and the cost is scaled: 2048 is
  // written as 2KB, the 30 above as 30B.
  Annotate(*root_->Right(), 0, "T", 10, 2048, "b");
  EXPECT_EQ(Plan(*root_, true),
            "\"a\" = 1\r\n\r\nIndex scan (a_index): 3 keys, 30B estimated cost"
            "\r\n\r\nAND\r\n\r\n"
            "\"b\" > 2\r\n\r\nRow scan (T): 10 rows, 2KB estimated cost"
            "\r\n\r\nHint: Create index(es) (T) on column(s) b for possible better performance");
  // Without detail the counts and costs go, but the hint stays.
  EXPECT_EQ(Plan(*root_, false),
            "\"a\" = 1\r\n\r\nIndex scan (a_index)\r\n\r\nAND\r\n\r\n"
            "\"b\" > 2\r\n\r\nRow scan (T)"
            "\r\n\r\nHint: Create index(es) (T) on column(s) b for possible better performance");
}

TEST_F(PlanNoteTest, AConditionJudgedAsAWholeIsWrittenOnOneLine) {
  Annotate(*root_->Left(), 0, "T", 10, 50, "a");
  Annotate(*root_->Right(), 0, "T", 10, 50, "b");
  // A scan name on the AND itself makes it one condition with one note. Both operands share scan
  // T, so the root's columns a,b give a single hint.
  Annotate(*root_, 0, "T", 10, 100, "a,b");
  root_->EliminatedLevel = 2;
  root_->PartialLength = 3;
  EXPECT_EQ(Plan(*root_, true),
            "\"a\" = 1 AND \"b\" > 2\r\n\r\nPartial length match on 3 char(s) Row scan with one or "
            "more index scans eliminated due to cost (T): 10 rows, 100B estimated cost"
            "\r\n\r\nHint: Create index(es) (T) on column(s) a,b for possible better performance");
  // Operands whose scans differ give one hint line each.
  root_->Right()->ScanName = "U";
  // The hints now come from the operands' own scan names and columns, while the scan line still
  // comes from the root.
  EXPECT_EQ(Plan(*root_, false),
            "\"a\" = 1 AND \"b\" > 2\r\n\r\nPartial length match on 3 char(s) Row scan with one or "
            "more index scans eliminated due to cost (T)"
            "\r\n\r\nHint: Create index(es) (T) on column(s) a for possible better performance"
            "\r\n\r\nHint: Create index(es) (U) on column(s) b for possible better performance");
}

TEST_F(PlanNoteTest, NoNoteWithoutColumnsOrScanName) {
  TQLXExprParser parser;
  TQLXExprTokenPtr constant = ParseText(parser, TQLXParseEntry::Expression, kExprFlags, "1 = 1");
  // The scan name and hint are filled in on purpose: the note must be missing because 1 = 1 refers
  // to no column.
  Annotate(*constant, 0, "T", 10, 50, "x");
  EXPECT_EQ(Plan(*constant, true), "1 = 1\r\n\r\n");
  Annotate(*root_->Left(), 1, "", 0, 0);
  EXPECT_EQ(Plan(*root_->Left(), true), "\"a\" = 1\r\n\r\n");
  // A partly optimised condition has no scan line of its own.
  root_->Left()->ScanName = "T";
  // The scan name is now set and the level is still 1, so it is the level that keeps the scan line
  // away.
  EXPECT_EQ(Plan(*root_->Left(), true), "\"a\" = 1\r\n\r\n");
}

// CorpusRoundTrip relies on this: it takes an empty text as a statement the builder does not write
// and skips the case.
TEST(BuilderTest, NilAndOtherStatementsWriteNothing) {
  TQLXExprBuilder builder;
  builder.WriteExpression(nullptr);
  builder.WriteStatement(nullptr);
  TQLXExprToken statement(nkStatement, sqDrop);
  builder.WriteStatement(&statement);
  EXPECT_EQ(builder.GetText(), "");
}

// Every case of the expression and query corpus that parses: its builder
// text parses back to an equal tree.
TEST(BuilderTest, CorpusRoundTrip) {
  const fs::path root = fs::path(QLX_SQL_TESTS_DIR) / "corpus";
  Int32 checked = 0;
  for (const char* area : {"expressions", "queries", "functions", "dml"}) {
    // Looks at the files directly in the area folder and not in sub-folders. A missing folder
    // makes the iterator throw.
    for (const auto& file : fs::directory_iterator(root / area)) {
      if (file.path().extension() != ".sql") continue;
      const testing_corpus::TCorpusCase corpusCase =
          testing_corpus::ReadCase(testing_corpus::ReadFile(file.path()));
      const TQLXParseEntry entry = corpusCase.Entry;
      const TQLXParseFlags flags = corpusCase.Flags;
      const std::string& text = corpusCase.Text;
      SCOPED_TRACE(file.path().filename().string());
      TQLXExprParser parser;
      TQLXExprTokenPtr first;
      try {
        first = ParseText(parser, entry, flags, text);
      } catch (const EQLXException&) {
        continue;  // refused cases have no tree to write
      }
      if (first == nullptr) continue;
      TQLXExprBuilder builder;
      if (first->Kind == nkQuery) {
        builder.WriteQuery(first.get(), false);
      } else {
        builder.WriteStatement(first.get());
      }
      const std::string built = builder.GetText();
      if (built.empty()) continue;  // statements other than INSERT, UPDATE and DELETE
      TQLXExprTokenPtr second;
      try {
        second = ParseText(parser, entry, flags, built);
      } catch (const EQLXException& e) {
        ADD_FAILURE() << "built text " << built << " does not parse: " << e.what();
        continue;
      }
      // The null check comes first because NodesEqual is given references.
      EXPECT_TRUE(second != nullptr && NodesEqual(*first, *second))
          << text << "\nbuilt: " << built << "\n"
          << DumpTree(first.get(), false) << "---\n"
          << DumpTree(second.get(), false);
      ++checked;
    }
  }
  // Guards against passing without having compared anything, for instance when every case was
  // refused or skipped.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace qlx
