// The main data module: the engine, the session, the stock database and
// every table, query and data source the windows work on, in the order the
// start-up opens them, and the record rules that guard inserts and deletes.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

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
  // The database's folder as the configuration lists it ("" before the
  // start-up found it).
  const QString& DatabaseFolder() const { return databaseFolder_; }

  // The engine's BeforeStart: the data folder's "temp" becomes the engine's
  // temporary-tables folder, made (one level) when missing.
  void QLXEngine1BeforeStart();
  // Makes sure the backup store exists (creating it, and its folder after
  // asking, when missing). False when the program must end.
  bool CheckBackupStore();

  // Record rules.
  void taStockNewRecord();
  void taStockCostsNewRecord();
  void taSubstitutionItemNewRecord();
  void taStockBeforeDelete();

  // Whether the configuration holds the backup store; its Path into path.
  bool FindBackupStore(QString* path = nullptr);

  // The start-up ini: data folder + "/Tarnley Stock Database.ini".
  static QString StartupIniPath();
  // The backup store's name: the application title + " backups".
  static QString BackupStoreName();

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
  void WireComponents();
  void AddFields();
  // Steps 4 to 9 of the start-up; false when the program must end.
  bool OpenDatabase();
  // The module's tables, in its order.
  std::vector<const quillbase::TQLXTable*> ProgramTables() const;
  // The module's tables the open database does not list, in the module's
  // order.
  QStringList MissingProgramTables();
  // The box for a database that lacks missing of them (its folder given):
  // what it is and the way back, its newest backup named when the backup
  // store holds one.
  void ShowMissingProgramTables(const QString& folder, const QStringList& missing);
  // Opens qyConfiguration on the "Configuration" database with sql, whose
  // one parameter :Name takes name.
  void OpenConfigurationQuery(const QString& sql, const QString& name);
  void CloseConfigurationQuery();

  QString databaseName_;
  QString databaseFolder_;
};

// The sixteen stored fields of a stock item, as the table and the queries
// over it show them.
void AddStockFields(quillbase::TQLXBaseDataSet& dataSet);
// The ten fields of a cost line; numberRepeated names ID, Lots, LotSize and
// Qty "ID1", "Lots1", ... as a join beside a stock item's fields does.
void AddStockCostFields(quillbase::TQLXBaseDataSet& dataSet, bool numberRepeated);

// The single instance while the program runs (nil before and after).
TdmData* dmData();
void SetDmData(TdmData* module);

}  // namespace tarnley
