// The report: what the program registers, the template it loads, the events
// and search values before a run, and the layout of the data into pages.
#include "report/qkreport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <map>
#include <unordered_map>

#include "kit/qkformat.h"
#include "kit/qkservices.h"
#include "report/qkreportio.h"
#include "report/qkreportpreview.h"
#include "report/qkreportsearch.h"

namespace tarnley {

using quillbase::TQLXBaseDataSet;
using quillbase::TQLXField;
using quillbase::TQLXFieldType;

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
TQLXBaseDataSet* TQkReport::PipelineDataSet(const QString& name) const {
  auto found = registry_->pipelines.constFind(name);
  return found == registry_->pipelines.constEnd() || found->source == nullptr ? nullptr : found->source->DataSet();
}

void TQkReport::LoadFromFile(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EQkReportError(QStringLiteral("Report template \"%1\": the file cannot be read (%2).")
                             .arg(name, file.errorString())
                             .toStdString());
  // Read one byte past the cap, so a larger file is refused without reading it whole.
  const QByteArray bytes = file.read(kTemplateMaxBytes + 1);
  LoadFromJson(bytes, name);
  fileName_ = path;
}

void TQkReport::LoadFromJson(const QByteArray& bytes, const QString& sourceName) {
  const Registry& r = *registry_;
  const TQkKnownNames names{[&r](const QString& n) { return r.pipelines.contains(n); },
                            [&r](const QString& n) { return r.variables.contains(n); },
                            [&r](const QString& n) { return r.events.contains(n); }};
  template_ = ReadTemplate(bytes, sourceName, names);
  fileName_.clear();
}

QByteArray TQkReport::SaveToJson() const { return WriteTemplate(template_); }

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

bool TQkReport::Prepare(QWidget* parent) {
  auto fire = [this](const QString& name) {
    if (name.isEmpty()) return;
    auto found = registry_->events.constFind(name);
    // Loading checked the name; a layout set up by hand may still name none.
    if (found == registry_->events.constEnd() || !*found)
      throw EQkReportError(
          QStringLiteral("Report \"%1\": no event handler \"%2\".").arg(DocumentName(), name).toStdString());
    (*found)(*this);
  };
  fire(template_.beforeSearchDialog);
  if (!template_.searchFields.empty()) {
    for (TQkSearchField& field : template_.searchFields) field.value = QVariant();
    const bool asked = ask_ ? ask_(*this, parent) : AskSearchValues(template_.searchFields, parent);
    if (!asked) return false;
    for (const TQkSearchField& field : template_.searchFields)
      if (field.mandatory && (!field.value.isValid() || field.value.toString().isEmpty()))
        throw EQkReportError(QStringLiteral("Report \"%1\": the search field \"%2\" needs a value.")
                                 .arg(DocumentName(), field.Caption())
                                 .toStdString());
  }
  fire(template_.getSearchValues);
  return true;
}

// ----- Layout

namespace {

bool IsNumberField(TQLXFieldType type) {
  using enum TQLXFieldType;
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat || type == ftCurrency ||
         type == ftBCD || type == ftLargeint || type == ftAutoInc;
}

bool IsDateTimeField(TQLXFieldType type) {
  using enum TQLXFieldType;
  return type == ftDate || type == ftTime || type == ftDateTime;
}

// A date or time field's text read back as a date-time; invalid when the
// text is no date the engine writes.
QDateTime ReadDateTime(TQLXFieldType type, const QString& text) {
  if (type == TQLXFieldType::ftTime) {
    const QTime time = QTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? QDateTime(QDate(1899, 12, 30), time) : QDateTime();
  }
  QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!value.isValid()) value = QDateTime::fromString(QString(text).replace(u' ', u'T'), Qt::ISODateWithMs);
  if (!value.isValid()) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) value = QDateTime(date, QTime(0, 0));
  }
  return value;
}

