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

TEST(EmbeddingExample, TheReadmeShowsTheProgramThatRuns) {
  const std::string readme = ReadFile(QLX_README);
  const std::string begin = "<!-- embedding example: begin -->\n```cpp\n";
  const std::string end = "```\n<!-- embedding example: end -->";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()),
            ReadFile(QLX_EMBEDDING_SOURCE));

  qlx::testing::TempFolder folder;
  {
    TQLXRuntime runtime;
    TQLXEngineSettings settings = DefaultEngine()->Settings();
    settings.ConfigPath = folder.Path();
    DefaultEngine()->SetSettings(settings);
    UseAdministrator(*DefaultSession());
    std::filesystem::create_directory(folder / "stock");
    AddDatabase(*DefaultSession(), "Stock", folder / "stock");
  }
  int status = -1;
  const std::string output = RunProgram(std::string(QLX_EMBEDDING_EXAMPLE) + " '" + folder.Path() +
                                     "' " + kAdminPassword,
                                 status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.substr(0, output.find('\n')), "1 row(s)");
  EXPECT_NE(output.find("error 700: An error was found in the statement"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace quillbase::testing
