#include "qkexceptions.h"

#include <QRegularExpression>
#include <cstdio>

#include "kit/qkservices.h"
#include "kit/sqltext.h"

namespace tarnley {

namespace {

// The engine's words for a table whose last write never finished: a copy of
// the program ended (killed, or the machine went down) while it wrote.
constexpr char kWriteIncomplete[] = "A write operation did not complete and a repair is required";
// The engine's error for a table file it finds damaged (a header it cannot
// read, index pages it cannot read into its cache).
constexpr std::int32_t kFileCorrupt = 601;
// The engine's error for a table whose stored metadata it cannot use, and
// the cause it wraps when a file of the table is not there (and no copy of
// it brought it back): the repair says what is lost and names the way back.
constexpr std::int32_t kMetadata = 100;

bool TableFileMissing(const quillbase::EQLXError& error) {
  static const QRegularExpression missing(QStringLiteral("\\(The table file (?:(?! is missing).)+ is missing\\)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
  return error.ErrorCode() == kMetadata && missing.match(FromEngineText(error.ErrorMsg())).hasMatch();
}

}  // namespace

ShellCommand SetupCommand() { return SetupHelperOn(Services().DataFolder()); }

QString RepairWayForward(const quillbase::EQLXError& error) {
  if (error.ErrorMsg().find(kWriteIncomplete) == std::string::npos && error.ErrorCode() != kFileCorrupt &&
      !TableFileMissing(error))
    return QString();
  return QStringLiteral("\r\n\r\nClose every copy of the program, then repair the database with the setup helper:\r\n") +
         SetupCommand().Add(QStringLiteral("--repair")).Text();
}

void ShowException(const std::exception_ptr& error, bool alsoToStderr) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const quillbase::EQLXSilentAbort&) {
    return;
  } catch (const quillbase::EQLXError& e) {
    text = QString::fromUtf8(e.what()) + RepairWayForward(e);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("An unexpected error occurred");
  }
  if (alsoToStderr) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Plain, text, BoxButtons::Ok);
}

void RefuseUnheldText(const std::vector<TQkTypedText>& typed) {
  QStringList held;
  for (const TQkTypedText& value : typed)
    if (const QStringList unheld = UnheldCharacters(value.text); !unheld.isEmpty())
      held << QStringLiteral("\"%1\" holds %2").arg(value.label, unheld.join(QStringLiteral(", ")));
  if (held.isEmpty()) return;
  Services().ShowBox(BoxKind::Error,
                     QStringLiteral("The record was not saved: %1, and %2. Change or remove them, or cancel the edit.")
                         .arg(HeldCharactersRule(), held.join(QStringLiteral("; "))),
                     BoxButtons::Ok);
  throw quillbase::EQLXSilentAbort();
}

TQkApplication::TQkApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQkApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

}  // namespace tarnley
