#include "dmdata.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "databasefiles.h"
#include "inifile.h"
#include "kit/qkexceptions.h"
#include "kit/qkservices.h"
#include "kit/shellcommand.h"
#include "kit/sqltext.h"
#include "kit/storedpath.h"
#include "setup/setup_files.h"
#include "setup/setup_unfinished.h"
#include "stockversion.h"

namespace tarnley {

using quillbase::EQLXError;
using quillbase::EQLXSilentAbort;
using quillbase::TQLXBaseDataSet;
using quillbase::TQLXDataSet;
using quillbase::TQLXDataSetEvent;
using quillbase::TQLXField;
using quillbase::TQLXFieldKind;
using quillbase::TQLXVariant;
using FT = quillbase::TQLXFieldType;

namespace {

TdmData* current_module = nullptr;

constexpr char kAlias[] = "dbTev";
constexpr char kSessionName[] = "QLXSession1";
constexpr char kDefaultLoginUser[] = "Administrator";
constexpr char kDefaultLoginPassword[] = "WrenHollow";
constexpr char kFloatFormat[] = "#0.00";
constexpr char kMoneyFormat[] = "$#,##0.00";
// The engine's error for files of the configuration it cannot reach.
constexpr std::int32_t kCannotReachFiles = 600;

// The setup helper's database folder in the data folder, unless it is told
// another.
QString DefaultDatabaseFolder() { return Services().DataFolder() + QStringLiteral("/database"); }

// What the user must add to the finishing command, on a line of its own
// after it; empty when nothing.
QString Addition(const Finish& finish) {
  return finish.addition.isEmpty() ? QString() : QStringLiteral("\r\n") + finish.addition;
}

// A set-up cut short left its mark in the database's folder: the program
// opens nothing there, since the set-up run again to finish makes the
// database anew unless it had made it whole, and whatever the program wrote
// would be lost. What to say of the mark in folder (that it is there, what
// the program did, and the command that finishes the set-up, as it was run,
// with what that command does); empty when there is none.
QString CutShortSetupText(const QString& folder, const QString& done = QString()) {
  const QString dataFolder = Services().DataFolder();
  const Finish finish = FinishOf(folder, dataFolder, TdmData::StartupIniPath());
  if (finish.found == MarkFound::None) return QString();
  const QString markName = QString::fromLatin1(kUnfinishedSetupFile);
  if (SetupRunning(finish.found, finish.mark, dataFolder, false))
    return QStringLiteral("The setup helper is making the database %1 in the folder %2 right now, from the data folder "
                          "%3.%4\r\n\r\nStart the program again once it has finished.")
        .arg(finish.mark.database, folder, finish.mark.dataFolder, done);
  if (finish.found == MarkFound::Damaged)
    return QStringLiteral("A set-up was cut short and never finished in the folder %1: it still holds the set-up's mark "
                          "%2, which cannot be read (damaged).%3\r\n\r\nFinish the set-up with the setup helper "
                          "(%4):\r\n%5")
        .arg(folder, markName, done, FinishingEffect(finish.finishing), finish.command + Addition(finish));
  return QStringLiteral("The set-up of the database %1 was cut short and never finished: its folder %2 still holds "
                        "the set-up's mark %3.%4\r\n\r\nFinish the set-up with the setup helper, run as it was (%5):"
                        "\r\n%6")
      .arg(finish.mark.database, folder, markName, done, FinishingEffect(finish.finishing),
           finish.command + Addition(finish));
}

// Without the start-up ini's configuration folder the program knows no
// database at all: the box names the ini and the helper that writes it, or
// the set-up that was cut short before it wrote the ini.
QString NoConfigurationText(const QString& iniPath) {
  const QString what =
      QFileInfo::exists(iniPath)
          ? QStringLiteral("The start-up file %1 names no configuration folder (ConfigLocation in its [DB] section).")
          : QStringLiteral("The start-up file %1 is missing: it names the configuration and the database the "
                           "program opens.");
  QString cutShort = CutShortSetupText(DefaultDatabaseFolder());
  if (cutShort.isEmpty() && SetupBegunUnrecorded(Services().DataFolder(), iniPath))
    cutShort = UnrecordedSetupAdvice(Services().DataFolder(), QStringLiteral("\r\n"));
  // A data folder whose path the configuration cannot record: the set-up
  // there is refused (the finishing run of one an earlier helper cut short
  // there too), so the box says why instead of naming it.
  const QString unheld = SetupFoldersRefusal(DefaultSetupFolders(Services().DataFolder()));
  QString next;
  if (!unheld.isEmpty())
    next = QStringLiteral("The setup helper cannot make the database in this data folder: ") + unheld + QLatin1Char('.');
  else if (!cutShort.isEmpty())
    next = cutShort;
  else
    next = QStringLiteral("Make the data folder with the setup helper, as an installation does:\r\n") +
           SetupCommand().Text();
  return what.arg(iniPath) + QStringLiteral("\r\n\r\n") + next +
         QStringLiteral("\r\n\r\ntarnley-setup --help lists its options. If the setup helper made the data folder "
                        "elsewhere, start the program with TARNLEY_DATA_FOLDER naming that folder.");
}

// The configuration the ini names is gone (its folder deleted or emptied),
// where the engine would make an empty one that lists nothing: the box says
// so and names the set-up command that makes a new configuration listing
// the database there, each file of it kept, and what a new one lacks.
QString LostConfigurationText(const QString& configFolder, const QString& configFile, const QString& catalogFile) {
  const QString dataFolder = Services().DataFolder();
  const QString iniPath = TdmData::StartupIniPath();
  const QString databaseFolder = DefaultDatabaseFolder();
  const QString lost =
      QFileInfo(configFolder).isDir()
          ? QStringLiteral("The configuration folder %1 that the start-up file %2 names holds no configuration: its "
                           "file %3 is missing.")
                .arg(configFolder, iniPath, configFile)
          : QStringLiteral("The configuration folder %1 that the start-up file %2 names is missing.")
                .arg(configFolder, iniPath);
  const QString command = SetupCommandFromIni(dataFolder, databaseFolder, iniPath, IniLogin::Left);
  const QString make =
      QFileInfo::exists(databaseFolder + QLatin1Char('/') + catalogFile)
          ? QStringLiteral("The folder %1 holds the database's files. Close every copy of the program, then make a new "
                           "configuration that lists that database, keeping every file of it, with the setup helper:")
                .arg(databaseFolder)
          : QStringLiteral("The folder %1 holds no database. Close every copy of the program, then make a new "
                           "configuration that lists the database, keeping every file of it, with the setup helper, "
                           "adding --database-path and the database's folder:")
                .arg(databaseFolder);
  return lost +
         QStringLiteral(" The program opened nothing. If the folder is on a drive that is not connected, connect it "
                        "and start the program again.\r\n\r\n") +
         make + QStringLiteral("\r\n") + command +
         QStringLiteral("\r\n\r\nA new configuration holds none of the users of the lost one, nor their rights: only "
                        "the Administrator, with the password of a new configuration (change it, and make the users "
                        "again). The backups stay in the backup folder, which the new configuration lists again as "
                        "the backup store, and can be restored from as before.");
}

// Shows the box for a folder whose path the engine's text or the start-up
// ini cannot hold (refusal: PathRefusal's words), which the program would
// reach by another name than its own; then the program opens nothing.
void ShowUnheldFolder(const QString& refusal) {
  QString text = refusal;
  text[0] = text[0].toUpper();
  text += QStringLiteral(".\r\n\r\nThe program opened nothing. Set the program up in such a folder with the setup "
                         "helper (tarnley-setup --help lists its options), then start the program with "
                         "TARNLEY_DATA_FOLDER naming that data folder.");
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
}

// Shows the box for a set-up cut short in folder; false when it holds no
// mark.
bool ShowCutShortSetup(const QString& folder) {
  const QString text = CutShortSetupText(folder, QStringLiteral(" The program opened nothing."));
  if (text.isEmpty()) return false;
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
  return true;
}

// The newest backup of the database in the backup store's folder, as the
// setup helper names it too.
using NewestBackupIn = std::function<NewestBackup()>;

// The helper's command that restores backup, with its name and time.
QString RestoreCommand(const NewestBackup& backup) {
  return SetupRestoreCommand(Services().DataFolder(), backup.file.fileName());
}

// The box for a restore cut off where the engine could neither complete nor
// undo it: the helper's --restore of the backup the refusal names, else
// (its restore intent could not be read) of newestBackup's; a repair mends
// nothing there.
void ShowInterruptedRestore(const QString& refusal, const NewestBackupIn& newestBackup) {
  QString text = refusal + QStringLiteral("\r\n\r\nA restore of the database was cut off. ");
  if (const QString backup = tarnley::InterruptedRestoreBackup(refusal); !backup.isEmpty()) {
    text += QStringLiteral("Close every copy of the program, then run the restore again with the setup helper:\r\n") +
            SetupRestoreCommand(Services().DataFolder(), backup);
  } else if (const NewestBackup newest = newestBackup(); newest.Found()) {
    text += QStringLiteral("Which backup it restored is lost with its intent file; any backup puts every table back.%3 "
                           "Close every copy of the program, then restore the newest backup%4, %1 (written %2), with "
                           "the setup helper:\r\n")
                .arg(newest.file.fileName(), newest.Written(), newest.UnreadableNote(), newest.ThatReads()) +
            RestoreCommand(newest);
  } else {
    text += QStringLiteral("Which backup it restored is lost with its intent file, and the backup store holds no "
                           "backup that can be read to restore instead.%1 The database cannot be opened until one is "
                           "restored with the setup helper (tarnley-setup --help lists its options).")
                .arg(newest.UnreadableNote());
  }
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Plain, text, BoxButtons::Ok);
}

// What ends the start-up while the database opens, in one box. A table left
// half written, or with a file the engine finds damaged, cannot be mended
// from inside the program, which cannot open it: the box names the setup
// helper's command that can. newestBackup names the newest backup in the
// program's backup store, if any.
void ShowOpenFailure(const std::exception_ptr& failure, const NewestBackupIn& newestBackup) {
  try {
    std::rethrow_exception(failure);
  } catch (const EQLXError& error) {
    if (tarnley::InterruptedRestore(FromEngineText(error.what()))) {
      ShowInterruptedRestore(FromEngineText(error.what()), newestBackup);
      return;
    }
    if (const QString wayForward = RepairWayForward(error); !wayForward.isEmpty()) {
      const QString text = FromEngineText(error.what()) + wayForward;
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      Services().ShowBox(BoxKind::Plain, text, BoxButtons::Ok);
      return;
    }
  } catch (...) {
  }
  ShowException(failure, true);
}

TQLXField& AddData(TQLXBaseDataSet& dataSet, const char* name, FT type, std::int32_t size = 0,
                   const char* format = nullptr) {
  TQLXField& field = dataSet.AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkData, type, size));
  if (format != nullptr) field.SetDisplayFormat(format);
  return field;
}

