#include "dmdataqueries.h"

namespace tarnley {

namespace {
TdmDataQueries* current_queries = nullptr;
}

TdmDataQueries* dmDataQueries() { return current_queries; }
void SetDmDataQueries(TdmDataQueries* module) { current_queries = module; }

TdmDataQueries::TdmDataQueries() = default;

TdmDataQueries::~TdmDataQueries() {
  if (current_queries == this) current_queries = nullptr;
}

}  // namespace tarnley
