// The main data module: the engine, the session, the stock database and
// every table, query and data source the windows work on, in the order the
// start-up opens them, and the record rules that guard inserts and deletes.
#pragma once

#include <QString>

#include "quillbase.h"

namespace tarnley {

class TdmData {
 public:
  // Makes the components, all closed, the engine stopped.
  TdmData();
  ~TdmData();
  TdmData(const TdmData&) = delete;
  TdmData& operator=(const TdmData&) = delete;

  // The start-up: reads the ini, starts the engine, connects and logs in,
  // finds the database in the configuration, opens it and every dataset, and
  // makes sure the backup store exists. False when the program must end (the
  // box that says why has been shown).
  bool DataModuleCreate();

  // The database name the start-up ini gave.
  const QString& DatabaseName() const { return databaseName_; }

  quillbase::TQLXEngine QLXEngine1;
  quillbase::TQLXSession QLXSession1;
  quillbase::TQLXDatabase QLXDatabase1{&QLXSession1};

  quillbase::TQLXTable taStockCategories;
  quillbase::TQLXTable taStockCosts;
  quillbase::TQLXTable taSupplier;
  quillbase::TQLXDataSource dsStockCategories{&taStockCategories};
  quillbase::TQLXDataSource dsStockCosts{&taStockCosts};
  quillbase::TQLXDataSource dsSupplier{&taSupplier};
  quillbase::TQLXQuery qyConfiguration;
  quillbase::TQLXTable taOptions;
  quillbase::TQLXDataSource dsOptions{&taOptions};
  quillbase::TQLXTable taSubstitutionList;
  quillbase::TQLXDataSource dsSubstitutionList{&taSubstitutionList};
  quillbase::TQLXTable taSubstitutionItem;
  quillbase::TQLXDataSource dsSubstitutionItem{&taSubstitutionItem};
  quillbase::TQLXTable taCoreColours;
  quillbase::TQLXDataSource dsCoreColours{&taCoreColours};
  quillbase::TQLXTable taStock;
  quillbase::TQLXTable taColours;
  quillbase::TQLXDataSource dsColours{&taColours};
  quillbase::TQLXDataSource dsStock{&taStock};
  quillbase::TQLXQuery qyStockByCategory;
  quillbase::TQLXDataSource dsStockByCategory{&qyStockByCategory};
  quillbase::TQLXQuery qySubstitutionsByStock;
  quillbase::TQLXDataSource dsSubstitutionsByStock{&qySubstitutionsByStock};
  quillbase::TQLXQuery qyCostsByStock;
  quillbase::TQLXDataSource dsCostsByStock{&qyCostsByStock};
  quillbase::TQLXTable taLocation;
  quillbase::TQLXDataSource dsLocation{&taLocation};

 private:
  QString databaseName_;
};

// The single instance while the program runs (nil before and after).
TdmData* dmData();
void SetDmData(TdmData* module);

}  // namespace tarnley