void AddLookup(TQLXBaseDataSet& dataSet, const char* name, std::int32_t size, TQLXDataSet& lookup,
               const char* keyFields, const char* lookupKeyFields, const char* resultField) {
  TQLXField& field =
      dataSet.AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkLookup, FT::ftString, size));
  field.SetLookup(&lookup, keyFields, lookupKeyFields, resultField);
}

void SetTable(quillbase::TQLXTable& table, const char* name) {
  table.SetDatabaseName(kAlias);
  table.SetSessionName(kSessionName);
  table.SetTableName(name);
}

void SetQuery(quillbase::TQLXQuery& query, std::initializer_list<const char*> lines,
              quillbase::TQLXDataSource* master) {
  query.SetDatabaseName(kAlias);
  query.SetSessionName(kSessionName);
  std::vector<std::string> sql(lines.begin(), lines.end());
  query.SetSQL(sql);
  query.SetReadOnly(true);
  query.SetDataSource(master);
}

bool IsNullValue(const TQLXVariant& value) {
  return std::holds_alternative<quillbase::TQLXNull>(value) || std::holds_alternative<std::monostate>(value);
}

}  // namespace

// The sixteen stored fields of a stock item, as the table and the stock
// grid's query both show them.
void AddStockFields(TQLXBaseDataSet& dataSet) {
  AddData(dataSet, "ID", FT::ftAutoInc);
  AddData(dataSet, "CategoryID", FT::ftAutoInc);
  AddData(dataSet, "SupplierID", FT::ftAutoInc);
  AddData(dataSet, "ProductCode", FT::ftString, 20);
  AddData(dataSet, "Description", FT::ftString, 40);
  AddData(dataSet, "Dimensions", FT::ftString, 16);
  AddData(dataSet, "Lots", FT::ftFloat, 0, kFloatFormat).SetReadOnly(true);
  AddData(dataSet, "LotSize", FT::ftFloat, 0, kFloatFormat);
  AddData(dataSet, "LotUOM", FT::ftString, 16);
  AddData(dataSet, "Qty", FT::ftFloat, 0, kFloatFormat).SetReadOnly(true);
  AddData(dataSet, "UOM", FT::ftString, 16);
  AddData(dataSet, "ReorderQty", FT::ftInteger);
  AddData(dataSet, "LocationID", FT::ftInteger);
  AddData(dataSet, "ColourID", FT::ftAutoInc);
  AddData(dataSet, "CoreColourID", FT::ftAutoInc);
  AddData(dataSet, "Notes", FT::ftMemo);
}

