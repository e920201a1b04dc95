// Template documents: a strict reader (every member checked for presence,
// type and range; names checked against what the program registered) and
// the writer whose output the reader takes back unchanged.
#include "report/qkreportio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <initializer_list>
#include <utility>

namespace tarnley {
namespace {

// WriteTemplate writes this tag and ReadTemplate compares it character for character, so changing
// it makes each template saved so far unreadable.
constexpr char kFormatTag[] = "tarnley-report-template";
// Compared for equality, not as a minimum: raising it refuses the files already written with 1
// unless ReadTemplate learns to accept both.
constexpr int kFormatVersion = 1;
// Positions and sizes of items and bands, in mm: a page is never this large.
constexpr double kMaxLength = 2000;

// A table of the words of the file and the values they stand for, used in both directions: Choice
// goes from word to value, WordOf from value to word. An initializer_list does not own its
// elements. The tables below are namespace constants, so their elements live as long as the
// program; a list kept in a class member or returned from a function would dangle.
template <typename E>
using Choices = std::initializer_list<std::pair<const char*, E>>;

// One JSON object of the template and its path in the document, for the
// messages ("bands.detail.items[2].left").
class Member {
 public:
  // The source is held by reference, and Object and Element hand the same reference on, so the
  // string must outlive every Member made from it. The object itself is held by value, so a child
  // stays valid after its parent is gone. An empty path means the document's root.
  Member(const QString& source, QJsonObject object, QString path)
      : source_(source), object_(std::move(object)), path_(std::move(path)) {}

  // Ends every failed check by throwing, and being noreturn lets a function such as Choice end
  // with it and return nothing. Both texts go into one arg call, which fills the places in a
  // single pass: a "%1" inside a file name or a reason stays as it is.
  [[noreturn]] void Refuse(const QString& reason) const {
    throw EQkReportError(QStringLiteral("Report template \"%1\": %2.").arg(source_, reason).toStdString());
  }
  // At the root the key stands alone; below it the keys are joined, so "left" in the margins of
  // the page becomes "page.margins.left".
  QString PathOf(const QString& key) const { return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key; }

  // Refuses any member not in keys.
  void Allow(std::initializer_list<const char*> keys) const {
    // Without this check a misspelt optional member would go unnoticed: "alignement" would be
    // ignored and the item would silently take the fallback alignment. The unknown key comes from
    // the file, hence the shortening in the message.
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool known = false;
      for (const char* key : keys) known = known || it.key() == QLatin1String(key);
      if (!known) Refuse(QStringLiteral("\"%1\" is not a member a template may have").arg(Shorten(PathOf(it.key()))));
    }
  }
  // A member written as null counts as present. The overloads with a fallback therefore do not
  // treat null as absent: Get then refuses it for its type.
  bool Has(const char* key) const { return object_.contains(QLatin1String(key)); }

