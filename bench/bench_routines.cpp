// Stored routine parsing: what loading a catalog does with its routines.
//
// 500 stored texts of about 50 lines each (functions, procedures, jobs and
// triggers in their stored form, with declarations, cursor loops, branches,
// dynamic SQL and exception sections) are parsed with their entries and the
// flags of their callers. Reported: the time for all 500 and routines per
// second (items_per_second), plus lines per second.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qlxcompiled.h"
#include "qlxparser.h"

namespace qlx {
namespace {

constexpr int kRoutines = 500;

class BenchExpr : public TQLXCompiledExpr {
 public:
  std::string GetDescription() const override { return "routine"; }
};

enum class Kind { Function, Procedure, Job, Trigger };

struct StoredRoutine {
  Kind RoutineKind;
  std::string Text;
};

// The body shared by all kinds (about 45 lines); n varies the names.
std::string Body(int n, bool function) {
  const std::string s = std::to_string(n);
  std::string body =
      "BEGIN\r\n"
      "  DECLARE total, counter INTEGER DEFAULT 0;\r\n"
      "  DECLARE name" +
      s +
      " VARCHAR(40) DEFAULT '';\r\n"
      "  DECLARE amounts DECIMAL(12,2) ARRAY [12];\r\n"
      "  DECLARE stmt STATEMENT;\r\n"
      "  DECLARE cur CURSOR FOR stmt;\r\n"
      "  PREPARE stmt FROM 'SELECT Name, Amount FROM Orders" +
      s +
      " WHERE Region = ?';\r\n"
      "  OPEN cur USING 'North';\r\n"
      "  FETCH FIRST FROM cur ('Name', 'Amount') INTO name" +
      s +
      ", amounts[1];\r\n"
      "  scan: WHILE NOT EOF(cur) DO\r\n"
      "    SET total = total + amounts[1], counter = counter + 1;\r\n"
      "    IF total > 10000 THEN\r\n"
      "      LEAVE scan;\r\n"
      "    ELSEIF counter MOD 100 = 0 THEN\r\n"
      "      SET PROGRESS TO counter / 10;\r\n"
      "    ELSE\r\n"
      "      SET STATUS MESSAGE TO 'Row ' + CAST(counter AS VARCHAR(10));\r\n"
      "    END IF;\r\n"
      "    CASE UPPER(name" +
      s +
      ")\r\n"
      "      WHEN 'A' THEN SET total = total + 1;\r\n"
      "      WHEN 'B' THEN SET total = total + 2;\r\n"
      "      ELSE SET total = total - 1;\r\n"
      "    END CASE;\r\n"
      "    FETCH NEXT FROM cur ('Name', 'Amount') INTO name" +
      s +
      ", amounts[1];\r\n"
      "  END WHILE scan;\r\n"
      "  CLOSE cur;\r\n"
      "  UNPREPARE stmt;\r\n"
      "  again: LOOP\r\n"
      "    SET counter = counter - 1;\r\n"
      "    IF counter <= 0 THEN\r\n"
      "      LEAVE again;\r\n"
      "    END IF;\r\n"
      "  END LOOP again;\r\n"
      "  REPEAT\r\n"
      "    SET counter = counter + 1;\r\n"
      "  UNTIL counter >= 3 END REPEAT;\r\n"
      "  START TRANSACTION ON TABLES 'Orders" +
      s +
      "', 'Totals' TIMEOUT 1000;\r\n"
      "  EXECUTE IMMEDIATE 'UPDATE Totals SET Amount = ' + CAST(total AS VARCHAR(20));\r\n"
      "  COMMIT WORK NO FLUSH;\r\n"
      "  SET LOG MESSAGE TO 'Totals updated for ' + name" +
      s + ";\r\n";
  if (function) body += "  RETURN total + counter;\r\n";
  body +=
      "EXCEPTION\r\n"
      "  ROLLBACK;\r\n"
      "  RAISE ERROR CODE 10000 + counter MESSAGE 'Failed: ' + ERRORMSG();\r\n"
      "END";
  return body;
}

std::vector<StoredRoutine> MakeRoutines() {
  std::vector<StoredRoutine> routines;
  for (int n = 0; n < kRoutines; ++n) {
    const std::string name = "\"Routine" + std::to_string(n) + "\"";
    switch (n % 4) {
      case 0:
        routines.push_back({Kind::Function, "FUNCTION " + name +
                                                " (IN a INTEGER, OUT b VARCHAR(20)) RETURNS "
                                                "INTEGER\r\n" +
                                                Body(n, true)});
        break;
      case 1:
        routines.push_back(
            {Kind::Procedure, "PROCEDURE " + name + " (INOUT a INTEGER)\r\n" + Body(n, false)});
        break;
      case 2:
        routines.push_back({Kind::Job, "JOB " + name + "\r\n" + Body(n, false)});
        break;
      default:
        routines.push_back({Kind::Trigger, "TRIGGER " + name + "\r\n" + Body(n, false)});
        break;
    }
  }
  return routines;
}

TQLXExprTokenPtr ParseRoutine(TQLXExprParser& parser, BenchExpr& expr,
                              const StoredRoutine& routine) {
  expr.SetText(routine.Text);
  parser.BeginParse(expr);
  switch (routine.RoutineKind) {
    case Kind::Function:
      return parser.ParseFunction(TQLXParseFlags{0x1000000});
    case Kind::Procedure:
      return parser.ParseProcedure(TQLXParseFlags{0x1001000});
    case Kind::Job:
      return parser.ParseJob(TQLXParseFlags{0x1000C90});
    case Kind::Trigger:
      break;
  }
  return parser.ParseTrigger(TQLXParseFlags{0x1000C10});
}

void BM_ParseStoredRoutines(benchmark::State& state) {
  const std::vector<StoredRoutine> routines = MakeRoutines();
  size_t lines = 0;
  for (const StoredRoutine& routine : routines)
    for (char c : routine.Text) lines += c == '\n' ? 1 : 0;
  TQLXExprParser parser;
  BenchExpr expr;
  // Every text must parse: a benchmark of errors would measure nothing.
  for (const StoredRoutine& routine : routines)
    if (ParseRoutine(parser, expr, routine) == nullptr) throw std::runtime_error("no tree");
  for (auto _ : state) {
    for (const StoredRoutine& routine : routines) {
      TQLXExprTokenPtr tree = ParseRoutine(parser, expr, routine);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(routines.size()));
  state.counters["lines_per_routine"] =
      static_cast<double>(lines + routines.size()) / static_cast<double>(routines.size());
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(lines + routines.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseStoredRoutines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