void AddStockCostFields(TQLXBaseDataSet& dataSet, bool numberRepeated) {
  // Beside a stock item's own fields the cost line's ID, Lots, LotSize and
  // Qty come numbered, as a join names its repeated columns.
  const auto name = [numberRepeated](const char* field) {
    return numberRepeated ? std::string(field) + "1" : std::string(field);
  };
  AddData(dataSet, name("ID").c_str(), FT::ftAutoInc).SetReadOnly(true);
  AddData(dataSet, "StockID", FT::ftInteger);
  AddData(dataSet, "Date", FT::ftDate);
  AddData(dataSet, name("Lots").c_str(), FT::ftFloat, 0, kFloatFormat);
  AddData(dataSet, name("LotSize").c_str(), FT::ftFloat, 0, kFloatFormat);
  AddData(dataSet, name("Qty").c_str(), FT::ftFloat, 0, kFloatFormat);
  AddData(dataSet, "UnitCost", FT::ftFloat, 0, kMoneyFormat);
  AddData(dataSet, "UnitSell", FT::ftFloat, 0, kMoneyFormat);
  AddData(dataSet, "TotalCost", FT::ftFloat, 0, kMoneyFormat).SetReadOnly(true);
  AddData(dataSet, "Comments", FT::ftString, 40);
}

TdmData* dmData() { return current_module; }
void SetDmData(TdmData* module) { current_module = module; }

TdmData::TdmData() {
  WireComponents();
  AddFields();
}

