// What the start-up tests share: scripted services (boxes recorded, answers
// queued, a clock and a data folder set by the test), a temporary data
// folder, the setup helper run as a child process, and the engine's files
// reached only through the program's own data module.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <vector>

#include "kit/qkservices.h"

namespace tarnley::testing {

struct RecordedBox {
  BoxKind kind;
  QString text;
};

class StartupServices : public UiServices {
 public:
  BoxAnswer ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) override {
    boxes.push_back({kind, text});
    if (buttons != BoxButtons::YesNo) return BoxAnswer::Ok;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return BoxAnswer::No;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString BrowseFolder(QWidget*, const QString& start) override {
    browsedFrom = start;
    return browseAnswer;
  }
  QDateTime Now() override { return now; }
  QString DataFolder() override { return dataFolder; }
  bool OpenUrl(const QUrl&) override { return false; }

  QStringList Texts() const {
    QStringList texts;
    for (const RecordedBox& box : boxes) texts << box.text;
    return texts;
  }

  std::vector<RecordedBox> boxes;
  std::deque<BoxAnswer> answers;
  QDateTime now = QDateTime(QDate(2024, 3, 7), QTime(9, 5));
  QString dataFolder;
  // The folder browser's answer and where it was asked to start.
  QString browseAnswer;
  QString browsedFrom;
};

// A temporary data folder with scripted services installed for the test.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    services_.dataFolder = DataFolder();
    SetServices(&services_);
  }
  ~StartupTest() override { SetServices(nullptr); }

  QString DataFolder() const { return QDir::cleanPath(folder_.path() + QStringLiteral("/data")); }
  QString Path(const QString& name) const { return DataFolder() + QLatin1Char('/') + name; }

  // Runs the setup helper on the data folder with extra arguments; its exit
  // code (its output goes to the test's log on failure).
  int RunSetup(const QStringList& arguments = {}) {
    QProcess setup;
    setup.start(QStringLiteral(QLX_SETUP_PATH), QStringList{QStringLiteral("--data-folder"), DataFolder()} + arguments);
    setup.waitForFinished(120000);
    const int code = setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1;
    if (code != 0) ADD_FAILURE() << setup.readAllStandardError().toStdString();
    return code;
  }

  QTemporaryDir folder_;
  StartupServices services_;
};

}  // namespace tarnley::testing
