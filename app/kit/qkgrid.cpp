/*
 * Shows a dataset's rows in a table view and sends edits and row changes back to it. The model
 * copies no field values: it reads them through the link on demand, and holds just a row count and
 * typed text that could not be stored. Link callbacks update the model first and the view's
 * current row second; a row picked in the view goes the other way, to the link. The footer is a
 * second header that SyncFooter adjusts after a title section is resized or moved.
 */
#include "qkgrid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <map>

#include "qkdatalink.h"
#include "qkexceptions.h"
#include "qkformat.h"
#include "qkinifile.h"
#include "sqltext.h"

namespace tarnley {

using quillbase::TQLXField;

namespace {

// Dates show and are typed in the user's short date format; the engine's
// text of a date is ISO ("2024-03-07", a date-time "2024-03-07 09:05:00").
bool IsDateField(const TQLXField& field) {
  return field.DataType() == quillbase::TQLXFieldType::ftDate ||
         field.DataType() == quillbase::TQLXFieldType::ftDateTime;
}

QString GridDateText(const QString& engineText) {
  // Just the first ten characters are parsed and the rest is put back behind the short date: under
  // d/m/yyyy, "2024-03-07 09:05:00" shows as "7/3/2024 09:05:00". Text that is no ISO date passes
  // unchanged.
  const QDate date = QDate::fromString(engineText.left(10), Qt::ISODate);
  if (!date.isValid()) return engineText;
  return FormatShortDate(date) + engineText.mid(10);
}

// What the user typed into a date cell, as the engine reads it: a short date
// becomes ISO; anything else goes as typed, for the engine to accept or refuse.
QString EngineDateText(const QString& typed) {
  const QString trimmed = typed.trimmed();
  // The first space parts date from time, and the time keeps that space: under d/m/yyyy, "7/3/2024
  // 09:05" becomes "2024-03-07 09:05".
  const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
  const QDate date = ParseShortDate(space < 0 ? trimmed : trimmed.left(space));
  if (!date.isValid()) return typed;
  return date.toString(Qt::ISODate) + (space < 0 ? QString() : trimmed.mid(space));
}

}  // namespace

// The rows of the link's window as a Qt table.
class TQkGridModel : public QAbstractTableModel {
 public:
  TQkGridModel(TQkDBGrid& grid, TQkAllRowsLink& link) : grid_(grid), link_(link) {}

