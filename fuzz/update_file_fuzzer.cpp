// libFuzzer target of the update-file reader: see
// update_file_target.h for what counts as a crash.
#include <cstdio>
#include <cstdlib>

#include "update_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXUpdateFileOutcome outcome = qlx::RunUpdateFileInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "update_file_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
