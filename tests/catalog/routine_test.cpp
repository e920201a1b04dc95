// Stored procedures and functions: their texts and what they script, the
// names they share with each other, renames through the calls that name
// them, lock ranges, stream form and version gates, and the system tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxroutine.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::LoadBytes;
using table_test::RoutineTree;
using table_test::SavedBytes;
using testing::RaisedEngineError;

// Has descriptions on a parameter and on the function but no VERSION clause, so the tests that use
// it also see the default version.
constexpr const char* kAddOne =
    "CREATE FUNCTION \"AddOne\" (IN a INTEGER, IN s VARCHAR(10) DESCRIPTION 'label')\r\n"
    "RETURNS INTEGER\r\n"
    "BEGIN\r\n  RETURN a + 1;\r\nEND\r\n"
    "DESCRIPTION 'Adds one'";

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test has to come first: with a tail longer than text the subtraction would wrap
  // around, and compare would throw for a start position past the end.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every CREATE text a routine scripts makes the same routine again, and the
// text carries the version line last.
TEST(Routine, CreateTextsParseBackIntoEqualRoutines) {
  RoutineTree tree;
  // Between them the texts cover a function with a result, a procedure with all three written
  // modes plus a version and attributes, and an external routine without a body.
  const std::string sources[] = {
      kAddOne,
      "CREATE PROCEDURE \"Log\" (IN msg VARCHAR(20), OUT n INTEGER, INOUT t CLOB)\r\n"
      "BEGIN\r\n  SET n = 1;\r\nEND\r\nVERSION 2.5 ATTRIBUTES 'a=1'",
      "CREATE PROCEDURE \"Outside\" (IN a CHAR(10)) EXTERNAL NAME \"Tools\"",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The word FUNCTION in capitals decides which list a text goes to, so a procedure text added
    // here must not contain it.
    TQLXRoutine* routine = source.find("FUNCTION") != std::string::npos
                               ? tree.AddFunction(source)
                               : tree.AddProcedure(source);
    EXPECT_NO_THROW(routine->Prepare());
    const std::string create = routine->GetCreateSQL(0);
    // NewRoutine parses the text without listing the routine. Adding it would fail, because the
    // original already holds the name.
    std::unique_ptr<TQLXRoutine> again =
        routine->GetTypeName() == "function" ? tree.NewRoutine(tree.schema.Functions(), create)
                                             : tree.NewRoutine(tree.schema.Procedures(), create);
    EXPECT_TRUE(again->IsEqual(*routine, false)) << create;
    // Comparing the text as well shows that scripting is stable: a routine made from its own
    // script gives the same script again.
    EXPECT_EQ(again->GetCreateSQL(0), create);
  }

  const TQLXRoutine& addOne = *tree.schema.Functions().GetItem(0);
  // Versions are held as whole numbers with 10000 for 1.00, which is also the default when the
  // text gives none. VERSION 2.5 is therefore held as 25000 and scripted with two decimals as
  // 2.50.
  EXPECT_EQ(addOne.Version(), 10000);
  EXPECT_TRUE(EndsWith(addOne.GetCreateSQL(0), "END\r\nDESCRIPTION 'Adds one'\r\nVERSION 1.00"))
      << addOne.GetCreateSQL(0);
  EXPECT_EQ(addOne.ResultParam().Mode(), PARAM_MODE_RESULT);
  EXPECT_EQ(addOne.ResultParam().Name(), "Result");
  EXPECT_EQ(addOne.Statement().GetDescription(), "AddOne function");

  const TQLXRoutine& log = *tree.schema.Procedures().GetItem(0);
  // A procedure has a result parameter object too, marked by the mode PARAM_MODE_NONE, so code
  // that walks results has to test the mode and not look for a missing object.
  EXPECT_EQ(log.ResultParam().Mode(), PARAM_MODE_NONE);
  EXPECT_EQ(log.GetDefinitionSQL(false).find("RETURNS"), std::string::npos);
  EXPECT_EQ(log.Version(), 25000);
  // Attributes, when there are any, follow the version line.
  EXPECT_TRUE(EndsWith(log.GetCreateSQL(0), "\r\nVERSION 2.50\r\nATTRIBUTES 'a=1'"));

  const TQLXRoutine& outside = *tree.schema.Procedures().GetItem(1);
  EXPECT_EQ(outside.Implementation(), ROUTINE_IMPLEMENTATION_EXTERNAL);
  EXPECT_EQ(outside.ModuleName(), "Tools");
  EXPECT_EQ(outside.GetDropSQL(0), "DROP PROCEDURE \"Outside\"");
}

