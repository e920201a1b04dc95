// Reading report templates: a good one reads back equal; anything else is
// refused with one error that names the file and the reason; a fuzz run
// over the reader finds no crash, no hang and no other error.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <random>

#include "app_fixture.h"
#include "report/qkreport.h"
#include "report_fixture.h"

namespace tarnley::testing {
namespace {

// A report that knows the sample's names; its pipelines have no datasets
// (reading a template opens nothing).
class ReportTemplateTest : public ::testing::Test {
 protected:
  // Every test needs this first, because a template that mentions a pipeline or handler the report
  // doesn't know is refused.
  ReportTemplateTest() { RegisterSampleNames(report_, &main_, &options_); }

  // The message of the one error loading bytes gives; empty when it loads.
  std::string Refusal(const QByteArray& bytes) {
    // Only EQkReportError becomes a message. Another exception type passes through and fails the
    // calling test instead of looking like a refusal.
    try {
      report_.LoadFromJson(bytes, QStringLiteral("sample.rtm"));
    } catch (const EQkReportError& error) {
      return error.what();
    }
    return {};
  }

  // The report is given pointers to these two, so they are declared before it: members are
  // destroyed in reverse order, and the report goes first.
  quillbase::TQLXDataSource main_, options_;
  TQkReport report_;
};

TEST_F(ReportTemplateTest, AGoodTemplateReadsAndWritesBackEqual) {
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  const TQkTemplate& t = report_.Template();
  EXPECT_EQ(report_.DocumentName(), QStringLiteral("Cost Summary Report"));
  EXPECT_TRUE(t.page.landscape);
  // A4 is 210 by 297 mm upright; landscape swaps the sides, so the width is 297 and the height
  // 210.
  EXPECT_DOUBLE_EQ(t.page.PaperWidth(), 297);
  EXPECT_DOUBLE_EQ(t.page.PaperHeight(), 210);
  EXPECT_DOUBLE_EQ(t.page.marginBottom, 6.35);
  EXPECT_EQ(t.mainPipeline, QStringLiteral("plMain"));
  EXPECT_EQ(t.getSearchValues, QStringLiteral("onSearchValues"));
  ASSERT_TRUE(t.title.present);
  // Fatal on a mismatch, because the next lines index into the header's items.
  ASSERT_EQ(t.header.items.size(), 7u);
  EXPECT_EQ(t.header.items[1].kind, TQkItemKind::Variable);
  EXPECT_EQ(t.header.items[1].alignment, TQkAlignment::Right);
  EXPECT_EQ(t.header.items[0].font, (TQkFont{QStringLiteral("Arial"), 12, true, false}));
  EXPECT_EQ(t.detail.items[3].format, QStringLiteral("$#,##0.00"));
  EXPECT_EQ(t.footer.items[2].variable, TQkSystemVariable::PageNOfM);
  EXPECT_EQ(t.summary.items[4].kind, TQkItemKind::Sum);

  // Written and read again: the same layout, also through a file.
  const TQkTemplate first = t;
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Stock List.rtm"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(report_.SaveToJson());
  // Closing flushes the buffered bytes; without it LoadFromFile could read an incomplete file.
  file.close();
  TQkReport again;
  // A second report starts with no names of its own, and the same template would be refused
  // without them.
  RegisterSampleNames(again, &main_, &options_);
  again.LoadFromFile(path);
  EXPECT_EQ(again.Template(), first);
  // On success the report keeps the full path, while the refusal messages tested below show only
  // the file's own name.
  EXPECT_EQ(again.FileName(), path);

  // A search field and a custom page survive the round trip too.
  TQkSearchField field{QStringLiteral("plMain"), QStringLiteral("ReportDate"), QStringLiteral("Report Date"),
                       TQkSearchDataType::Date, TQkSearchOperator::LessOrEqual, true, QStringLiteral("31/3/2024"),
                       QStringLiteral("%"), {}};
  again.AddSearchField(field);
  // The sample's own list of search fields is empty, so a field found in report_ after this load
  // can only have come through the written JSON.
  const QByteArray withField = again.SaveToJson();
  report_.LoadFromJson(withField, QStringLiteral("again.rtm"));
  // Asked for in lower case on purpose: the lookup of a field ignores case.
  ASSERT_NE(report_.FindSearchField(QStringLiteral("reportdate")), nullptr);
  EXPECT_EQ(*report_.FindSearchField(QStringLiteral("ReportDate")), field);
}

// Each of these is refused with one EQkReportError naming the file and the reason.
TEST_F(ReportTemplateTest, RefusesWhatIsNotAGoodTemplate) {
  const QByteArray good = SampleTemplate();
  // Builds a bad template from the good one by swapping a piece of its text. The check on from
  // catches a sample whose wording has changed, where the replacement would do nothing and the
  // case would test the good template. It is an EXPECT because ASSERT cannot be used in a lambda
  // that returns a value.
  auto replaced = [&good](const char* from, const char* to) {
    QByteArray bytes = good;
    EXPECT_TRUE(bytes.contains(from)) << from;
    return bytes.replace(from, to);
  };
  // Trailing spaces are still valid JSON, so size is the only thing wrong here: the sample's
  // length plus 1048576 is over the cap of 1048576.
  QByteArray overCap = good;
  overCap.append(QByteArray(1024 * 1024, ' '));
  QByteArray manyItems = good;
  {
    // Qt's toObject returns a copy, so the changed list has to be put back level by level, from
    // items to detail to bands to root. Leaving out one step would lose the change.
    QJsonObject root = QJsonDocument::fromJson(good).object();
    QJsonObject bands = root[QStringLiteral("bands")].toObject();
    QJsonObject detail = bands[QStringLiteral("detail")].toObject();
    QJsonArray items;
    // 501 is one more than the 500 items a band may have.
    for (int i = 0; i < 501; ++i)
      items.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("label")},
                               {QStringLiteral("text"), QStringLiteral("x")},
                               {QStringLiteral("left"), 0}, {QStringLiteral("top"), 0},
                               {QStringLiteral("width"), 1}, {QStringLiteral("height"), 1}});
    detail[QStringLiteral("items")] = items;
    bands[QStringLiteral("detail")] = detail;
    root[QStringLiteral("bands")] = bands;
    manyItems = QJsonDocument(root).toJson();
  }
  // The reason is a fragment looked for anywhere in the message, so a case can give just the part
  // that tells it apart.
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;
  };
  // Each case breaks one rule and expects the message for that rule. The first needs its explicit
  // length of 8, since the bytes contain zeros that would end a plain C string early. Limits are
  // crossed by clear amounts: margins of 150 and 150 take 300 mm of a 297 mm page, and a string of
  // 1025 characters is one over 1024. A renamed band is reported as an unknown member, under its
  // new name.
  const Case cases[] = {
      {"a foreign file", QByteArray("PK\x03\x04\x14\x00\x06\x00", 8), "not a report template (not JSON"},
      {"JSON of something else", "{\"name\": \"Stock List\", \"pages\": 3}", "not a report template (no \"format\""},
      {"a list", "[1, 2, 3]", "not a report template (not a JSON object)"},
      {"the wrong tag", replaced("tarnley-report-template", "other-template"), "not a report template (no"},
      {"another version", replaced("\"version\": 1", "\"version\": 2"), "version is not 1"},
      {"a version as text", replaced("\"version\": 1", "\"version\": \"1\""), "version is not 1"},
      {"cut short", good.left(good.size() / 2), "not a report template (not JSON"},
      {"an unknown main pipeline", replaced("\"mainPipeline\": \"plMain\"", "\"mainPipeline\": \"plStock9\""),
       "pipeline \"plStock9\" (member \"mainPipeline\") is not one the program has"},
      {"an unknown pipeline of a field", replaced("\"pipeline\": \"plOptions\"", "\"pipeline\": \"plNone\""),
       "pipeline \"plNone\" (member \"bands.header.items[0].pipeline\")"},
      {"an unknown event handler", replaced("\"onSearchValues\"", "\"DeleteEverything\""),
       "event handler \"DeleteEverything\""},
      {"an unknown variable handler", replaced("\"atDate\"", "\"ppVariable9Calc\""),
       "variable handler \"ppVariable9Calc\""},
      {"over the cap", overCap, "larger than 1048576 bytes"},
      {"a number as text", replaced("\"height\": 6, \"items\"", "\"height\": \"6\", \"items\""),
       "\"bands.detail.height\" must be a number"},
      {"a flag as a number", replaced("\"bold\": true}}]},", "\"bold\": 1}}]},"),
       "\"bands.title.items[0].font.bold\" must be true or false"},
      {"a missing band", replaced("\"detail\":", "\"detail2\":"), "\"bands.detail2\" is not a member"},
      {"a missing member", replaced("\"text\": \"Totals\", ", ""), "\"bands.summary.items[1].text\" is missing"},
      {"a script", replaced("\"searchFields\": [],", "\"script\": \"rm -rf /\","), "\"script\" is not a member"},
      {"SQL for a pipeline", replaced("\"mainPipeline\": \"plMain\"", "\"mainPipeline\": \"SELECT * FROM Stock\""),
       "pipeline \"SELECT * FROM Stock\""},
      {"an unknown item type", replaced("\"type\": \"sum\", \"field\": \"Lots\"", "\"type\": \"chart\", \"field\": \"Lots\""),
       "\"bands.summary.items[2].type\" must be one of"},
      {"a negative position", replaced("\"left\": 180", "\"left\": -180"),
       "\"bands.header.items[1].left\" must be between 0 and 2000"},
      {"an unknown page size", replaced("\"size\": \"A4\"", "\"size\": \"A0\""), "\"page.size\" must be one of"},
      {"margins that leave no room", replaced("\"left\": 6.35, \"top\": 6.35, \"right\": 6.35",
                                                 "\"left\": 150, \"top\": 6.35, \"right\": 150"),
       "the margins leave no room"},
      {"a detail band taller than the page", replaced("\"height\": 6, \"items\"", "\"height\": 180, \"items\""),
       "the bands are taller than the page"},
      {"too many items", manyItems, "the band \"detail\" has more than 500 items"},
      {"a string over the cap", replaced("\"Totals\"", ("\"" + std::string(1025, 'x') + "\"").c_str()),
       "is longer than 1024 characters"},
  };
  // Gives the report a layout to keep, so the name check after each refusal has something to
  // compare with.
  report_.LoadFromJson(good, QStringLiteral("good.rtm"));
  for (const Case& c : cases) {
    const std::string message = Refusal(c.bytes);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. A case that loads gives an empty message and fails here too.
    EXPECT_EQ(message.rfind("Report template \"sample.rtm\": ", 0), 0u) << c.what << ": " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
    // A refusal leaves the layout the report had.
    EXPECT_EQ(report_.DocumentName(), QStringLiteral("Cost Summary Report")) << c.what;
  }
}