  // Nothing is converted: "12" in quotes is refused where a number is wanted. An absent key gives
  // an undefined value, which is told apart from a wrong type so that the message can say which of
  // the two it is.
  QJsonValue Get(const char* key, QJsonValue::Type type, const char* typeName) const {
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined()) Refuse(QStringLiteral("the member \"%1\" is missing").arg(PathOf(QLatin1String(key))));
    if (value.type() != type)
      Refuse(QStringLiteral("the member \"%1\" must be %2").arg(PathOf(QLatin1String(key)), QLatin1String(typeName)));
    return value;
  }
  QString String(const char* key) const {
    const QString text = Get(key, QJsonValue::String, "a string").toString();
    // Counts UTF-16 units: 1024 pass, 1025 do not. An empty string passes, so a member being
    // required does not mean that it has content.
    if (text.size() > kTemplateMaxString)
      Refuse(QStringLiteral("the member \"%1\" is longer than %2 characters")
                 .arg(PathOf(QLatin1String(key)))
                 .arg(kTemplateMaxString));
    return text;
  }
  // Only a member that is present is checked; the fallback is returned as given. The other
  // overloads with a fallback work the same way.
  QString String(const char* key, const QString& fallback) const { return Has(key) ? String(key) : fallback; }
  double Number(const char* key, double low, double high) const {
    const double value = Get(key, QJsonValue::Double, "a number").toDouble();
    // Both bounds are allowed values. The condition is a negated "inside" rather than an "outside"
    // test, so that a NaN, which fails every comparison, would be refused too.
    if (!(value >= low && value <= high))
      Refuse(QStringLiteral("the member \"%1\" must be between %2 and %3")
                 .arg(PathOf(QLatin1String(key)))
                 .arg(low)
                 .arg(high));
    return value;
  }
  double Number(const char* key, double low, double high, double fallback) const {
    return Has(key) ? Number(key, low, high) : fallback;
  }
  bool Bool(const char* key) const { return Get(key, QJsonValue::Bool, "true or false").toBool(); }
  bool Bool(const char* key, bool fallback) const { return Has(key) ? Bool(key) : fallback; }
  Member Object(const char* key) const {
    return Member(source_, Get(key, QJsonValue::Object, "an object").toObject(), PathOf(QLatin1String(key)));
  }
  QJsonArray Array(const char* key) const { return Get(key, QJsonValue::Array, "a list").toArray(); }
  // The key serves only for the path in messages; the element comes from the list. The caller must
  // therefore pass the key under which it got that list.
  Member Element(const QJsonArray& list, const char* key, qsizetype index) const {
    const QString path = QStringLiteral("%1[%2]").arg(PathOf(QLatin1String(key))).arg(index);
    const QJsonValue value = list.at(index);
    if (!value.isObject()) Refuse(QStringLiteral("the member \"%1\" must be an object").arg(path));
    return Member(source_, value.toObject(), path);
  }
  template <typename E>
  E Choice(const char* key, Choices<E> choices) const {
    // Words are compared exactly, case included. Those passed over are collected on the way, so
    // that when none matches the message can list all the allowed ones.
    const QString text = String(key);
    QStringList words;
    for (const auto& [word, value] : choices) {
      if (text == QLatin1String(word)) return value;
      words << QStringLiteral("\"%1\"").arg(QLatin1String(word));
    }
    Refuse(QStringLiteral("the member \"%1\" must be one of %2").arg(PathOf(QLatin1String(key)), words.join(u", ")));
  }
  template <typename E>
  E Choice(const char* key, Choices<E> choices, E fallback) const {
    return Has(key) ? Choice(key, choices) : fallback;
  }
  // A registered name; kind says what it names, for the message.
  QString Name(const char* key, const std::function<bool(const QString&)>& known, const char* kind) const {
    const QString name = String(key);
    // An empty function knows no names, so a caller that leaves one out of TQkKnownNames gets
    // every such name refused, instead of the exception an empty std::function throws when called.
    if (!known || !known(name))
      Refuse(QStringLiteral("the %1 \"%2\" (member \"%3\") is not one the program has")
                 .arg(QLatin1String(kind), Shorten(name), PathOf(QLatin1String(key))));
    return name;
  }

 private:
  // A name from the file goes into the message, but never a long one.
  static QString Shorten(const QString& text) { return text.size() > 64 ? text.left(64) + QStringLiteral("...") : text; }

  const QString& source_;
  QJsonObject object_;
  QString path_;
};

const Choices<TQkAlignment> kAlignments{
    {"left", TQkAlignment::Left}, {"center", TQkAlignment::Center}, {"right", TQkAlignment::Right}};
const Choices<TQkLineDirection> kDirections{{"horizontal", TQkLineDirection::Horizontal},
                                            {"vertical", TQkLineDirection::Vertical}};
const Choices<TQkSystemVariable> kSystemVariables{{"printDateTime", TQkSystemVariable::PrintDateTime},
                                                  {"pageNumber", TQkSystemVariable::PageNumber},
                                                  {"pageNOfM", TQkSystemVariable::PageNOfM}};
const Choices<TQkItemKind> kItemKinds{{"label", TQkItemKind::Label},       {"field", TQkItemKind::Field},
                                      {"variable", TQkItemKind::Variable}, {"system", TQkItemKind::System},
                                      {"line", TQkItemKind::Line},         {"sum", TQkItemKind::Sum}};
const Choices<TQkSearchDataType> kDataTypes{{"string", TQkSearchDataType::String},
                                            {"integer", TQkSearchDataType::Integer},
                                            {"float", TQkSearchDataType::Float},
                                            {"date", TQkSearchDataType::Date},
                                            {"dateTime", TQkSearchDataType::DateTime}};
