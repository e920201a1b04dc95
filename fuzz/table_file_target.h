// What one table-file input goes through, shared by the libFuzzer target and
// its replay program.
//
// The input is a whole table file of one kind. It is opened as maintenance
// opens a damaged file (an unfinished write tolerated), verified, repaired,
// verified again, and then read as the engine reads it: every row, every
// BLOB chain, every log entry, every index tree. The file may be refused at
// any step, but only with an engine error; anything else it throws, a second
// verify that still finds damage after a repair (except in index files, whose
// repair marks damaged indexes for a rebuild from the rows), and (under the sanitizers)
// any bad memory access is a crash-class failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx {

struct TQLXTableFileOutcome {
  bool Crash = false;
  std::string Report;  // "ok", "error <code>: <message>", or what went wrong
};

// Byte 0 selects the file kind (modulo their number: rows, BLOB, published
// updates, index; an index file's table has an integer index, a text index
// under a linguistic collation, whose order is taken as current, and its
// primary key); byte 1 bit 0 keeps the stored identity fields (structure,
// signature, character set, encryption) instead of matching them to the
// table, so that most inputs reach the blocks. The rest is the file.
TQLXTableFileOutcome RunTableFileInput(const std::uint8_t* data, std::size_t size);

// Sound files of each kind, as seeds for the corpus (name, input bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> TableFileSeeds();

}  // namespace qlx