TdmData::~TdmData() {
  // Details and queries let go of their masters before anything closes, so
  // no closing dataset makes another reopen.
  for (quillbase::TQLXQuery* query : {&qyCostsByStock, &qySubstitutionsByStock, &qyStockByCategory}) {
    query->Close();
    query->SetDataSource(nullptr);
  }
  for (quillbase::TQLXTable* table : {&taStockCosts, &taSubstitutionItem}) {
    table->Close();
    table->SetMasterSource(nullptr);
  }
  for (quillbase::TQLXDBDataSet* dataSet : std::initializer_list<quillbase::TQLXDBDataSet*>{
           &taLocation, &taColours, &taStock, &taCoreColours, &taSubstitutionList, &taOptions,
           &qyConfiguration, &taSupplier, &taStockCategories}) {
    try {
      dataSet->Close();
    } catch (...) {
      // A module that goes cannot report; the engine frees what stays open.
    }
  }
  if (current_module == this) current_module = nullptr;
}

void TdmData::WireComponents() {
  QLXSession1.SetSessionName(kSessionName);
  QLXSession1.SetLoginUser(kDefaultLoginUser);
  QLXSession1.SetLoginPassword(kDefaultLoginPassword);
  QLXDatabase1.SetDatabaseName(kAlias);
  QLXDatabase1.SetSessionName(kSessionName);
  QLXEngine1.SetEvent(quillbase::TQLXEngineEvent::BeforeStart,
                      [this](quillbase::TQLXEngine&) { QLXEngine1BeforeStart(); });

  SetTable(taStockCategories, "StockCategories");
  SetTable(taStockCosts, "StockCosts");
  taStockCosts.SetIndexName("scStockIND");
  taStockCosts.SetMasterSource(&dsStock);
  taStockCosts.SetMasterFields("ID");
  SetTable(taSupplier, "Supplier");
  taSupplier.SetIndexName("suNameIND");
  qyConfiguration.SetSessionName(kSessionName);
  SetTable(taOptions, "Options");
  SetTable(taSubstitutionList, "SubstitutionList");
  taSubstitutionList.SetIndexName("slDescriptionIND");
  SetTable(taSubstitutionItem, "SubstitutionItem");
  taSubstitutionItem.SetIndexFieldNames("SubstitutionListID");
  taSubstitutionItem.SetMasterSource(&dsSubstitutionList);
  taSubstitutionItem.SetMasterFields("ID");
  SetTable(taCoreColours, "CoreColours");
  taCoreColours.SetIndexName("crNameIND");
  SetTable(taStock, "Stock");
  SetTable(taColours, "Colours");
  taColours.SetIndexName("clColourIND");
  SetQuery(qyStockByCategory,
           {"Select Stock.*,  Location.Name AS Location,",
            "Colours.Colour, CoreColours.Colour AS CoreColour",
            "FROM Stock",
            "LEFT OUTER JOIN Location",
            "ON Stock.LocationID = Location.ID",
            "LEFT OUTER JOIN Colours",
            "ON Stock.ColourID = Colours.ID",
            "LEFT OUTER JOIN CoreColours",
            "ON Stock.CoreColourID = CoreColours.ID",
            "WHERE CategoryID = :ID",
            "ORDER BY ProductCode"},
           &dsStockCategories);
  SetQuery(qySubstitutionsByStock,
           {"-- Display the list of substitute items",
            "Select SL1.ID, SI1.ID, SI1.SubstitutionListID, SI1.StockID,",
            "S1.ProductCode, S2.ID AS SubstituteStockID, S2.ProductCode AS ProductCode2,",
            "S2.Description, S2.Dimensions, S2.Lots, S2.LotUOM, S2.LotSize, S2.Qty,",
            "S2.UOM, S2.ReorderQty, S2.LocationID, Location.Name AS LocationName",
            "FROM Stock AS S1",
            "INNER JOIN SubstitutionItem AS SI1",
            "ON S1.ID = SI1.StockID",
            "INNER JOIN SubstitutionList AS SL1",
            "ON SI1.SubstitutionListID = SL1.ID",
            "INNER JOIN SubstitutionItem AS SI2",
            "ON SI1.SubstitutionListID = SI2.SubstitutionListID",
            "INNER JOIN Stock AS S2",
            "ON SI2.StockID = S2.ID",
            "INNER JOIN Location",
            "ON S2.LocationID = Location.ID",
            "where S1.ID = :ID",
            "ORDER BY ProductCode2"},
           &dsStockByCategory);
  SetQuery(qyCostsByStock, {"SELECT *", "FROM StockCosts", "WHERE StockID = :ID", "ORDER BY \"Date\" DESC"},
           &dsStockByCategory);
  for (quillbase::TQLXQuery* query : {&qyStockByCategory, &qySubstitutionsByStock, &qyCostsByStock})
    query->ParamByName("ID").DataType = FT::ftInteger;
  SetTable(taLocation, "Location");
  taLocation.SetIndexName("lcNameIND");

  taStock.SetEvent(TQLXDataSetEvent::OnNewRecord, [this](TQLXBaseDataSet&) { taStockNewRecord(); });
  taStock.SetEvent(TQLXDataSetEvent::BeforeDelete, [this](TQLXBaseDataSet&) { taStockBeforeDelete(); });
  taStockCosts.SetEvent(TQLXDataSetEvent::OnNewRecord, [this](TQLXBaseDataSet&) { taStockCostsNewRecord(); });
  taSubstitutionItem.SetEvent(TQLXDataSetEvent::OnNewRecord,
                              [this](TQLXBaseDataSet&) { taSubstitutionItemNewRecord(); });
}

