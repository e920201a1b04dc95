// libFuzzer target of the table-file readers: see table_file_target.h for
// what counts as a crash.
#include <cstdio>
#include <cstdlib>

#include "table_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXTableFileOutcome outcome = qlx::RunTableFileInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "table_file_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
