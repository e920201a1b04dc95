// Dependents collected for all objects of a schema in one walk
// (TQLXDependencyCollector) against the per-object way (RefreshDependents),
// over a catalog made by SQL statements; the work of the walk at n and 4n
// tables; and the Information table Dependencies read through SQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxauth.h"
#include "qlxdependencies.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxstmtmgr.h"
#include "qlxtrigger.h"
#include "qlxview.h"
#include "query_fixture.h"

namespace qlx {
namespace {

using query_test::QueryFixture;

class DependenciesTest : public QueryFixture {
 protected:
  void Execute(const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    struct Free {
      TQLXLocalDatabaseManager& db;
      TQLXStatementManager* statement;
      ~Free() { db.FreeObject(TQLXDatabaseObjectKind::Statement, statement); }
    } free{Db(), statement};
    EXPECT_EQ(statement->Execute(), nullptr) << sql;
  }
  TQLXSchema& Schema() { return *Db().Catalog().DefaultSchema(); }

  // Every object of the Default schema that can have dependents: tables and
  // views with all their columns, constraints, indexes and triggers, then
  // the routines.
  std::vector<TQLXConfigObject*> Objects() {
    std::vector<TQLXConfigObject*> objects;
    auto addAll = [&](TQLXConfigObjects& list) {
      for (Int32 i = 0; i < list.Count(); ++i) objects.push_back(list.GetItem(i));
    };
    auto addTable = [&](TQLXVirtualTable& table) {
      objects.push_back(&table);
      addAll(table.Columns());
      addAll(table.Indexes());
      addAll(table.Triggers());
    };
    TQLXBaseTables& tables = Schema().BaseTables();
    for (Int32 i = 0; i < tables.Count(); ++i) {
      TQLXBaseTable& table = *tables.GetItem(i);
      addTable(table);
      addAll(table.Constraints());
    }
    TQLXViews& views = Schema().Views();
    for (Int32 i = 0; i < views.Count(); ++i) addTable(*views.GetItem(i));
    addAll(Schema().Routines());
    return objects;
  }
  static std::vector<TQLXConfigObject*> Members(TQLXConfigObjects& list) {
    std::vector<TQLXConfigObject*> members;
    for (Int32 i = 0; i < list.Count(); ++i) members.push_back(list.GetItem(i));
    return members;
  }
  static std::string Describe(TQLXConfigObject& object) {
    return object.GetTypeName() + " " + object.GetParentName() + "." + object.GetName();
  }
  std::string Select(const std::string& sql) {
    std::unique_ptr<query_test::Query> query = Compile(sql);
    EXPECT_TRUE(query->Run());
    return query->Text();
  }
};

TEST_F(DependenciesTest, OneWalkFindsWhatEachObjectFindsAlone) {
  const char* statements[] = {
      R"(CREATE FUNCTION "Twice" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END)",
      R"(CREATE FUNCTION "Quad" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN Twice(Twice(n)); END)",
      R"(CREATE FUNCTION "Down" (IN n INTEGER) RETURNS INTEGER
         BEGIN IF n > 0 THEN RETURN Down(n - 1); END IF; RETURN 0; END)",
      R"(CREATE PROCEDURE "Note" (IN n INTEGER) BEGIN DECLARE x INTEGER; SET x = Quad(n); END)",
      // Self-reference, a check and a default calling functions, a computed column.
      R"(CREATE TABLE "P" ("K" INTEGER PRIMARY KEY, "Up" INTEGER REFERENCES "P" ("K"),
         "Qty" INTEGER DEFAULT Twice(1) CHECK ("Qty" > "K"),
         "Total" INTEGER COMPUTED ALWAYS AS "Qty" * 2 + "K", "Kind" CHAR(8), "Note" VARCHAR(40)))",
      R"(CREATE INDEX "P_Qty" ON "P" ("Qty", "Up"))",
      R"(CREATE TEXT INDEX "P_Note" ON "P" ("Note") INDEXED WORD LENGTH 5 FILTER TYPE COLUMN "Kind")",
      // A cycle of foreign keys.
      R"(CREATE TABLE "A" ("K" INTEGER PRIMARY KEY, "B_K" INTEGER))",
      R"(CREATE TABLE "B" ("K" INTEGER PRIMARY KEY, "A_K" INTEGER REFERENCES "A" ("K"),
         "P_K" INTEGER REFERENCES "P" ("K")))",
      R"(ALTER TABLE "A" ADD CONSTRAINT "A_B" FOREIGN KEY ("B_K") REFERENCES "B" ("K"))",
      R"(CREATE TRIGGER "Watch" BEFORE UPDATE OF "Qty" ON "P"
         BEGIN SET NewRow."Total" = Quad(OldRow."Qty"); CALL Note(NewRow."K"); END)",
      R"(CREATE VIEW "V1" AS SELECT DISTINCT "K", Twice("Qty") AS "Q2" FROM "P")",
      R"(CREATE INDEX "V1_K" ON "V1" ("K"))",
      R"(CREATE VIEW "V2" AS SELECT "V1"."K", "B"."A_K" FROM "V1", "B" WHERE "V1"."K" = "B"."P_K")",
  };
  for (const char* sql : statements) Execute(sql);

  const std::vector<TQLXConfigObject*> objects = Objects();
  std::vector<std::vector<TQLXConfigObject*>> alone;
  Int32 total = 0;
  for (TQLXConfigObject* object : objects) {
    object->ResetDependents();
    object->RefreshDependents();
    alone.push_back(object->HasDependents() ? Members(*object->GetDependents())
                                            : std::vector<TQLXConfigObject*>{});
    total += static_cast<Int32>(alone.back().size());
  }
  // The catalog is not trivial: most kinds of reference are present.
  EXPECT_GE(total, 20);

  TQLXDependencyCollector collector;
  for (std::size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(Members(collector.DependentsOf(*objects[i])), alone[i]) << Describe(*objects[i]);
  // The owner, named by name, is answered the per-object way: the same.
  TQLXUser& owner = *Db().CurrentUser();
  owner.ResetDependents();
  owner.RefreshDependents();
  const std::vector<TQLXConfigObject*> owned = Members(*owner.GetDependents());
  EXPECT_FALSE(owned.empty());
  EXPECT_EQ(Members(collector.DependentsOf(owner)), owned);

  // The self-referencing key does not make P its own dependent; the cycle
  // shows both ways; V2 depends on V1, the trigger on Note, Quad on Twice.
  auto dependentNames = [&](TQLXConfigObject& object) {
    std::string names;
    for (TQLXConfigObject* dependent : Members(collector.DependentsOf(object)))
      names += (names.empty() ? "" : ",") + dependent->GetName();
    return names;
  };
  auto named = [&](const std::string& type, const std::string& parent,
                   const std::string& name) -> TQLXConfigObject& {
    for (TQLXConfigObject* object : objects)
      if (object->GetTypeName() == type && object->GetParentName() == parent &&
          object->GetName() == name)
        return *object;
    ADD_FAILURE() << type << " " << parent << "." << name << " not found";
    return *objects.front();
  };
  EXPECT_EQ(dependentNames(named("table", "Default", "P")), "ForeignKey_P_K,V1");
  EXPECT_EQ(dependentNames(named("table", "Default", "A")), "ForeignKey_A_K");
  EXPECT_EQ(dependentNames(named("table", "Default", "B")), "A_B,V2");
  EXPECT_EQ(dependentNames(named("column", "P", "Kind")), "P_Note");
  EXPECT_EQ(dependentNames(named("column", "P", "Qty")), "Check_Qty,Total,P_Qty,Watch");
  EXPECT_EQ(dependentNames(named("column", "V1", "K")), "V1_K");
  EXPECT_EQ(dependentNames(named("function", "Default", "Twice")), "Quad,Qty,V1");
  EXPECT_EQ(dependentNames(named("function", "Default", "Quad")), "Note,Watch");
  EXPECT_EQ(dependentNames(named("function", "Default", "Down")), "");
  EXPECT_EQ(dependentNames(named("procedure", "Default", "Note")), "Watch");
}

