#include "setup_trialrestore.h"

#include <QDir>
#include <exception>

#include "kit/sqltext.h"
#include "setup_engine.h"

namespace tarnley::setup {

using namespace quillbase;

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

QString TrialRestore::Restore(const QString& backup) {
  if (!failure_.isEmpty()) return failure_;
  try {
    DefaultSession()->Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                               .arg(QuoteIdentifier(database_), QuoteIdentifier(backup),
                                                    QuoteIdentifier(BackupStoreName()))));
  } catch (const std::exception& error) {
    return FromEngineText(error.what());
  }
  return QString();
}

}  // namespace tarnley::setup
