// The main window: the category tree, the stock grid, the costs and
// substitutes pages, the navigators, and the buttons that open every other
// window of the program.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "quillbase.h"

class QColor;
class QSplitter;
class QTabWidget;
class QToolButton;

namespace tarnley {

class TQkComboEdit;
class TQkDBGrid;
class TQkDBNavigator;
class TQkDBTreeView;
class TQkFilterDialog;
class TQkFormStorage;
class TQkLocateDialog;
class TQkRecordViewDialog;

class TfmOrrStock : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the window on dmData() and runs FormCreate.
  explicit TfmOrrStock(QWidget* parent = nullptr);
  ~TfmOrrStock() override;

  // The windows later parts of the program bring, each shown modally and
  // freed when it closes. Until one is set its button opens nothing.
  struct Windows {
    std::function<void()> StockDetails;
    std::function<void()> StockCategories;
    std::function<void()> SubstitutionLists;
    std::function<void()> Suppliers;
    std::function<void()> Locations;
    std::function<void()> Colours;
    std::function<void()> CoreColours;
    std::function<void()> Backups;
    // The chosen template's caption; empty when cancelled.
    std::function<QString()> ReportTemplates;
    std::function<void(const QString& templateFile)> Report;
    std::function<void()> About;
  };
  Windows& OtherWindows() { return windows_; }

  void FormCreate();
  void FormClose();

  void InsertStock();
  void EditStock();
  void DeleteStock();
  void wwDBGrid2DblClick();
  void wwDBGrid3DblClick();
  void PostPendingEdits();
  void wwDBGrid2Enter(TQkDBGrid& grid);
  void wwDBGrid1CalcCellColors(const quillbase::TQLXField& field, QColor& text, QColor& background);
  void wwDBNavigator3LocateDialogClick();
  void wwDBNavigator3FilterDialogClick();
  void wwFilterDialog1SelectField(const QString& field, QStringList& values);
  void fcDBTreeView1DblClick();
  void sbOptionsClick();
  void rvOptionsInitDialog(TQkRecordViewDialog& dialog);
  void lcBackupFolderCustomDlg();
  void sbReportsClick();
  void sbBackupClick();
  void sbCloseClick();

  // The ini files of the grid layouts and of the form storage.
  static QString GridIniFile();
  static QString FormIniFile();
  // Panel2's width as stored and restored.
  int Panel2Width() const;
  void SetPanel2Width(int width);

  QWidget* Panel1 = nullptr;
  QWidget* Panel2 = nullptr;
  TQkDBTreeView* fcDBTreeView1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* Panel4 = nullptr;
  TQkDBGrid* wwDBGrid2 = nullptr;  // stock
  QTabWidget* PageControl1 = nullptr;
  TQkDBGrid* wwDBGrid1 = nullptr;  // costs
  TQkDBGrid* wwDBGrid3 = nullptr;  // substitutes
  QWidget* Panel3 = nullptr;
  TQkDBNavigator* wwDBNavigator1 = nullptr;
  TQkDBNavigator* wwDBNavigator2 = nullptr;
  TQkDBNavigator* wwDBNavigator3 = nullptr;
  TQkComboEdit* lcBackupFolder = nullptr;
  TQkLocateDialog* wwLocateDialog1 = nullptr;
  TQkFilterDialog* wwFilterDialog1 = nullptr;
  TQkRecordViewDialog* rvOptions = nullptr;
  QToolButton* sbStockCategories = nullptr;
  QToolButton* sbSubstitutes = nullptr;
  QToolButton* sbSuppliers = nullptr;
  QToolButton* sbLocations = nullptr;
  QToolButton* sbColours = nullptr;
  QToolButton* sbCoreColours = nullptr;
  QToolButton* sbOptions = nullptr;
  QToolButton* sbReports = nullptr;
  QToolButton* sbBackup = nullptr;
  QToolButton* sbAbout = nullptr;
  QToolButton* sbClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPanel1();
  void BuildGrids();
  void BuildPanel3();
  void BuildDialogs();
  // Sets the Backups and About hooks to open those windows modally.
  void WireBackupsAndAbout();
  // Sets the ReportTemplates and Report hooks to the chooser and the report
  // window.
  void WireReports();
  // Shows a later window through its hook (nothing while it has none).
  void Open(const std::function<void()>& window);
  // Runs a handler; a failure is shown, never raised into Qt.
  void Guard(const std::function<void()>& handler);
  // Puts taStock on the item with id; false when there is none.
  bool LocateStock(const quillbase::TQLXVariant& id);
  void RefreshStockGrid();

  Windows windows_;
  std::unique_ptr<TQkFormStorage> storage_;
  QWidget* optionsWindow_ = nullptr;
  int panel2Width_ = 200;
  bool closed_ = false;
};

}  // namespace tarnley
