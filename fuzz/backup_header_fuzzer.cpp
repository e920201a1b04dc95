// libFuzzer target of the backup and update header reader: see
// backup_header_target.h for what counts as a crash.
#include <cstdio>
#include <cstdlib>

#include "backup_header_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXBackupHeaderOutcome outcome = qlx::RunBackupHeaderInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "backup_header_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
