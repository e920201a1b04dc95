// Splits an SQL script into its statements.
#pragma once

#include <string>
#include <vector>

namespace tarnley {

// The statements of script, each without its closing ';': a ';' ends a
// statement unless it stands inside quotes ('...' or "...") or a comment
// ("-- ..." to the line's end). Comments stay in the statement text;
// statements with nothing but blanks and comments are dropped.
std::vector<std::string> SplitScript(const std::string& script);

}  // namespace tarnley
