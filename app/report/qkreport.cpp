// The report: registration, running and the hand-over to layout and painting.
#include "report/qkreport.h"

#include <QHash>

#include "report/qkreportpreview.h"

namespace tarnley {

struct TQkReport::Pipeline {
  quillbase::TQLXDataSource* source = nullptr;
  bool closeWhenDone = true;
};

struct TQkReport::Registry {
  QHash<QString, Pipeline> pipelines;
  QHash<QString, TQkVariableHandler> variables;
  QHash<QString, TQkEventHandler> events;
};

TQkReport::TQkReport() : registry_(std::make_unique<Registry>()) {}
TQkReport::~TQkReport() = default;

void TQkReport::RegisterPipeline(const QString& name, quillbase::TQLXDataSource* source, bool closeWhenDone) {
  registry_->pipelines.insert(name, Pipeline{source, closeWhenDone});
}
void TQkReport::RegisterVariableHandler(const QString& name, TQkVariableHandler handler) {
  registry_->variables.insert(name, std::move(handler));
}
void TQkReport::RegisterEventHandler(const QString& name, TQkEventHandler handler) {
  registry_->events.insert(name, std::move(handler));
}
quillbase::TQLXBaseDataSet* TQkReport::PipelineDataSet(const QString& name) const {
  auto found = registry_->pipelines.constFind(name);
  return found == registry_->pipelines.constEnd() || !found->source ? nullptr : found->source->DataSet();
}

void TQkReport::LoadFromFile(const QString& path) { throw EQkReportError(path.toStdString() + ": not yet"); }
void TQkReport::LoadFromJson(const QByteArray&, const QString& sourceName) {
  throw EQkReportError(sourceName.toStdString() + ": not yet");
}
QByteArray TQkReport::SaveToJson() const { return {}; }

TQkSearchField& TQkReport::AddSearchField(const TQkSearchField& field) {
  template_.searchFields.push_back(field);
  return template_.searchFields.back();
}
TQkSearchField* TQkReport::FindSearchField(const QString& field) {
  for (TQkSearchField& f : template_.searchFields)
    if (f.field.compare(field, Qt::CaseInsensitive) == 0) return &f;
  return nullptr;
}
void TQkReport::SetAskSearchValues(TQkAskSearchValues hook) { ask_ = std::move(hook); }

bool TQkReport::Prepare(QWidget*) { return true; }
TQkPages TQkReport::Layout() { return {}; }
void TQkReport::PrintToPdf(const QString&) {}
TQkPreview* TQkReport::Preview(QWidget* parent) { return new TQkPreview(Layout(), parent); }

void PaintPage(QPainter&, const TQkPages&, int, double) {}
void WritePdf(const TQkPages&, const QString&) {}

}  // namespace tarnley