QString FieldText(const TQLXField& field, const QString& format) {
  if (field.IsNull()) return {};
  const TQLXFieldType type = field.DataType();
  if (IsNumberField(type) && !format.isEmpty()) return FormatNumber(format, field.AsFloat());
  if (IsDateTimeField(type)) {
    const QString raw = QString::fromStdString(field.AsString());
    const QDateTime value = ReadDateTime(type, raw);
    if (!value.isValid()) return raw;
    if (!format.isEmpty()) return FormatDateTime(format, value);
    if (type == TQLXFieldType::ftDate) return FormatShortDate(value.date());
    if (type == TQLXFieldType::ftTime) return FormatDateTime(QStringLiteral("hh:nn:ss"), value);
    return FormatDateTime(ShortDateFormat() + QStringLiteral(" hh:nn:ss"), value);
  }
  return QString::fromStdString(field.DisplayText());
}

QString PageNOfM(int n, int m) { return QStringLiteral("Page %1 of %2").arg(n).arg(m); }

}  // namespace

// One walk of the main pipeline into pages.
class TQkReport::LayoutRun {
 public:
  explicit LayoutRun(TQkReport& report) : report_(report), t_(report.template_) {}

  TQkPages Run() {
    pages_.documentName = t_.documentName;
    pages_.page = t_.page;
    now_ = Services().Now();
    const TQkPageSetup& p = t_.page;
    footerTop_ = p.PaperHeight() - p.marginBottom - t_.footer.height;
    main_ = Open(t_.mainPipeline);
    Resolve();

    StartPage();
    main_->DisableControls();
    struct Enable {
      TQLXBaseDataSet* dataSet;
      ~Enable() { dataSet->EnableControls(); }
    } enable{main_};
    for (main_->First(); !main_->Eof(); main_->Next()) {
      if (y_ + t_.detail.height > footerTop_ + kSlack) {
        FinishPage();
        StartPage();
      }
      Emit(t_.detail, TQkBandKind::Detail);
      for (auto& [name, sum] : sums_) sum.total += sum.field->IsNull() ? 0 : sum.field->AsFloat();
    }
    if (y_ + t_.summary.height > footerTop_ + kSlack) {
      FinishPage();
      StartPage();
    }
    Emit(t_.summary, TQkBandKind::Summary);
    FinishPage();

    const int count = static_cast<int>(pages_.pages.size());
    for (const auto& [page, item] : nOfM_)
      pages_.pages[static_cast<std::size_t>(page)].items[item].text = PageNOfM(page + 1, count);
    return std::move(pages_);
  }

  // Closes every pipeline's dataset the report is done with; called on
  // failure too (then a failing close must not hide the first error).
  void CloseAll(bool quiet) {
    for (auto it = report_.registry_->pipelines.cbegin(); it != report_.registry_->pipelines.cend(); ++it) {
      TQLXBaseDataSet* dataSet = it->source ? it->source->DataSet() : nullptr;
      if (dataSet == nullptr || !dataSet->Active()) continue;
      if (!it->closeWhenDone && !opened_.contains(dataSet)) continue;
      if (!quiet) {
        dataSet->Close();
        continue;
      }
      try {
        dataSet->Close();
      } catch (...) {  // the first failure is the one reported
      }
    }
  }

 private:
  // A band that fills the page to its last hundredth of a millimetre fits.
  static constexpr double kSlack = 1e-6;
  struct Sum {
    const TQLXField* field = nullptr;
    double total = 0;
  };

  [[noreturn]] void Fail(const QString& reason) const {
    throw EQkReportError(QStringLiteral("Report \"%1\": %2.").arg(t_.documentName, reason).toStdString());
  }

  TQLXBaseDataSet* Open(const QString& pipeline) {
    auto found = report_.registry_->pipelines.constFind(pipeline);
    if (found == report_.registry_->pipelines.constEnd())
      Fail(QStringLiteral("the program has no pipeline \"%1\"").arg(pipeline));
    TQLXBaseDataSet* dataSet = found->source ? found->source->DataSet() : nullptr;
    if (dataSet == nullptr) Fail(QStringLiteral("the pipeline \"%1\" has no dataset").arg(pipeline));
    if (!dataSet->Active()) {
      opened_.insert(dataSet);
      dataSet->Open();
    }
    return dataSet;
  }

  const TQLXField* FieldOf(const QString& pipeline, TQLXBaseDataSet* dataSet, const QString& name) const {
    const TQLXField* field = dataSet->FindField(name.toStdString());
    if (field == nullptr) Fail(QStringLiteral("the pipeline \"%1\" has no field \"%2\"").arg(pipeline, name));
    return field;
  }

