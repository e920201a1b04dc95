// Text that crosses from the program into the engine: the engine's text is
// single-byte Windows-1252, the program's is QString; every value the
// program puts into SQL text is quoted here and nowhere else.
#pragma once

#include <QString>
#include <string>

namespace tarnley {

// QString to the engine's single-byte text; a character Windows-1252 lacks
// becomes '?'.
std::string ToEngineText(const QString& text);
// The characters of text that Windows-1252 lacks, which ToEngineText cannot
// carry: each once, in the order they first appear (a character beyond
// U+FFFF whole, never half of it).
QString CharactersEngineTextLacks(const QString& text);
QString FromEngineText(const std::string& text);

// "name" with every inner double quote doubled: a name in SQL text.
QString QuoteIdentifier(const QString& name);
// 'text' with every inner single quote doubled: a literal in SQL text.
QString QuoteLiteral(const QString& text);

}  // namespace tarnley
