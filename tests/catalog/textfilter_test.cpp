// Text filters and word generators: their stream forms, CREATE and DROP
// texts, module references, FindByFilterType, the built-in "Default"
// generator, and the real test modules (tests/modules) in both character
// sets, including modules that answer lengths the engine must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configobj_test_support.h"
#include "qlxenv.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxliteral.h"
#include "qlxstrutil.h"
#include "qlxtextfilter.h"
#include "store_test_bytes.h"
#include "textmodule_test_root.h"

namespace qlx {
namespace {

using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::RaisedEngineError;
using testing::TTextModuleRoot;

const std::string kFilterCRLF = "\r\n";

// The two character sets are separate builds of a module, told apart by a suffix: "wordgen_module"
// gives "wordgen_module_w.so" for Unicode and "wordgen_module.so" for ANSI.
std::string ModuleFile(const std::string& base, bool unicode) {
  return base + (unicode ? "_w" : "") + ".so";
}

// Each test gets its own fixture and so its own root_, which starts without the test modules.
// Tests on streams, texts and comparisons just name a module, while tests that load one call
// UseModules first and then add filters or generators that refer to "FilterMod" or "WordMod" by
// name.
class TextFilterTest : public ::testing::Test {
 protected:
  TTextModuleRoot root_{QLX_TEST_MODULES_DIR};

  // The test modules for the root's character set.
  void UseModules(bool unicode) {
    // The configuration's character set and the file suffix have to change together. The ANSI
    // build under a Unicode configuration is refused when it is opened, as
    // AFailedOpenLeavesNoHandleAndNoLoad shows.
    root_.characterSet = unicode ? CHARSET_UNICODE : CHARSET_ANSI;
    filterModule_ = root_.AddModule("FilterMod", ModuleFile("textfilter_module", unicode));
    wordModule_ = root_.AddModule("WordMod", ModuleFile("wordgen_module", unicode));
  }

  // Every word of text from position 1, with the position after each.
  std::vector<std::pair<std::string, Int32>> Words(TQLXWordGenerator& generator,
                                                   const std::string& text) {
    // GetNextWord moves position through its reference parameter, so each pass resumes where the
    // last word ended. The empty word that ends the text is not stored.
    std::vector<std::pair<std::string, Int32>> words;
    Int32 position = 1;
    for (;;) {
      std::string word = generator.GetNextWord(0, text, position, false);
      if (word.empty()) break;
      words.emplace_back(word, position);
      // Stops after 101 words, so a generator that never answers an empty word fails the
      // comparison instead of looping for ever.
      if (words.size() > 100) break;
    }
    return words;
  }

