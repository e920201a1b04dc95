// Replays SQL parse inputs without libFuzzer.
//
//   sql_parse_replay --corpus DIR   runs every file of DIR through the fuzz
//                                   target's checks (first byte: the entry)
//   sql_parse_replay FILE...        parses each file as a statement and prints
//                                   one line per file: "ok" or the error
//
// Exits 1 only when some input failed in a crash-class way (2 on bad usage
// or an unreadable file); a compile error is a normal answer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sql_parse_target.h"

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

int ReplayCorpus(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "cannot list %s: %s\n", folder.string().c_str(), error.message().c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());
  int crashes = 0;
  for (const fs::path& file : files) {
    std::string content;
    if (!ReadFile(file, content)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    const qlx::TQLXParseOutcome outcome = qlx::RunSqlParseInput(
        reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (outcome.Crash) {
      ++crashes;
      std::printf("%s: CRASH %s\n", file.filename().string().c_str(), outcome.Report.c_str());
    }
  }
  std::printf("%zu inputs replayed, %d crash-class failures\n", files.size(), crashes);
  return crashes == 0 ? 0 : 1;
}

int ParseFiles(const std::vector<std::string>& names) {
  int crashes = 0;
  for (const std::string& name : names) {
    std::string content;
    if (!ReadFile(name, content)) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 2;
    }
    const qlx::TQLXParseOutcome outcome = qlx::ParseStatementText(content);
    if (outcome.Crash) ++crashes;
    std::printf("%s: %s%s\n", name.c_str(), outcome.Crash ? "CRASH " : "", outcome.Report.c_str());
  }
  return crashes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--corpus") return ReplayCorpus(args[1]);
  if (args.empty() || args[0] == "--corpus") {
    std::fprintf(stderr, "usage: sql_parse_replay --corpus DIR | sql_parse_replay FILE...\n");
    return 2;
  }
  return ParseFiles(args);
}