void TdmData::AddFields() {
  AddData(taStockCategories, "ID", FT::ftInteger);
  AddData(taStockCategories, "Name", FT::ftString, 16);

  AddStockFields(taStock);
  AddLookup(taStock, "ColourName", 20, taColours, "ColourID", "ID", "Colour");
  AddLookup(taStock, "CoreColourName", 20, taCoreColours, "CoreColourID", "ID", "Colour");
  AddLookup(taStock, "CategoryName", 16, taStockCategories, "CategoryID", "ID", "Name");
  AddLookup(taStock, "SupplierName", 24, taSupplier, "SupplierID", "ID", "Name");
  AddLookup(taStock, "LocationName", 32, taLocation, "LocationID", "ID", "Name");

  AddStockCostFields(taStockCosts, false);

  AddData(taSupplier, "ID", FT::ftAutoInc).SetReadOnly(true);
  AddData(taSupplier, "Name", FT::ftString, 24);

  AddData(taOptions, "Company", FT::ftString, 60);
  AddData(taOptions, "BackupFolder", FT::ftString, 60);
  AddData(taOptions, "UpdateStockQty", FT::ftBoolean);

  AddData(taSubstitutionList, "ID", FT::ftAutoInc);
  AddData(taSubstitutionList, "Description", FT::ftString, 40);

  AddData(taSubstitutionItem, "ID", FT::ftAutoInc);
  AddData(taSubstitutionItem, "SubstitutionListID", FT::ftInteger);
  AddData(taSubstitutionItem, "StockID", FT::ftInteger);
  AddLookup(taSubstitutionItem, "Description", 40, taStock, "StockID", "ID", "Description");
  AddLookup(taSubstitutionItem, "ProductCode", 16, taStock, "StockID", "ID", "ProductCode");
  AddLookup(taSubstitutionItem, "ColourName", 20, taStock, "StockID", "ID", "ColourName");
  AddLookup(taSubstitutionItem, "CoreColourName", 20, taStock, "StockID", "ID", "CoreColourName");

  AddData(taCoreColours, "ID", FT::ftAutoInc);
  AddData(taCoreColours, "Colour", FT::ftString, 20);

  AddData(taColours, "ID", FT::ftAutoInc);
  AddData(taColours, "Colour", FT::ftString, 32);

  AddData(taLocation, "ID", FT::ftAutoInc);
  AddData(taLocation, "Name", FT::ftString, 32);

  AddStockFields(qyStockByCategory);
  AddData(qyStockByCategory, "Location", FT::ftString, 32);
  AddData(qyStockByCategory, "Colour", FT::ftString, 32);
  AddData(qyStockByCategory, "CoreColour", FT::ftString, 20);

  AddData(qySubstitutionsByStock, "ID", FT::ftAutoInc);
  AddData(qySubstitutionsByStock, "ID1", FT::ftAutoInc);
  AddData(qySubstitutionsByStock, "SubstitutionListID", FT::ftInteger);
  AddData(qySubstitutionsByStock, "StockID", FT::ftInteger);
  AddData(qySubstitutionsByStock, "ProductCode", FT::ftString, 20);
  AddData(qySubstitutionsByStock, "SubstituteStockID", FT::ftAutoInc);
  AddData(qySubstitutionsByStock, "ProductCode2", FT::ftString, 20);
  AddData(qySubstitutionsByStock, "Description", FT::ftString, 40);
  AddData(qySubstitutionsByStock, "Dimensions", FT::ftString, 16);
  AddData(qySubstitutionsByStock, "Lots", FT::ftFloat, 0, kFloatFormat);
  AddData(qySubstitutionsByStock, "LotUOM", FT::ftString, 16);
  AddData(qySubstitutionsByStock, "LotSize", FT::ftFloat, 0, kFloatFormat);
  AddData(qySubstitutionsByStock, "Qty", FT::ftFloat, 0, kFloatFormat);
  AddData(qySubstitutionsByStock, "UOM", FT::ftString, 16);
  AddData(qySubstitutionsByStock, "ReorderQty", FT::ftInteger);
  AddData(qySubstitutionsByStock, "LocationID", FT::ftInteger);
  AddData(qySubstitutionsByStock, "LocationName", FT::ftString, 32);

  AddStockCostFields(qyCostsByStock, false);
}

QString TdmData::StartupIniPath() {
  return Services().DataFolder() + QLatin1Char('/') + QString::fromLatin1(kProductName) + QStringLiteral(".ini");
}

QString TdmData::BackupStoreName() { return QString::fromLatin1(kApplicationTitle) + QStringLiteral(" backups"); }