  int rowCount(const QModelIndex& parent) const override {
    // Table cells have no children, so a valid parent yields zero. The count is the one taken at
    // the last Reset, not the link's live one, because Qt must be told before a row count changes.
    return parent.isValid() ? 0 : rows_;
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(grid_.columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // The link may by now have fewer rows than Qt was last told, hence the test against its live
    // count.
    if (!index.isValid() || index.row() >= link_.Rows()) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ForegroundRole &&
        role != Qt::BackgroundRole && role != Qt::TextAlignmentRole)
      return {};
    TQLXField* field = link_.Field(grid_.columns_[static_cast<std::size_t>(index.column())].FieldName);
    if (field == nullptr) return {};
    if (role == Qt::TextAlignmentRole) {
      // Alignment depends on the field's type alone, so it is answered without visiting the row:
      // text and dates to the left, everything else to the right.
      switch (field->DataType()) {
        case quillbase::TQLXFieldType::ftString:
        case quillbase::TQLXFieldType::ftFixedChar:
        case quillbase::TQLXFieldType::ftWideString:
        case quillbase::TQLXFieldType::ftMemo:
        case quillbase::TQLXFieldType::ftWideMemo:
        case quillbase::TQLXFieldType::ftDate:
        case quillbase::TQLXFieldType::ftDateTime:
          return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
          return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole)
      if (const QString* typed = Unheld(index)) return *typed;
    QVariant result;
    try {
      // The field gives the values of the dataset's active record, so both the text and the colour
      // handler have to run inside AtRow.
      link_.AtRow(index.row(), [&] {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
          const QString text = FromEngineText(field->DisplayText());
          result = IsDateField(*field) && !text.isEmpty() ? GridDateText(text) : text;
          return;
        }
        if (!grid_.calcCellColors_) return;
        QColor text, background;
        grid_.calcCellColors_(*field, text, background);
        // The handler runs once for each colour role asked, and just the colour of that role is
        // used. One left invalid leaves the result empty, and the view then paints its own.
        const QColor& chosen = role == Qt::ForegroundRole ? text : background;
        if (chosen.isValid()) result = chosen;
      });
    } catch (...) {
      // A row that cannot be read shows empty; the dataset reports the
      // failure when it next moves.
    }
    return result;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= static_cast<int>(grid_.columns_.size())) return {};
    return grid_.columns_[static_cast<std::size_t>(section)].Title;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!grid_.readOnly_) flags |= Qt::ItemIsEditable;
    return flags;
  }

  // Puts one cell's edit into the dataset: moves to its row, starts the edit, then either holds
  // the text back or writes it to the field. False tells the view that nothing was taken.
  // Exceptions are shown here, as Qt calls this from its event handling and they must not pass
  // through it.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || grid_.readOnly_) return false;
    TQLXField* field = link_.Field(grid_.columns_[static_cast<std::size_t>(index.column())].FieldName);
    if (field == nullptr) return false;
    const QString& name = grid_.columns_[static_cast<std::size_t>(index.column())].FieldName;
    try {
      link_.MoveTo(index.row());
      if (!link_.Edit()) return false;
      const QString typed = value.toString();
      if (!UnheldCharacters(typed).isEmpty()) {
        // Kept in the cell, not in the field: the post refuses it, and
        // the user may correct it or cancel.
        unheld_[name] = typed;
        emit dataChanged(index, index);
        return true;
      }
      // Text that can be stored replaces what the cell held; left in the map, the old text would
      // hide the new value and still block the post.
      unheld_.erase(name);
      field->SetAsString(ToEngineText(IsDateField(*field) ? EngineDateText(typed) : typed));
    } catch (...) {
      ShowException(std::current_exception());
      return false;
    }
    return true;
  }

  // The row's edit ended (posted or cancelled): what it kept is gone.
  void EditingChanged(bool editing) {
    if (editing || unheld_.empty()) return;
    unheld_.clear();
    Refresh();
  }
  // As the row posts: refuses it while a cell keeps text the database cannot store.
  void RefuseUnheld() const {
    std::vector<TQkTypedText> typed;
    // Walking the columns instead of the map lists the texts in column order, under the titles the
    // user sees.
    for (const TQkGridColumn& column : grid_.columns_)
      if (const auto found = unheld_.find(column.FieldName); found != unheld_.end())
        typed.push_back({column.Title.isEmpty() ? column.FieldName : column.Title, found->second});
    RefuseUnheldText(typed);
  }

  // rows_ changes here alone, between begin and end as Qt demands. The view loses its current cell
  // in a reset, so callers run FollowDataSet afterwards.
  void Reset() {
    beginResetModel();
    rows_ = link_.Rows();
    endResetModel();
  }
  void Refresh() {
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount({}) - 1));
  }

 private:
  // What a cell of the row being edited keeps instead of its field's value.
  const QString* Unheld(const QModelIndex& index) const {
    // Held text belongs to the one record being edited, which is why the map can do with the field
    // name as its key and the row is checked here.
    if (unheld_.empty() || index.row() != link_.Current() || !link_.Editing()) return nullptr;
    const auto found = unheld_.find(grid_.columns_[static_cast<std::size_t>(index.column())].FieldName);
    return found != unheld_.end() ? &found->second : nullptr;
  }

  TQkDBGrid& grid_;
  TQkAllRowsLink& link_;
  int rows_ = 0;
  // Text typed into a cell of the row being edited that the database cannot
  // store, by field: the cell shows it until the row posts or cancels.
  std::map<QString, QString> unheld_;
};

