// The main window's Reports button opens the chooser, then the report of
// the chosen template.
#include "fmorrstock.h"
#include "fmreports.h"
#include "fmreporttemplates.h"

namespace tarnley {

void TfmOrrStock::WireReports() {
  windows_.ReportTemplates = [this] { return ChooseReportTemplate(this); };
  windows_.Report = [this](const QString& templateFile) { RunReport(this, templateFile); };
}

}  // namespace tarnley
