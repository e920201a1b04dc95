#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "column_test_helpers.h"
#include "qlxcatobj.h"
#include "qlxprivilege.h"
#include "security_test_root.h"

namespace qlx {
namespace {

using column_test::FakeCatalog;
using testing::TTestSecurityRoot;

class TestTable : public TQLXPrivilegedCatalogObject {
 public:
  using TQLXPrivilegedCatalogObject::TQLXPrivilegedCatalogObject;
  std::string GetTypeName() const override { return "table"; }
};

class TestTables : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;
  std::string GetTypeName() const override { return "table"; }
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override {
    return std::make_unique<TestTable>(Root(), Catalog(), owner);
  }
};

// A table of a list in the catalog, with its default grants.
TQLXPrivilegedConfigObject* AddTable(TestTables& tables, TQLXUser* owner, const std::string& name) {
  std::unique_ptr<TQLXPrivilegedConfigObject> member = tables.NewOwnedMember(owner);
  member->SetName(name);
  member->GrantDefaultPrivileges();
  tables.Add(member.get());
  return member.release();
}

// Privileged catalog objects answer version, modified flag and IDs from their
// catalog, for themselves and their privilege records alike; the
// configuration keeps only the users.
TEST(PrivilegedCatalogObject, CatalogAnswersVersionModifiedAndIDsOfObjectsAndGrants) {
  TTestSecurityRoot root;
  TQLXUser* owner = root.AddUser("Owner");

  // Without a catalog: version 0, never modified.
  TestTable loose(&root, nullptr, owner);
  EXPECT_EQ(loose.GetVersion(), 0);
  loose.SetModified(true);
  EXPECT_FALSE(loose.GetModified());

  FakeCatalog catalog;
  catalog.Version = METADATA_VERSION_2_03;
  TQLXConfigObject schema(nullptr);
  TestTables tables(&root, &catalog);
  tables.SetOwner(&schema);
  root.modified = false;
  const Int32 configurationLastID = root.lastID;
  const Int32 firstCatalogID = catalog.NextID;
  TQLXPrivilegedConfigObject* table = AddTable(tables, owner, "Items");
  EXPECT_EQ(table->GetVersion(), METADATA_VERSION_2_03);
  EXPECT_TRUE(catalog.Modified);
  EXPECT_EQ(table->ID(), catalog.NextID - 1);
  for (Int32 i = 0; i < table->Privileges().Count(); ++i)
    EXPECT_GE(table->Privileges().GetItem(i)->ID(), firstCatalogID);
  EXPECT_EQ(root.lastID, configurationLastID);
  EXPECT_FALSE(root.modified);
  EXPECT_TRUE(table->IsVisibleTo(owner));

  // A grant marks the catalog, not the configuration.
  catalog.Modified = false;
  table->Grant(root.SystemUser(), root.PublicRole(), pkExecute);
  EXPECT_TRUE(catalog.Modified);
  EXPECT_TRUE(table->GetModified());
  EXPECT_FALSE(root.modified);

  // System and Temporary objects leave the flag alone; a Temporary one takes
  // its IDs from its list.
  catalog.Modified = false;
  table->SetSystem(true);
  table->SetDescription("Stock items");
  table->Grant(root.SystemUser(), root.PublicRole(), pkAlter);
  EXPECT_FALSE(catalog.Modified);
  TestTables derived(&root, &catalog);
  derived.SetOwner(&schema);
  derived.SetTemporary(true);
  const Int32 nextID = catalog.NextID;
  TQLXPrivilegedConfigObject* scratch = AddTable(derived, owner, "Derived1");
  EXPECT_EQ(scratch->ID(), 1);
  EXPECT_EQ(catalog.NextID, nextID);
  EXPECT_FALSE(catalog.Modified);
}

}  // namespace
}  // namespace qlx