TEST_F(ReportTemplateTest, AFileIsRefusedByItsName) {
  QTemporaryDir folder;
  const QString big = folder.filePath(QStringLiteral("Big.rtm"));
  QFile file(big);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 2097152 bytes of opening braces are over the cap and also bad JSON; the expected message is
  // the one about size.
  file.write(QByteArray(2 * 1024 * 1024, '{'));
  file.close();
  try {
    report_.LoadFromFile(big);
    FAIL() << "a file over the cap loaded";
  } catch (const EQkReportError& error) {
    EXPECT_STREQ(error.what(), "Report template \"Big.rtm\": the file is larger than 1048576 bytes.");
  }
  try {
    report_.LoadFromFile(folder.filePath(QStringLiteral("Missing.rtm")));
    FAIL() << "a missing file loaded";
  } catch (const EQkReportError& error) {
    // Only the start is compared, which leaves the rest of the message free to differ.
    EXPECT_EQ(std::string(error.what()).rfind("Report template \"Missing.rtm\": the file cannot be read", 0), 0u)
        << error.what();
  }
}

// A random JSON value of any type, sometimes extreme.
QJsonValue RandomValue(std::mt19937& random) {
  switch (random() % 9) {
    case 0: return QJsonValue();
    case 1: return static_cast<bool>(random() % 2);
    // Gives -1000 to 2999. The cast to int comes before the subtraction, because an unsigned 0 -
    // 1000 would wrap to a huge number.
    case 2: return static_cast<double>(static_cast<int>(random() % 4000) - 1000);
    // Powers of two from 2^-1000 to 2^999, all still finite as a double.
    case 3: return std::ldexp(1.0, static_cast<int>(random() % 2000) - 1000);
    case 4: return QStringLiteral("plMain");
    // Lengths run from 0 to 1999, on both sides of the 1024 character cap.
    case 5: return QString(static_cast<qsizetype>(random() % 2000), QLatin1Char('x'));
    case 6: return QJsonArray{1, QStringLiteral("a")};
    case 7: return QJsonObject{{QStringLiteral("type"), QStringLiteral("label")}};
    default: return QStringLiteral("dddd dd mmmm yyyy hh:mm #,##0.0");
  }
}

