/*
 * Cuts a script in one pass, character by character, carrying the quote and comment state across
 * lines, and keeps a piece only if a second scan finds more than blanks and comments in it.
 */
#include "setup_script.h"

namespace tarnley {

namespace {

// Whether text holds something besides blanks and "--" comments.
bool HasStatement(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      // An opening quote ends the scan here too, so a "--" inside quotes is never taken for a
      // comment.
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitScript(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;
  bool comment = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    // Tested before quotes, so an apostrophe in a comment opens none.
    if (comment) {
      comment = c != '\n';
    } else if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      comment = true;
    } else if (c == ';') {
      if (HasStatement(current)) statements.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  // The last statement may lack its ';': "a; -- b;\n;c" gives "a" and "c".
  if (HasStatement(current)) statements.push_back(current);
  return statements;
}

}  // namespace tarnley
