/*
 * Checks the folders of a set-up before they are recorded, and writes names for messages with
 * their control characters escaped. SetupFoldersRefusal runs PathRefusal over the whole list first
 * and only then compares lengths; it returns the first objection as a message, or an empty string
 * when there is none. The messages show paths through ShownName. ShownBytes does the same for raw
 * bytes, using Utf8Sequence, on which IsUtf8 also rests, to tell text from stray bytes.
 */
#include "storedpath.h"

#include <QStringList>
#include <algorithm>

#include "sqltext.h"

namespace tarnley {

namespace {

// A character that does not show as itself in a line of text.
bool Hidden(char32_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; }

// Writes one character for the inside of a shell's $'...' form, where a bare backslash or single
// quote would change or end the quoting. The hidden characters that reach the \x form are all
// below 0x80, so two digits hold them: 0x07 becomes \x07.
void AppendEscaped(QString& shown, char32_t c) {
  switch (c) {
    case u'\\': shown += QStringLiteral("\\\\"); return;
    case u'\'': shown += QStringLiteral("\\'"); return;
    case u'\n': shown += QStringLiteral("\\n"); return;
    case u'\r': shown += QStringLiteral("\\r"); return;
    case u'\t': shown += QStringLiteral("\\t"); return;
    default: break;
  }
  if (Hidden(c)) shown += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
  else
    shown += QString::fromUcs4(&c, 1);
}

// The length of the UTF-8 sequence at bytes[at], or 0 when no valid one
// starts there (a stray byte, an overlong form, a surrogate, beyond U+10FFFF).
qsizetype Utf8Sequence(const QByteArray& bytes, qsizetype at) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // The sequence's length, the lead byte's bits of the point, and the
  // least point that needs that length (below it the form is overlong).
  struct Form {
    qsizetype length;
    char32_t point;
    char32_t least;
  };
  Form form{};
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only points beyond
  // U+10FFFF, so they fall through to 0, as does a continuation byte in the lead's place.
  if (lead >= 0xC2 && lead <= 0xDF) form = {2, char32_t(lead & 0x1F), 0x80};
  else if (lead >= 0xE0 && lead <= 0xEF) form = {3, char32_t(lead & 0x0F), 0x800};
  else if (lead >= 0xF0 && lead <= 0xF4) form = {4, char32_t(lead & 0x07), 0x10000};
  else return 0;
  const qsizetype length = form.length;
  char32_t point = form.point;
  const char32_t least = form.least;
  // Must come before the loop, which reads length - 1 further bytes; a sequence cut off by the end
  // of the array is invalid.
  if (at + length > bytes.size()) return 0;
  // Each continuation byte adds its low six bits. For E2 82 AC the point goes from 0x2 to 0x82 to
  // 0x20AC.
  for (qsizetype i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // E0 80 AF, for example, decodes to 0x2F, which is below 0x800 and therefore overlong.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// "a data folder" for the data folder, else what is given to its option.
QString ChooseAnother(const SetupFolder& folder) {
  // The result is only the start of a sentence; the caller's message finishes it, as with "holds
  // no line break".
  if (folder.option.isEmpty()) return QStringLiteral("Choose a data folder whose path");
  return QStringLiteral("Give %1 a folder whose path").arg(folder.option);
}

QString Named(const SetupFolder& folder) { return folder.what + QLatin1Char(' ') + ShownName(folder.path); }

}  // namespace

QString ShownName(const QString& name) {
  const QList<uint> points = name.toUcs4();
  // A tab is not hidden, so a name whose only control character is a tab comes back unchanged;
  // once another one forces the quoted form, the tab is written as \t too.
  if (std::none_of(points.begin(), points.end(), [](uint c) { return Hidden(c); })) return name;
  QString shown = QStringLiteral("$'");
  for (const uint c : points) AppendEscaped(shown, c);
  return shown + QLatin1Char('\'');
}

// Empty input counts as UTF-8.
bool IsUtf8(const QByteArray& bytes) {
  for (qsizetype at = 0; at < bytes.size();) {
    const qsizetype length = Utf8Sequence(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

QString ShownBytes(const QByteArray& bytes) {
  if (IsUtf8(bytes)) return ShownName(QString::fromUtf8(bytes));
  QString shown = QStringLiteral("$'");
  for (qsizetype at = 0; at < bytes.size();) {
    const qsizetype length = Utf8Sequence(bytes, at);
    // Only the one bad byte is consumed, so decoding resumes at the next: 61 FF 62 is shown as
    // $'a\xffb'.
    if (length == 0) {
      shown += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(bytes[at]), 2, 16, QLatin1Char('0'));
      ++at;
      continue;
    }
    for (const uint c : QString::fromUtf8(bytes.mid(at, length)).toUcs4()) AppendEscaped(shown, c);
    at += length;
  }
  return shown + QLatin1Char('\'');
}

// The data folder is the entry with an empty option, which is how ChooseAnother and
// SetupFoldersRefusal recognise it. The others lie directly inside it: "/srv/t" gives
// "/srv/t/backups".
std::vector<SetupFolder> DefaultSetupFolders(const QString& dataFolder) {
  const auto in = [&dataFolder](const char* name) { return dataFolder + QLatin1Char('/') + QLatin1String(name); };
  return {{QStringLiteral("the data folder"), QString(), dataFolder, true, false, false},
          {QStringLiteral("the configuration folder"), QStringLiteral("--config"), in("config"), false, false, true},
          {QStringLiteral("the database folder"), QStringLiteral("--database-path"), in("database"), false, true, false},
          {QStringLiteral("the backup folder"), QStringLiteral("--backup-folder"), in("backups"), false, true, false}};
}

// The tests run in order and the first that applies gives the message, so a path with several
// faults is reported for one at a time. An empty result means no objection.
QString PathRefusal(const SetupFolder& folder) {
  if (const QString lacks = CharactersEngineTextLacks(folder.path); !lacks.isEmpty()) {
    QStringList listed;
    for (const uint c : lacks.toUcs4()) {
      const char32_t point = c;
      listed << ShownName(QString::fromUcs4(&point, 1));
    }
    // U+FFFD is itself outside Windows-1252, so a path that holds it always enters this branch,
    // and the note explains a mark the user never typed.
    const QString notText = lacks.contains(QChar::ReplacementCharacter)
                                ? QStringLiteral(" (\uFFFD stands for a byte that is not UTF-8 text)")
                                : QString();
    // The arg() with several strings fills all places in one pass, so a "%2" inside a path is not
    // taken for a place to fill.
    return QStringLiteral("%1 holds %2 the database cannot hold: %3%4. The database's text takes only the letters "
                          "of Windows-1252 (the Latin alphabet with the accented letters of Western European "
                          "languages). %5 uses only letters the database holds")
        .arg(Named(folder), listed.size() == 1 ? QStringLiteral("a letter") : QStringLiteral("letters"),
             listed.join(QStringLiteral(", ")), notText, ChooseAnother(folder));
  }
  if (folder.path.contains(QLatin1Char('\n')) || folder.path.contains(QLatin1Char('\r')))
    return QStringLiteral("%1 holds a line break: the set-up records each folder on a line of its own (in the "
                          "start-up ini and in its mark), so it takes no folder with a line break in its path. %2 "
                          "holds no line break")
        .arg(Named(folder), ChooseAnother(folder));
  // back() needs a non-empty string, hence the test before it. Folders without inIni may end in a
  // blank.
  if (folder.inIni && !folder.path.isEmpty() && folder.path.back().isSpace())
    return QStringLiteral("%1 ends in a blank, which the start-up ini loses: its reader drops the blanks around a "
                          "value. %2 does not end in a blank")
        .arg(Named(folder), ChooseAnother(folder));
  return QString();
}

QString SetupFoldersRefusal(const std::vector<SetupFolder>& folders) {
  for (const SetupFolder& folder : folders)
    if (const QString refusal = PathRefusal(folder); !refusal.isEmpty()) return refusal;
  // Stays null when no entry has an empty option; inData then answers false for every folder.
  const SetupFolder* data = nullptr;
  for (const SetupFolder& folder : folders)
    if (folder.option.isEmpty()) data = &folder;
  // A default folder inside the data folder is longer than it by its own
  // name: the longest of them bounds the data folder.
  const auto inData = [data](const SetupFolder& folder) {
    // The added slash keeps "/srv/data2" from counting as inside "/srv/data". A folder marked
    // given is judged by its own path, even when it lies there.
    return data != nullptr && !folder.given && folder.path.startsWith(data->path + QLatin1Char('/'));
  };
  // The tail includes the slash: "/database" is 9 and "/backups" 8, so with both recorded and a
  // maximum of 100, the data folder could have 91 characters.
  qsizetype longestTail = 0;
  for (const SetupFolder& folder : folders)
    if (folder.recorded && inData(folder)) longestTail = std::max(longestTail, folder.path.size() - data->path.size());
  for (const SetupFolder& folder : folders) {
    // PathRefusal has passed every path by now, so each character is one UTF-16 unit and size() is
    // the number of characters.
    if (!folder.recorded || folder.path.size() <= kStoredPathMaximum) continue;
    if (!inData(folder))
      return QStringLiteral("%1 has %2 characters, and the configuration records a folder's path of at most %3 "
                            "characters. %4 has at most %3 characters")
          .arg(Named(folder), QString::number(folder.path.size()), QString::number(kStoredPathMaximum),
               ChooseAnother(folder));
    // A default folder gets its length from the data folder, so the message asks for a shorter
    // data folder, with a limit that leaves room for the longest recorded default.
    return QStringLiteral("the data folder %1 has %2 characters, too many: the configuration records a folder's "
                          "path of at most %3 characters, and %4 %5 in it would have %6. Choose a data folder whose "
                          "path has at most %7 characters")
        .arg(ShownName(data->path), QString::number(data->path.size()), QString::number(kStoredPathMaximum),
             folder.what, ShownName(folder.path), QString::number(folder.path.size()),
             QString::number(kStoredPathMaximum - longestTail));
  }
  return QString();
}

}  // namespace tarnley
