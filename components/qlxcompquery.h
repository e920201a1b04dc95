// Running one statement through a query component, as the session and
// database components' Execute do.
#pragma once

#include <string>

#include "quillbase.h"

namespace qlx {
class TQLXSessionManager;
}

namespace quillbase {

struct TQLXExecuteEvents {
  TQLXProgressEvent progress;
  TQLXMessageEvent statusMessage;
  TQLXMessageEvent logMessage;
};

// Hands the events that are set to the session manager for one engine call
// (clearing the others) and clears all three when it ends, however it ends.
class TQLXReportScope {
 public:
  TQLXReportScope(qlx::TQLXSessionManager& session, const TQLXExecuteEvents& events);
  ~TQLXReportScope();
  TQLXReportScope(const TQLXReportScope&) = delete;
  TQLXReportScope& operator=(const TQLXReportScope&) = delete;

 private:
  qlx::TQLXSessionManager& session_;
};

// Runs sql on the database named databaseName of the session named
// sessionName through query (nil: a temporary query with events, freed, with
// its result, before returning). The rows affected.
std::int32_t ExecuteThroughQuery(const std::string& sessionName, const std::string& databaseName,
                                 const std::string& sql, TQLXParams* params, TQLXQuery* query,
                                 const TQLXExecuteEvents& events);

}  // namespace quillbase
