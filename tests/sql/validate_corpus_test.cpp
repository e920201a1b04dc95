// The validation corpus: every tests/sql/validate_corpus/<case>.sql is parsed
// and validated against the stock fake catalog, and the result compared with
// the golden file beside it: <case>.tree (the tree dump after validation) or
// <case>.error (code, line, column and the whole displayed message).
//
// A case file starts with header lines, then the SQL text:
//   -- entry: query | statement | expression | ...   (optional; query by default)
//   -- flags: pfQueries pfParameters 0x20             (names or hex, optional;
//                                                     the query flags by default)
// The first other line starts the text; one final line end is not part of it.
//
// Every case also checks the catalog's invariants: after the release pass (or
// a failed validation) no database reference is held, and once the tree is
// freed every derived table's temporary view is dropped.
//
// QLX_REGENERATE_CORPUS=1 rewrites the golden files from the current
// validater; review every changed golden before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_catalog.h"
#include "flag_names.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;

constexpr TQLXParseFlags kQueryFlags =
    pfQueries | pfQualifiedNames | pfSchemaQualifier | pfDatabaseQualifier | pfParameters;

fs::path CorpusFolder() {
  return fs::path(__FILE__).parent_path() / "validate_corpus";
}

std::vector<std::string> CorpusCases() {
  std::vector<std::string> cases;
  std::error_code error;
  for (fs::directory_iterator it(CorpusFolder(), error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file() && it->path().extension() == ".sql")
      cases.push_back(it->path().stem().string());
  std::sort(cases.begin(), cases.end());
  return cases;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

struct CorpusCase {
  TQLXParseEntry Entry = TQLXParseEntry::Query;
  TQLXParseFlags Flags = kQueryFlags;
  std::string Text;
};

CorpusCase ReadCase(const std::string& content) {
  CorpusCase result;
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = std::min(content.find('\n', at), content.size());
    const std::string line = content.substr(at, end - at);
    if (line.rfind("-- entry: ", 0) == 0) {
      if (!ParseEntryOfName(line.substr(10), result.Entry)) ADD_FAILURE() << "unknown " << line;
    } else if (line.rfind("-- flags: ", 0) == 0) {
      result.Flags = TQLXParseFlags();
      std::istringstream words(line.substr(10));
      std::string word;
      while (words >> word) {
        if (word.rfind("0x", 0) == 0) {
          result.Flags |= TQLXParseFlags(static_cast<UInt32>(std::stoul(word, nullptr, 16)));
          continue;
        }
        const auto* found = std::find_if(std::begin(FlagNames), std::end(FlagNames),
                                         [&](const FlagName& f) { return f.Name == word; });
        if (found == std::end(FlagNames))
          ADD_FAILURE() << "unknown flag " << word;
        else
          result.Flags |= found->Flag;
      }
    } else {
      break;
    }
    at = end + 1;
  }
  result.Text = at < content.size() ? content.substr(at) : std::string();
  if (!result.Text.empty() && result.Text.back() == '\n') result.Text.pop_back();
  return result;
}

class ValidateCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ValidateCorpusTest, MatchesGolden) {
  const fs::path base = CorpusFolder() / GetParam();
  const CorpusCase corpusCase = ReadCase(ReadFile(fs::path(base).concat(".sql")));

  std::unique_ptr<TFakeCatalog> catalog = TFakeCatalog::Stock();
  TQLXExprParser parser;
  TQLXExprValidater validater(true);
  std::string actual;
  fs::path goldenPath = fs::path(base).concat(".tree");
  fs::path otherPath = fs::path(base).concat(".error");
  {
    TFakeCatalogExpr expr(parser, *catalog, &validater, corpusCase.Entry, corpusCase.Flags,
                          ParseEntryDescription(corpusCase.Entry));
    expr.SetText(corpusCase.Text);
    try {
      expr.Prepare();
      actual = DumpTree(expr.Root(), false);
      expr.ReleaseReferences();
    } catch (const EQLXException& e) {
      std::swap(goldenPath, otherPath);
      actual = "code: " + std::to_string(e.ErrorCode()) + "\nline: " +
               std::to_string(e.ErrorLine()) + "\ncolumn: " + std::to_string(e.ErrorColumn()) +
               "\nmessage: " + e.what() + "\n";
    }
    EXPECT_EQ(catalog->CheckReferencesReleased(), "");
  }
  EXPECT_EQ(catalog->CheckDerivedTablesDropped(), "");

  const char* regenerate = std::getenv("QLX_REGENERATE_CORPUS");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    WriteFile(goldenPath, actual);
    fs::remove(otherPath);
    return;
  }
  ASSERT_FALSE(fs::exists(otherPath)) << "expected the result " << otherPath.filename()
                                      << " but got:\n"
                                      << actual;
  ASSERT_TRUE(fs::exists(goldenPath))
      << "no golden file " << goldenPath.filename()
      << "; run with QLX_REGENERATE_CORPUS=1 and review it. Result:\n"
      << actual;
  EXPECT_EQ(actual, ReadFile(goldenPath));
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ValidateCorpusTest, ::testing::ValuesIn(CorpusCases()), CaseName);

}  // namespace
}  // namespace qlx