// Size is the stored size and Length the declared one. VARCHAR(10) takes 10 + 4 = 14, the 4 being
// the length prefix, while CHAR(10) has a fixed length and takes just 10.
TEST(Routine, ParameterSizeCountsTheLengthPrefixOfVariableData) {
  RoutineTree tree;
  TQLXRoutine* routine =
      tree.AddProcedure("CREATE PROCEDURE p (IN v VARCHAR(10), IN c CHAR(10)) BEGIN END");
  EXPECT_EQ(routine->Params().GetItem(0)->Length(), 10);
  EXPECT_EQ(routine->Params().GetItem(0)->Size(), 14);
  EXPECT_EQ(routine->Params().GetItem(1)->Size(), 10);
}

TEST(Routine, ProceduresAndFunctionsShareOneNameSpace) {
  RoutineTree tree;
  tree.AddFunction("CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END");
  tree.AddProcedure("CREATE PROCEDURE p () BEGIN END");
  // The clash is found across the two lists and with case ignored: procedure F collides with
  // function f.
  EXPECT_EQ(RaisedEngineError([&] { tree.AddProcedure("CREATE PROCEDURE F () BEGIN END"); })
                .ErrorCode(),
            ecAlreadyExists);
  EXPECT_EQ(RaisedEngineError([&] {
              tree.AddFunction("CREATE FUNCTION P () RETURNS INTEGER BEGIN RETURN 1; END");
            }).ErrorCode(),
            ecAlreadyExists);
  // Parameter names within one routine follow the same rule, so a and A are duplicates.
  EXPECT_EQ(RaisedEngineError([&] {
              tree.AddProcedure("CREATE PROCEDURE q (IN a INTEGER, IN A INTEGER) BEGIN END");
            }).ErrorCode(),
            ecAlreadyExists);
  // Only f and p are left, which shows that a refused routine does not stay in the list.
  EXPECT_EQ(tree.schema.Routines().Count(), 2);
}

// RENAME FUNCTION: the calls in dependent texts and the function's own
// recursive calls follow the new name, and so does the routine text.
TEST(Routine, RenameRewritesCallsAndTheRoutineText) {
  RoutineTree tree;
  TQLXRoutine* fact = tree.AddFunction(
      "CREATE FUNCTION \"Fact\" (IN n INTEGER) RETURNS INTEGER\r\nBEGIN\r\n"
      "  DECLARE r INTEGER;\r\n"
      "  IF n > 1 THEN SET r = n * Fact(n - 1); ELSE SET r = 1; END IF;\r\n"
      "  RETURN r;\r\nEND");
  TQLXRoutine* caller = tree.AddProcedure(
      "CREATE PROCEDURE \"Caller\" (INOUT x INTEGER) BEGIN SET x = Fact(x); END");
  fact->Prepare();
  caller->Prepare();
  EXPECT_EQ(fact->ReferencedFunctions().Count(), 0);  // itself is not listed
  ASSERT_EQ(caller->ReferencedFunctions().Count(), 1);
  EXPECT_EQ(caller->ReferencedFunctions().GetItem(0), fact);
  // The call in Caller is what blocks the drop; the recursive call does not appear in the
  // function's own reference list.
  EXPECT_EQ(RaisedEngineError([&] { fact->CheckNotReferenced("drop"); }).ErrorCode(),
            ecStillReferenced);

  // Cleared first so that the check after the rename shows that the rename itself marked the
  // catalog as modified.
  tree.catalog.SetModified(false);
  // A rename takes these steps in order. The new name is checked before anything changes, the
  // dependents are told while the function still has its old name, and then the name and the
  // routine's own statement text are changed.
  tree.schema.Functions().CheckRename(fact, "Factorial");
  fact->NotifyRenamed("Factorial");
  fact->SetName("Factorial");
  fact->Statement().SetRoutineName("Factorial");
  EXPECT_TRUE(tree.catalog.GetModified());
  // Only the name changes. Line breaks, spacing and letter case elsewhere stay as written, the
  // heading keeps its quotes, and the calls stay unquoted.
  EXPECT_EQ(fact->Statement().Text(),
            "FUNCTION \"Factorial\" (IN n INTEGER) RETURNS INTEGER\r\nBEGIN\r\n"
            "  DECLARE r INTEGER;\r\n"
            "  IF n > 1 THEN SET r = n * Factorial(n - 1); ELSE SET r = 1; END IF;\r\n"
            "  RETURN r;\r\nEND");
  EXPECT_EQ(caller->Statement().Text(),
            "PROCEDURE \"Caller\" (INOUT x INTEGER) BEGIN SET x = Factorial(x); END");
  // Preparing both again shows that the rewritten calls resolve under the new name.
  EXPECT_NO_THROW(fact->Prepare());
  EXPECT_NO_THROW(caller->Prepare());
}

