// Steps the program's tests take the way a user's session does: answering
// the modal window that opens next, letting queued work run, and talking to
// a second copy of a test program started as a child process.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace tarnley::testing {

// Runs answer on the modal window that opens next, then closes it if answer
// left it open. Queue it before the click that opens the window.
inline void AnswerNextModal(std::function<void(QWidget&)> answer) {
  QTimer::singleShot(0, [answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      ADD_FAILURE() << "no modal window opened";
      return;
    }
    answer(*modal);
    if (modal->isVisible()) modal->close();
  });
}

// Lets queued work (footer refreshes, posted events) run.
inline void SettleEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Starts this test program again as a child running only the test named
// test (disabled tests included), offscreen, with variable set to value.
inline void StartSecondCopy(QProcess& child, const QString& test, const char* variable, const QString& value) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(variable), value);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
}

// Reads the child's output until it says word; false when the child ended
// first or said nothing for a minute.
inline bool WaitForOutput(QProcess& child, const QByteArray& word) {
  QByteArray seen;
  while (!seen.contains(word)) {
    if (!child.waitForReadyRead(60000)) return false;
    seen += child.readAllStandardOutput();
  }
  return true;
}

}  // namespace tarnley::testing
