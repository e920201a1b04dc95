// The second data module: the queries of the stock details, list and report
// windows. Created right after the main data module, on its database.
#pragma once

namespace tarnley {

class TdmDataQueries {
 public:
  TdmDataQueries();
  ~TdmDataQueries();
  TdmDataQueries(const TdmDataQueries&) = delete;
  TdmDataQueries& operator=(const TdmDataQueries&) = delete;
};

// The single instance while the program runs (nil before and after).
TdmDataQueries* dmDataQueries();
void SetDmDataQueries(TdmDataQueries* module);

}  // namespace tarnley
