// The validation corpus: every tests/sql/validate_corpus/<case>.sql is parsed
// and validated against the stock fake catalog, and the result compared with
// the golden file beside it: <case>.tree (the tree dump after validation) or
// <case>.error (code, line, column and the whole displayed message).
//
// The case format is in corpus_files.h; here the entry is query and the
// flags are the query flags unless the case says otherwise.
//
// Every case also checks the catalog's invariants: after the release pass (or
// a failed validation) no database reference is held, and once the tree is
// freed every derived table's temporary view is dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corpus_files.h"
#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

using namespace testing_corpus;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;

constexpr TQLXParseFlags kValidateFlags =
    pfQueries | pfQualifiedNames | pfSchemaQualifier | pfDatabaseQualifier | pfParameters;

fs::path ValidateCorpusFolder() {
  return fs::path(QLX_SQL_TESTS_DIR) / "validate_corpus";
}

class ValidateCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ValidateCorpusTest, MatchesGolden) {
  const fs::path base = ValidateCorpusFolder() / GetParam();
  TCorpusCase corpusCase = ReadCase(ReadFile(fs::path(base).concat(".sql")));
  if (!corpusCase.HasEntry) corpusCase.Entry = TQLXParseEntry::Query;
  if (!corpusCase.HasFlags) corpusCase.Flags = kValidateFlags;

  std::unique_ptr<TFakeCatalog> catalog = TFakeCatalog::Stock();
  TQLXExprParser parser;
  TQLXExprValidater validater(true);
  std::string actual;
  bool isError = false;
  {
    TFakeCatalogExpr expr(parser, *catalog, &validater, corpusCase.Entry, corpusCase.Flags,
                          ParseEntryDescription(corpusCase.Entry));
    expr.SetText(corpusCase.Text);
    actual = PrepareForGolden(expr, isError);
    EXPECT_EQ(catalog->CheckReferencesReleased(), "");
  }
  EXPECT_EQ(catalog->CheckDerivedTablesDropped(), "");
  ExpectGolden(base, actual, isError);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ValidateCorpusTest,
                         ::testing::ValuesIn(CorpusCases(ValidateCorpusFolder())), CaseName);

}  // namespace
}  // namespace qlx