  // Finds every field the bands name, once: a missing one fails before any page.
  void Resolve() {
    for (const TQkBand* band : {&t_.title, &t_.header, &t_.detail, &t_.footer, &t_.summary}) {
      for (const TQkItem& item : band->items) {
        if (item.kind == TQkItemKind::Field) {
          fields_[&item] = FieldOf(item.pipeline, Open(item.pipeline), item.field);
        } else if (item.kind == TQkItemKind::Sum) {
          const TQLXField* field = FieldOf(t_.mainPipeline, main_, item.field);
          if (!IsNumberField(field->DataType()))
            Fail(QStringLiteral("the field \"%1\" of \"%2\" is no number to sum").arg(item.field, t_.mainPipeline));
          sums_.try_emplace(item.field.toLower(), Sum{field, 0});
        } else if (item.kind == TQkItemKind::Variable) {
          auto found = report_.registry_->variables.constFind(item.handler);
          if (found == report_.registry_->variables.constEnd() || !*found)
            Fail(QStringLiteral("no variable handler \"%1\"").arg(item.handler));
        }
      }
    }
  }

  void StartPage() {
    pages_.pages.emplace_back();
    y_ = t_.page.marginTop;
    if (pages_.pages.size() == 1 && t_.title.present) Emit(t_.title, TQkBandKind::Title);
    Emit(t_.header, TQkBandKind::Header);
  }

  void FinishPage() {
    y_ = footerTop_;
    Emit(t_.footer, TQkBandKind::Footer);
  }

  QString TextOf(const TQkItem& item) {
    switch (item.kind) {
      case TQkItemKind::Label: return item.text;
      case TQkItemKind::Field: return FieldText(*fields_.at(&item), item.format);
      case TQkItemKind::Variable: return report_.registry_->variables.value(item.handler)(report_);
      case TQkItemKind::Sum: {
        const double total = sums_.at(item.field.toLower()).total;
        return item.format.isEmpty() ? QString::number(total, 'g', 15) : FormatNumber(item.format, total);
      }
      case TQkItemKind::System:
        if (item.variable == TQkSystemVariable::PrintDateTime) return FormatDateTime(item.format, now_);
        return QString::number(pages_.pages.size());
      default: return {};
    }
  }

  void Emit(const TQkBand& band, TQkBandKind kind) {
    std::vector<TQkDrawItem>& items = pages_.pages.back().items;
    for (const TQkItem& item : band.items) {
      TQkDrawItem draw;
      draw.band = kind;
      draw.rect = item.rect.translated(t_.page.marginLeft, y_);
      if (item.kind == TQkItemKind::Line) {
        draw.isLine = true;
        draw.direction = item.direction;
        draw.thickness = item.thickness;
      } else {
        draw.font = item.font;
        draw.alignment = item.alignment;
        if (item.kind == TQkItemKind::System && item.variable == TQkSystemVariable::PageNOfM)
          nOfM_.emplace_back(static_cast<int>(pages_.pages.size()) - 1, items.size());
        else
          draw.text = TextOf(item);
      }
      items.push_back(std::move(draw));
    }
    y_ += band.height;
  }

  TQkReport& report_;
  const TQkTemplate& t_;
  TQkPages pages_;
  QDateTime now_;
  TQLXBaseDataSet* main_ = nullptr;
  QSet<TQLXBaseDataSet*> opened_;
  std::unordered_map<const TQkItem*, const TQLXField*> fields_;
  std::map<QString, Sum> sums_;
  std::vector<std::pair<int, std::size_t>> nOfM_;
  double y_ = 0;
  double footerTop_ = 0;
};

TQkPages TQkReport::Layout() {
  LayoutRun run(*this);
  TQkPages pages;
  try {
    pages = run.Run();
  } catch (...) {
    run.CloseAll(true);
    throw;
  }
  run.CloseAll(false);
  return pages;
}

void TQkReport::PrintToPdf(const QString& path) { WritePdf(Layout(), path); }

TQkPreview* TQkReport::Preview(QWidget* parent) {
  auto* preview = new TQkPreview(Layout(), parent);
  preview->show();
  return preview;
}

}  // namespace tarnley