  // Both module pointers stay null until UseModules runs, so a test that reads them must call it
  // first.
  TQLXModule* filterModule_ = nullptr;
  TQLXModule* wordModule_ = nullptr;
};

// ---------------------------------------------------------------------------
// Configuration objects

TEST_F(TextFilterTest, StreamFormsAreExactAndRoundTrip) {
  TQLXTextFilter* filter = root_.AddFilter("Html", "HTML", "FilterMod");
  filter->SetDescription("Pages");
  TQLXWordGenerator* generator = root_.AddGenerator("Words", "WordMod");

  // This test adds no module to the root: the objects hold the module's name as text, and saving
  // them does not depend on finding it.
  TQLXMemoryStream stream(CHARSET_ANSI);
  filter->SaveToStream(stream, false);
  Bytes expected;
  // The order is ID, name, description, two flags, and then the filter's own two fields, type and
  // module name. A change in this order would make existing streams unreadable.
  expected.I32(filter->ID()).S("Html").S("Pages").B(false).B(false).S("HTML").S("FilterMod");
  EXPECT_EQ(ImageOf(stream), expected.data);

  // With true as the second argument the short form is written: the ID, the description and one of
  // the two flags are left out, and the name comes first.
  TQLXMemoryStream key(CHARSET_ANSI);
  generator->SaveToStream(key, true);
  EXPECT_EQ(ImageOf(key), Bytes().S("Words").B(false).S("WordMod").data);

  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    TQLXMemoryStream out(characterSet);
    // Both lists go into one stream back to back, so they must be loaded in the same order. The
    // position is set to 0 before loading because saving leaves it at the end.
    root_.TextFilters().SaveToStream(out, false);
    root_.WordGenerators().SaveToStream(out, false);
    out.SetPosition(0);
    TTextModuleRoot other{""};
    other.TextFilters().LoadFromStream(out);
    other.WordGenerators().LoadFromStream(out);
    ASSERT_EQ(other.TextFilters().Count(), 1);
    EXPECT_TRUE(other.TextFilters().GetItem(0)->IsEqual(*filter, true));
    EXPECT_EQ(other.TextFilters().GetItem(0)->FilterType(), "HTML");
    // The System "Default" is never streamed; the loaded list keeps its own.
    ASSERT_EQ(other.WordGenerators().Count(), 2);
    EXPECT_TRUE(other.WordGenerators().GetItem(1)->IsEqual(*generator, true));
  }
}

TEST_F(TextFilterTest, AStreamCutInsideTheFieldsIsCorruptNeverZeros) {
  TQLXTextFilter* filter = root_.AddFilter("Html", "HTML", "FilterMod");
  TQLXMemoryStream stream(CHARSET_ANSI);
  filter->SaveToStream(stream, false);
  const TQLXBytes image = ImageOf(stream);
  // The record ends with "HTML" (a 4-byte count and 4 characters) and "FilterMod" (a 4-byte count
  // and 9 characters), so the filter's own fields begin 21 bytes before the end. The loop then
  // tries 21 lengths, from both fields missing to just the last byte missing.
  const Int32 firstField = static_cast<Int32>(image.size()) - (4 + 4) - (4 + 9);
  for (Int32 cut = firstField; cut < static_cast<Int32>(image.size()); ++cut) {
    TQLXMemoryStream truncated(CHARSET_ANSI);
    truncated.Write(image.data(), cut);
    truncated.SetPosition(0);
    // A new member for each cut keeps values from an earlier partial load from hiding a field that
    // was not read.
    std::unique_ptr<TQLXConfigObject> loaded = root_.TextFilters().NewMember();
    // A field cut short, or a text whose count promises more than is left.
    const Int32 code = RaisedEngineError([&] { loaded->LoadFromStream(truncated); }).ErrorCode();
    EXPECT_TRUE(code == ecFileCorrupt || code == ecFile) << "cut at " << cut;
  }
}

TEST_F(TextFilterTest, CreateAndDropTexts) {
  root_.AddModule("FilterMod", "textfilter_module.so");
  // The MODULE clause names the module as it is called now.
  TQLXTextFilter* filter = root_.AddFilter("Html", "o'type", "FILTERMOD");
  EXPECT_EQ(filter->GetCreateSQL(0), "CREATE TEXT FILTER \"Html\"" + kFilterCRLF + "TYPE 'o''type'" +
                                         kFilterCRLF + "MODULE \"FilterMod\"");
  // The trailing line breaks are dropped and the quotes are doubled. The clause appears only now:
  // with no description, the text above ends at MODULE.
  filter->SetDescription("Strips 'tags'\r\n\r\n");
  EXPECT_EQ(filter->GetCreateSQL(0), "CREATE TEXT FILTER \"Html\"" + kFilterCRLF + "TYPE 'o''type'" +
                                         kFilterCRLF + "MODULE \"FilterMod\"" + kFilterCRLF +
                                         "DESCRIPTION 'Strips ''tags'''");
  EXPECT_EQ(filter->GetDropSQL(0), "DROP TEXT FILTER \"Html\"");

  TQLXWordGenerator* generator = root_.AddGenerator("Gen", "filtermod");
  EXPECT_EQ(generator->GetCreateSQL(0),
            "CREATE WORD GENERATOR \"Gen\"" + kFilterCRLF + "MODULE \"FilterMod\"");
  EXPECT_EQ(generator->GetDropSQL(0), "DROP WORD GENERATOR \"Gen\"");

  // The built-in generator belongs to the root without being added. It has no module to name, so
  // its CREATE text is empty rather than an error.
  TQLXWordGenerator* builtIn = static_cast<TQLXWordGenerator*>(root_.DefaultWordGenerator());
  ASSERT_NE(builtIn, nullptr);
  EXPECT_TRUE(builtIn->System());
  EXPECT_TRUE(builtIn->IsBuiltIn());
  EXPECT_EQ(builtIn->GetCreateSQL(0), "");

  // A module that is gone: 401 when the text needs its name.
  TQLXWordGenerator* orphan = root_.AddGenerator("Orphan", "Nowhere");
  const EQLXException e = RaisedEngineError([&] { orphan->GetCreateSQL(0); });
  EXPECT_EQ(e.ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(e.ErrorMsg(), "The module Nowhere does not exist");
}

TEST_F(TextFilterTest, SettersCompareAsTheirFieldsDo) {
  TQLXTextFilter* filter = root_.AddFilter("F", "html", "M");
  // Clears whatever adding the filter did to the flag, so that the checks below see the setter's
  // effect alone.
  root_.modified = false;
  filter->SetFilterType("HTML");  // the same type ignoring case: kept as it was
  EXPECT_EQ(filter->FilterType(), "html");
  EXPECT_FALSE(root_.modified);
  filter->SetFilterType("xml");
  EXPECT_TRUE(root_.modified);

  // Equality: FilterType with letter case, ModuleName without.
  TTextModuleRoot other{""};
  TQLXTextFilter* copy = other.AddFilter("F", "xml", "m");
  EXPECT_TRUE(copy->IsEqual(*filter, false));
  // The detour through "Xml2" is needed because setting "XML" over "xml" would be ignored as the
  // same type. After it the copy really holds "XML", which differs from "xml" in letter case and
  // makes the two unequal.
  copy->SetFilterType("Xml2");
  copy->SetFilterType("XML");
  EXPECT_FALSE(copy->IsEqual(*filter, false));
}

TEST_F(TextFilterTest, FindByFilterTypeAnswersTheFirstInListOrder) {
  TQLXTextFilter* first = root_.AddFilter("First", "Html", "M");
  // Two filters may share a type. Both match "html" when case is ignored, so the position in the
  // list decides.
  root_.AddFilter("Second", "HTML", "M");
  EXPECT_EQ(root_.TextFilters().FindByFilterType("html"), first);
  EXPECT_EQ(root_.TextFilters().FindByFilterType("pdf"), nullptr);

  // No filter for the type: the raw text stays.
  std::string result = "untouched";
  // The return value tells the caller whether result was filled. On false it keeps its old
  // content, so the caller has to go on with its own text.
  EXPECT_FALSE(root_.FilterText("pdf", 0, "<b>raw</b>", result));
  EXPECT_EQ(result, "untouched");
}

TEST_F(TextFilterTest, ModuleRenamesReachFiltersAndGeneratorsAndDropsAreRefused) {
  UseModules(false);
  TQLXTextFilter* filter = root_.AddFilter("F", "markup", "filtermod");
  TQLXWordGenerator* generator = root_.AddGenerator("G", "WORDMOD");
  root_.AddGenerator("Other", "FilterMod");

  // The dependents are collected by this call and read afterwards. F and Other name FilterMod, in
  // different letter case, while G names WordMod, which makes two.
  filterModule_->RefreshDependents();
  TQLXSelectedConfigObjects* dependents = filterModule_->GetDependents();
  ASSERT_EQ(dependents->Count(), 2);
  EXPECT_TRUE(dependents->GetItem(0) == filter || dependents->GetItem(1) == filter);
  EXPECT_EQ(RaisedEngineError([&] { filterModule_->CheckNotReferenced("drop"); }).ErrorCode(),
            ecStillReferenced);

  // The rename reaches G although it spells the module "WORDMOD", so references match without
  // regard to case. F refers to the other module and keeps even its own spelling.
  wordModule_->NotifyRenamed("Splitter");
  EXPECT_EQ(generator->ModuleName(), "Splitter");
  EXPECT_EQ(filter->ModuleName(), "filtermod");
}

// ---------------------------------------------------------------------------
// Modules at work

TEST_F(TextFilterTest, TheBuiltInGeneratorIsTheEnginesSplitter) {
  auto* builtIn = static_cast<TQLXWordGenerator*>(root_.DefaultWordGenerator());
  const std::string text = "The quick brown fox, 42 jumps over the lazy dog";
  Int32 position = 1;
  Int32 enginePosition = 1;
  for (;;) {
    // Each side advances its own position, and both are compared after every call, so a difference
    // shows at the word where it starts. The final empty word is compared too, before the loop
    // ends.
    const std::string word = builtIn->GetNextWord(0, text, position, false);
    EXPECT_EQ(word, GetNextWord(0, text, enginePosition, false));
    EXPECT_EQ(position, enginePosition);
    if (word.empty()) break;
  }
}

// Every TEST_P of this class runs once per character set, and the bool parameter goes straight to
// UseModules. WithParamInterface is added because the base fixture already derives from Test.
class TextModuleTest : public TextFilterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TextModuleTest, AWordGeneratorStartsAtOneAndAnEmptyWordEndsTheText) {
  UseModules(GetParam());
  TQLXWordGenerator* generator = root_.AddGenerator("G", "WordMod");
  // The module keeps short words and digits, unlike the built-in splitter;
  // in a Unicode configuration the accented letters survive both conversions.
  const std::vector<std::pair<std::string, Int32>> expected = {
      {"a", 2}, {"b2", 5}, {"caf\xE9", 10}, {"xyz", 15}};
  // Positions count from 1 and point just past the word, not past the separator. "a" is at 1 and
  // gives 2, "b2" fills 3 and 4 and gives 5, the accented word fills 6 to 9 and gives 10, and
  // "xyz" fills 12 to 14 and gives 15. The two blanks left over yield the empty word.
  EXPECT_EQ(Words(*generator, "a b2 caf\xE9, xyz  "), expected);
  EXPECT_TRUE(Words(*generator, "").empty());
  EXPECT_TRUE(generator->IsOpen());
  // Two texts were split, yet the module was loaded once: the generator opens on first use and
  // stays open until Close.
  EXPECT_EQ(wordModule_->LoadCount(), 1);
  generator->Close();
  EXPECT_FALSE(generator->IsOpen());
  EXPECT_EQ(wordModule_->LoadCount(), 0);
}

TEST_P(TextModuleTest, TextIndexesUseTheGeneratorAndCutWordsToTheirLength) {
  UseModules(GetParam());
  root_.AddGenerator("G", "WordMod");
  TQLXIndex index(&root_, nullptr);
  index.SetIndexType(INDEX_TYPE_TEXT);
  index.SetIndexedWordLength(5);
  index.SetWordGeneratorName("G");
  const std::string longWord(1500, 'q');
  std::unique_ptr<TQLXWordList> words = index.GetWords("ab abcdefgh " + longWord + " 7", false);
  std::vector<std::string> texts;
  for (Int32 i = 0; i < words->Count(); ++i) texts.push_back(words->Word(i).Text());
  // The words come back sorted, not in text order, which is why "7" leads. With a limit of 5,
  // "abcdefgh" becomes "abcde" and the 1500 letters become "qqqqq", while shorter words stay
  // whole.
  EXPECT_EQ(texts, (std::vector<std::string>{"7", "ab", "abcde", "qqqqq"}));
}

TEST_P(TextModuleTest, ATextFilterFiltersAndTextIndexesFilterByType) {
  UseModules(GetParam());
  root_.AddFilter("Markup", "Markup", "FilterMod");
  TQLXIndex index(&root_, nullptr);
  index.SetIndexType(INDEX_TYPE_TEXT);
  // Each of the four tags becomes one blank, so words on either side of a tag do not run together:
  // one blank before the first word, two between the words, one at the end.
  EXPECT_EQ(index.FilterText("MARKUP", "<p>caf\xE9</p><b>x</b>"), " caf\xE9  x ");
  // For an unknown type the index answers the raw text itself, where the root's FilterText answers
  // false.
  EXPECT_EQ(index.FilterText("none", "<p>raw</p>"), "<p>raw</p>");
  EXPECT_EQ(filterModule_->LoadCount(), 1);
  root_.TextFilters().CloseAll();
  EXPECT_EQ(filterModule_->LoadCount(), 0);
}

TEST_P(TextModuleTest, LengthsAModuleAnswersAreCheckedBeforeUse) {
  UseModules(GetParam());
  TQLXWordGenerator* generator = root_.AddGenerator("G", "WordMod");
  root_.AddFilter("Over", "overlong", "FilterMod");
  root_.AddFilter("Neg", "negative", "FilterMod");
  root_.AddFilter("Fail", "fail", "FilterMod");

  struct Case {
    std::string name;
    std::function<void()> call;
    std::string detail;
  };
  std::string ignored;
  // Every call starts at position 1, which is the 1 in the expected messages. The text itself
  // makes the word module misbehave; for the filters the filter type does.
  auto word = [&](const std::string& text) {
    Int32 position = 1;
    generator->GetNextWord(0, text, position, false);
  };
  const std::vector<Case> cases = {
      {"word over the buffer", [&] { word("!overlong"); }, "Module execution error: "},
      {"negative word", [&] { word("!negative"); }, "Module execution error: "},
      {"word without progress", [&] { word("!stuck"); },
       "Module execution error: The word generator G did not advance the position 1"},
      {"failing generator", [&] { word("!fail here"); },
       "Module execution error: cannot split at 1"},
      {"text over the buffer", [&] { root_.FilterText("overlong", 0, "abc", ignored); },
       "Module execution error: "},
      {"negative text", [&] { root_.FilterText("negative", 0, "abc", ignored); },
       "Module execution error: "},
      {"failing filter", [&] { root_.FilterText("fail", 0, "abcd", ignored); },
       "Module execution error: cannot filter 4"},
  };
  for (const Case& c : cases) {
    const EQLXException e = RaisedEngineError(c.call);
    EXPECT_EQ(e.ErrorCode(), ecModule) << c.name;
    const std::string prefix = "An error occurred with the module ";
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the prefix. The detail is looked for anywhere, because the module's name
    // stands between the two.
    EXPECT_EQ(e.ErrorMsg().rfind(prefix, 0), 0u) << c.name << ": " << e.ErrorMsg();
    EXPECT_NE(e.ErrorMsg().find(c.detail), std::string::npos) << c.name << ": " << e.ErrorMsg();
  }
  // The instances stay usable after refused answers, and closing releases them.
  Int32 position = 1;
  EXPECT_EQ(generator->GetNextWord(0, "fine", position, false), "fine");
  generator->Close();
  // Three filters used FilterMod, so its count returns to zero only if each of them gives up its
  // load.
  root_.TextFilters().CloseAll();
  EXPECT_EQ(wordModule_->LoadCount(), 0);
  EXPECT_EQ(filterModule_->LoadCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, TextModuleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The result becomes part of the test's name, which must be unique and
                           // made of plain letters and digits.
                           return info.param ? "Unicode" : "Ansi";
                         });

TEST_F(TextFilterTest, AFailedOpenLeavesNoHandleAndNoLoad) {
  UseModules(false);
  // A filter naming a word-generator module: the kind check refuses it.
  root_.AddFilter("Wrong", "markup", "WordMod");
  std::string ignored;
  const EQLXException wrongKind =
      RaisedEngineError([&] { root_.FilterText("markup", 0, "x", ignored); });
  EXPECT_EQ(wrongKind.ErrorCode(), ecModule);
  EXPECT_EQ(wrongKind.ErrorMsg(),
            "An error occurred with the module WordMod (The module is not a Text Filter module)");
  // Item 0 is the "Wrong" filter. After a refusal the object must count as closed and the module
  // as unloaded, or the module would stay loaded with no owner to release it.
  EXPECT_FALSE(root_.TextFilters().GetItem(0)->IsOpen());
  EXPECT_EQ(wordModule_->LoadCount(), 0);

  // The ANSI build in a Unicode configuration: the character-set check.
  root_.characterSet = CHARSET_UNICODE;
  TQLXWordGenerator* generator = root_.AddGenerator("G", "WordMod");
  Int32 position = 1;
  const EQLXException wrongSet =
      RaisedEngineError([&] { generator->GetNextWord(0, "x", position, false); });
  EXPECT_EQ(wrongSet.ErrorMsg(),
            "An error occurred with the module WordMod (The module is not compiled to use the "
            "Unicode character set)");
  EXPECT_FALSE(generator->IsOpen());
  EXPECT_EQ(wordModule_->LoadCount(), 0);
}

}  // namespace
}  // namespace qlx
