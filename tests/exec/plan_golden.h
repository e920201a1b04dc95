// Plan texts against golden files, byte for byte: CR LF line ends, lines of
// at most 80 characters. QLX_UPDATE_GOLDEN=1 rewrites the files from the
// current texts. PlanClock makes a run's elapsed time reproducible: every
// progress report moves the tick count on by a fixed step, and a report
// chosen by the test answers "stop".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "qlxos.h"
#include "qlxsessionmgr.h"

namespace qlx::query_test {

inline std::string GoldenPath(const std::string& name) {
  return std::string(QLX_EXEC_GOLDEN_DIR) + "/" + name;
}

// The plan against its golden file; the file rewritten when asked to.
inline void ExpectGolden(const std::string& name, const std::string& plan) {
  for (std::size_t start = 0; start < plan.size();) {
    const std::size_t end = plan.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << start;
    const std::string line = plan.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    start = end + 2;
  }
  const char* update = std::getenv("QLX_UPDATE_GOLDEN");
  if (update != nullptr && *update != '\0' && *update != '0') {
    std::ofstream(GoldenPath(name), std::ios::binary) << plan;
    return;
  }
  std::ifstream in(GoldenPath(name), std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << name;
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(plan, golden) << name;
}

class PlanClock {
 public:
  PlanClock(TQLXSessionManager& session, std::uint32_t step) : session_(session), step_(step) {
    platform::SetTickHook([this] { return ticks; });
    session_.ProgressObject().SetInterval(0);
    session_.SetOnProgress([this](TQLXSessionManager&, Int32, bool& proceed) {
      ticks += step_;
      ++reports;
      proceed = stopAt == 0 || reports < stopAt;
    });
  }
  ~PlanClock() {
    session_.SetOnProgress(nullptr);
    platform::SetTickHook(nullptr);
  }
  PlanClock(const PlanClock&) = delete;
  PlanClock& operator=(const PlanClock&) = delete;

  std::uint32_t ticks = 100000;
  Int32 reports = 0;
  // The report that answers "stop" (0: none).
  Int32 stopAt = 0;

 private:
  TQLXSessionManager& session_;
  std::uint32_t step_;
};

}  // namespace qlx::query_test
