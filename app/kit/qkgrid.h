// The data-aware grid: a table view over a data source, with columns (field,
// width in characters, title), display formats through the fields' display
// texts, a read-only mode, a footer row, a cell-colour callback, title font
// and colours, alternating rows, and layouts stored in an ini file.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "quillbase.h"

class QHeaderView;
class QTableView;

namespace tarnley {

class TQkAllRowsLink;
class TQkGridModel;

struct TQkGridColumn {
  QString FieldName;
  int Width = 10;  // characters
  QString Title;
};

class TQkDBGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TQkDBGrid(QWidget* parent = nullptr);
  ~TQkDBGrid() override;

  quillbase::TQLXDataSource* DataSource() const;
  void SetDataSource(quillbase::TQLXDataSource* source);
  quillbase::TQLXBaseDataSet* DataSet() const;

  // The designed columns; a stored layout may reorder, resize and retitle them.
  void SetColumns(std::vector<TQkGridColumn> columns);
  const std::vector<TQkGridColumn>& Columns() const { return columns_; }
  // The column of field, or -1.
  int ColumnOf(const QString& field) const;
  void SetColumnTitle(const QString& field, const QString& title);

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  bool FooterVisible() const;
  void SetFooterVisible(bool value);
  void SetFooterText(const QString& field, const QString& text);
  QString FooterText(const QString& field) const;

  // Called for every shown cell with its row as the dataset's active record:
  // may set the text and background colours (they start invalid: the
  // grid's own).
  using CalcCellColors =
      std::function<void(const quillbase::TQLXField& field, QColor& text, QColor& background)>;
  void SetOnCalcCellColors(CalcCellColors handler);

  void SetTitleFont(const QFont& font);
  void SetTitleColors(const QColor& background, const QColor& text);
  void SetAlternatingRowColor(const QColor& color);

  // Stored layout: section in the ini file; key "Selected" lists the
  // columns as "field<TAB>width<TAB>title" entries joined with ";;".
  void SetIniFile(const QString& path) { iniFile_ = path; }
  const QString& IniFile() const { return iniFile_; }
  void SetLayoutSection(const QString& section) { section_ = section; }
  // Takes the stored columns in their order (those of no field dropped),
  // then appends the designed columns the stored layout lacks.
  void LoadFromIniFile();
  bool SaveToIniFile() const;

  // What the grid shows (for the program and its tests).
  int RowCount() const;
  int CurrentRow() const;
  QString CellText(int row, int column) const;
  QColor CellTextColor(int row, int column) const;
  // The field of the current column ("" when none).
  QString SelectedField() const;
  QTableView* View() const { return view_; }

 signals:
  void DoubleClicked();
  // The grid (its view) received the focus.
  void Entered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rebuild();
  void SizeColumns();
  void FollowDataSet();
  void SyncFooter();
  int CharWidth() const;

  std::unique_ptr<TQkAllRowsLink> link_;
  TQkGridModel* model_ = nullptr;
  QTableView* view_ = nullptr;
  QHeaderView* footer_ = nullptr;
  std::vector<TQkGridColumn> columns_;
  std::vector<TQkGridColumn> designed_;
  std::vector<QString> footerTexts_;
  CalcCellColors calcCellColors_;
  QString iniFile_;
  QString section_;
  bool readOnly_ = false;
  bool following_ = false;
  friend class TQkGridModel;
};

}  // namespace tarnley
