// What one SQL parse input goes through, shared by the libFuzzer target and
// its replay program.
//
// The parser may refuse any text, but only with a compile error: error 700
// with a line and column of at least 1 and a message. Anything else it throws
// is a crash-class failure, and so is a returned tree with a wrong parent
// link, a position that disagrees with the text, a link out of the tree, or
// a copy that differs from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {

struct TQLXParseOutcome {
  bool Crash = false;
  // "ok"; the compile error as "error <code> line <l> column <c>: <message>";
  // or what went wrong.
  std::string Report;
};

// The first byte selects one of the parser entries and flag sets that the
// compiled-expression classes use (modulo their number); the rest is the text.
TQLXParseOutcome RunSqlParseInput(const std::uint8_t* data, std::size_t size);

// Parses text as a statement of a statement manager.
TQLXParseOutcome ParseStatementText(std::string_view text);

}  // namespace qlx
