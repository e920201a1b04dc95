/*
 * Walks through the program's windows without a user, saving a picture of each one and a PDF of a
 * report into one folder. RunTour goes from the main window through its dialogs to the helpers for
 * backups, stock windows and reports, and closes the main window last. Each helper returns whether
 * its pictures were saved, and the results are combined so that one failure makes the whole tour
 * false without stopping the remaining steps. The windows work on the live data modules, so those
 * must be up before the tour starts.
 */
#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <cstdio>
#include <exception>

#include "dmdata.h"
#include "dmdataqueries.h"
#include "fmabout.h"
#include "fmbackups.h"
#include "fmlistdefault.h"
#include "fmorrstock.h"
#include "fmreports.h"
#include "fmreporttemplates.h"
#include "fmstockdetails.h"
#include "fmsubstitutionlists.h"
#include "kit/qkfilter.h"
#include "kit/qkformat.h"
#include "kit/qklocate.h"
#include "kit/qkrecordview.h"
#include "report/qkreportpreview.h"

namespace tarnley {

namespace {

// Lets the window lay itself out and paint, then saves it.
bool Snap(QWidget& window, const QString& folder, const QString& name) {
  window.show();
  // One round may not do: handling an event can post further ones, such as the footer refresh that
  // Stock Details puts off until the current event is done.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // The picture holds the widget's own content without the window frame, and its format follows
  // the suffix in name.
  const bool saved = window.grab().save(QDir(folder).filePath(name));
  if (!saved) std::fprintf(stderr, "The tour could not save %s\n", name.toLocal8Bit().constData());
  return saved;
}

// The Backups window with its restore instructions, and both pages of the
// About box.
bool SnapBackupsAndAbout(QWidget& mainWindow, const QString& folder) {
  TfmBackups backups(&mainWindow);
  bool saved = Snap(backups, folder, QStringLiteral("20-backups.png"));
  backups.bbRestoreClick();
  if (QDialog* instructions = backups.RestoreWindow()) {
    // Snap stands left of && on purpose: with saved already false, the other order would skip this
    // picture and those after it.
    saved = Snap(*instructions, folder, QStringLiteral("21-restore-instructions.png")) && saved;
    instructions->close();
  }
  backups.close();
  TfmAbout about(&mainWindow);
  saved = Snap(about, folder, QStringLiteral("22-about.png")) && saved;
  // Index 1 is the second page; the picture before it shows the page the box opens on.
  about.PageControl1->setCurrentIndex(1);
  saved = Snap(about, folder, QStringLiteral("23-about-database.png")) && saved;
  about.close();
  return saved;
}

// Form can be a window type that is constructed from a parent pointer alone; it lives just for its
// one picture.
template <typename Form>
bool SnapList(QWidget& parent, const QString& folder, const char* name) {
  Form window(&parent);
  const bool saved = Snap(window, folder, QString::fromLatin1(name));
  window.close();
  return saved;
}

// The Stock Details window on the stock grid's item, its notes editor, the
// five list windows, the substitution lists and their stock chooser.
bool SnapStockWindows(TfmOrrStock& mainWindow, const QString& folder) {
  TdmData* module = dmData();
  // Without the data module there is nothing to show, which does not count as a failure.
  if (module == nullptr) return true;
  bool saved = true;
  quillbase::TQLXQuery& items = module->qyStockByCategory;
  // The table is moved to the ID of the grid query's current row before the window opens; with no
  // rows it stays where it is.
  if (items.Active() && !items.IsEmpty()) module->taStock.Locate("ID", {items.FieldByName("ID").Value()});
  {
    TfmStockDetails details(&mainWindow);
    saved = Snap(details, folder, QStringLiteral("10-stock-details.png")) && saved;
    QPlainTextEdit* text = nullptr;
    // The editor is declared after details and so is freed before it; text is only filled in
    // because the call asks for it.
    const std::unique_ptr<QDialog> notes = details.NotesEditor(details.wwDBRichEdit1->toPlainText(), text);
    saved = Snap(*notes, folder, QStringLiteral("11-stock-notes.png")) && saved;
    notes->close();
    details.close();
  }
  saved = SnapList<TfmStockCategories>(mainWindow, folder, "12-stock-categories.png") && saved;
  saved = SnapList<TfmSuppliers>(mainWindow, folder, "13-suppliers.png") && saved;
  saved = SnapList<TfmLocations>(mainWindow, folder, "14-locations.png") && saved;
  saved = SnapList<TfmColours>(mainWindow, folder, "15-colours.png") && saved;
  saved = SnapList<TfmCoreColours>(mainWindow, folder, "16-core-colours.png") && saved;
  {
    TfmSubstitutionLists lists(&mainWindow);
    saved = Snap(lists, folder, QStringLiteral("17-substitution-lists.png")) && saved;
    if (TdmDataQueries* queries = dmDataQueries()) {
      // The chooser's query was opened when lists was built and closes when lists is destroyed, so
      // this must stay inside the block.
      TfmLookupStock chooser(queries->dsStockForList, &lists);
      saved = Snap(chooser, folder, QStringLiteral("18-lookup-stock.png")) && saved;
      chooser.close();
    }
    lists.close();
  }
  return saved;
}

// The report chooser on the data folder's templates, then the Cost Summary
// Report up to today (the date it proposes) in the preview and as
// "Cost Summary Report.pdf".
bool SnapReports(TfmOrrStock& mainWindow, const QString& folder) {
  if (dmDataQueries() == nullptr) return true;
  bool saved = true;
  {
    TfmReportTemplates chooser(&mainWindow);
    // Selects the first template so the picture shows a chosen row; an empty list is pictured as
    // it is.
    if (chooser.ListView1->topLevelItemCount() > 0) chooser.ListView1->setCurrentItem(chooser.ListView1->topLevelItem(0));
    saved = Snap(chooser, folder, QStringLiteral("30-report-templates.png"));
    chooser.close();
  }
  try {
    TfmReports reports(&mainWindow);
    TQkReport& report = reports.ppReport1;
    // Stands in for the search dialog, which would wait for a user: each field takes its own
    // proposed expression as its value, a date field after parsing it with ParseShortDate.
    // Returning true lets the report go ahead. It has to be set before Prepare.
    report.SetAskSearchValues([](TQkReport& asked, QWidget*) {
      for (TQkSearchField& field : asked.SearchFields())
        field.value = field.dataType == TQkSearchDataType::Date ? QVariant(ParseShortDate(field.expression))
                                                                : QVariant(field.expression);
      return true;
    });
    // A report that cannot be prepared ends this step as a failure, with neither PDF nor preview
    // picture.
    if (!report.Prepare(&mainWindow)) return false;
    const QString pdf = QDir(folder).filePath(report.DocumentName() + QStringLiteral(".pdf"));
    report.PrintToPdf(pdf);
    std::printf("The tour wrote %s\n", pdf.toLocal8Bit().constData());
    if (TQkPreview* preview = report.Preview(&mainWindow)) {
      saved = Snap(*preview, folder, QStringLiteral("31-report-preview.png")) && saved;
      preview->close();
    }
  } catch (const std::exception& error) {
    // The exception ends here as a false result, so RunTour still reaches the closing of the main
    // window.
    std::fprintf(stderr, "The tour's report failed: %s\n", error.what());
    return false;
  }
  return saved;
}

}  // namespace

bool RunTour(TfmOrrStock& mainWindow, const QString& folder) {
  QDir().mkpath(folder);
  bool saved = Snap(mainWindow, folder, QStringLiteral("01-main-window.png"));
  if (TQkRecordViewDialog* options = mainWindow.rvOptions) {
    // Shown modeless because a modal dialog would wait here for a user and the tour would stop.
    options->ShowModeless();
    saved = Snap(*options, folder, QStringLiteral("02-options-dialog.png")) && saved;
    options->close();
  }
  TQkLocateDialog& locate = *mainWindow.wwLocateDialog1;
  locate.Prepare();
  // Set after Prepare, so the picture shows the dialog searching by Description.
  locate.SetSearchField(QStringLiteral("Description"));
  saved = Snap(locate, folder, QStringLiteral("03-locate-dialog.png")) && saved;
  locate.close();
  TQkFilterDialog& filter = *mainWindow.wwFilterDialog1;
  filter.SelectFieldNamed(QStringLiteral("Location"));
  saved = Snap(filter, folder, QStringLiteral("04-filter-dialog.png")) && saved;
  filter.close();
  saved = SnapBackupsAndAbout(mainWindow, folder) && saved;
  saved = SnapStockWindows(mainWindow, folder) && saved;
  saved = SnapReports(mainWindow, folder) && saved;
  mainWindow.close();
  // False when one picture or the report failed; ProgramMain turns that into exit code 1.
  return saved;
}

}  // namespace tarnley
