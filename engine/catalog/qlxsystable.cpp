/*
 * Keeps the registry of system table descriptors and looks one up by name. The registry is a list
 * of pointers to the static descriptors that the list classes hold; it is built on the first call
 * and shared by later callers. The lookup walks that list from the front, so a list class takes
 * part in it once its descriptor is entered here.
 */
#include "qlxsystable.h"

#include "qlxauth.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconfigtables.h"
#include "qlxconstraint.h"
#include "qlxdatatype.h"
#include "qlxdbcontainer.h"
#include "qlxindex.h"
#include "qlxjob.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxschemaobj.h"
#include "qlxselect.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtextfilter.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx {

// A list class with a new system table needs its descriptor added here, or FindSystemTableDef does
// not find it. The function-local static is initialized once, even when several threads make the
// first call together, and building it on first use avoids depending on the order in which other
// source files set up their statics.
const std::vector<const TQLXSystemTableDef*>& SystemTableDefs() {
  // One entry per list class that exposes a system table.
  static const std::vector<const TQLXSystemTableDef*> defs = {
      &TQLXDataTypes::SystemTableDef(),
      &TQLXCollations::SystemTableDef(),
      &TQLXSelectedConfigObjects::SystemTableDef(),
      &TQLXConfigObjectsDifference::SystemTableDef(),
      &TQLXDependencies::SystemTableDef(),
      &TQLXAuthorizations::SystemTableDef(),
      &TQLXDatabaseContainers::SystemTableDef(),
      &TQLXDatabasePrivileges::SystemTableDef(),
      &TQLXJobs::SystemTableDef(),
      &TQLXUsers::SystemTableDef(),
      &TQLXRoles::SystemTableDef(),
      &TQLXUserRoles::SystemTableDef(),
      &TQLXColumns::SystemTableDef(),
      &TQLXIndexes::SystemTableDef(),
      &TQLXIndexColumns::SystemTableDef(),
      &TQLXConstraints::SystemTableDef(),
      &TQLXConstraintColumns::SystemTableDef(),
      &TQLXTriggers::SystemTableDef(),
      &TQLXTriggerColumns::SystemTableDef(),
      &TQLXTablePrivileges::SystemTableDef(),
      &TQLXBaseTables::SystemTableDef(),
      &TQLXTemporaryTables::SystemTableDef(),
      &TQLXProcedures::SystemTableDef(),
      &TQLXFunctions::SystemTableDef(),
      &TQLXProcedureParams::SystemTableDef(),
      &TQLXFunctionParams::SystemTableDef(),
      &TQLXProcedurePrivileges::SystemTableDef(),
      &TQLXFunctionPrivileges::SystemTableDef(),
      &TQLXViews::SystemTableDef(),
      &TQLXTemporaryViews::SystemTableDef(),
      &TQLXViewColumns::SystemTableDef(),
      &TQLXViewIndexes::SystemTableDef(),
      &TQLXViewIndexColumns::SystemTableDef(),
      &TQLXViewPrivileges::SystemTableDef(),
      &TQLXSchemas::SystemTableDef(),
      &TQLXSchemaObjects::SystemTableDef(),
      &TQLXSchemaDifference::SystemTableDef(),
      &TQLXStores::SystemTableDef(),
      &TQLXStorePrivileges::SystemTableDef(),
      &TQLXStoreFiles::SystemTableDef(),
      &TQLXTextFilters::SystemTableDef(),
      &TQLXWordGenerators::SystemTableDef(),
      &TQLXMigrators::SystemTableDef(),
      &TQLXMigratorParams::SystemTableDef(),
      &TQLXMigratorTables::SystemTableDef(),
      &TQLXMigratorViews::SystemTableDef(),
      &TQLXMigratorFunctions::SystemTableDef(),
      &TQLXMigratorProcedures::SystemTableDef(),
      &TQLXModules::SystemTableDef(),
      &TQLXLogEvents::SystemTableDef(),
      &TQLXBackups::SystemTableDef(),
      &TQLXServerSessions::SystemTableDef(),
      &TQLXServerSessionLocks::SystemTableDef(),
      &TQLXServerStatistics::SystemTableDef(),
      &TQLXUpdates::SystemTableDef(),
  };
  // The reference stays valid for callers because the list is static; its entries point to the
  // descriptors and do not own them.
  return defs;
}

// The first match wins, so of two descriptors whose names differ just by case, the later one would
// never be found.
const TQLXSystemTableDef* FindSystemTableDef(const std::string& name) {
  for (const TQLXSystemTableDef* def : SystemTableDefs())
    if (TextEquals(def->Name, name)) return def;
  return nullptr;
}

}  // namespace qlx
