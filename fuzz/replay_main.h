// The command line shared by the corpus replays of the fuzz targets:
//
//   <program> --corpus DIR   runs every file of DIR through the fuzz target's
//                            checks (first byte: the entry)
//   <program> FILE...        runs each file's text as a statement and prints
//                            one line per file: "ok" or the error
//
// Exits 1 only when some input failed in a crash-class way (2 on bad usage
// or an unreadable file); an engine error is a normal answer. Outcomes carry
// Crash and Report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qlx {

inline bool ReadReplayInput(const std::filesystem::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

// runInput takes the whole input as bytes, runStatement a statement text.
template <typename RunInput, typename RunStatement>
int ReplayMain(const char* program, int argc, char** argv, RunInput runInput,
               RunStatement runStatement) {
  namespace fs = std::filesystem;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool corpus = args.size() == 2 && args[0] == "--corpus";
  if (!corpus && (args.empty() || args[0] == "--corpus")) {
    std::fprintf(stderr, "usage: %s --corpus DIR | %s FILE...\n", program, program);
    return 2;
  }
  std::vector<fs::path> files;
  if (corpus) {
    std::error_code error;
    for (fs::directory_iterator it(args[1], error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", args[1].c_str(), error.message().c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());
  } else {
    files.assign(args.begin(), args.end());
  }
  int crashes = 0;
  for (const fs::path& file : files) {
    std::string content;
    if (!ReadReplayInput(file, content)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    const auto outcome =
        corpus ? runInput(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())
               : runStatement(content);
    if (outcome.Crash) ++crashes;
    if (!corpus || outcome.Crash) {
      std::printf("%s: %s%s\n", file.string().c_str(), outcome.Crash ? "CRASH " : "",
                  outcome.Report.c_str());
    }
  }
  if (corpus) std::printf("%zu inputs replayed, %d crash-class failures\n", files.size(), crashes);
  return crashes == 0 ? 0 : 1;
}

}  // namespace qlx
