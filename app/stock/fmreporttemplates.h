// The report chooser: the templates of a folder by name, with the time each
// was last written; the user picks one and confirms.
#pragma once

#include <QDialog>
#include <QString>

class QFileInfo;
class QPushButton;
class QTreeWidget;

namespace tarnley {

class TfmReportTemplates : public QDialog {
  Q_OBJECT
 public:
  // Builds the chooser and runs FormCreate.
  explicit TfmReportTemplates(QWidget* parent = nullptr);
  ~TfmReportTemplates() override;

  // Lists the data folder's "Templates".
  void FormCreate();
  // Empties the list, then adds every ordinary file of folder named
  // "*.rtm", by caption.
  void FillTemplateList(const QString& folder);
  // A row: the file name less its last 4 characters, and the file's
  // last-write time as "dddd dd mmmm yyyy hh:mm:ss".
  void AddTemplateItem(const QFileInfo& file);
  // A double click on a row confirms as OK does.
  void ListView1DblClick();

  // The selected row's caption; empty when no row is selected.
  QString SelectedCaption() const;
  // The captions listed, in order.
  QStringList Captions() const;

  QTreeWidget* ListView1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
};

// Shows the chooser modally over parent; the chosen caption, empty when the
// chooser was cancelled or nothing was selected.
QString ChooseReportTemplate(QWidget* parent);

}  // namespace tarnley
