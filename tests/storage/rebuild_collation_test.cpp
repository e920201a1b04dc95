// A rebuilt table keeps searching its indexes over linguistic collations:
// the work copy's index file records the collator versions its trees were
// ordered by, so the files that replace the table's carry that record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_maintenance_host.h"
#include "qlxtablemaint.h"

namespace qlx::testing {
namespace {

// Builds a one-column table with an English-collated index, fills it out of name order, optimises
// it by that index, then reopens it and fetches the index's first row. The fetch must raise no
// error and must find "Alma", though "cecil" went in first.
constexpr Int32 ENGLISH = 1033;

TEST(RebuildCollationTest, AnOptimizedTableStillSearchesItsCollatedIndex) {
  MaintenanceFixture fixture;
  TQLXBaseTable* t = fixture.AddTable("C", {{"NAME", DT_CHAR, ST_NONE, 20}});
  table_test::TableTree::Column(*t, "NAME")->SetCollation(ENGLISH);
  table_test::TableTree::AddIndex(*t, "BYNAME", {"NAME"});
  // The collation and the index are set before this call and before CreateFiles, so the files are
  // made for the finished definition.
  TableManagerFixture::Reshaped(*t);
  fixture.Manager(*t).CreateFiles();
  {
    TQLXTableManager& m = fixture.Open(*t, TQLXConfigLockType::Exclusive);
    for (const char* name : {"cecil", "Alma", "berta"}) {
      std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
      auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                               t->Columns(), m);
      values->SetRow(buffer.get());
      // Value 0 is the row id, so NAME is value 1.
      values->SetAllNull();
      (*values)[1].SetAsString(name);
      Int32 number = 0, version = 0, updateCount = 0;
      m.InsertRow(*values, number, version, updateCount, false);
      values->SetRow(nullptr);
    }
    m.FlushBuffers(true);
    fixture.Manager(*t).Close(true, true, true);
  }

  ASSERT_TRUE(fixture.maintenance.OptimizeTable("C", "BYNAME"));

  TQLXTableManager& after = fixture.Open(*t, TQLXConfigLockType::Exclusive);
  // The position is looked up because BYNAME need not be index 0; -1 means not found and stops the
  // test before the fetch.
  Int32 byName = -1;
  for (Int32 i = 0; i < t->Indexes().Count(); ++i) {
    if (t->Indexes().GetItem(i)->Name() == "BYNAME") byName = i;
  }
  ASSERT_GE(byName, 0);
  std::unique_ptr<TQLXRowsetRow> row = after.NewRowBuffer();
  auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(after.GetRowsFile()->CharacterSet(),
                                                           t->Columns(), after);
  values->SetRow(row.get());
  // ASSERT_TRUE leaves only the lambda, so an empty index records a failure yet still gives code
  // 0.
  const auto [code, message] = ErrorOf([&] { ASSERT_TRUE(after.FetchFirstIndexRow(*row, byName)); });
  EXPECT_EQ(code, 0) << message;
  if (code == 0) {
    EXPECT_EQ((*values)[1].GetAsString(), "Alma");
  }
  values->SetRow(nullptr);
}

}  // namespace
}  // namespace qlx::testing