// A module named like ModuleName (case ignored) is a dependency of the
// routine, and renaming it renames ModuleName.
TEST(Routine, ExternalRoutinesFollowTheirModule) {
  RoutineTree tree;
  // A bare config object without an owner. Its name is in capitals while the routine says Tools,
  // so the dependency is found only if case is ignored.
  struct Module : TQLXConfigObject {
    Module() : TQLXConfigObject(nullptr) { SetName("TOOLS"); }
    std::string GetTypeName() const override { return "module"; }
  } module;
  TQLXRoutine* routine =
      tree.AddProcedure("CREATE PROCEDURE p (IN a INTEGER) EXTERNAL NAME \"Tools\"");
  routine->CollectReference(&module);
  ASSERT_EQ(module.GetDependents()->Count(), 1);
  EXPECT_EQ(module.GetDependents()->GetItem(0), routine);
  tree.catalog.SetModified(false);
  // ModuleName takes the new name exactly as passed, and the change marks the catalog as modified.
  routine->RenameReference(&module, "Kit");
  EXPECT_EQ(routine->ModuleName(), "Kit");
  EXPECT_TRUE(tree.catalog.GetModified());
}

TEST(Routine, AlterTextNamesOnlyWhatChanged) {
  RoutineTree tree;
  TQLXRoutine* routine = tree.AddProcedure("CREATE PROCEDURE p (IN a INTEGER) BEGIN END");
  // Made from the routine's own script, so it starts out equal and the first comparison has to
  // give an empty text.
  std::unique_ptr<TQLXRoutine> same =
      tree.NewRoutine(tree.schema.Procedures(), routine->GetCreateSQL(0));
  routine->BuildAlterSQL(ALTER_KIND_CHANGED, same.get(), 0);
  EXPECT_EQ(routine->GetAlterSQL(), "");
  same->SetVersion(20000);
  // The text is written for the routine but takes its values from the second one, hence VERSION
  // 2.00 from 20000. The heading and body are repeated although only the version differs; the
  // unchanged description and attributes are left out.
  routine->BuildAlterSQL(ALTER_KIND_CHANGED, same.get(), 0);
  EXPECT_EQ(routine->GetAlterSQL(),
            "ALTER PROCEDURE \"p\" (IN \"a\" INTEGER)\r\nBEGIN END\r\nVERSION 2.00");
}

TEST(Routine, LockNumberPlacesTheOpenLocks) {
  RoutineTree tree;
  std::unique_ptr<TQLXRoutine> routine =
      tree.NewRoutine(tree.schema.Procedures(), "CREATE PROCEDURE p () BEGIN END");
  EXPECT_EQ(routine->GetLockPosition(TQLXConfigLockType::Shared), 0);  // no number yet
  routine->SetLockNumber(1);
  // Shared and exclusive locks use the same range, so they can conflict with each other. For lock
  // number 1 it runs from 33570817 to 33574912, which is 4096 positions.
  for (TQLXConfigLockType kind : {TQLXConfigLockType::Shared, TQLXConfigLockType::Exclusive}) {
    EXPECT_EQ(routine->GetLockPosition(kind), 33570817);
    EXPECT_EQ(routine->GetLockPosition(kind) + routine->GetLockLength(kind) - 1, 33574912);
  }
  // These kinds have no range on a routine, shown by a position and length of 0 even though a lock
  // number is set.
  for (TQLXConfigLockType kind : {TQLXConfigLockType::Read, TQLXConfigLockType::Write,
                                  TQLXConfigLockType::Transaction}) {
    EXPECT_EQ(routine->GetLockPosition(kind), 0);
    EXPECT_EQ(routine->GetLockLength(kind), 0);
  }
}

