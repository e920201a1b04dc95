/*
 * Lets the user pick a report template from a folder. The constructor builds the dialog and fills
 * the list, ChooseReportTemplate runs it modally, and the selected row's caption is the only
 * result. A caption is the file name without its extension, so it leads back to the file once
 * ".rtm" is added again.
 */
#include "fmreporttemplates.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/qkformat.h"
#include "kit/qkservices.h"

namespace tarnley {

namespace {

constexpr char kTimeFormat[] = "dddd dd mmmm yyyy hh:mm:ss";

// The list's order: by caption as the user's locale sorts text, then by
// caption exactly, so that the order is total.
bool CaptionBefore(const QString& a, const QString& b) {
  // The locale may rank two different captions as equal; the plain comparison then decides, so
  // their order does not depend on how the folder happens to list them.
  const int order = QString::localeAwareCompare(a, b);
  return order != 0 ? order < 0 : a < b;
}

}  // namespace

TfmReportTemplates::TfmReportTemplates(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmReportTemplates"));
  setWindowTitle(QStringLiteral("Reports"));
  resize(699, 190);
  auto* layout = new QHBoxLayout(this);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(2);
  ListView1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Modified Date")});
  ListView1->header()->resizeSection(0, 350);
  ListView1->header()->resizeSection(1, 250);
  ListView1->header()->setSectionsClickable(false);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(ListView1, 1);
  auto* buttons = new QVBoxLayout;
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  // OK accepts without a selected row too; SelectedCaption then returns an empty string, which the
  // caller sees just as it sees a cancel.
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
  // Comes last, because filling the list needs ListView1 to exist.
  FormCreate();
}

TfmReportTemplates::~TfmReportTemplates() = default;

void TfmReportTemplates::FormCreate() { FillTemplateList(Services().DataFolder() + QStringLiteral("/Templates")); }

void TfmReportTemplates::FillTemplateList(const QString& folder) {
  // Cleared before the test for an empty folder name, so that such a call leaves an empty list and
  // not the rows of the previous folder.
  ListView1->clear();
  // An empty folder name would list the working folder. The pattern is
  // matched exactly: the report loads caption + ".rtm" again.
  if (folder.isEmpty()) return;
  // With CaseSensitive a file named "COST.RTM" is not listed. NoSort saves a sort that the next
  // step would replace, and a folder that does not exist simply gives no rows.
  QFileInfoList files = QDir(folder).entryInfoList(QStringList{QStringLiteral("*.rtm")},
                                                   QDir::Files | QDir::CaseSensitive, QDir::NoSort);
  // Captions are compared without the extension: otherwise the "." after "Cost" would be weighed
  // against the space in "Cost 2" and could put the longer name first.
  std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return CaptionBefore(a.fileName().chopped(4), b.fileName().chopped(4));
  });
  for (const QFileInfo& file : files) AddTemplateItem(file);
}

void TfmReportTemplates::AddTemplateItem(const QFileInfo& file) {
  QString caption = file.fileName();
  // Removes ".rtm", so "Cost Summary.rtm" becomes "Cost Summary". The name filter guarantees these
  // four characters; another caller must pass such a file as well.
  caption.chop(4);
  ListView1->addTopLevelItem(new QTreeWidgetItem(
      QStringList{caption, FormatDateTime(QString::fromLatin1(kTimeFormat), file.lastModified().toLocalTime())}));
}

void TfmReportTemplates::ListView1DblClick() { accept(); }

QString TfmReportTemplates::SelectedCaption() const {
  const QTreeWidgetItem* item = ListView1->currentItem();
  // The current item and the selection are separate in Qt: a row can stay current after it has
  // been deselected, so both are tested.
  return item != nullptr && item->isSelected() ? item->text(0) : QString();
}

QStringList TfmReportTemplates::Captions() const {
  QStringList captions;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) captions << ListView1->topLevelItem(i)->text(0);
  return captions;
}

QString ChooseReportTemplate(QWidget* parent) {
  TfmReportTemplates chooser(parent);
  // The caption is read while the chooser still exists; its rows go with it on return.
  return chooser.exec() == QDialog::Accepted ? chooser.SelectedCaption() : QString();
}

}  // namespace tarnley
