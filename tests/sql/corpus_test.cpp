// The SQL corpus: every tests/sql/corpus/<area>/<case>.sql is parsed and its
// result compared with the golden file beside it (the case format is in
// corpus_files.h).
#include <gtest/gtest.h>

#include <string>

#include "corpus_files.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxparser.h"

namespace qlx {
namespace {

using namespace testing_corpus;

fs::path CorpusFolder() {
  return fs::path(QLX_SQL_TESTS_DIR) / "corpus";
}

class SqlCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlCorpusTest, MatchesGolden) {
  const fs::path base = CorpusFolder() / GetParam();
  const TCorpusCase corpusCase = ReadCase(ReadFile(fs::path(base).concat(".sql")));
  ASSERT_TRUE(corpusCase.HasEntry) << "the case needs an \"-- entry:\" header";

  TQLXExprParser parser;
  TQLXEntryExpr expr(parser, corpusCase.Entry, corpusCase.Flags,
                     ParseEntryDescription(corpusCase.Entry));
  expr.SetText(corpusCase.Text);
  try {
    expr.Prepare();
    if (expr.Root() != nullptr) {
      EXPECT_EQ(CheckParsedTree(*expr.Root(), corpusCase.Text), "");
    }
    ExpectGolden(base, DumpTree(expr.Root(), corpusCase.Positions), false);
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    ExpectGolden(base, ErrorGolden(e), true);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SqlCorpusTest, ::testing::ValuesIn(CorpusCases(CorpusFolder())),
                         CaseName);

}  // namespace
}  // namespace qlx
