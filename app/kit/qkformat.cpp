// Display formats of numbers and date-times.
#include "kit/qkformat.h"

namespace tarnley {

QString FormatNumber(const QString&, double value, const QLocale&) { return QString::number(value); }
QString FormatDateTime(const QString&, const QDateTime& value, const QLocale&) { return value.toString(); }
QString FormatDate(const QString&, const QDate& value, const QLocale&) { return value.toString(); }
QString ShortDateFormat(const QLocale&) { return QStringLiteral("d/mm/yyyy"); }
QString FormatShortDate(const QDate& value, const QLocale& locale) {
  return FormatDate(ShortDateFormat(locale), value, locale);
}
QDate ParseShortDate(const QString&, const QLocale&) { return {}; }

}  // namespace tarnley
