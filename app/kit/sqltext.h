// Text that crosses from the program into the engine: the engine's text is
// single-byte Windows-1252, the program's is QString; every value the
// program puts into SQL text is quoted here and nowhere else.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace tarnley {

// QString to the engine's single-byte text, for text known to be held
// (UnheldCharacters empty): names, and what the program builds from them or
// from checked text. A character Windows-1252 lacks would become '?', so
// whatever a user typed is checked with UnheldCharacters first.
std::string ToEngineText(const QString& text);
// The characters of text that Windows-1252 lacks, which ToEngineText cannot
// carry: each once, in the order they first appear (a character beyond
// U+FFFF whole, never half of it). Unlike UnheldCharacters nothing is
// composed first: a path's own characters name its file, and a composed
// form would name another.
QString CharactersEngineTextLacks(const QString& text);
QString FromEngineText(const std::string& text);

// The characters of text that the engine's text cannot carry, each once, in
// the order they first appear, as a message names them: the character
// itself, or "U+200B" for one that shows nothing alone (a space, a
// combining mark, a control). A letter typed as a base and a combining mark
// that compose into a held letter ("e" and U+0301 into "\u00e9") is held.
// Empty when ToEngineText keeps text whole.
QStringList UnheldCharacters(const QString& text);
// Why a refusal cannot take them, for its message: "the database stores
// only Western European (Windows-1252) characters".
QString HeldCharactersRule();

// "name" with every inner double quote doubled: a name in SQL text.
QString QuoteIdentifier(const QString& name);
// 'text' with every inner single quote doubled: a literal in SQL text.
QString QuoteLiteral(const QString& text);

}  // namespace tarnley