// The walk's work grows with the catalog, not with its square: every
// object's dependents at n and at 4n tables (each with a key, a foreign key
// to the table before it, a check and an index, and a view over it).
TEST_F(DependenciesTest, CollectingEveryObjectsDependentsGrowsLinearly) {
  Int32 made = 0;
  auto addTables = [&](Int32 upTo) {
    for (; made < upTo; ++made) {
      const std::string name = "T" + std::to_string(made);
      std::string sql = "CREATE TABLE \"" + name + "\" (\"K\" INTEGER PRIMARY KEY, " +
                        "\"Qty\" INTEGER CHECK (\"Qty\" > 0), \"Prev\" INTEGER";
      if (made > 0) sql += " REFERENCES \"T" + std::to_string(made - 1) + "\" (\"K\")";
      Execute(sql + ")");
      Execute("CREATE INDEX \"" + name + "_Qty\" ON \"" + name + "\" (\"Qty\")");
      Execute("CREATE VIEW \"V" + name + "\" AS SELECT \"K\" FROM \"" + name + "\"");
    }
  };
  auto work = [&] {
    TQLXDependencyCollector collector;
    Int32 dependents = 0;
    for (TQLXConfigObject* object : Objects())
      dependents += collector.DependentsOf(*object).Count();
    EXPECT_GT(dependents, made * 5);
    return collector.MembersEntered() + collector.ReferencesExamined();
  };
  constexpr Int32 kTables = 6;
  addTables(kTables);
  const Int64 small = work();
  addTables(4 * kTables);
  const Int64 large = work();
  EXPECT_LE(large, small * 9 / 2) << small << " then " << large;
  EXPECT_GE(large, small * 3) << small << " then " << large;
}

