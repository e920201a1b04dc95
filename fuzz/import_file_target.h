// What one import-file input goes through, shared by the libFuzzer target
// and its replay program.
//
// Byte 0 chooses the options: bit 0 the tagged format instead of the
// delimited one, bits 1-2 the encoding (0 AUTO, 1 ANSI, 2 UNICODE), bit 3
// headers, bit 4 no quote character, bit 5 at most three rows. The rest is
// the file. The reader of both formats reads it into a sink that only
// counts; refusing the file (error 904) is a normal answer, but any other
// exception, a position before line 1 or column 1 or beyond the file, or
// more values than the file has units is a crash-class failure (a hang is
// one too, caught by the fuzzer's time-out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qlx {

struct TQLXImportFileOutcome {
  bool Crash = false;
  std::string Report;  // "ok R rows V values", "904 ..." or what went wrong
};

TQLXImportFileOutcome RunImportFileInput(const std::uint8_t* data, std::size_t size);

// Sound and hostile files as seeds for the corpus (name, input bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ImportFileSeeds();

}  // namespace qlx
