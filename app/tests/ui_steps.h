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
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "startup_fixture.h"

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
  // A run in shards hands its shard down, which could leave the one test
  // asked for to another shard: the copy would run nothing.
  environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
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

// The child's side of a second copy: work runs with scripted services on the
// data folder the environment's variable names (the clock the real one);
// the copy must show no box.
template <typename Work>
void RunAsSecondCopy(const char* variable, Work work) {
  const QString folder = qEnvironmentVariable(variable);
  ASSERT_FALSE(folder.isEmpty()) << variable << " names the data folder";
  StartupServices services;
  services.dataFolder = folder;
  services.now = QDateTime::currentDateTime();
  SetServices(&services);
  work();
  SetServices(nullptr);
  EXPECT_EQ(services.Texts(), QStringList());
}

// The second copy's word to the first, and its wait for the first's line.
inline void SayToFirstCopy(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}
inline void AwaitFirstCopy() {
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace tarnley::testing