// Replaces or drops one value somewhere in the tree.
QJsonValue MutateTree(const QJsonValue& value, std::mt19937& random, int depth) {
  // Works on a copy and walks down one random path, so a call changes at most one place. For
  // bands.title.items[0].font.bold the root is depth 0 and bold is depth 6, where the plain value
  // is swapped for a random one.
  if (value.isObject()) {
    QJsonObject object = value.toObject();
    if (object.isEmpty()) return object;
    const QStringList keys = object.keys();
    const QString key = keys[static_cast<qsizetype>(random() % keys.size())];
    // Of six equal choices, one drops the key, one replaces its value, one adds an unknown member
    // and three go deeper. Past depth 6 the descent stops and the value is replaced instead.
    const unsigned choice = random() % 6;
    if (choice == 0) object.remove(key);
    else if (choice == 1 || depth > 6) object[key] = RandomValue(random);
    else if (choice == 2) object[QStringLiteral("extra")] = RandomValue(random);
    else object[key] = MutateTree(object[key], random, depth + 1);
    return object;
  }
  if (value.isArray()) {
    QJsonArray array = value.toArray();
    if (array.isEmpty()) return array;
    const qsizetype at = static_cast<qsizetype>(random() % array.size());
    // One choice in five removes the element, one repeats it at the end and three go into it.
    const unsigned choice = random() % 5;
    if (choice == 0) array.removeAt(at);
    else if (choice == 1) array.append(array.at(at));
    else array[at] = MutateTree(array.at(at), random, depth + 1);
    return array;
  }
  return RandomValue(random);
}