TEST_F(DependenciesTest, InformationDependenciesListsEachObjectsDependents) {
  Execute(R"(CREATE FUNCTION "Twice" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END)");
  Execute(R"(CREATE TABLE "P" ("K" INTEGER PRIMARY KEY, "Qty" INTEGER DEFAULT Twice(2)))");
  Execute(R"(CREATE TABLE "C" ("K" INTEGER PRIMARY KEY, "P_K" INTEGER REFERENCES "P" ("K")))");
  Execute(R"(CREATE INDEX "C_Both" ON "C" ("P_K", "K"))");
  Execute(R"(CREATE VIEW "V" AS SELECT "K", Twice("P_K") AS "D" FROM "C")");
  // Tables with their columns, constraints and plain indexes, then views,
  // then routines; each object's dependents in the order they were made.
  EXPECT_EQ(Select(R"(SELECT * FROM "Information"."Dependencies")"),
            "Default,Schema,P,Table,C,Table,ForeignKey_P_K,Constraint;"
            "P,Table,K,Column,P,Table,PrimaryKey,Constraint;"
            "P,Table,PrimaryKey,Constraint,C,Table,ForeignKey_P_K,Constraint;"
            "Default,Schema,C,Table,Default,Schema,V,View;"
            "C,Table,K,Column,C,Table,PrimaryKey,Constraint;"
            "C,Table,K,Column,C,Table,C_Both,Index;"
            "C,Table,P_K,Column,C,Table,ForeignKey_P_K,Constraint;"
            "C,Table,P_K,Column,C,Table,C_Both,Index;"
            "Default,Schema,Twice,Function,P,Table,Qty,Column;"
            "Default,Schema,Twice,Function,Default,Schema,V,View");
}

}  // namespace
}  // namespace qlx