TEST(Routine, StreamRoundTripsAndVersionGates) {
  RoutineTree tree;
  TQLXRoutine* routine = tree.AddFunction(kAddOne);
  // A number other than zero, so that a load which skipped the field would show up in the checks
  // below.
  routine->SetLockNumber(7);
  const TQLXBytes image = SavedBytes(*routine);
  std::unique_ptr<TQLXConfigObject> loaded = tree.schema.Functions().NewMember();
  auto& copy = static_cast<TQLXRoutine&>(*loaded);
  ASSERT_TRUE(LoadBytes(copy, image, image.size()));
  EXPECT_TRUE(copy.IsEqual(*routine, true));
  EXPECT_EQ(copy.LockNumber(), 7);
  EXPECT_EQ(copy.VersionStamp(), ENGINE_METADATA_VERSION);
  EXPECT_FALSE(copy.Statement().ParseFlags().Has(pfLegacySyntax));

  // Every cut of the record is refused, never read as zeros.
  for (size_t count = 0; count < image.size(); ++count) {
    std::unique_ptr<TQLXConfigObject> cut = tree.schema.Functions().NewMember();
    // A cut text is the stream's own error (600); any other cut is 601.
    const Int32 code = RaisedEngineError([&] { LoadBytes(*cut, image, count); }).ErrorCode();
    EXPECT_TRUE(code == ecFileCorrupt || code == ecFile) << count;
  }

  // A 2.03 catalog has no VersionStamp but the lock number; its routines
  // parse with the older syntax.
  tree.catalog.SetVersion(METADATA_VERSION_2_03);
  // The catalog's version decides the form written, so the same routine now saves in the older
  // layout. It is 2 * 8 + 4 = 20 bytes shorter.
  const TQLXBytes old = SavedBytes(*routine);
  EXPECT_EQ(old.size(), image.size() - 2 * sizeof(Int64) - sizeof(Int32));  // and Attributes
  std::unique_ptr<TQLXConfigObject> oldLoaded = tree.schema.Functions().NewMember();
  auto& oldCopy = static_cast<TQLXRoutine&>(*oldLoaded);
  ASSERT_TRUE(LoadBytes(oldCopy, old, old.size()));
  EXPECT_EQ(oldCopy.LockNumber(), 7);
  // With no stamp in the record, the routine takes the catalog's version as its stamp, and the
  // legacy syntax flag is set along with it.
  EXPECT_EQ(oldCopy.VersionStamp(), METADATA_VERSION_2_03);
  EXPECT_EQ(oldCopy.Statement().ParseFlags(), pfEndOfText | pfLegacySyntax);
  EXPECT_NO_THROW(oldCopy.Prepare());
}

TEST(Routine, SystemTablesListRoutinesAndParametersWithModes) {
  for (const char* name : {"Procedures", "Functions", "ProcedureParams", "FunctionParams",
                           "ProcedurePrivileges", "FunctionPrivileges"})
    EXPECT_NE(FindSystemTableDef(name), nullptr) << name;
  // Puts a space after every name, the last one included, which is why the expected texts end in a
  // space.
  auto columnNames = [](const TQLXSystemTableDef& def) {
    std::string names;
    for (const TQLXSystemColumnDef& column : def.Columns) names += column.Name + " ";
    return names;
  };
  // Functions list the type, collation, length, precision and scale of their result; the
  // procedures table has the same columns without these five.
  EXPECT_EQ(columnNames(TQLXFunctions::SystemTableDef()),
            "Name Description Attributes Version Implementation Definition ModuleName NumParams "
            "Type Collation Length Precision Scale CreateSQL DropSQL ");
  EXPECT_EQ(columnNames(TQLXProcedures::SystemTableDef()),
            "Name Description Attributes Version Implementation Definition ModuleName NumParams "
            "CreateSQL DropSQL ");
  EXPECT_EQ(columnNames(TQLXProcedureParams::SystemTableDef()),
            "ProcedureName Name Description Mode Type Collation Length Precision Scale "
            "OrdinalPos ");

  RoutineTree tree;
  // Parameter a is written without a mode and is listed as In, the same as b, which spells it out.
  TQLXRoutine* routine = tree.AddProcedure(
      "CREATE PROCEDURE p (a INTEGER, IN b INTEGER, OUT c INTEGER, INOUT d INTEGER) BEGIN END");
  std::string modes;
  for (Int32 i = 0; i < routine->Params().Count(); ++i)
    modes += routine->Params().GetItem(i)->GetModeName() + " ";
  EXPECT_EQ(modes, "In In Out InOut ");
  // The unused result parameter of a procedure has no mode to name, so it reads Unknown.
  EXPECT_EQ(routine->ResultParam().GetModeName(), "Unknown");
}

}  // namespace
}  // namespace qlx