bool TdmData::DataModuleCreate() {
  // While the setup helper works on the data folder (a set-up, a restore or
  // a repair), what the program found there would be half made.
  if (HelperRunningOn(Services().DataFolder())) {
    const QString text = QStringLiteral("The setup helper (tarnley-setup) is working on the data folder %1 right now: "
                                        "the program opened nothing. Start it again once the helper has finished.")
                             .arg(Services().DataFolder());
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
    return false;
  }
  // The engine takes the data folder's temporary folder as its text; a set-up
  // there would fail part way.
  if (const QString refusal = PathRefusal(DefaultSetupFolders(Services().DataFolder()).front());
      !refusal.isEmpty()) {
    ShowUnheldFolder(refusal);
    return false;
  }
  // 1-2: the ini names the configuration folder, the database and the login.
  const QString iniPath = StartupIniPath();
  const QString section = QStringLiteral("DB");
  QString configLocation = ReadIniString(iniPath, section, QStringLiteral("ConfigLocation"));
  databaseName_ = ReadIniString(iniPath, section, QStringLiteral("Database"));
  QString loginUser = ReadIniString(iniPath, section, QStringLiteral("LoginUser"));
  QString loginPassword = ReadIniString(iniPath, section, QStringLiteral("LoginPassword"));
  if (loginUser.isEmpty()) loginUser = QString::fromLatin1(kDefaultLoginUser);
  if (loginPassword.isEmpty()) loginPassword = QString::fromLatin1(kDefaultLoginPassword);
  // A relative folder is the installer's: it names a place beside the ini.
  if (!configLocation.isEmpty() && QDir::isRelativePath(configLocation))
    configLocation = QDir::cleanPath(QFileInfo(iniPath).absoluteDir().absoluteFilePath(configLocation));
  if (!configLocation.isEmpty()) {
    const SetupFolder config{QStringLiteral("the configuration folder"), QStringLiteral("--config"), configLocation,
                             true, false, true};
    if (const QString refusal = PathRefusal(config); !refusal.isEmpty()) {
      ShowUnheldFolder(QStringLiteral("the start-up file %1 names a folder the engine cannot reach by its name: ")
                           .arg(iniPath) +
                       refusal);
      return false;
    }
  }
  QLXSession1.SetLoginUser(ToEngineText(loginUser));
  QLXSession1.SetLoginPassword(ToEngineText(loginPassword));
  // A configuration gone: beside a set-up cut short, the set-up run again
  // makes it anew and lists the database again; after a finished one, the
  // set-up run again does the same, keeping the database.
  if (const quillbase::TQLXEngineSettings files = QLXEngine1.Settings(); !configLocation.isEmpty()) {
    const QString configFile =
        configLocation + QLatin1Char('/') + FromEngineText(files.ConfigName + files.ConfigExtension);
    if (!QFileInfo(configFile).isFile()) {
      if (ShowCutShortSetup(DefaultDatabaseFolder())) return false;
      const QString text =
          LostConfigurationText(configLocation, configFile, FromEngineText(files.CatalogName + files.CatalogExtension));
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
      return false;
    }
  }
  // The engine would start on no configuration only to refuse it; nothing
  // is made in a data folder the installation never set up.
  if (configLocation.isEmpty()) {
    Services().ShowBox(BoxKind::Error, NoConfigurationText(iniPath), BoxButtons::Ok);
    return false;
  }

  // 3: engine and session; any failure here ends the program.
  try {
    quillbase::TQLXEngineSettings settings = QLXEngine1.Settings();
    settings.ConfigPath = ToEngineText(configLocation);
    QLXEngine1.SetSettings(settings);
    QLXEngine1.SetActive(true);
    QLXSession1.SetConnected(true);
  } catch (const EQLXError& error) {
    QString text = FromEngineText(error.what());
    if (error.ErrorCode() == kCannotReachFiles) text = QStringLiteral("Cannot connect to the files on server\r\n") + text;
    Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
    return false;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "TarnleyStockDB: the engine did not start: %s\n", error.what());
    return false;
  } catch (...) {
    std::fputs("TarnleyStockDB: the engine did not start\n", stderr);
    return false;
  }

  // 4-9: what fails here ends the program too, after one box.
  try {
    return OpenDatabase();
  } catch (...) {
    ShowOpenFailure(std::current_exception(), [this] {
      QString store;
      try {
        FindBackupStore(&store);
      } catch (...) {
        return NewestBackup();  // the configuration will not say: no backup is named
      }
      return FindNewestBackup(QLXSession1, BackupStoreName(), store, databaseName_,
                              FromEngineText(QLXEngine1.Settings().BackupExtension));
    });
    return false;
  }
}

void TdmData::OpenConfigurationQuery(const QString& sql, const QString& name) {
  qyConfiguration.Close();
  qyConfiguration.SetDatabaseName("Configuration");
  qyConfiguration.SetSQLText(ToEngineText(sql));
  quillbase::TQLXParam& param = qyConfiguration.ParamByName("Name");
  param.DataType = FT::ftString;
  param.Value = ToEngineText(name);
  qyConfiguration.Open();
}

void TdmData::CloseConfigurationQuery() {
  qyConfiguration.SetSQLText(std::string());
  qyConfiguration.Close();
}