const Choices<TQkSearchOperator> kOperators{{"equal", TQkSearchOperator::Equal},
                                            {"notEqual", TQkSearchOperator::NotEqual},
                                            {"less", TQkSearchOperator::Less},
                                            {"lessOrEqual", TQkSearchOperator::LessOrEqual},
                                            {"greater", TQkSearchOperator::Greater},
                                            {"greaterOrEqual", TQkSearchOperator::GreaterOrEqual},
                                            {"like", TQkSearchOperator::Like}};

// An enumerator with no row in its table comes out as an empty word, which Choice refuses when the
// file is read back. A new enumerator therefore needs its row before it can be saved.
template <typename E>
QString WordOf(Choices<E> choices, E value) {
  for (const auto& [word, v] : choices)
    if (v == value) return QLatin1String(word);
  return {};
}

// Reads the kind first, because the members an item may have depend on it. That is why Allow is
// called inside each branch and not once at the top, and why a missing type or position is
// reported before an unknown member.
TQkItem ReadItem(const Member& m, const TQkKnownNames& names) {
  TQkItem item;
  item.kind = m.Choice("type", kItemKinds);
  item.rect = QRectF(m.Number("left", 0, kMaxLength), m.Number("top", 0, kMaxLength),
                     m.Number("width", 0, kMaxLength), m.Number("height", 0, kMaxLength));
  // A line has neither font nor alignment. Returning here keeps it away from the code below that
  // reads them, and its Allow list refuses them if they are given.
  if (item.kind == TQkItemKind::Line) {
    m.Allow({"type", "left", "top", "width", "height", "direction", "thickness"});
    item.direction = m.Choice("direction", kDirections);
    // The fallback is the value a fresh TQkItem carries, so the default is kept in one place, the
    // struct.
    item.thickness = m.Number("thickness", 0, 20, item.thickness);
    return item;
  }
  switch (item.kind) {
    case TQkItemKind::Label:
      m.Allow({"type", "left", "top", "width", "height", "font", "alignment", "text"});
      item.text = m.String("text");
      break;
    case TQkItemKind::Field:
      m.Allow({"type", "left", "top", "width", "height", "font", "alignment", "pipeline", "field", "format"});
      // The pipeline must be registered, while the field inside it is only checked as a string: a
      // wrong field name is not noticed here.
      item.pipeline = m.Name("pipeline", names.pipeline, "pipeline");
      item.field = m.String("field");
      item.format = m.String("format", QString());
      break;
    case TQkItemKind::Variable:
      m.Allow({"type", "left", "top", "width", "height", "font", "alignment", "handler"});
      item.handler = m.Name("handler", names.variableHandler, "variable handler");
      break;
    case TQkItemKind::System:
      m.Allow({"type", "left", "top", "width", "height", "font", "alignment", "variable", "format"});
      item.variable = m.Choice("variable", kSystemVariables);
      // A print date must state its format, while the page numbers may leave it out.
      item.format = item.variable == TQkSystemVariable::PrintDateTime ? m.String("format") : m.String("format", {});
      break;
    // Choice returns only kinds from kItemKinds, so a sum is what remains. A kind added to that
    // table without a case of its own would be read as a sum.
    default:  // Sum
      m.Allow({"type", "left", "top", "width", "height", "font", "alignment", "field", "format"});
      item.field = m.String("field");
      item.format = m.String("format", QString());
      break;
  }
  // The font may be left out or given in part: a font with only "bold" keeps the default family
  // and size. Its Member is a child, so messages name the full path, such as
  // "bands.detail.items[2].font.size".
  if (m.Has("font")) {
    const Member font = m.Object("font");
    font.Allow({"family", "size", "bold", "italic"});
    item.font.family = font.String("family", item.font.family);
    item.font.size = font.Number("size", 1, 200, item.font.size);
    item.font.bold = font.Bool("bold", false);
    item.font.italic = font.Bool("italic", false);
  }
  item.alignment = m.Choice("alignment", kAlignments, TQkAlignment::Left);
  return item;
}

