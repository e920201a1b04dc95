// Statement and routine entries beyond single golden trees: what each
// caller's fixed flags let through, the parser's reuse after a failed
// routine, and stored routine texts that must parse back to the header
// their CREATE statement built.
#include <gtest/gtest.h>

#include <string>

#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxparser.h"

namespace qlx {
namespace {

// The flags the compiled-expression classes pass.
constexpr TQLXParseFlags kFunctionFlags{0x1000000};
constexpr TQLXParseFlags kProcedureFlags{0x1001000};
constexpr TQLXParseFlags kScriptFlags{0x1001C80};
constexpr TQLXParseFlags kJobFlags{0x1000C90};
constexpr TQLXParseFlags kTriggerFlags{0x1000C10};
constexpr TQLXParseFlags kErrorTriggerFlags{0x3000D10};

class RoutineEntryTest : public ::testing::Test {
 protected:
  TQLXExprTokenPtr Parse(TQLXParseEntry entry, TQLXParseFlags flags, const std::string& text) {
    TQLXEntryExpr expr(parser_, entry, flags, ParseEntryDescription(entry));
    expr.SetText(text);
    TQLXExprTokenPtr root = expr.Parse();
    EXPECT_EQ(CheckParsedTree(*root, text), "") << text;
    return root;
  }
  // The detail of the compile error, or "ok".
  std::string Outcome(TQLXParseEntry entry, TQLXParseFlags flags, const std::string& text) {
    try {
      Parse(entry, flags, text);
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      const std::string message = e.ErrorMsg();
      const size_t open = message.find('(');
      return open == std::string::npos ? message : message.substr(open + 1);
    }
    return "ok";
  }

