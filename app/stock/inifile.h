// Reads one value of an ini file as the program's start-up needs it.
#pragma once

#include <QString>

namespace tarnley {

// The value of key in [section] of the ini file at path: text after the
// first '=', blanks trimmed, one pair of enclosing double quotes removed.
// Section and key compare without regard to letter case; empty when the
// file, the section or the key is missing. The file is read as UTF-8.
QString ReadIniString(const QString& path, const QString& section, const QString& key);

}  // namespace tarnley
