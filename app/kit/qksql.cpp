/*
 * Runs both quotings through QuoteWith, which doubles inner quotes before adding the outer pair:
 * it's becomes 'it''s', empty text becomes ''.
 */
#include "qksql.h"

namespace tarnley {

namespace {
QString QuoteWith(const QString& text, QChar quote) {
  QString doubled = text;
  doubled.replace(quote, QString(2, quote));
  return quote + doubled + quote;
}
}  // namespace

QString QuoteIdentifier(const QString& name) { return QuoteWith(name, QLatin1Char('"')); }
QString QuoteLiteral(const QString& value) { return QuoteWith(value, QLatin1Char('\'')); }

}  // namespace tarnley
