// Two copies of the program on one database, each a process of its own
// with its main window: this scenario's process is the first; the second is
// this test program started again on the same data folder, running the
// disabled half below. They meet only through the engine's locks.
#include <QProcess>

#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "scenario_fixture.h"
#include "stock/fmstockdetails.h"

namespace tarnley::testing {
namespace {

constexpr char kCopyOf[] = "TARNLEY_E2E_COPY_OF";
constexpr char kSecondCopysDescription[] = "Changed in the second copy";

// The second copy: started on the first copy's data folder, it opens the
// first item in its Stock Details window, types a description and keeps
// the item locked until told to close the window (which posts).
TEST(SecondCopyScenario, DISABLED_SecondCopyEditsTheFirstItemUntilTold) {
  RunAsSecondCopy(kCopyOf, [] {
    TStockProgram program;
    ASSERT_TRUE(StartStockProgram(program));
    TfmOrrStock& w = *program.window;
    AnswerNextModal([&](QWidget& modal) {
      auto& details = static_cast<TfmStockDetails&>(modal);
      details.wwRecordViewPanel1->TypeText("Description", kSecondCopysDescription);
      EXPECT_EQ(program.data->taStock.State(), quillbase::TQLXDataSetState::dsEdit);
      SayToFirstCopy("editing");
      AwaitFirstCopy();
      details.close();
      EXPECT_FALSE(details.isVisible());
    });
    w.wwDBNavigator2->Click(TQkNavButton::Edit);
    SayToFirstCopy("posted");
    w.sbClose->click();
  });
}

using TwoCopiesScenario = ScenarioTest;

TEST_F(TwoCopiesScenario, AnItemTheOtherCopyEditsIsRefusedUntilPostedAndNeitherChangeIsLost) {
  StartFresh(20);
  TfmOrrStock& w = Main();
  const QString code = Column(*w.wwDBGrid2, "ProductCode").value(0);
  QProcess second;
  StartSecondCopy(second, QStringLiteral("SecondCopyScenario.DISABLED_SecondCopyEditsTheFirstItemUntilTold"), kCopyOf,
                  DataFolder());
  ASSERT_TRUE(WaitForOutput(second, "editing")) << second.readAllStandardError().toStdString();

  // The item is locked in the other copy: Edit is refused with the
  // engine's box and the window stays browsing.
  script_.ExpectStarting(QStringLiteral("Quillbase Error #1005"));
  AnswerNextModal([&](QWidget& modal) {
    auto& details = static_cast<TfmStockDetails&>(modal);
    details.wwDBNavigator2->Click(TQkNavButton::Edit);
    EXPECT_EQ(Data().taStock.State(), quillbase::TQLXDataSetState::dsBrowse);
    Snap(details);
  });
  w.wwDBNavigator2->Click(TQkNavButton::Edit);

  // The other copy posts and ends.
  second.write("post\n");
  ASSERT_TRUE(WaitForOutput(second, "posted"));
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();

  // Opened again, the item shows the other copy's change; a change of this
  // copy's goes on top of it.
  QString shown;
  AnswerNextModal([&](QWidget& modal) {
    auto& details = static_cast<TfmStockDetails&>(modal);
    details.wwDBNavigator2->Click(TQkNavButton::Refresh);
    shown = details.wwRecordViewPanel1->EditorText("Description");
    details.wwRecordViewPanel1->TypeText("Dimensions", "M10");
    details.close();
  });
  w.wwDBNavigator2->Click(TQkNavButton::Edit);
  EXPECT_EQ(shown, QString::fromLatin1(kSecondCopysDescription));
  Stop();
  EXPECT_EQ(StoredAfterwards("SELECT Description, Dimensions FROM Stock WHERE ProductCode = '" + code + "'"),
            QStringList{QStringLiteral("%1|M10").arg(kSecondCopysDescription)});
}

}  // namespace
}  // namespace tarnley::testing
