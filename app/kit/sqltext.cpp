#include "sqltext.h"

#include <QList>
#include <array>
#include <optional>

namespace tarnley {

namespace {

// The characters Windows-1252 places at 0x80..0x9F (0 where it has none).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a code point, or nothing where the code page has none.
std::optional<char> ToCp1252(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == code) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Text as Windows-1252 bytes, '?' for each UTF-16 unit the code page lacks;
// whether every unit was held.
bool Convert(const QString& text, std::string& result) {
  result.clear();
  result.reserve(static_cast<std::size_t>(text.size()));
  bool whole = true;
  for (QChar c : text) {
    const std::optional<char> byte = ToCp1252(c.unicode());
    whole = whole && byte.has_value();
    result.push_back(byte.value_or('?'));
  }
  return whole;
}

// A decomposed letter ("e" and a combining accent) is the same text as its
// composed form, which the code page may hold; composing changes nothing in
// text of held characters only, which holds no combining mark.
QString Composed(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

QString Named(char32_t code) {
  if (QChar::isPrint(code) && !QChar::isSpace(code) && !QChar::isMark(code)) return QString::fromUcs4(&code, 1);
  return QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
}

QString Quoted(const QString& text, QChar quote) {
  QString result = text;
  result.replace(quote, QString(2, quote));
  return quote + result + quote;
}

}  // namespace

std::string ToEngineText(const QString& text) {
  std::string result;
  if (!Convert(text, result)) Convert(Composed(text), result);
  return result;
}

QStringList UnheldCharacters(const QString& text) {
  std::string converted;
  if (Convert(text, converted)) return {};
  const QString composed = Composed(text);
  QStringList unheld;
  for (qsizetype i = 0; i < composed.size(); ++i) {
    char32_t code = composed[i].unicode();
    if (composed[i].isHighSurrogate() && i + 1 < composed.size() && composed[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(composed[i], composed[i + 1]);
      ++i;
    }
    if (ToCp1252(code).has_value()) continue;
    const QString name = Named(code);
    if (!unheld.contains(name)) unheld << name;
  }
  return unheld;
}

QString HeldCharactersRule() {
  return QStringLiteral("the database stores only Western European (Windows-1252) characters");
}

QString CharactersEngineTextLacks(const QString& text) {
  QString lacks;
  for (const char32_t point : text.toUcs4()) {
    if (ToCp1252(point).has_value()) continue;
    const QString character = QString::fromUcs4(&point, 1);
    if (!lacks.contains(character)) lacks += character;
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
