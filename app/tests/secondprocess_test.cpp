// Two copies of the program on one database: this test process is one, a
// second run of this test program (the child below, started with the data
// folder in TARNLEY_SECOND_COPY) is the other. Each runs the data modules
// and the Stock Details window; they meet only through the engine's locks.
#include <QProcess>
#include <string>

#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "stock/fmstockdetails.h"
#include "stockwindows_fixture.h"

namespace tarnley::testing {
namespace {

constexpr char kSecondCopy[] = "TARNLEY_SECOND_COPY";

// The first copy: edits CD34 and holds its lock until told to post. Run only
// as the child of the test below.
TEST(SecondCopy, DISABLED_EditsAnItemAndPostsWhenTold) {
  RunAsSecondCopy(kSecondCopy, [] {
    TdmData module;
    SetDmData(&module);
    ASSERT_TRUE(module.DataModuleCreate());
    TdmDataQueries queries(&module);
    SetDmDataQueries(&queries);
    ASSERT_TRUE(module.taStock.Locate("ProductCode", {std::string("CD34")}));
    {
      TfmStockDetails window;
      window.show();
      window.wwRecordViewPanel1->TypeText("Description", "Bolt from the first copy");
      ASSERT_EQ(module.taStock.State(), quillbase::TQLXDataSetState::dsEdit);
      SayToFirstCopy("editing");
      AwaitFirstCopy();
      window.close();
      EXPECT_FALSE(window.isVisible());
      SayToFirstCopy("posted");
    }
    SetDmDataQueries(nullptr);
    SetDmData(nullptr);
  });
}

using SecondProcessTest = StockWindowsTest;

TEST_F(SecondProcessTest, ItemEditedInAnotherCopyIsLockedThenRefreshedWithItsValues) {
  QProcess child;
  StartSecondCopy(child, QStringLiteral("SecondCopy.DISABLED_EditsAnItemAndPostsWhenTold"), kSecondCopy, DataFolder());
  ASSERT_TRUE(WaitForOutput(child, "editing")) << child.readAllStandardError().toStdString();

  GoToStock("CD34");
  TfmStockDetails window;
  window.show();
  Settle();
  services_.boxes.clear();
  window.wwDBNavigator2->Click(TQkNavButton::Edit);
  ASSERT_EQ(services_.boxes.size(), 1u);
  EXPECT_TRUE(services_.boxes[0].text.contains(QStringLiteral("1005"))) << services_.boxes[0].text.toStdString();
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsBrowse);

  child.write("post\n");
  ASSERT_TRUE(WaitForOutput(child, "posted"));
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  window.wwDBNavigator2->Click(TQkNavButton::Refresh);
  EXPECT_EQ(window.wwRecordViewPanel1->EditorText("Description"), QStringLiteral("Bolt from the first copy"));
  window.wwDBNavigator2->Click(TQkNavButton::Edit);
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsEdit);
  module_->taStock.Cancel();
}

}  // namespace
}  // namespace tarnley::testing
