#include <cstdio>
#include <filesystem>
#include <string>

#include "quillbase.h"

using namespace quillbase;

// A text as an SQL string literal: in quotes, each quote doubled (statements
// that make objects take no parameters).
std::string Literal(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Usage: configure <configuration folder> <database folder> <new password>
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  TQLXRuntime runtime;
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = argv[1];
  DefaultEngine()->SetSettings(settings);
  // A configuration folder without a configuration gets a new one, whose
  // Administrator logs in with the built-in password.
  DefaultSession()->SetLoginUser("Administrator");
  DefaultSession()->SetLoginPassword("WrenHollow");
  try {
    std::filesystem::create_directories(argv[1]);
    std::filesystem::create_directories(argv[2]);
    DefaultSession()->Execute("CREATE DATABASE \"Stock\" PATH " + Literal(argv[2]));
    DefaultSession()->Execute("ALTER USER \"Administrator\" PASSWORD " + Literal(argv[3]));
  } catch (const EQLXError& error) {
    std::printf("error %d: %s\n", error.ErrorCode(), error.ErrorMsg().c_str());
    return 1;
  } catch (const std::exception& error) {  // a folder that cannot be made
    std::printf("error: %s\n", error.what());
    return 1;
  }
  std::printf("configuration made\n");
  return 0;
}
