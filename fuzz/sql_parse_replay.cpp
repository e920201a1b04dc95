// Replays SQL parse inputs without libFuzzer (command line in replay_main.h):
// given files, parses each as a statement.
#include "replay_main.h"
#include "sql_parse_target.h"

int main(int argc, char** argv) {
  return qlx::ReplayMain("sql_parse_replay", argc, argv, qlx::RunSqlParseInput,
                         [](const std::string& text) { return qlx::ParseStatementText(text); });
}