// Takes the parent object and the key, not the band itself, so that a missing band is refused by
// Object with its path. Whether a band may be missing is for ReadTemplate to decide, by asking Has
// first.
TQkBand ReadBand(const Member& bands, const char* key, const TQkKnownNames& names) {
  const Member m = bands.Object(key);
  m.Allow({"height", "items"});
  TQkBand band;
  // Set for every band that is read, but WriteTemplate looks at it only for the title.
  band.present = true;
  band.height = m.Number("height", 0, kMaxLength);
  const QJsonArray items = m.Array("items");
  // Tested before the first item is read, so an overlong list is refused as a whole. Exactly 500
  // items pass.
  if (static_cast<std::size_t>(items.size()) > kTemplateMaxItemsPerBand)
    m.Refuse(QStringLiteral("the band \"%1\" has more than %2 items").arg(QLatin1String(key)).arg(kTemplateMaxItemsPerBand));
  for (qsizetype i = 0; i < items.size(); ++i) band.items.push_back(ReadItem(m.Element(items, "items", i), names));
  return band;
}

// Fills the page in an order that matters: the size and orientation, then the margins, then the
// check that needs all of them.
void ReadPage(const Member& root, TQkPageSetup& page) {
  const Member m = root.Object("page");
  m.Allow({"size", "width", "height", "orientation", "margins"});
  page.size = m.String("size");
  // The fixed sizes are those of the upright sheet, in mm, whatever the orientation, which is kept
  // apart in landscape.
  if (page.size == u"A4") {
    page.width = 210;
    page.height = 297;
  } else if (page.size == u"Letter") {
    page.width = 215.9;
    page.height = 279.4;
  } else if (page.size == u"Custom") {
    page.width = m.Number("width", 50, kMaxLength);
    page.height = m.Number("height", 50, kMaxLength);
  } else {
    m.Refuse(QStringLiteral("the member \"page.size\" must be one of \"A4\", \"Letter\", \"Custom\""));
  }
  // Allow has let both members through for the sake of "Custom". With a fixed size they would have
  // no effect, so they are refused rather than ignored.
  if (page.size != u"Custom" && (m.Has("width") || m.Has("height")))
    m.Refuse(QStringLiteral("the page's width and height are given only with the size \"Custom\""));
  page.landscape = m.Choice("orientation", Choices<bool>{{"portrait", false}, {"landscape", true}});
  const Member margins = m.Object("margins");
  margins.Allow({"left", "top", "right", "bottom"});
  page.marginLeft = margins.Number("left", 0, 200);
  page.marginTop = margins.Number("top", 0, 200);
  page.marginRight = margins.Number("right", 0, 200);
  page.marginBottom = margins.Number("bottom", 0, 200);
  // Each margin is in range by itself, but two together can use up the sheet: across 210 mm,
  // margins of 100 and 100 leave 10 and pass, 100 and 101 leave 9 and are refused.
  if (page.PaperWidth() - page.marginLeft - page.marginRight < 10 ||
      page.PaperHeight() - page.marginTop - page.marginBottom < 10)
    m.Refuse(QStringLiteral("the margins leave no room on the page"));
}

// Pipeline, field, data type and operator are required. The rest may be absent and then become
// empty strings or, for mandatory, false.
TQkSearchField ReadSearchField(const Member& m, const TQkKnownNames& names) {
  m.Allow({"pipeline", "field", "alias", "dataType", "operator", "mandatory", "expression", "wildcard"});
  TQkSearchField field;
  field.pipeline = m.Name("pipeline", names.pipeline, "pipeline");
  field.field = m.String("field");
  field.alias = m.String("alias", QString());
  field.dataType = m.Choice("dataType", kDataTypes);
  field.op = m.Choice("operator", kOperators);
  field.mandatory = m.Bool("mandatory", false);
  field.expression = m.String("expression", QString());
  field.wildcard = m.String("wildcard", QString());
  return field;
}

