// libFuzzer target of the import-file reader (both formats, both
// encodings): see import_file_target.h for what counts as a crash.
#include <cstdio>
#include <cstdlib>

#include "import_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXImportFileOutcome outcome = qlx::RunImportFileInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "import_file_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