// Builds model, view and footer, then wires both directions. The selection model is connected
// after setModel, because setModel gives the view a new one.
TQkDBGrid::TQkDBGrid(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<TQkAllRowsLink>()) {
  model_ = new TQkGridModel(*this, *link_);
  model_->setParent(this);
  view_ = new QTableView(this);
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->horizontalHeader()->setSectionsMovable(true);
  view_->horizontalHeader()->setHighlightSections(false);
  view_->setWordWrap(false);
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);

  footer_ = new QHeaderView(Qt::Horizontal, this);
  footer_->setModel(new QStandardItemModel(0, 0, footer_));
  footer_->setSectionsClickable(false);
  footer_->setHighlightSections(false);
  footer_->setFixedHeight(footer_->fontMetrics().height() + 8);
  footer_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(footer_);

  // The model goes first, since FollowDataSet relies on the row count that Reset takes.
  link_->OnReset = [this] {
    model_->Reset();
    FollowDataSet();
  };
  link_->OnMoved = [this] {
    model_->Refresh();
    FollowDataSet();
  };
  link_->OnEditingChanged = [this](bool editing) { model_->EditingChanged(editing); };
  link_->OnUpdateData = [this] { model_->RefuseUnheld(); };
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // following_ is up while FollowDataSet moves the view, so a move that came from the
            // dataset is not sent back as another MoveTo.
            if (following_ || !current.isValid()) return;
            try {
              link_->MoveTo(current.row());
            } catch (...) {
              ShowException(std::current_exception());
              // The move failed, so the view returns to the row the link reports instead of
              // staying on the one picked.
              FollowDataSet();
            }
          });
  connect(view_, &QTableView::doubleClicked, this, [this] { emit DoubleClicked(); });
  connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int, int, int) { SyncFooter(); });
  connect(view_->horizontalHeader(), &QHeaderView::sectionMoved, this,
          [this](int, int, int) { SyncFooter(); });
  connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_,
          [this](int value) { footer_->setOffset(value); });
  SetReadOnly(false);
}

TQkDBGrid::~TQkDBGrid() {
  // The callbacks are cleared before the source is detached, so that detaching cannot call into a
  // grid that is being destroyed.
  link_->OnReset = nullptr;
  link_->OnMoved = nullptr;
  link_->OnEditingChanged = nullptr;
  link_->OnUpdateData = nullptr;
  link_->SetDataSource(nullptr);
}

quillbase::TQLXDataSource* TQkDBGrid::DataSource() const { return link_->DataSource(); }

void TQkDBGrid::SetDataSource(quillbase::TQLXDataSource* source) {
  link_->SetDataSource(source);
  model_->Reset();
  FollowDataSet();
}

quillbase::TQLXBaseDataSet* TQkDBGrid::DataSet() const { return link_->DataSet(); }

void TQkDBGrid::SetColumns(std::vector<TQkGridColumn> columns) {
  // designed_ keeps the caller's list while a stored layout replaces columns_. LoadFromIniFile
  // needs it to recognize stored fields and to append those the layout lacks.
  designed_ = columns;
  columns_ = std::move(columns);
  Rebuild();
}

