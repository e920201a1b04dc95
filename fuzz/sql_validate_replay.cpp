// Replays SQL validation inputs without libFuzzer (command line in
// replay_main.h): given files, validates each as a statement.
#include "replay_main.h"
#include "sql_validate_target.h"

int main(int argc, char** argv) {
  return qlx::ReplayMain("sql_validate_replay", argc, argv, qlx::RunSqlValidateInput,
                         [](const std::string& text) { return qlx::ValidateStatementText(text); });
}
