/*
 * Parses one text through a chosen parser entry and checks that the parser either refuses it
 * properly or returns a sound tree. RunSqlParseInput picks the entry from the first byte,
 * ParseStatementText uses a fixed one, and both end in Parse. There the expression object is new
 * for each text while the parser is shared, so a result can depend on the inputs parsed before it.
 */
#include "sql_parse_target.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// An entry and flag set, and who passes them.
struct TQLXParseCaller {
  TQLXParseEntry Entry;
  TQLXParseFlags Flags;
  std::string_view Who;
};

// The order is part of the corpus format: the first byte modulo 14 is the index, so 6 and 20 both
// mean statement managers. Inserting, moving or adding an entry changes what existing inputs test,
// and StatementCaller must keep pointing at its entry.
const TQLXParseCaller Callers[] = {
    {TQLXParseEntry::Expression, pfNone, "default and generated columns"},
    {TQLXParseEntry::Expression, pfNoUserFunctions, "column and computed-column expressions"},
    {TQLXParseEntry::Expression, pfSchemaQualifier | pfQualifiedNames,
     "check constraints and trigger conditions"},
    {TQLXParseEntry::Expression, pfContains, "filter expressions"},
    {TQLXParseEntry::Query, TQLXParseFlags{0xC40}, "view queries"},
    {TQLXParseEntry::Statement, TQLXParseFlags{0xC40}, "catalog statements"},
    {TQLXParseEntry::Statement, TQLXParseFlags{0x4000E44}, "statement managers"},
    {TQLXParseEntry::Function, TQLXParseFlags{0x1000000}, "stored functions"},
    {TQLXParseEntry::Procedure, TQLXParseFlags{0x1001000}, "stored procedures"},
    {TQLXParseEntry::Script, TQLXParseFlags{0x1001C80}, "scripts of a script manager"},
    {TQLXParseEntry::Job, TQLXParseFlags{0x1000C90}, "job bodies"},
    {TQLXParseEntry::Trigger, TQLXParseFlags{0x1000C10}, "triggers"},
    {TQLXParseEntry::Trigger, TQLXParseFlags{0x3000D10}, "error triggers"},
    {TQLXParseEntry::Procedure, TQLXParseFlags{0x81001000},
     "procedures stored by an engine before version 2.04"},
};
constexpr std::size_t StatementCaller = 6;

// Lines of the text by the scanner's rules (LF, CR and CR LF end one line).
Int32 LineCount(std::string_view text) {
  Int32 lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      // Skips the LF of a CR LF pair so that it counts once: "a\r\nb" has 2 lines, while LF
      // followed by CR makes 3.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++lines;
    }
  }
  return lines;
}

TQLXParseOutcome Crash(std::string what) {
  return TQLXParseOutcome{true, std::move(what)};
}

TQLXParseOutcome Parse(const TQLXParseCaller& caller, std::string_view text) {
  // One parser serves every input, as one serves every text of a session.
  static TQLXExprParser parser;
  TQLXEntryExpr expr(parser, caller.Entry, caller.Flags, ParseEntryDescription(caller.Entry));
  expr.SetText(std::string(text));
  try {
    expr.Prepare();
  } catch (const EQLXException& e) {
    const std::string report = "error " + Int32ToStr(e.ErrorCode()) + " line " +
                               Int32ToStr(e.ErrorLine()) + " column " +
                               Int32ToStr(e.ErrorColumn()) + ": " + e.ErrorMsg();
    if (e.ErrorCode() != ecCompile || e.ErrorLine() < 1 || e.ErrorColumn() < 1 ||
        e.ErrorLine() > LineCount(text) || e.ErrorColumn() > static_cast<Int32>(text.size()) + 1 ||
        e.ErrorMsg().empty()) {
      return Crash("malformed compile error (" + report + ")");
    }
    // A refusal must also leave the expression empty, or a caller could go on to use a half-built
    // tree.
    if (expr.Root() != nullptr || expr.Prepared()) return Crash("a failed parse kept a tree");
    return TQLXParseOutcome{false, report};
  } catch (const std::exception& e) {
    return Crash(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    return Crash("unexpected exception of an unknown type");
  }
  if (!expr.Prepared()) return Crash("Prepare returned without preparing");
  // Must come before CheckParsedTree, which is handed the dereferenced root. That check returns a
  // description of the fault, or an empty string.
  if (expr.Root() == nullptr) return Crash("the parser returned no tree");
  const std::string fault = CheckParsedTree(*expr.Root(), text);
  if (!fault.empty()) return Crash(fault);
  return TQLXParseOutcome{false, "ok"};
}

}  // namespace

TQLXParseOutcome RunSqlParseInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return TQLXParseOutcome{false, "empty input"};
  const TQLXParseCaller& caller = Callers[data[0] % std::size(Callers)];
  // The explicit length keeps zero bytes in the text, and a one-byte input is parsed as empty
  // text.
  return Parse(caller, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
}

TQLXParseOutcome ParseStatementText(std::string_view text) {
  return Parse(Callers[StatementCaller], text);
}

}  // namespace qlx
