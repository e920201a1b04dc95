// The one way the program puts a value into SQL text: identifiers between
// double quotes with inner double quotes doubled, literals between single
// quotes with inner single quotes doubled.
#pragma once

#include <QString>

namespace tarnley {

QString QuoteIdentifier(const QString& name);
QString QuoteLiteral(const QString& value);

}  // namespace tarnley
