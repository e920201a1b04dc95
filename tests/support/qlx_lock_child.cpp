// The helper process of the lock scenario tests: one session with its own file
// manager, driven by one command per line on standard input and answering one
// line per command on standard output (commands in qlx_lock_session.h). Retry
// waits are only counted, so a busy lock answers at once. End of input ends
// the session and the program.
#include <iostream>
#include <string>

#include "qlx_lock_session.h"
#include "qlxosfilemgr.h"

int main() {
  qlx::testing::InstallCountingSleeper();
  qlx::TQLXOSFileManager files(nullptr);
  qlx::testing::LockScenarioSession session(&files);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << session.Execute(line) << std::endl;
  return 0;
}