// The counterpart of ReadItem: for each kind it may write only members on that kind's Allow list,
// since the reader refuses any other. A member added here has to be added there as well.
QJsonObject WriteItem(const TQkItem& item) {
  QJsonObject o;
  o[u"type"] = WordOf(kItemKinds, item.kind);
  o[u"left"] = item.rect.left();
  o[u"top"] = item.rect.top();
  o[u"width"] = item.rect.width();
  o[u"height"] = item.rect.height();
  // Leaves before the font and alignment are written, which the reader does not allow on a line.
  if (item.kind == TQkItemKind::Line) {
    o[u"direction"] = WordOf(kDirections, item.direction);
    o[u"thickness"] = item.thickness;
    return o;
  }
  switch (item.kind) {
    case TQkItemKind::Label: o[u"text"] = item.text; break;
    case TQkItemKind::Field:
      o[u"pipeline"] = item.pipeline;
      o[u"field"] = item.field;
      break;
    case TQkItemKind::Variable: o[u"handler"] = item.handler; break;
    case TQkItemKind::System: o[u"variable"] = WordOf(kSystemVariables, item.variable); break;
    default: o[u"field"] = item.field; break;
  }
  if (item.kind != TQkItemKind::Label && item.kind != TQkItemKind::Variable && !item.format.isEmpty())
    o[u"format"] = item.format;
  // Written in full even where it equals the defaults, so a saved template keeps its look if the
  // defaults of the font change.
  o[u"font"] = QJsonObject{{QStringLiteral("family"), item.font.family},
                           {QStringLiteral("size"), item.font.size},
                           {QStringLiteral("bold"), item.font.bold},
                           {QStringLiteral("italic"), item.font.italic}};
  o[u"alignment"] = WordOf(kAlignments, item.alignment);
  return o;
}

// The band's present flag is not written: in the file, a band is present when its key is.
QJsonObject WriteBand(const TQkBand& band) {
  QJsonArray items;
  for (const TQkItem& item : band.items) items.append(WriteItem(item));
  return QJsonObject{{QStringLiteral("height"), band.height}, {QStringLiteral("items"), items}};
}

}  // namespace

// Checks go from the whole to the parts: size, JSON syntax, tag, version, then the members one by
// one. The first failure throws. The result is built in a local and returned only after the last
// check, so a caller never gets a half-read template.
TQkTemplate ReadTemplate(const QByteArray& bytes, const QString& source, const TQkKnownNames& names) {
  // Has no object in it and serves only for its Refuse, until there is a document to make the root
  // from.
  const Member file(source, {}, {});
  // Comes before the parsing, so the parser is never given more than the cap.
  if (bytes.size() > kTemplateMaxBytes)
    file.Refuse(QStringLiteral("the file is larger than %1 bytes").arg(kTemplateMaxBytes));
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    file.Refuse(QStringLiteral("not a report template (not JSON: %1 at byte %2)").arg(error.errorString()).arg(error.offset));
  if (!document.isObject()) file.Refuse(QStringLiteral("not a report template (not a JSON object)"));
  const Member root(source, document.object(), {});
  // Tag and version are looked at before Allow, and without Get, so that some other JSON file is
  // called "not a report template" and another version is named as such, instead of a complaint
  // about its first unknown member.
  const QJsonValue tag = document.object().value(u"format");
  if (!tag.isString() || tag.toString() != QLatin1String(kFormatTag))
    root.Refuse(QStringLiteral("not a report template (no \"format\": \"%1\")").arg(QLatin1String(kFormatTag)));
  const QJsonValue version = document.object().value(u"version");
  // Compared as a number: 1 and 1.0 are the same and pass, 1.5 or "1" in quotes do not.
  if (!version.isDouble() || version.toDouble() != kFormatVersion)
    root.Refuse(QStringLiteral("the template's version is not %1, the one this program reads").arg(kFormatVersion));
  root.Allow({"format", "version", "documentName", "page", "mainPipeline", "events", "searchFields", "bands"});

  TQkTemplate layout;
  layout.documentName = root.String("documentName");
  ReadPage(root, layout.page);
  layout.mainPipeline = root.Name("mainPipeline", names.pipeline, "pipeline");
  // Both the object and each handler in it are optional; a name not given leaves its string as
  // TQkTemplate made it. An empty object is accepted too, which is what WriteTemplate writes when
  // there are no handlers.
  if (root.Has("events")) {
    const Member events = root.Object("events");
    events.Allow({"beforeSearchDialog", "getSearchValues"});
    if (events.Has("beforeSearchDialog"))
      layout.beforeSearchDialog = events.Name("beforeSearchDialog", names.eventHandler, "event handler");
    if (events.Has("getSearchValues"))
      layout.getSearchValues = events.Name("getSearchValues", names.eventHandler, "event handler");
  }
  if (root.Has("searchFields")) {
    const QJsonArray fields = root.Array("searchFields");
    if (static_cast<std::size_t>(fields.size()) > kTemplateMaxSearchFields)
      root.Refuse(QStringLiteral("more than %1 search fields").arg(kTemplateMaxSearchFields));
    for (qsizetype i = 0; i < fields.size(); ++i)
      layout.searchFields.push_back(ReadSearchField(root.Element(fields, "searchFields", i), names));
  }
  const Member bands = root.Object("bands");
  bands.Allow({"title", "header", "detail", "footer", "summary"});
  // Only the title may be left out. The other four must be there, even if with height 0 and no
  // items.
  if (bands.Has("title")) layout.title = ReadBand(bands, "title", names);
  layout.header = ReadBand(bands, "header", names);
  layout.detail = ReadBand(bands, "detail", names);
  layout.footer = ReadBand(bands, "footer", names);
  layout.summary = ReadBand(bands, "summary", names);

  // A band that cannot fit an otherwise empty page would never print (and
  // the layout would start new pages for it without end).
  const TQkPageSetup& page = layout.page;
  // With 297 mm of paper and margins of 10 and 10 the room is 277. The title has to fit together
  // with header, footer and one detail; the summary is tested with header and footer alone, as it
  // may come on a page without the others. An exact fit passes.
  const double room = page.PaperHeight() - page.marginTop - page.marginBottom;
  const double frame = layout.header.height + layout.footer.height;
  if (layout.title.height + frame + layout.detail.height > room || frame + layout.summary.height > room)
    root.Refuse(QStringLiteral("the bands are taller than the page"));
  return layout;
}

