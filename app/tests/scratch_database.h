// A runtime over a fresh configuration in a folder of its own, listing one
// database that is open through a database component (for tests and
// benchmarks, which must not touch the user's configuration).
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "quillbase.h"

namespace tarnley::testing {

class ScratchDatabase {
 public:
  // name: the database in the configuration; component: its component's name.
  ScratchDatabase(const std::string& name, const std::string& component)
      : runtime_(std::make_unique<quillbase::TQLXRuntime>()) {
    quillbase::TQLXEngineSettings settings = quillbase::DefaultEngine()->Settings();
    settings.ConfigPath = folder_.path().toStdString();
    quillbase::DefaultEngine()->SetSettings(settings);
    quillbase::TQLXSession& session = *quillbase::DefaultSession();
    session.SetLoginUser("Administrator");
    session.SetLoginPassword("WrenHollow");
    const QString files = QString::fromStdString(name).toLower();
    QDir(folder_.path()).mkdir(files);
    session.Execute("CREATE DATABASE \"" + name + "\" PATH '" + folder_.path().toStdString() + "/" +
                    files.toStdString() + "'");
    database_ = std::make_unique<quillbase::TQLXDatabase>();
    database_->SetDatabaseName(component);
    database_->SetDatabase(name);
    database_->Open();
  }
  ~ScratchDatabase() {
    database_.reset();
    runtime_.reset();
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  quillbase::TQLXDatabase& Database() const { return *database_; }
  QString Folder() const { return folder_.path(); }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<quillbase::TQLXRuntime> runtime_;
  std::unique_ptr<quillbase::TQLXDatabase> database_;
};

}  // namespace tarnley::testing
