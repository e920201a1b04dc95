// What one backup-header input goes through, shared by the libFuzzer target
// and its replay program.
//
// Byte 0: bit 0 picks the update-file header instead of the backup header,
// bit 1 the Unicode character set, bit 2 takes the 16 bytes after the
// header length as the engine's signature (so that most inputs get past the
// signature check). The rest is the file. The header reader that listings
// and restores share reads it; it may refuse the file, but any exception, an
// entry outside the file, more than 4096 tables or more bytes read than twice
// the file holds is a crash-class failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qlx {

struct TQLXBackupHeaderOutcome {
  bool Crash = false;
  std::string Report;  // "ok", "short", "signature", or what went wrong
};

TQLXBackupHeaderOutcome RunBackupHeaderInput(const std::uint8_t* data, std::size_t size);

// Sound and hostile headers as seeds for the corpus (name, input bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> BackupHeaderSeeds();

}  // namespace qlx