// Gives the index into columns_, not the place on screen after a column was dragged. Names match
// without case, and of two columns with the same field the first is found.
int TQkDBGrid::ColumnOf(const QString& field) const {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].FieldName.compare(field, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

void TQkDBGrid::SetColumnTitle(const QString& field, const QString& title) {
  const int column = ColumnOf(field);
  if (column < 0) return;
  columns_[static_cast<std::size_t>(column)].Title = title;
  emit model_->headerDataChanged(Qt::Horizontal, column, column);
}

void TQkDBGrid::SetReadOnly(bool value) {
  readOnly_ = value;
  view_->setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                               : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

// isHidden tells whether the footer itself was hidden, so the answer is right even before the
// window is shown.
bool TQkDBGrid::FooterVisible() const { return !footer_->isHidden(); }

void TQkDBGrid::SetFooterVisible(bool value) { footer_->setVisible(value); }

void TQkDBGrid::SetFooterText(const QString& field, const QString& text) {
  const int column = ColumnOf(field);
  if (column < 0) return;
  footerTexts_.resize(columns_.size());
  footerTexts_[static_cast<std::size_t>(column)] = text;
  SyncFooter();
}

QString TQkDBGrid::FooterText(const QString& field) const {
  const int column = ColumnOf(field);
  if (column < 0 || column >= static_cast<int>(footerTexts_.size())) return {};
  return footerTexts_[static_cast<std::size_t>(column)];
}

void TQkDBGrid::SetOnCalcCellColors(CalcCellColors handler) {
  calcCellColors_ = std::move(handler);
  model_->Refresh();
}

void TQkDBGrid::SetTitleFont(const QFont& font) {
  view_->horizontalHeader()->setFont(font);
  footer_->setFont(font);
  // The fixed height came from the old font and would not follow the new one by itself.
  footer_->setFixedHeight(QFontMetrics(font).height() + 8);
}

void TQkDBGrid::SetTitleColors(const QColor& background, const QColor& text) {
  const QString style = QStringLiteral("QHeaderView::section { background-color: %1; color: %2; "
                                       "border: 1px solid palette(mid); padding: 2px; }")
                            .arg(background.name(), text.name());
  view_->horizontalHeader()->setStyleSheet(style);
  footer_->setStyleSheet(style);
}

void TQkDBGrid::SetAlternatingRowColor(const QColor& color) {
  QPalette palette = view_->palette();
  palette.setColor(QPalette::AlternateBase, color);
  view_->setPalette(palette);
  view_->setAlternatingRowColors(true);
}

// A column's width counts characters of a digit's width: the average
// character is narrower than the digits, signs and separators a grid mostly
// shows, and "$33,033.00" in a column ten characters wide lost its end.
int TQkDBGrid::CharWidth() const {
  // At least 1, because SaveToIniFile divides by it.
  return std::max(1, view_->fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

// Works from the widths in columns_, which dragging does not change, so a call puts dragged
// columns back to them. SaveToIniFile takes the same 8 pixels off again, so the two must agree:
// with digits 7 pixels wide, a Width of 10 gives 78 pixels.
void TQkDBGrid::SizeColumns() {
  QHeaderView* header = view_->horizontalHeader();
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i)
    header->resizeSection(i, columns_[static_cast<std::size_t>(i)].Width * CharWidth() + 8);
}

void TQkDBGrid::Rebuild() {
  // The reset comes first: it gives the header as many sections as columns_ has, and the steps
  // below move and size those.
  model_->Reset();
  QHeaderView* header = view_->horizontalHeader();
  // Undoes dragging, since columns_ already holds the wanted order. Going upwards works because
  // moving a section to place i leaves the places before i alone.
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i) header->moveSection(header->visualIndex(i), i);
  SizeColumns();
  footerTexts_.resize(columns_.size());
  SyncFooter();
  FollowDataSet();
}

// Works by logical index: text i belongs to columns_[i] wherever that column stands on screen.
void TQkDBGrid::SyncFooter() {
  auto* model = static_cast<QStandardItemModel*>(footer_->model());
  const int count = static_cast<int>(columns_.size());
  if (model->columnCount() != count) model->setColumnCount(count);
  footerTexts_.resize(columns_.size());
  QHeaderView* header = view_->horizontalHeader();
  for (int i = 0; i < count; ++i) {
    model->setHeaderData(i, Qt::Horizontal, footerTexts_[static_cast<std::size_t>(i)]);
    model->setHeaderData(i, Qt::Horizontal, QVariant(Qt::AlignRight | Qt::AlignVCenter),
                         Qt::TextAlignmentRole);
    footer_->moveSection(footer_->visualIndex(i), header->visualIndex(i));
    footer_->resizeSection(i, header->sectionSize(i));
  }
  footer_->setOffset(view_->horizontalScrollBar()->value());
  footer_->setContentsMargins(view_->frameWidth(), 0, view_->frameWidth(), 0);
}

// Puts the view on the dataset's record but keeps the current column, so SelectedField outlasts a
// move. Without a current cell column() is -1, which becomes 0.
void TQkDBGrid::FollowDataSet() {
  following_ = true;
  const int rows = model_->rowCount({});
  if (rows > 0 && link_->Active()) {
    const int column = std::max(view_->currentIndex().column(), 0);
    // Keeps the index inside the model's count: with 5 rows, a current row of 5 would give row 4.
    const QModelIndex current = model_->index(std::min(link_->Current(), rows - 1), column);
    view_->setCurrentIndex(current);
    view_->scrollTo(current);
  } else {
    view_->setCurrentIndex({});
  }
  following_ = false;
}

void TQkDBGrid::LoadFromIniFile() {
  if (iniFile_.isEmpty() || section_.isEmpty()) return;
  const TQkIniFile ini(iniFile_);
  const QString stored = ini.ReadString(section_, QStringLiteral("Selected"));
  if (stored.isEmpty()) return;
  std::vector<TQkGridColumn> columns;
  // A stored name passes if it was designed or if the dataset has such a field. Without a dataset
  // just the designed names pass, so a layout with other fields needs the data source set before
  // loading.
  const auto knownField = [&](const QString& name) {
    for (const TQkGridColumn& column : designed_)
      if (column.FieldName.compare(name, Qt::CaseInsensitive) == 0) return true;
    const quillbase::TQLXBaseDataSet* dataSet = DataSet();
    return dataSet != nullptr && dataSet->FindField(ToEngineText(name)) != nullptr;
  };
  for (const QString& entry : stored.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
    const QStringList parts = entry.split(QLatin1Char('\t'));
    const QString name = parts.value(0).trimmed();
    if (name.isEmpty() || !knownField(name)) continue;
    bool ok = false;
    // A width that is no positive number becomes 10, and a missing title becomes the field name:
    // "Qty", a tab and "x" give Qty, 10, "Qty". A title that is present but empty stays empty.
    const int width = parts.value(1).toInt(&ok);
    columns.push_back({name, ok && width > 0 ? width : 10, parts.size() > 2 ? parts[2] : name});
  }
  for (const TQkGridColumn& column : designed_) {
    const bool present = std::any_of(columns.begin(), columns.end(), [&](const TQkGridColumn& c) {
      return c.FieldName.compare(column.FieldName, Qt::CaseInsensitive) == 0;
    });
    if (!present) columns.push_back(column);
  }
  columns_ = std::move(columns);
  // Texts are kept by column index and the order may have changed, so old ones could stand under
  // the wrong column. They have to be set again after a load.
  footerTexts_.assign(columns_.size(), QString());
  Rebuild();
}

bool TQkDBGrid::SaveToIniFile() const {
  if (iniFile_.isEmpty() || section_.isEmpty()) return false;
  TQkIniFile ini(iniFile_);
  QStringList entries;
  const QHeaderView* header = view_->horizontalHeader();
  // Goes in screen order, so dragged columns are stored where the user left them; on loading, that
  // order becomes the one of columns_.
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    const TQkGridColumn& column = columns_[static_cast<std::size_t>(logical)];
    // Reverses SizeColumns, rounded to the nearest character: with digits 7 pixels wide, 80 pixels
    // give (72 + 3) / 7 = 10. The least is 1, as loading would turn 0 into 10.
    const int width = std::max(1, (header->sectionSize(logical) - 8 + CharWidth() / 2) / CharWidth());
    entries << column.FieldName + QLatin1Char('\t') + QString::number(width) + QLatin1Char('\t') +
                   column.Title;
  }
  ini.WriteString(section_, QStringLiteral("Selected"), entries.join(QStringLiteral(";;")));
  return ini.UpdateFile();
}

int TQkDBGrid::RowCount() const { return model_->rowCount({}); }

int TQkDBGrid::CurrentRow() const { return link_->Active() ? link_->Current() : -1; }

// Asks the model as the view does, so held text is included. A row or column out of range makes an
// invalid index and gives an empty string.
QString TQkDBGrid::CellText(int row, int column) const {
  return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

QColor TQkDBGrid::CellTextColor(int row, int column) const {
  const QVariant color = model_->data(model_->index(row, column), Qt::ForegroundRole);
  return color.isValid() ? color.value<QColor>() : QColor();
}

QString TQkDBGrid::SelectedField() const {
  // A model index counts columns logically, so it fits columns_ even after dragging; it is -1 when
  // no cell is current.
  const int column = view_->currentIndex().column();
  if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
  return columns_[static_cast<std::size_t>(column)].FieldName;
}

bool TQkDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::FocusIn) emit Entered();
  // Widths are counted in characters: a window that sets the grid's font
  // after its columns (or a font inherited on being placed) resizes them.
  if (watched == view_ && event->type() == QEvent::FontChange) {
    SizeColumns();
    SyncFooter();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnley
