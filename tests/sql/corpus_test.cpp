// The SQL corpus: every tests/sql/corpus/<area>/<case>.sql is parsed and its
// result compared with the golden file beside it: <case>.tree (the tree dump)
// or <case>.error (code, line, column and the whole displayed message).
//
// A case file starts with header lines, then the SQL text:
//   -- entry: expression | query | statement | function | procedure | script | job |
//             trigger
//   -- flags: pfQueries pfParameters 0x20      (names or hex, optional)
//   -- newline: lf | cr | crlf                 (line ends of the text, optional)
//   -- positions                               (the dump shows positions)
// The first other line starts the text; one final line end is not part of it.
//
// QLX_REGENERATE_CORPUS=1 rewrites the golden files from the current parser;
// review every changed golden before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flag_names.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxparser.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

fs::path CorpusFolder() {
  return fs::path(__FILE__).parent_path() / "corpus";
}

// "area/case" of every case, sorted.
std::vector<std::string> CorpusCases() {
  std::vector<std::string> cases;
  std::error_code error;
  for (fs::recursive_directory_iterator it(CorpusFolder(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".sql") {
      fs::path relative = fs::relative(it->path(), CorpusFolder());
      relative.replace_extension();
      cases.push_back(relative.generic_string());
    }
  }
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
  TQLXParseEntry Entry = TQLXParseEntry::Expression;
  bool HasEntry = false;
  TQLXParseFlags Flags;
  bool Positions = false;
  std::string Text;
};

// Header faults are reported through gtest and leave HasEntry false.
CorpusCase ReadCase(const std::string& content) {
  CorpusCase result;
  std::string newline = "lf";
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = std::min(content.find('\n', at), content.size());
    const std::string line = content.substr(at, end - at);
    if (line == "-- positions") {
      result.Positions = true;
    } else if (line.rfind("-- entry: ", 0) == 0) {
      const std::string entry = line.substr(10);
      result.HasEntry = ParseEntryOfName(entry, result.Entry);
      if (!result.HasEntry) ADD_FAILURE() << "unknown entry " << entry;
    } else if (line.rfind("-- flags: ", 0) == 0) {
      std::istringstream words(line.substr(10));
      std::string word;
      while (words >> word) {
        if (word.rfind("0x", 0) == 0) {
          result.Flags |= TQLXParseFlags(static_cast<UInt32>(std::stoul(word, nullptr, 16)));
          continue;
        }
        const auto* found = std::find_if(std::begin(FlagNames), std::end(FlagNames),
                                         [&](const FlagName& f) { return f.Name == word; });
        if (found == std::end(FlagNames)) {
          ADD_FAILURE() << "unknown flag " << word;
        } else {
          result.Flags |= found->Flag;
        }
      }
    } else if (line.rfind("-- newline: ", 0) == 0) {
      newline = line.substr(12);
    } else {
      break;
    }
    at = end + 1;
  }
  std::string body = at < content.size() ? content.substr(at) : std::string();
  if (!body.empty() && body.back() == '\n') body.pop_back();
  const std::string lineEnd = newline == "cr" ? "\r" : newline == "crlf" ? "\r\n" : "\n";
  for (const char c : body) {
    if (c == '\n') {
      result.Text += lineEnd;
    } else {
      result.Text += c;
    }
  }
  return result;
}

std::string ErrorGolden(const EQLXException& e) {
  return "code: " + std::to_string(e.ErrorCode()) + "\nline: " + std::to_string(e.ErrorLine()) +
         "\ncolumn: " + std::to_string(e.ErrorColumn()) + "\nmessage: " + e.what() + "\n";
}

class SqlCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlCorpusTest, MatchesGolden) {
  const fs::path base = CorpusFolder() / GetParam();
  const CorpusCase corpusCase = ReadCase(ReadFile(fs::path(base).concat(".sql")));
  ASSERT_TRUE(corpusCase.HasEntry) << "the case needs an \"-- entry:\" header";

  TQLXExprParser parser;
  TQLXEntryExpr expr(parser, corpusCase.Entry, corpusCase.Flags,
                     ParseEntryDescription(corpusCase.Entry));
  expr.SetText(corpusCase.Text);
  std::string actual;
  fs::path goldenPath = fs::path(base).concat(".tree");
  fs::path otherPath = fs::path(base).concat(".error");
  try {
    expr.Prepare();
    if (expr.Root() != nullptr) {
      EXPECT_EQ(CheckParsedTree(*expr.Root(), corpusCase.Text), "");
    }
    actual = DumpTree(expr.Root(), corpusCase.Positions);
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    std::swap(goldenPath, otherPath);
    actual = ErrorGolden(e);
  }

  const char* regenerate = std::getenv("QLX_REGENERATE_CORPUS");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    WriteFile(goldenPath, actual);
    fs::remove(otherPath);
    return;
  }
  ASSERT_FALSE(fs::exists(otherPath))
      << "expected the result " << otherPath.filename() << " but got:\n"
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

INSTANTIATE_TEST_SUITE_P(Corpus, SqlCorpusTest, ::testing::ValuesIn(CorpusCases()), CaseName);

}  // namespace
}  // namespace qlx