bool TdmData::OpenDatabase() {
  OpenConfigurationQuery(QStringLiteral("SELECT Path FROM Databases WHERE Name = :Name"), databaseName_);
  if (qyConfiguration.IsEmpty()) {
    // A set-up run again, cut short before it listed the database anew.
    UnfinishedSetup mark;
    const MarkFound found = ReadUnfinishedSetup(DefaultDatabaseFolder(), mark);
    if ((found == MarkFound::Damaged || (found == MarkFound::Whole && mark.database == databaseName_)) &&
        ShowCutShortSetup(DefaultDatabaseFolder()))
      return false;
    Services().ShowBox(BoxKind::Error, QStringLiteral("Database directory not defined in configuration file"),
                       BoxButtons::Ok);
    return false;
  }
  const QString path = QDir::cleanPath(FromEngineText(qyConfiguration.FieldByName("Path").AsString()));
  if (qyConfiguration.FieldByName("Path").AsString().empty()) {
    Services().ShowBox(BoxKind::Error,
                       QStringLiteral("Database path not defined\r\nCheck Database path in Quillbase Manager"),
                       BoxButtons::Ok);
    return false;
  }
  CloseConfigurationQuery();
  databaseFolder_ = path;
  // Checked before anything opens the database or backs it up.
  if (ShowCutShortSetup(path)) return false;
  // The open would make a missing folder and catalog anew, empty: the
  // program never creates its database, so it names what is missing and
  // stops.
  const quillbase::TQLXEngineSettings settings = QLXEngine1.Settings();
  const QString missing = MissingDatabaseFiles(path, FromEngineText(settings.CatalogName + settings.CatalogExtension),
                                               databaseName_);
  if (!missing.isEmpty()) {
    QString text = missing;
    text[0] = text[0].toUpper();
    Services().ShowBox(BoxKind::Error,
                       text + QStringLiteral(".\r\n\r\nThe program creates no database and opened nothing: "
                                             "connect the drive or correct the ini, then start it again."),
                       BoxButtons::Ok);
    return false;
  }

  QLXDatabase1.SetDatabase(ToEngineText(databaseName_));
  QLXDatabase1.SetConnected(true);
  try {
    // In the module's order; a query without SQL (qyConfiguration) stays shut.
    for (quillbase::TQLXDBDataSet* dataSet : std::initializer_list<quillbase::TQLXDBDataSet*>{
             &taStockCategories, &taStockCosts, &taSupplier, &qyConfiguration, &taOptions, &taSubstitutionList,
             &taSubstitutionItem, &taCoreColours, &taStock, &taColours, &qyStockByCategory,
             &qySubstitutionsByStock, &qyCostsByStock, &taLocation}) {
      auto* query = dynamic_cast<quillbase::TQLXQuery*>(dataSet);
      if (query != nullptr && query->SQLText().empty()) continue;
      dataSet->Open();
    }
  } catch (const EQLXError&) {
    // A table that will not open names itself; a database that lacks a
    // table of the program (every one: a catalog made anew, or the ini names
    // another program's) says so with the way back, which no repair is.
    const std::exception_ptr failure = std::current_exception();
    QStringList missing;
    try {
      missing = MissingProgramTables();
    } catch (...) {
    }
    if (missing.isEmpty()) std::rethrow_exception(failure);
    ShowMissingProgramTables(path, missing);
    return false;
  }
  return CheckBackupStore();
}

std::vector<const quillbase::TQLXTable*> TdmData::ProgramTables() const {
  return {&taStockCategories, &taStockCosts, &taSupplier,    &taOptions, &taSubstitutionList,
          &taSubstitutionItem, &taCoreColours, &taStock, &taColours, &taLocation};
}

QStringList TdmData::MissingProgramTables() {
  quillbase::TQLXQuery names;
  names.SetSessionName(kSessionName);
  names.SetDatabaseName(kAlias);
  names.SetSQLText("SELECT Name FROM Information.Tables");
  names.Open();
  QStringList listed;
  for (names.First(); !names.Eof(); names.Next()) listed << FromEngineText(names.FieldByName("Name").AsString());
  QStringList missing;
  for (const quillbase::TQLXTable* table : ProgramTables()) {
    const QString name = FromEngineText(table->TableName());
    if (!listed.contains(name, Qt::CaseInsensitive)) missing << name;
  }
  return missing;
}

