// The list windows: one small window class that maintains a reference table
// (stock categories, suppliers, locations, colours, core colours) in a grid
// with an editing and a moving navigator. Each heir only sets its caption,
// data source, columns and whether a delete asks first.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "kit/qkgrid.h"
#include "quillbase.h"

namespace tarnley {

class TQkDBNavigator;

struct TListWindowConfig {
  QString name;  // the window's name: "fmSuppliers"
  QString caption;
  quillbase::TQLXDataSource* source = nullptr;
  std::vector<TQkGridColumn> columns;
  // A delete first asks "Delete record?" (OK or Cancel).
  bool confirmDelete = false;
};

// The base of the list windows: a plain window with the program's look.
class TfmDefault : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDefault(QWidget* parent = nullptr);
};

class TfmListDefault : public TfmDefault {
  Q_OBJECT
 public:
  TfmListDefault(TListWindowConfig config, QWidget* parent = nullptr);
  ~TfmListDefault() override;

  void FormCreate();
  // Posts the grid's dataset when it is being edited; false (the failure
  // shown) when the post was refused, and the window stays.
  bool FormClose();
  void FormDestroy();
  // The editing navigator's Delete.
  void DeleteRecord();

  // The grid-layout ini file the list windows share with the main window.
  static QString GridIniFile();

  TQkDBGrid* wwDBGrid1 = nullptr;
  TQkDBNavigator* wwDBNavigator4 = nullptr;
  TQkDBNavigator* wwDBNavigator1 = nullptr;

 public slots:
  void done(int result) override;

 private:
  TListWindowConfig config_;
  bool closed_ = false;
};

// The five heirs, each on the main data module.
class TfmStockCategories : public TfmListDefault {
 public:
  explicit TfmStockCategories(QWidget* parent = nullptr);
};
class TfmSuppliers : public TfmListDefault {
 public:
  explicit TfmSuppliers(QWidget* parent = nullptr);
};
class TfmLocations : public TfmListDefault {
 public:
  explicit TfmLocations(QWidget* parent = nullptr);
};
class TfmColours : public TfmListDefault {
 public:
  explicit TfmColours(QWidget* parent = nullptr);
};
class TfmCoreColours : public TfmListDefault {
 public:
  explicit TfmCoreColours(QWidget* parent = nullptr);
};

// Posts dataSet when it is being edited or inserted.
void PostIfEditing(quillbase::TQLXBaseDataSet* dataSet);
// The editing navigator (Insert, Delete, Post, Cancel, Refresh, Edit) and the
// moving one (First, Next, Prior, Last) of the list windows, with their hints.
TQkDBNavigator* MakeEditingNavigator(QWidget* parent);
TQkDBNavigator* MakeMovingNavigator(QWidget* parent);

}  // namespace tarnley
