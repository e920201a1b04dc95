// libFuzzer target of the SQL parser: see sql_parse_target.h for what counts
// as a crash.
#include <cstdio>
#include <cstdlib>

#include "sql_parse_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::TQLXParseOutcome outcome = qlx::RunSqlParseInput(data, size);
  if (outcome.Crash) {
    std::fprintf(stderr, "sql_parse_fuzzer: %s\n", outcome.Report.c_str());
    std::abort();
  }
  return 0;
}
