// What one update-file input goes through, shared by the libFuzzer target
// and its replay program.
//
// Byte 0: bit 0 takes the 16 bytes after the header length as the engine's
// signature (so that most inputs get past the signature check). The rest is
// the file. The loader's reader reads it as a load does: the header, then
// every table's section record by record (inflated at the header's level),
// each record's time stamp. It may refuse the file; any exception, a record
// over the cap, a read outside a section or more records than bytes is a
// crash-class failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qlx {

struct TQLXUpdateFileOutcome {
  bool Crash = false;
  std::string Report;  // "ok N", "short", "signature", "record ..." or what went wrong
};

TQLXUpdateFileOutcome RunUpdateFileInput(const std::uint8_t* data, std::size_t size);

// Sound and hostile files as seeds for the corpus (name, input bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> UpdateFileSeeds();

}  // namespace qlx
