// The README's embedding example: the text in the README is the program's
// source, and the program runs against a configuration that lists its
// database.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "component_fixture.h"

namespace quillbase::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's output and exit status.
std::string RunProgram(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run";
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  status = pclose(pipe);
  return output;
}

// The text between the README's two markers named `marker`.
std::string ReadmeBlock(const std::string& readme, const std::string& marker) {
  const std::string begin = "<!-- " + marker + ": begin -->\n```cpp\n";
  const std::string end = "```\n<!-- " + marker + ": end -->";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find(end);
  if (from == std::string::npos || to == std::string::npos) return "no block " + marker;
  return readme.substr(from + begin.size(), to - from - begin.size());
}

// As a new user follows the README: the configuration made on an empty
// folder by the program it shows, then the example run twice on it.
TEST(EmbeddingExample, TheReadmeShowsTheProgramsThatRun) {
  const std::string readme = ReadFile(QLX_README);
  EXPECT_EQ(ReadmeBlock(readme, "embedding configuration"), ReadFile(QLX_EMBEDDING_CONFIGURE_SOURCE));
  EXPECT_EQ(ReadmeBlock(readme, "embedding example"), ReadFile(QLX_EMBEDDING_SOURCE));

  qlx::testing::TempFolder folder;
  const std::string config = folder.Path() + "/config";
  const std::string password = "Brass hinge's 7";
  int status = -1;
  std::string output = RunProgram(std::string(QLX_EMBEDDING_CONFIGURE) + " '" + config + "' '" +
                                      folder.Path() + "/stock' \"" + password + "\"",
                                  status);
  ASSERT_EQ(status, 0) << output;
  for (int run = 1; run <= 2; ++run) {
    output = RunProgram(std::string(QLX_EMBEDDING_EXAMPLE) + " '" + config + "' \"" + password + "\"",
                        status);
    EXPECT_EQ(status, 0) << "run " << run << ": " << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), "1 row(s)") << "run " << run;
    EXPECT_NE(output.find("error 700: An error was found in the statement"), std::string::npos)
        << "run " << run << ": " << output;
  }
  // The configuration keeps the password given, not the built-in one.
  output = RunProgram(std::string(QLX_EMBEDDING_EXAMPLE) + " '" + config + "' WrenHollow", status);
  EXPECT_NE(status, 0) << output;
}

}  // namespace
}  // namespace quillbase::testing
