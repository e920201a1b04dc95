#include "setup_trialrestore.h"

#include <QDir>
#include <QRegularExpression>
#include <exception>

#include "kit/sqltext.h"
#include "setup_engine.h"

namespace tarnley::setup {

using namespace quillbase;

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
  if (!folder_.isValid()) {
    failure_ = QStringLiteral("no temporary folder could be made (%1)").arg(folder_.errorString());
    return;
  }
  try {
    session.Close();
    engine.SetActive(false);
    TQLXEngineSettings scratch = settings_;
    scratch.ConfigPath = ToEngineText(folder_.path());
    engine.SetSettings(scratch);
    session.SetLoginUser("Administrator");
    session.SetLoginPassword(kNewConfigurationPassword);
    session.Open();
    const QString databaseFolder = folder_.filePath(QStringLiteral("database"));
    if (!QDir().mkpath(databaseFolder)) {
      failure_ = QStringLiteral("the folder %1 could not be made").arg(databaseFolder);
      return;
    }
    session.Execute(ToEngineText(QStringLiteral("CREATE DATABASE %1 PATH %2")
                                     .arg(QuoteIdentifier(database), QuoteLiteral(databaseFolder))));
    session.Execute(ToEngineText(QStringLiteral("CREATE STORE %1 AS LOCAL PATH %2")
                                     .arg(QuoteIdentifier(BackupStoreName()), QuoteLiteral(storeFolder))));
  } catch (const std::exception& error) {
    failure_ = FromEngineText(error.what());
  }
}

TrialRestore::~TrialRestore() {
  try {
    TQLXSession& session = *DefaultSession();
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
  try {
    DefaultSession()->Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                               .arg(QuoteIdentifier(database_), QuoteIdentifier(backup),
                                                    QuoteIdentifier(BackupStoreName()))));
  } catch (const EQLXError& error) {
    const QString message = FromEngineText(error.what());
    return {message, BackupUnread(error.ErrorCode(), message)};
  } catch (const std::exception& error) {
    return {FromEngineText(error.what()), false};
  }
  return {};
}

}  // namespace tarnley::setup
