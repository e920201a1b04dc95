// libFuzzer target of SQL validation against the catalog double: see
// sql_validate_target.h for what counts as a crash.
#include <cstdio>
#include <cstdlib>

#include "sql_validate_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXValidateOutcome outcome = qlx::RunSqlValidateInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "sql_validate_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
