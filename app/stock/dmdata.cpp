#include "dmdata.h"

namespace tarnley {

namespace {
TdmData* current_module = nullptr;
}

TdmData* dmData() { return current_module; }
void SetDmData(TdmData* module) { current_module = module; }

TdmData::TdmData() = default;
TdmData::~TdmData() = default;

bool TdmData::DataModuleCreate() { return false; }

}  // namespace tarnley
