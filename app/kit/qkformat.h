// Display formats of numbers and date-times, as reports and lists write them.
//
// Numbers: "#,##0.0", "$#,##0.00", "#0.00", "0": a pattern of '#', '0', ','
// and '.' with literal text before and after it ("$", "%", " kg"). The
// places after the point are the '0's and '#'s after it (rounded half away
// from zero; a '#' place drops a trailing zero); a ',' in the pattern groups
// thousands; '0's before the point give the least digits. A negative number gets '-' before the prefix. The
// locale gives the decimal point and the group separator.
//
// Date-times: "dddd dd mmmm yyyy hh:mm:ss", "d/m/yyyy": d (day), dd (two
// digits), ddd (short day name), dddd (day name), m, mm (month; minutes
// right after h or hh), mmm (short month name), mmmm (month name), yy,
// yyyy, h, hh, n, nn (minutes), s, ss; text in double or single quotes, and
// any other character, as it stands. Names come from the locale.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tarnley {

QString FormatNumber(const QString& format, double value, const QLocale& locale = QLocale());
QString FormatDateTime(const QString& format, const QDateTime& value, const QLocale& locale = QLocale());
QString FormatDate(const QString& format, const QDate& value, const QLocale& locale = QLocale());

// The locale's short date format in the letters above, the year always with
// four digits (English (Australia): "d/m/yyyy").
QString ShortDateFormat(const QLocale& locale = QLocale());
// The same in Qt's letters, for date editors ("d/M/yyyy").
QString ShortDateQtFormat(const QLocale& locale = QLocale());
QString FormatShortDate(const QDate& value, const QLocale& locale = QLocale());
// Reads a date written in the short date format; invalid when it is not one.
QDate ParseShortDate(const QString& text, const QLocale& locale = QLocale());

}  // namespace tarnley
