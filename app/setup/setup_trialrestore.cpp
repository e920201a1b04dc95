#include "setup_trialrestore.h"

#include <QDir>
#include <QRegularExpression>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <exception>

#include "kit/sqltext.h"
#include "setup_engine.h"
#include "setup_options.h"

namespace tarnley::setup {

using namespace quillbase;

namespace {

// Below this many bytes free a disk is full for a restored copy.
constexpr qint64 kTempFullBelow = 1024 * 1024;

// error, led by the words for a full temporary folder when its disk is full
// or the error says so.
QString WithFullTemp(const QString& error) {
  const QString folder = QDir::tempPath();
  const QStorageInfo disk(folder);
  const bool full = error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) ||
                    (disk.isValid() && disk.bytesAvailable() < kTempFullBelow);
  if (!full) return error;
  return QStringLiteral("the temporary folder %1 is full (%2 bytes free on its disk), so no backup could be "
                        "restored there to check it; make room there, or set TMPDIR to a folder with room for a copy "
                        "of the database, then run the restore again to have it checked: %3")
      .arg(folder, QString::number(disk.isValid() ? disk.bytesAvailable() : 0), error);
}

}  // namespace

bool BackupUnread(std::int32_t code, const QString& message) {
  if (code == kUncompressFailed) return true;
  if (code != kRestoreFailed) return false;
  // A failed restore keeps one code whatever stopped it; the cause it wraps
  // says whether it was the backup's bytes: its header (a wrong signature,
  // a header cut short or damaged), a table's stream that ends early or
  // holds a chunk of a wrong length, a chunk that cannot be uncompressed
  // (the table's restore wraps that error as one with its file), or a
  // table's entry that does not fit the catalog the same backup holds.
  static const QRegularExpression unread(
      QStringLiteral("\\((?:Invalid backup header signature|Error reading the header from the backup)\\)"
                     "|\\(Error reading the file .+ from the backup\\)"
                     "|\\(An error occurred while uncompressing data \\("
                     "| version in the backup does not match the version in the database catalog\\)"));
  return unread.match(message).hasMatch();
}

TrialRestore::TrialRestore(const QString& database, const QString& storeFolder) : database_(database) {
  TQLXEngine& engine = *DefaultEngine();
  TQLXSession& session = *DefaultSession();
  settings_ = engine.Settings();
  loginUser_ = session.LoginUser();
  loginPassword_ = session.LoginPassword();
  if (!folder_.IsValid()) {
    failure_ = WithFullTemp(QStringLiteral("no temporary folder could be made (%1)").arg(folder_.ErrorString()));
    return;
  }
  try {
    session.Close();
    engine.SetActive(false);
    TQLXEngineSettings scratch = settings_;
    scratch.ConfigPath = ToEngineText(folder_.Path());
    // The engine's temporary tables go with the scratch folder, not in a
    // folder of its own beside it that a kill would leave.
    const QString temp = folder_.Path() + QStringLiteral("/temp");
    if (!QDir().mkpath(temp)) {
      failure_ = WithFullTemp(QStringLiteral("the folder %1 could not be made").arg(temp));
      return;
    }
    scratch.TempTablesPath = ToEngineText(temp);
    engine.SetSettings(scratch);
    session.SetLoginUser("Administrator");
    session.SetLoginPassword(kNewConfigurationPassword);
    session.Open();
    const QString databaseFolder = folder_.Path() + QStringLiteral("/database");
    if (!QDir().mkpath(databaseFolder)) {
      failure_ = WithFullTemp(QStringLiteral("the folder %1 could not be made").arg(databaseFolder));
      return;
    }
    session.Execute(ToEngineText(QStringLiteral("CREATE DATABASE %1 PATH %2")
                                     .arg(QuoteIdentifier(database), QuoteLiteral(databaseFolder))));
    session.Execute(ToEngineText(QStringLiteral("CREATE STORE %1 AS LOCAL PATH %2")
                                     .arg(QuoteIdentifier(BackupStoreName()), QuoteLiteral(storeFolder))));
  } catch (const std::exception& error) {
    failure_ = WithFullTemp(FromEngineText(error.what()));
  }
}

TrialRestore::~TrialRestore() {
  try {
    TQLXSession& session = *DefaultSession();
    session.SetOnProgress(nullptr);
    session.Close();
    DefaultEngine()->SetActive(false);
    DefaultEngine()->SetSettings(settings_);
    session.SetLoginUser(loginUser_);
    session.SetLoginPassword(loginPassword_);
  } catch (...) {
    // The helper ends after its check: an engine that did not stop cleanly
    // leaves nothing of the user's behind, only the temporary folder.
  }
}

TrialOutcome TrialRestore::Restore(const QString& backup) {
  if (!failure_.isEmpty()) return {failure_, false};
  if (StopAsked()) return {QStringLiteral("the check was stopped"), false};
  DefaultSession()->SetOnProgress([paused = false](std::int32_t, bool& proceed) mutable {
    if (!paused) PauseForTests("check");
    paused = true;
    if (StopAsked()) proceed = false;
  });
  try {
    DefaultSession()->Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                               .arg(QuoteIdentifier(database_), QuoteIdentifier(backup),
                                                    QuoteIdentifier(BackupStoreName()))));
  } catch (const EQLXError& error) {
    const QString message = FromEngineText(error.what());
    if (BackupUnread(error.ErrorCode(), message)) return {message, true};
    return {WithFullTemp(message), false};
  } catch (const std::exception& error) {
    return {WithFullTemp(FromEngineText(error.what())), false};
  }
  return {};
}

}  // namespace tarnley::setup
