// What the end-to-end scenarios share: a temporary data folder the setup
// helper fills, the whole program started on it as main starts it, boxes
// answered from a script (a box nobody expected fails the scenario with its
// text), the clock fixed, and what the user sees read off the widgets.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTableView>
#include <QToolButton>
#include <QWidget>
#include <deque>
#include <memory>

#include "kit/qkgrid.h"
#include "kit/sqltext.h"
#include "stock/dmdata.h"
#include "stock/fmorrstock.h"
#include "stock/programmain.h"
#include "tests/app_fixture.h"
#include "tests/ui_steps.h"

namespace tarnley::testing {

// Every box must be one the scenario expects, in order; each is answered
// as scripted. Anything else fails the scenario and is answered No (Cancel).
class ScriptedServices : public StartupServices {
 public:
  void Expect(const QString& text, BoxAnswer answer = BoxAnswer::Ok) { script_.push_back({text, answer, false}); }
  void ExpectStarting(const QString& start, BoxAnswer answer = BoxAnswer::Ok) {
    script_.push_back({start, answer, true});
  }
  QStringList Unanswered() const {
    QStringList texts;
    for (const Step& step : script_) texts << step.text;
    return texts;
  }

  BoxAnswer ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) override {
    boxes.push_back({kind, text});
    const BoxAnswer refusal = buttons == BoxButtons::Ok      ? BoxAnswer::Ok
                              : buttons == BoxButtons::YesNo ? BoxAnswer::No
                                                             : BoxAnswer::Cancel;
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected box: " << text.toStdString();
      return refusal;
    }
    const Step step = script_.front();
    script_.pop_front();
    if (step.prefix ? !text.startsWith(step.text) : text != step.text) {
      ADD_FAILURE() << "box \"" << text.toStdString() << "\" where \"" << step.text.toStdString() << "\" was expected";
      return refusal;
    }
    return step.answer;
  }
  // No scenario expects the folder browser or a link opened: either fails.
  QString BrowseFolder(QWidget*, const QString& start) override {
    ADD_FAILURE() << "unexpected folder browser from " << start.toStdString();
    return QString();
  }
  bool OpenUrl(const QUrl& url) override {
    ADD_FAILURE() << "unexpected link opened: " << url.toString().toStdString();
    return false;
  }

 private:
  struct Step {
    QString text;
    BoxAnswer answer;
    bool prefix;
  };
  std::deque<Step> script_;
};

// What the user sees and does in the widgets. A grid's column top to
// bottom, as shown.
inline QStringList Column(const TQkDBGrid& grid, const QString& field) {
  QStringList cells;
  for (int row = 0; row < grid.RowCount(); ++row) cells << grid.CellText(row, grid.ColumnOf(field));
  return cells;
}
// Types text into a grid's cell as its editor commits it.
inline void TypeCell(TQkDBGrid& grid, int row, const QString& field, const QString& text) {
  QAbstractItemModel& model = *grid.View()->model();
  ASSERT_TRUE(model.setData(model.index(row, grid.ColumnOf(field)), text, Qt::EditRole))
      << field.toStdString() << " <- " << text.toStdString();
}
// Clicks the button of window captioned text (its mnemonic ignored).
inline void ClickButton(QWidget& window, const QString& text) {
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
    if (button->isVisible() && button->text().remove(QLatin1Char('&')) == text) {
      button->click();
      return;
    }
  ADD_FAILURE() << "no button " << text.toStdString() << " in " << window.windowTitle().toStdString();
}
// Clicks a grid's row.
inline void ClickRow(TQkDBGrid& grid, int row) {
  grid.View()->setCurrentIndex(grid.View()->model()->index(row, 0));
  SettleEvents();
}

class ScenarioTest : public StartupTest {
 protected:
  ScenarioTest() {
    // The clock stands still at the scenario's start; it is the real time
    // because the files the engine writes bear the real time.
    const QDateTime now = QDateTime::currentDateTime();
    script_.now = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    script_.dataFolder = DataFolder();
    SetServices(&script_);
  }
  void TearDown() override {
    Stop();
    EXPECT_EQ(script_.Unanswered(), QStringList()) << "boxes that never came";
  }

  // The setup helper with demo data of items stock items (none: an empty
  // database) and more of its options, as an installer runs it.
  void SetUpDatabase(int items = 0, const QStringList& more = {}) {
    ASSERT_EQ(RunSetup((items > 0 ? QStringList{QStringLiteral("--demo"), QString::number(items)} : QStringList()) + more),
              0);
  }

  // The setup helper's database (as SetUpDatabase makes it), and the program's
  // first start on it: the temporary folder made, the day's backup written.
  void StartFresh(int items, const QStringList& more = {}) {
    SetUpDatabase(items, more);
    script_.Expect(Path(QStringLiteral("temp")) + QStringLiteral(" created"));
    script_.Expect(QStringLiteral("Database backup completed"));
    ASSERT_TRUE(Start());
  }

  // Starts the program as main does; false after the start-up's box.
  bool Start() {
    program_ = std::make_unique<TStockProgram>();
    const bool started = StartStockProgram(*program_);
    SettleEvents();
    return started;
  }
  // Closes the main window as its Close button does and ends the program.
  void Stop() {
    if (program_ == nullptr) return;
    if (program_->window != nullptr) {
      Snap(*program_->window);
      program_->window->sbClose->click();
      EXPECT_FALSE(program_->window->isVisible());
    }
    program_.reset();
  }
  // Closes the program and starts it again.
  bool Restart() {
    Stop();
    return Start();
  }
  TfmOrrStock& Main() { return *program_->window; }
  TdmData& Data() { return *program_->data; }

  // With TARNLEY_E2E_SHOTS naming a folder, saves what window shows as the
  // scenario's screenshot "<suite>.<scenario>.png" (the last one stays).
  static void Snap(QWidget& window) {
    const QString folder = qEnvironmentVariable("TARNLEY_E2E_SHOTS");
    if (folder.isEmpty() || !QDir().mkpath(folder)) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') +
                         QString::fromLatin1(test->name()) + QStringLiteral(".png");
    window.grab().save(folder + QLatin1Char('/') + name);
  }

  // The rows a query finds through the running program's session, each as
  // its values joined by '|'.
  static QStringList Stored(const QString& sql) { return ProgramRows(sql); }
  // The same through a fresh session of its own, while the program is shut.
  QStringList StoredAfterwards(const QString& sql) { return Rows(sql, QStringLiteral("TarnleyStock")); }

  // The backup files in the setup helper's backup folder, by name.
  QStringList BackupFiles() const {
    return QDir(Path(QStringLiteral("backups"))).entryList({QStringLiteral("*.QLXBkp")}, QDir::Files, QDir::Name);
  }

  ScriptedServices script_;
  std::unique_ptr<TStockProgram> program_;
};

}  // namespace tarnley::testing
