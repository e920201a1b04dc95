// The About box over a stock database the setup helper made, and its link.
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "startup_fixture.h"
#include "stock/coolhyperlink.h"
#include "stock/dmdata.h"
#include "stock/fmabout.h"
#include "stock/fmbackups.h"
#include "stock/fmorrstock.h"

namespace tarnley::testing {
namespace {

// Records the URLs the program asks to open.
class UrlServices : public StartupServices {
 public:
  // Nothing is launched: the URL goes into the list as text, and returning true tells the caller
  // that the open succeeded.
  bool OpenUrl(const QUrl& url) override {
    opened << url.toString();
    return true;
  }
  QStringList opened;
};

// These tests install their own services object, so the boxes the program shows are read from
// urls_ and not from the base fixture's services_.
class AboutTest : public StartupTest {
 protected:
  void SetUp() override {
    // This comes before the setup and the data module, so that a box raised while the module
    // starts lands in urls_, where the failure message below reads it.
    SetServices(&urls_);
    urls_.dataFolder = DataFolder();
    ASSERT_EQ(RunSetup(), 0);
    module_ = std::make_unique<TdmData>();
    ASSERT_TRUE(module_->DataModuleCreate()) << urls_.Texts().join('|').toStdString();
    SetDmData(module_.get());
    // Boxes from the start-up are dropped, so a test that expects no boxes sees only its own.
    urls_.boxes.clear();
  }
  void TearDown() override {
    // The global pointer is cleared before the module is destroyed, so it never points at a dead
    // module.
    SetDmData(nullptr);
    module_.reset();
  }

  // Both events are delivered before this returns. A press the target ignores goes on to its
  // parents, as for a real key, so an unhandled Enter could still reach the dialog.
  void Key(QWidget& target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&target, &release);
  }

