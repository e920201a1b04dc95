#include "qlxsystable.h"

#include "qlxauth.h"
#include "qlxdatatype.h"
#include "qlxselect.h"
#include "qlxstring.h"

namespace qlx {

const std::vector<const TQLXSystemTableDef*>& SystemTableDefs() {
  // One entry per list class that exposes a system table.
  static const std::vector<const TQLXSystemTableDef*> defs = {
      &TQLXDataTypes::SystemTableDef(),
      &TQLXCollations::SystemTableDef(),
      &TQLXSelectedConfigObjects::SystemTableDef(),
      &TQLXConfigObjectsDifference::SystemTableDef(),
      &TQLXDependencies::SystemTableDef(),
      &TQLXAuthorizations::SystemTableDef(),
  };
  return defs;
}

const TQLXSystemTableDef* FindSystemTableDef(const std::string& name) {
  for (const TQLXSystemTableDef* def : SystemTableDefs())
    if (TextEquals(def->Name, name)) return def;
  return nullptr;
}

}  // namespace qlx
