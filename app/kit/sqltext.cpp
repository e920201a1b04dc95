#include "sqltext.h"

#include <QList>
#include <array>

namespace tarnley {

namespace {

// The characters Windows-1252 places at 0x80..0x9F (0 where it has none).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToCp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == unit) return static_cast<char>(0x80 + i);
  return '?';
}

QString Quoted(const QString& text, QChar quote) {
  QString result = text;
  result.replace(quote, QString(2, quote));
  return quote + result + quote;
}

}  // namespace

std::string ToEngineText(const QString& text) {
  std::string result;
  result.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) result.push_back(ToCp1252(c.unicode()));
  return result;
}

QString CharactersEngineTextLacks(const QString& text) {
  QString lacks;
  for (const char32_t point : text.toUcs4()) {
    const QString character = point > 0xFFFF ? QString::fromUcs4(&point, 1) : QString(QChar(static_cast<char16_t>(point)));
    const bool carried = point <= 0xFFFF && (ToCp1252(static_cast<char16_t>(point)) != '?' || point == u'?');
    if (!carried && !lacks.contains(character)) lacks += character;
  }
  return lacks;
}

QString FromEngineText(const std::string& text) {
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char16_t unit = byte;
    if (byte >= 0x80 && byte < 0xA0) unit = kCp1252High[byte - 0x80] != 0 ? kCp1252High[byte - 0x80] : u'?';
    result.append(QChar(unit));
  }
  return result;
}

QString QuoteIdentifier(const QString& name) { return Quoted(name, QLatin1Char('"')); }

QString QuoteLiteral(const QString& text) { return Quoted(text, QLatin1Char('\'')); }

}  // namespace tarnley