QByteArray MutateBytes(QByteArray bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 8);
  // The emptiness check also protects the modulo below, which would divide by zero once a removal
  // or truncation has taken the last byte.
  for (int i = 0; i < edits && !bytes.isEmpty(); ++i) {
    const qsizetype at = static_cast<qsizetype>(random() % bytes.size());
    switch (random() % 4) {
      case 0: bytes[at] = static_cast<char>(random()); break;
      // Removes 0 to 15 bytes, so an edit may change nothing; near the end Qt removes just what is
      // there.
      case 1: bytes.remove(at, static_cast<qsizetype>(random() % 16)); break;
      case 2: bytes.insert(at, bytes.mid(static_cast<qsizetype>(random() % bytes.size()), 32)); break;
      default: bytes.truncate(at); break;
    }
  }
  return bytes;
}

// Random mutations of the good template (of its bytes and of its tree) and
// random bytes: each either loads or is refused with the one error. Set
// QLX_REPORT_FUZZ_CASES for a longer run.
TEST_F(ReportTemplateTest, FuzzTheReader) {
  // A value that is not a number reads as 0, which runs no cases and then fails the final check
  // that some loaded.
  const int cases = qEnvironmentVariableIsSet("QLX_REPORT_FUZZ_CASES")
                        ? qEnvironmentVariableIntValue("QLX_REPORT_FUZZ_CASES")
                        : 3000;
  // The default seed is fixed, so ordinary runs draw the same cases. To repeat a failure, set the
  // reported seed and keep the count above the reported case: all cases share one generator, so
  // the earlier ones must run first.
  const unsigned seed = qEnvironmentVariableIsSet("QLX_REPORT_FUZZ_SEED")
                            ? static_cast<unsigned>(qEnvironmentVariableIntValue("QLX_REPORT_FUZZ_SEED"))
                            : 61u;
  std::mt19937 random(seed);
  const QByteArray good = SampleTemplate();
  const QJsonObject tree = QJsonDocument::fromJson(good).object();
  int loaded = 0;
  for (int i = 0; i < cases; ++i) {
    QByteArray bytes;
    // The three kinds take turns, 1000 each in a run of 3000.
    switch (i % 3) {
      case 0: bytes = MutateBytes(good, random); break;
      // The root is an object and MutateTree returns an object for an object, so toObject loses
      // nothing.
      case 1: bytes = QJsonDocument(MutateTree(tree, random, 0).toObject()).toJson(); break;
      default:
        // 0 to 511 bytes, so empty input is tried as well.
        bytes.resize(static_cast<qsizetype>(random() % 512));
        for (char& c : bytes) c = static_cast<char>(random());
        break;
    }
    try {
      // The same report is used throughout, so a case may be read over a layout that an earlier
      // one left.
      report_.LoadFromJson(bytes, QStringLiteral("fuzz.rtm"));
      ++loaded;
    } catch (const EQkReportError& error) {
      ASSERT_EQ(std::string(error.what()).rfind("Report template \"fuzz.rtm\": ", 0), 0u) << error.what();
    } catch (const std::exception& other) {
      FAIL() << "case " << i << " (seed " << seed << "): another error: " << other.what();
    }
  }
  // The mutations are small enough that some still load.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace tarnley::testing