  UrlServices urls_;
  std::unique_ptr<TdmData> module_;
};

TEST_F(AboutTest, TheBoxShowsTheVersionBlockAndWhereTheDataLives) {
  TfmAbout box;
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(box.ProductName->text(), QStringLiteral("Tarnley Stock Database"));
  EXPECT_EQ(box.Version->text(), QStringLiteral("1.14.0.0"));
  EXPECT_EQ(box.CompanyName->text(), QStringLiteral("Pelgrave"));
  EXPECT_FALSE(box.Copyright->text().isEmpty());
  EXPECT_FALSE(box.Comments->text().isEmpty());
  EXPECT_EQ(box.CoolHyperLink1->text(), QStringLiteral("Contact Pelgrave"));
  EXPECT_TRUE(box.CoolHyperLink1->URL().startsWith(QStringLiteral("mailto:")));
  EXPECT_EQ(box.PageControl1->tabText(1), QStringLiteral("Database"));
  EXPECT_EQ(box.edConfigurationLocation->text(), Path(QStringLiteral("config")));
  EXPECT_EQ(box.edDatabaseName->text(), QStringLiteral("TarnleyStock"));
  EXPECT_EQ(box.edDatabaseLocation->text(), Path(QStringLiteral("database")));
  EXPECT_EQ(box.edQLXEngineVersion->text(), QStringLiteral("2.24 Build 2"));
  EXPECT_TRUE(box.edDatabaseLocation->isReadOnly());
  EXPECT_TRUE(urls_.boxes.empty());
}

TEST_F(AboutTest, ANameTheConfigurationDoesNotListLeavesTheLocationEmpty) {
  // The name is a parameter: quotes in it are data, never SQL.
  for (const QString& name : {QStringLiteral("Elsewhere"), QStringLiteral("O'Brien's"), QStringLiteral("x' OR ''='")}) {
    SCOPED_TRACE(name.toStdString());
    // The box is built after the ini is rewritten, while module_ was opened under the old name.
    // The name expected below therefore has to come from the new ini. ConfigLocation stays the
    // same, so only the look-up of the name can fail. Pasted between quotes, the third name would
    // read 'x' OR ''='', which is true for every row and would bring up a location.
    WriteIni({QStringLiteral("ConfigLocation=") + Path(QStringLiteral("config")), QStringLiteral("Database=") + name});
    TfmAbout box;
    EXPECT_EQ(box.edDatabaseName->text(), name);
    EXPECT_EQ(box.edDatabaseLocation->text(), QString());
    EXPECT_EQ(box.edConfigurationLocation->text(), Path(QStringLiteral("config")));
    EXPECT_EQ(box.edQLXEngineVersion->text(), QStringLiteral("2.24 Build 2"));
  }
  EXPECT_TRUE(urls_.boxes.empty());
}

TEST_F(AboutTest, TheLargeLabelsTurnRedUnderTheMouseAndMaroonAfter) {
  TfmAbout box;
  for (QLabel* label : {box.ProductName, box.Version, box.CompanyName}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(label, &enter);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  }
  // The small ones keep their colour.
  const QColor copyright = box.Copyright->palette().color(QPalette::WindowText);
  // The expected colour is the one read just before, so this checks that hovering changes nothing
  // without fixing what the colour is.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(box.Copyright, &enter);
  EXPECT_EQ(box.Copyright->palette().color(QPalette::WindowText), copyright);
}

TEST_F(AboutTest, TheLinkTakesTheFocusByTabAndOpensOnceForSpaceEnterAndClick) {
  TfmAbout box;
  box.show();
  // Only a widget in the active window can hold the focus. Without this, focusWidget() could be
  // null in the Tab loop below.
  QApplication::setActiveWindow(&box);
  box.OKButton->setFocus();
  QApplication::processEvents();
  TCoolHyperLink& link = *box.CoolHyperLink1;
  EXPECT_FALSE(link.FocusRectShown());
  // Each Tab goes to whichever widget has the focus at that moment, so the test does not depend on
  // how many stops lie between the OK button and the link. The limit of ten makes an unreachable
  // link fail the next check instead of looping forever.
  for (int i = 0; i < 10 && !link.hasFocus(); ++i) Key(*QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(link.hasFocus());
  EXPECT_TRUE(link.FocusRectShown());
  EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);

  const QString url = QString::fromLatin1(TfmAbout::kContactUrl);
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"space", [&] { Key(link, Qt::Key_Space); }},
      {"return", [&] { Key(link, Qt::Key_Return); }},
      {"enter", [&] { Key(link, Qt::Key_Enter); }},
      {"click",
       [&] {
         const QPointF at(2, 2);
         QMouseEvent press(QEvent::MouseButtonPress, at, link.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
         QApplication::sendEvent(&link, &press);
         // The buttons argument gives the state after the event, so it is LeftButton for the press
         // and NoButton for the release.
         QMouseEvent release(QEvent::MouseButtonRelease, at, link.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                             Qt::NoModifier);
         QApplication::sendEvent(&link, &release);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    urls_.opened.clear();
    c.act();
    // Comparing the whole list also catches a double open: a link that acted on both press and
    // release would leave two entries.
    EXPECT_EQ(urls_.opened, QStringList{url});
    // The box stays open: the key went to the link, not the OK button.
    EXPECT_TRUE(box.isVisible());
  }
  // Another key opens nothing.
  urls_.opened.clear();
  Key(link, Qt::Key_A);
  EXPECT_TRUE(urls_.opened.isEmpty());

  // Hand pointer over it; focus gone, no rectangle.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&link, &enter);
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&link, &leave);
  EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
  box.OKButton->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(link.FocusRectShown());
}

TEST_F(AboutTest, TheMainWindowsAboutAndBackupButtonsOpenTheirWindowsModally) {
  urls_.now = QDateTime::currentDateTime();
  TfmOrrStock window;
  urls_.boxes.clear();
  // Reads what the modal window shows, then closes it (any other window too,
  // so a wrong one cannot hang the test).
  const auto closeModal = [](std::function<QString(QWidget*)> read, QString& shown) {
    // The timer must be set before the click, because click() does not return until the modal
    // window closes; it fires inside that window's own event loop. read is copied because the
    // parameter is gone by then, while shown belongs to the test body and outlives the timer.
    QTimer::singleShot(0, [read, &shown] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isModal()) {
          // The text is read before close(), while the window is sure to exist.
          shown = read(top);
          top->close();
        }
      }
    });
  };
  QString shown;
  closeModal([](QWidget* modal) {
    auto* box = qobject_cast<TfmAbout*>(modal);
    // A wrong window gives a text that names the problem in the failed comparison, where using the
    // null cast would crash.
    return box != nullptr ? box->edDatabaseName->text() : QStringLiteral("not the About box");
  }, shown);
  window.sbAbout->click();
  EXPECT_EQ(shown, QStringLiteral("TarnleyStock"));
  closeModal([](QWidget* modal) {
    auto* backups = qobject_cast<TfmBackups*>(modal);
    return backups != nullptr ? backups->ListedFolder() : QStringLiteral("not the Backups window");
  }, shown);
  window.sbBackup->click();
  // shown still held "TarnleyStock" from the first click, so this cannot pass unless the second
  // window really opened and was read.
  EXPECT_EQ(shown, Path(QStringLiteral("backups")));
  EXPECT_TRUE(urls_.boxes.empty()) << urls_.Texts().join('|').toStdString();
}

}  // namespace
}  // namespace tarnley::testing
