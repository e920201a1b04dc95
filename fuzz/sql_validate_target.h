// What one SQL validation input goes through, shared by the libFuzzer target
// and its replay program.
//
// The text is parsed and validated against the stock program's catalog
// double, then once more against the same schema in a real catalog (built
// once per process). Parsing or validation may refuse it with any engine
// error, and the two runs may answer differently (their binding messages
// differ); what must hold in each run whatever the validater does:
//   - nothing but an engine error (EQLXException) leaves the prepare cycle,
//     and a failed prepare keeps no tree;
//   - after a successful prepare the release pass raises nothing;
//   - once the references are released and the tree freed, every database
//     reference (catalog read of another database) taken is given back and
//     every derived table's temporary view made is dropped again;
//   - the validater's saved state is fully restored (no current expression).
// Anything else is a crash-class failure; crashes, leaks and undefined
// behaviour are left to the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {

struct TQLXValidateOutcome {
  bool Crash = false;
  // "ok"; the fake run's refusal as "error <code>: <message>"; or what went
  // wrong (prefixed "real catalog: " in the real run).
  std::string Report;
};

// The first byte selects one of the parser entries and flag sets that the
// compiled-expression classes use (its low 7 bits, modulo their number) and
// the standard NULL behaviour (its high bit clear); the rest is the text.
TQLXValidateOutcome RunSqlValidateInput(const std::uint8_t* data, std::size_t size);

// Validates text as a statement of a statement manager.
TQLXValidateOutcome ValidateStatementText(std::string_view text);

}  // namespace qlx
