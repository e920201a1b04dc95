// Shared reading and golden comparison of the SQL corpus folders.
//
// A case file starts with header lines, then the SQL text:
//   -- entry: expression | query | statement | function | procedure | script | job |
//             trigger
//   -- flags: pfQueries pfParameters 0x20      (names or hex, optional)
//   -- newline: lf | cr | crlf                 (line ends of the text, optional)
//   -- positions                               (the dump shows positions)
// The first other line starts the text; one final line end is not part of it.
//
// Each case has one golden file beside it: <case>.tree for a tree dump or
// <case>.error for code, line, column and the whole displayed message.
// QLX_REGENERATE_CORPUS=1 rewrites the golden files from the current result;
// review every changed golden before committing it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flag_names.h"
#include "qlxerror.h"
#include "qlxexprdump.h"

namespace qlx {
namespace testing_corpus {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The cases of a folder (with its sub-folders: "area/case"), sorted.
inline std::vector<std::string> CorpusCases(const fs::path& folder) {
  std::vector<std::string> cases;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".sql") {
      fs::path relative = fs::relative(it->path(), folder);
      relative.replace_extension();
      cases.push_back(relative.generic_string());
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

struct TCorpusCase {
  TQLXParseEntry Entry = TQLXParseEntry::Expression;
  bool HasEntry = false;
  TQLXParseFlags Flags;
  bool HasFlags = false;
  bool Positions = false;
  std::string Text;
};

// Header faults are reported through gtest.
inline TCorpusCase ReadCase(const std::string& content) {
  TCorpusCase result;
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
      result.HasFlags = true;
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
    if (c == '\n')
      result.Text += lineEnd;
    else
      result.Text += c;
  }
  return result;
}

inline std::string ErrorGolden(const EQLXException& e) {
  return "code: " + std::to_string(e.ErrorCode()) + "\nline: " + std::to_string(e.ErrorLine()) +
         "\ncolumn: " + std::to_string(e.ErrorColumn()) + "\nmessage: " + e.what() + "\n";
}

// Prepares expr (its text set) for a golden: the dump of the validated
// tree, whose references are then released; or the error golden of a failed
// prepare (isError set), which must keep no tree.
template <typename Expr>
std::string PrepareForGolden(Expr& expr, bool& isError) {
  isError = false;
  try {
    expr.Prepare();
    std::string dump = DumpTree(expr.Root(), false);
    expr.ReleaseReferences();
    return dump;
  } catch (const EQLXException& e) {
    isError = true;
    EXPECT_EQ(expr.Root(), nullptr) << "a failed prepare kept its tree";
    return ErrorGolden(e);
  }
}

// Compares actual with the golden of the case at base (the path without
// extension): <base>.error when isError, else <base>.tree. Regenerating
// writes that golden and removes the other.
inline void ExpectGolden(const fs::path& base, const std::string& actual, bool isError) {
  fs::path goldenPath = fs::path(base).concat(isError ? ".error" : ".tree");
  fs::path otherPath = fs::path(base).concat(isError ? ".tree" : ".error");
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

inline std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

}  // namespace testing_corpus
}  // namespace qlx
