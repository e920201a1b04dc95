// Replays SQL validation inputs without libFuzzer.
//
//   sql_validate_replay --corpus DIR   runs every file of DIR through the fuzz
//                                      target's checks (first byte: the entry)
//   sql_validate_replay FILE...        validates each file as a statement and
//                                      prints one line per file: "ok" or the
//                                      error
//
// Exits 1 only when some input failed in a crash-class way (2 on bad usage
// or an unreadable file); an engine error is a normal answer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql_validate_target.h"

namespace {

namespace fs = std::filesystem;

bool ReadInput(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

// The files to replay and how each is run: the whole input through the
// target, or its text as a statement.
int Replay(const std::vector<fs::path>& files, bool asStatements) {
  int crashes = 0;
  for (const fs::path& file : files) {
    std::string content;
    if (!ReadInput(file, content)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    const qlx::TQLXValidateOutcome outcome =
        asStatements ? qlx::ValidateStatementText(content)
                     : qlx::RunSqlValidateInput(
                           reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (outcome.Crash) ++crashes;
    if (asStatements || outcome.Crash) {
      std::printf("%s: %s%s\n", file.string().c_str(), outcome.Crash ? "CRASH " : "",
                  outcome.Report.c_str());
    }
  }
  if (!asStatements)
    std::printf("%zu inputs replayed, %d crash-class failures\n", files.size(), crashes);
  return crashes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--corpus") {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(args[1], error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", args[1].c_str(), error.message().c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());
    return Replay(files, false);
  }
  if (args.empty() || args[0] == "--corpus") {
    std::fprintf(stderr, "usage: sql_validate_replay --corpus DIR | sql_validate_replay FILE...\n");
    return 2;
  }
  return Replay(std::vector<fs::path>(args.begin(), args.end()), true);
}