// Checks nothing itself: a layout built in the program with, say, an unregistered name is written
// as it stands and refused only on reading.
QByteArray WriteTemplate(const TQkTemplate& layout) {
  const TQkPageSetup& p = layout.page;
  QJsonObject page{{QStringLiteral("size"), p.size},
                   {QStringLiteral("orientation"), p.landscape ? QStringLiteral("landscape") : QStringLiteral("portrait")},
                   {QStringLiteral("margins"), QJsonObject{{QStringLiteral("left"), p.marginLeft},
                                            {QStringLiteral("top"), p.marginTop},
                                            {QStringLiteral("right"), p.marginRight},
                                            {QStringLiteral("bottom"), p.marginBottom}}}};
  // The reader refuses these two for the fixed sizes, so they are written only for a custom one.
  if (p.size == u"Custom") {
    page[u"width"] = p.width;
    page[u"height"] = p.height;
  }
  QJsonObject events;
  // An empty name means no handler and is left out; written, it would be looked up among the
  // registered names.
  if (!layout.beforeSearchDialog.isEmpty()) events[u"beforeSearchDialog"] = layout.beforeSearchDialog;
  if (!layout.getSearchValues.isEmpty()) events[u"getSearchValues"] = layout.getSearchValues;
  QJsonArray fields;
  // The optional members are written even when empty, which the reader takes as equal to their
  // absence.
  for (const TQkSearchField& f : layout.searchFields)
    fields.append(QJsonObject{{QStringLiteral("pipeline"), f.pipeline},
                              {QStringLiteral("field"), f.field},
                              {QStringLiteral("alias"), f.alias},
                              {QStringLiteral("dataType"), WordOf(kDataTypes, f.dataType)},
                              {QStringLiteral("operator"), WordOf(kOperators, f.op)},
                              {QStringLiteral("mandatory"), f.mandatory},
                              {QStringLiteral("expression"), f.expression},
                              {QStringLiteral("wildcard"), f.wildcard}});
  QJsonObject bands{{QStringLiteral("header"), WriteBand(layout.header)},
                    {QStringLiteral("detail"), WriteBand(layout.detail)},
                    {QStringLiteral("footer"), WriteBand(layout.footer)},
                    {QStringLiteral("summary"), WriteBand(layout.summary)}};
  // The key itself tells the reader that there is a title, so an absent one must not be written as
  // an empty band.
  if (layout.title.present) bands[u"title"] = WriteBand(layout.title);
  const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormatTag)},
                         {QStringLiteral("version"), kFormatVersion},
                         {QStringLiteral("documentName"), layout.documentName},
                         {QStringLiteral("page"), page},
                         {QStringLiteral("mainPipeline"), layout.mainPipeline},
                         {QStringLiteral("events"), events},
                         {QStringLiteral("searchFields"), fields},
                         {QStringLiteral("bands"), bands}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace tarnley