void TdmData::ShowMissingProgramTables(const QString& folder, const QStringList& missing) {
  QString text =
      missing.size() == static_cast<qsizetype>(ProgramTables().size())
          ? QStringLiteral("The database %1 in %2 holds none of the stock program's tables (its catalog made anew, "
                           "empty, or another program's database); the program opened nothing.")
                .arg(databaseName_, folder)
          : QStringLiteral("The database %1 in %2 lacks the stock program's %3 %4; the program opened nothing, and "
                           "no repair makes a table again.")
                .arg(databaseName_, folder, missing.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"),
                     missing.join(QStringLiteral(", ")));
  QString store;
  FindBackupStore(&store);
  const NewestBackup newest = FindNewestBackup(QLXSession1, BackupStoreName(), store, databaseName_,
                                              FromEngineText(QLXEngine1.Settings().BackupExtension));
  if (!newest.Found()) {
    text += newest.ThatReads().isEmpty()
                ? QStringLiteral("\r\n\r\nThere is no backup of it to put back: if the ini %1 names the right "
                                 "database, set the data folder up again with the setup helper (tarnley-setup --help "
                                 "lists its options).")
                      .arg(StartupIniPath())
                : QStringLiteral("\r\n\r\nThere is no backup of it%3 to put back.%2 If the ini %1 "
                                 "names the right database, set the data folder up again with the setup helper "
                                 "(tarnley-setup --help lists its options).")
                      .arg(StartupIniPath(), newest.UnreadableNote(), newest.ThatReads());
  } else {
    text += QStringLiteral("\r\n\r\n%4If the ini %1 names the right database, close every copy of the program and "
                           "put the database back from its newest backup%5, %2 (written %3), with the setup helper:\r\n")
                .arg(StartupIniPath(), newest.file.fileName(), newest.Written(), newest.UnreadableFirst(),
                     newest.ThatReads()) +
            RestoreCommand(newest);
  }
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Error, text, BoxButtons::Ok);
}

void TdmData::QLXEngine1BeforeStart() {
  QString folder = Services().DataFolder();
  folder += folder.endsWith(QLatin1Char('/')) ? QStringLiteral("temp") : QStringLiteral("/temp");
  if (!QFileInfo(folder).isDir()) {
    // One level only: the installer makes the data folder, never the program.
    if (!QDir().mkdir(folder)) {
      Services().ShowBox(BoxKind::Information, folder + QStringLiteral(" not created"), BoxButtons::Ok);
      return;
    }
    Services().ShowBox(BoxKind::Information, folder + QStringLiteral(" created"), BoxButtons::Ok);
  }
  quillbase::TQLXEngineSettings settings = QLXEngine1.Settings();
  settings.TempTablesPath = ToEngineText(folder);
  QLXEngine1.SetSettings(settings);
}

bool TdmData::CheckBackupStore() {
  const QString store = BackupStoreName();
  QString folder;
  if (taOptions.Active() && !taOptions.IsEmpty())
    folder = FromEngineText(taOptions.FieldByName("BackupFolder").AsString());
  if (!FindBackupStore()) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
      const BoxAnswer answer = Services().ShowBox(
          BoxKind::Warning, QStringLiteral("Database directory %1 not present\r\nCreate directory?").arg(folder),
          BoxButtons::YesNo);
      if (answer != BoxAnswer::Yes) return false;
      if (folder.isEmpty() || !QDir().mkdir(folder)) {
        Services().ShowBox(BoxKind::Error, QStringLiteral("Cannot create backup directory ") + folder, BoxButtons::Ok);
        return false;
      }
    }
    qyConfiguration.Close();
    qyConfiguration.SetDatabaseName("Configuration");
    qyConfiguration.SetSQLText(
        ToEngineText(QStringLiteral("CREATE STORE %1 AS LOCAL PATH %2").arg(QuoteIdentifier(store), QuoteLiteral(folder))));
    qyConfiguration.ExecSQL();
    CloseConfigurationQuery();
  } else if (folder.isEmpty()) {
    Services().ShowBox(BoxKind::Error, QStringLiteral("Store path not defined\r\nCheck the Store path in Quillbase Manager"),
                       BoxButtons::Ok);
    return false;
  }
  return true;
}

bool TdmData::FindBackupStore(QString* path) {
  OpenConfigurationQuery(QStringLiteral("SELECT Path FROM Stores WHERE Name = :Name"), BackupStoreName());
  const bool present = !qyConfiguration.IsEmpty();
  if (present && path != nullptr) *path = FromEngineText(qyConfiguration.FieldByName("Path").AsString());
  CloseConfigurationQuery();
  return present;
}

void TdmData::taStockNewRecord() {
  taStock.FieldByName("CategoryID").SetValue(
      taStockCategories.Active() ? taStockCategories.FieldByName("ID").Value() : TQLXVariant(quillbase::TQLXNull{}));
}

void TdmData::taStockCostsNewRecord() {
  taStockCosts.FieldByName("StockID").SetValue(taStock.FieldByName("ID").Value());
  taStockCosts.FieldByName("LotSize").SetValue(taStock.FieldByName("LotSize").Value());
}

void TdmData::taSubstitutionItemNewRecord() {
  if (IsNullValue(taSubstitutionItem.FieldByName("SubstitutionListID").Value())) {
    Services().ShowBox(BoxKind::Error, QStringLiteral("Substitute List has not been defined"), BoxButtons::Ok);
    throw EQLXSilentAbort();
  }
  taSubstitutionItem.FieldByName("SubstitutionListID").SetValue(taSubstitutionList.FieldByName("ID").Value());
}

void TdmData::taStockBeforeDelete() {
  if (taStockCosts.RecordCount() > 0) {
    Services().ShowBox(BoxKind::Error, QStringLiteral("Stock has associated stock cost items - cannot delete."),
                       BoxButtons::Ok);
    throw EQLXSilentAbort();
  }
}

}  // namespace tarnley