  TQLXExprParser parser_;
};

// The heading a routine body gets under each entry.
std::string Head(TQLXParseEntry entry) {
  switch (entry) {
    case TQLXParseEntry::Function:
      return "FUNCTION \"f\"() RETURNS INTEGER\r\n";
    case TQLXParseEntry::Procedure:
      return "PROCEDURE \"p\"()\r\n";
    case TQLXParseEntry::Script:
      return "SCRIPT\r\n";
    case TQLXParseEntry::Job:
      return "JOB \"j\"\r\n";
    default:
      return "TRIGGER \"t\"\r\n";
  }
}

// Each construct that a caller's flags decide, under every caller.
TEST_F(RoutineEntryTest, RoutineFlagsOfEachCaller) {
  struct Caller {
    const char* Name;
    TQLXParseEntry Entry;
    TQLXParseFlags Flags;
  };
  const Caller callers[] = {
      {"function", TQLXParseEntry::Function, kFunctionFlags},
      {"procedure", TQLXParseEntry::Procedure, kProcedureFlags},
      {"script", TQLXParseEntry::Script, kScriptFlags},
      {"job", TQLXParseEntry::Job, kJobFlags},
      {"trigger", TQLXParseEntry::Trigger, kTriggerFlags},
      {"error trigger", TQLXParseEntry::Trigger, kErrorTriggerFlags},
  };
  const std::string use = "database operations not allowed";
  const std::string exception = "exception handling statements and functions not allowed";
  const std::string cursor = "result cursor declarations not allowed";
  const std::string ret = "RETURN statement not allowed";
  struct Case {
    const char* Body;
    std::string Expected[6];  // per caller, in the order above; "" = ok
  };
  const Case cases[] = {
      {"BEGIN USE Sales; RETURN 1; END", {use, use, ret, ret, use, use}},
      {"BEGIN USE; END", {use, use, "", "", use, use}},
      {"BEGIN RETRY; END", {exception, exception, exception, exception, exception, ""}},
      {"BEGIN RAISE; END", {exception, exception, exception, exception, exception, ""}},
      {"BEGIN RAISE ERROR CODE 10000 MESSAGE 'm'; END", {"", "", "", "", "", ""}},
      {"BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", {cursor, "", "", cursor, cursor, cursor}},
      {"BEGIN RETURN 1; END", {"", ret, ret, ret, ret, ret}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < std::size(callers); ++i) {
      const std::string text = Head(callers[i].Entry) + c.Body;
      const std::string outcome = Outcome(callers[i].Entry, callers[i].Flags, text);
      const std::string& expected = c.Expected[i];
      if (expected.empty())
        EXPECT_EQ(outcome, "ok") << callers[i].Name << ": " << c.Body;
      else
        EXPECT_NE(outcome.find(expected), std::string::npos)
            << callers[i].Name << ": " << c.Body << " gave " << outcome;
    }
  }
}

// RETURN passes into nested BEGIN blocks at any depth, and into the body of
// a compound statement standing directly in a block, but no further.
TEST_F(RoutineEntryTest, RoutineReturnDepth) {
  const std::string head = Head(TQLXParseEntry::Function);
  EXPECT_EQ(Outcome(TQLXParseEntry::Function, kFunctionFlags,
                    head + "BEGIN BEGIN BEGIN RETURN 1; END; END; END"),
            "ok");
  EXPECT_EQ(Outcome(TQLXParseEntry::Function, kFunctionFlags,
                    head + "BEGIN WHILE a DO RETURN 1; END WHILE; RETURN 0; END"),
            "ok");
  EXPECT_NE(Outcome(TQLXParseEntry::Function, kFunctionFlags,
                    head + "BEGIN LOOP WHILE a DO RETURN 1; END WHILE; END LOOP; RETURN 0; END")
                .find("RETURN statement not allowed"),
            std::string::npos);
  // A BEGIN block inside a compound statement's body hands RETURN on no further.
  EXPECT_NE(Outcome(TQLXParseEntry::Function, kFunctionFlags,
                    head + "BEGIN IF a THEN BEGIN RETURN 1; END; END IF; RETURN 0; END")
                .find("RETURN statement not allowed"),
            std::string::npos);
}

// A failed routine leaves the shared parser fit for the next text, and a
// failure deep in a block frees what was built (checked under the sanitizer).
TEST_F(RoutineEntryTest, RoutineParserReusedAfterErrors) {
  const std::string good = Head(TQLXParseEntry::Procedure) +
                           "BEGIN\r\n  x: LOOP\r\n    LEAVE x;\r\n  END LOOP x;\r\nEND";
  const TQLXExprTokenPtr first = Parse(TQLXParseEntry::Procedure, kProcedureFlags, good);
  for (const char* body : {"BEGIN IF a THEN CASE b WHEN 1 THEN SET c = ; END CASE; END IF; END",
                           "BEGIN x: LOOP LEAVE x; END LOOP y; END", "BEGIN ABORT; END;"}) {
    EXPECT_NE(
        Outcome(TQLXParseEntry::Procedure, kProcedureFlags, Head(TQLXParseEntry::Procedure) + body),
        "ok")
        << body;
  }
  const TQLXExprTokenPtr again = Parse(TQLXParseEntry::Procedure, kProcedureFlags, good);
  EXPECT_TRUE(NodesEqual(*first, *again));
}

// Routine names arrive quoted; an inner double quote is doubled and read
// back as one, so it cannot end the name early.
TEST_F(RoutineEntryTest, RoutineQuotedNames) {
  const TQLXExprTokenPtr job =
      Parse(TQLXParseEntry::Job, kJobFlags, "JOB \"a\"\" BEGIN ABORT; END --\"\r\nBEGIN\r\nEND");
  EXPECT_EQ(job->Name, "a\" BEGIN ABORT; END --");
  ASSERT_NE(job->Item(5), nullptr);
  EXPECT_EQ(job->Item(5)->Item(1)->Count(), 0);
}

// CREATE keeps each routine's stored text; read back with the routine's
// entry and its caller's flags, it gives the header the statement built.
TEST_F(RoutineEntryTest, StatementStoredRoutineTextsParseBack) {
  constexpr TQLXParseFlags kStatementFlags{0x4000E44};
  const std::string body =
      "BEGIN\r\n"
      "  DECLARE n, m INTEGER DEFAULT 0;\r\n"
      "  lbl: WHILE n < 10 DO\r\n"
      "    SET n = n + 1;\r\n"
      "    IF n = 5 THEN LEAVE lbl; END IF;\r\n"
      "  END WHILE lbl;\r\n"
      "  START TRANSACTION ON TABLES 'T1';\r\n"
      "  COMMIT;\r\n";
  const std::string handlers = "EXCEPTION\r\n  RAISE;\r\nEND";
  struct Case {
    const char* Create;
    TQLXParseEntry Entry;
    TQLXParseFlags Flags;
    std::string Body;
    const char* Name;
  };
  const Case cases[] = {
      {"CREATE FUNCTION \"Fu\"\"nc\" (IN a INTEGER, OUT b VARCHAR(10)) RETURNS INTEGER\r\n",
       TQLXParseEntry::Function, kFunctionFlags,
       body + "  RETURN n;\r\n" + handlers + " DESCRIPTION 'd'", "Fu\"nc"},
      {"CREATE FUNCTION ext (a INTEGER) RETURNS BOOLEAN ", TQLXParseEntry::Function, kFunctionFlags,
       "EXTERNAL NAME \"mod\"", "ext"},
      {"CREATE PROCEDURE \"P\"\"\" (INOUT a INTEGER) ", TQLXParseEntry::Procedure, kProcedureFlags,
       body + handlers, "P\""},
      {"CREATE JOB \"J\"\"ob\" RUN AS u FROM 1 TO 2 HOURLY BETWEEN 3 AND 4\r\n",
       TQLXParseEntry::Job, kJobFlags, body + handlers, "J\"ob"},
      {"CREATE TRIGGER \"Tr\"\"ig\" BEFORE INSERT ON t\r\n", TQLXParseEntry::Trigger, kTriggerFlags,
       body + handlers, "Tr\"ig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Create);
    const TQLXExprTokenPtr statement =
        Parse(TQLXParseEntry::Statement, kStatementFlags, c.Create + c.Body);
    const TQLXExprToken* header = statement->Item(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Name, c.Name);
    const TQLXExprTokenPtr stored = Parse(c.Entry, c.Flags, statement->Text);
    EXPECT_EQ(stored->Name, c.Name);
    if (c.Entry == TQLXParseEntry::Function || c.Entry == TQLXParseEntry::Procedure) {
      EXPECT_TRUE(NodesEqual(*header, *stored)) << statement->Text;
      continue;
    }
    // A trigger's name node also carries its timing and event, which the
    // stored text does not repeat: the six header items must still agree.
    ASSERT_EQ(header->Count(), stored->Count());
    for (Int32 i = 0; i < header->Count(); ++i)
      EXPECT_TRUE(TreesEqual(header->Item(i), stored->Item(i))) << "item " << i;
  }
}

}  // namespace
}  // namespace qlx
