/*
 * Runs one fuzz input through TQLXImportReader and decides whether the reader behaved, and
 * supplies seed files for both formats. RunImportFileInput turns the first byte into transfer
 * options and the remaining bytes into a stream, and the reader then reports what it finds to a
 * TCountingSink. The sink keeps no text: it counts, checks positions and remembers the first fault
 * without stopping the reader. The verdict therefore comes in two steps, first from how Run ended
 * and then from the sink's stored fault, which has the last word.
 */
#include "import_file_target.h"

#include <exception>

#include "qlxerror.h"
#include "qlxstream.h"
#include "qlxtextimport.h"
#include "qlxtransfer.h"

namespace qlx {

namespace {

constexpr std::uint8_t kTagged = 1;
constexpr std::uint8_t kEncodingShift = 1;
constexpr std::uint8_t kHeaders = 8;
constexpr std::uint8_t kNoQuote = 16;
constexpr std::uint8_t kMaxRows = 32;

// Counts what the reader hands over and checks every position it reports.
class TCountingSink : public TQLXImportSink {
 public:
  // The units are the file's bytes, even for two-byte text, where the limits in Check are simply
  // looser. A negative maxRows means no limit.
  TCountingSink(Int64 units, Int32 maxRows) : units_(units), maxRows_(maxRows) {}

  void AddHeaderColumn(const std::u16string& /*name*/) override { ++values_; }
  void ClearHeaderColumns() override {}
  void StartRow() override {}
  void FieldValue(Int32 field, std::u16string& /*text*/, Int32 line, Int32 column) override {
    if (field < 0) Fail("a negative field number");
    Check(line, column);
  }
  void TaggedValue(const std::u16string& /*tag*/, std::u16string& /*text*/, Int32 line,
                   Int32 column) override {
    Check(line, column);
  }
  // The result says whether to go on: with a limit of 3, rows 1 and 2 return true and row 3
  // returns false.
  bool EndRow(Int32 line) override {
    Check(line, 1);
    ++rows_;
    return maxRows_ < 0 || rows_ < maxRows_;
  }
  bool Progress(Int64 done, Int64 total) override {
    if (done < 0 || done > total) Fail("progress outside the file");
    return true;
  }
  [[noreturn]] void RaiseError(const std::string& message, Int32 line, Int32 column) override {
    // Column 0 is what a refused row reports; the reader itself never does.
    Check(line, column);
    // The position is checked before the throw because the caller treats this error as a normal
    // refusal; a bad position survives only in the stored failure.
    throw EQLXException(ecImport, message);
  }

  Int64 Rows() const { return rows_; }
  Int64 Values() const { return values_; }
  const std::string& Failure() const { return failure_; }

 private:
  void Check(Int32 line, Int32 column) {
    // Fields, tagged values, row ends and raised errors all pass through here, and header columns
    // add to the same counter, so Values() is more than the number of fields.
    ++values_;
    if (line < 1 || line > units_ + 1) Fail("a line outside the file");
    if (column < 1 || column > units_ + 1) Fail("a column outside the file");
    if (values_ > units_ + 2) Fail("more values than the file has units");
  }
  void Fail(const char* why) {
    // Later faults are often consequences of the first, so only the first is kept.
    if (failure_.empty()) failure_ = why;
  }

  Int64 units_;
  Int32 maxRows_;
  Int64 rows_ = 0;
  Int64 values_ = 0;
  std::string failure_;
};

// Built byte by byte: GCC 12 warns wrongly about a vector made from a list
// and then appended to.
std::vector<std::uint8_t> Seed(std::uint8_t mode, const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() + 1);
  bytes.push_back(mode);
  for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

std::vector<std::uint8_t> WideSeed(std::uint8_t mode, const std::u16string& text, bool marked) {
  std::vector<std::uint8_t> bytes;
  bytes.push_back(mode);
  if (marked) {
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
  }
  // Goes by UTF-16 code unit, low byte first: U+4E2D becomes 2D 4E, and a character beyond U+FFFF
  // becomes a surrogate pair of four bytes.
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

TQLXImportFileOutcome RunImportFileInput(const std::uint8_t* data, std::size_t size) {
  TQLXImportFileOutcome outcome;
  if (size == 0) {
    outcome.Report = "empty";
    return outcome;
  }
  const std::uint8_t mode = data[0];
  TQLXTransferOptions options;
  options.Format = (mode & kTagged) ? TRANSFER_FORMAT_XML : TRANSFER_FORMAT_DELIMITED;
  // Bits 1 and 2 as a number: mode 4 gives 2, UNICODE. Both 0 and 3 end up as AUTO, so every mode
  // byte is a valid choice.
  const Int32 encoding = (mode >> kEncodingShift) & 3;
  options.Encoding = encoding == 1   ? TRANSFER_ENCODING_ANSI
                     : encoding == 2 ? TRANSFER_ENCODING_UNICODE
                                     : TRANSFER_ENCODING_AUTO;
  options.Headers = (mode & kHeaders) != 0;
  if (mode & kNoQuote) options.Quote = '\0';
  if (mode & kMaxRows) options.MaxRows = 3;
  TQLXMemoryStream file(-1);
  file.Write(data + 1, static_cast<Int32>(size - 1));
  // Writing moved the position to the end; the reader has to start at the first byte.
  file.SetPosition(0);
  TCountingSink sink(static_cast<Int64>(size - 1), options.MaxRows);
  TQLXImportReader reader(file, file.Size(), options, sink);
  try {
    reader.Run();
    outcome.Report =
        "ok " + std::to_string(sink.Rows()) + " rows " + std::to_string(sink.Values()) + " values";
  } catch (const EQLXException& error) {
    outcome.Report = std::to_string(error.ErrorCode()) + " " + error.ErrorMsg();
    // Only ecImport is a refusal of the file. Any other engine error fails the input but keeps its
    // code and text in the report.
    if (error.ErrorCode() != ecImport) outcome.Crash = true;
  } catch (const std::exception& error) {
    outcome.Crash = true;
    outcome.Report = std::string("the reader raised: ") + error.what();
  }
  // Tested after the catch blocks, so a fault the sink saw overrides both an "ok" and a normal
  // refusal.
  if (!sink.Failure().empty()) {
    outcome.Crash = true;
    outcome.Report = sink.Failure();
  }
  return outcome;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ImportFileSeeds() {
  // The wide-odd-byte seed passes its length of 7 because the text holds zero bytes, and it ends
  // in half a code unit. Its literal is split after \xFE so that the digit 1 is not read as part
  // of the hex escape.
  return {
      {"delimited-plain", Seed(0, "1,a,2024-01-01\r\n2,\"b, \"\"c\"\"\",\r\n\r\n3,,x")},
      {"delimited-headers", Seed(kHeaders, "\"N\",\"S\"\r\n1,one\n2,two\r3,three")},
      {"delimited-open-quote", Seed(0, "1,\"never closed\r\n2,b\r\n")},
      {"delimited-no-quote", Seed(kNoQuote, "1,\"a\",b\r\n")},
      {"delimited-max-rows", Seed(kMaxRows, "1\r\n2\r\n3\r\n4\r\n5\r\n")},
      {"tagged-rows", Seed(kTagged, "<row>\r\n<N>1</N>\r\n<S>\"a &lt; b\"</S>\r\n</row>\r\n")},
      {"tagged-columns", Seed(kTagged | kHeaders,
                              "<columns><column>\"S\"</column></columns><row><S>x</S></row>")},
      {"tagged-stray-gt", Seed(kTagged, "<row><S>a>b</S></row>")},
      {"tagged-stray-slash", Seed(kTagged, "<row><S>a/b</S></row> / >")},
      {"tagged-unclosed", Seed(kTagged, "<row><S>a</S")},
      {"tagged-empty-elements", Seed(kTagged, "<row/><row><N/></row><junk>z</junk>")},
      {"wide-marked", WideSeed(0, u"1,\u4E2D\u6587\r\n2,\"\U0001F600\"\r\n", true)},
      {"wide-unmarked", WideSeed(0, u"1,wide\r\n", false)},
      {"wide-odd-byte", Seed(4, std::string("\xFF\xFE" "1\0,\0a", 7))},
      {"wide-tagged", WideSeed(kTagged | 4, u"<row><N>7</N></row>", true)},
  };
}

}  // namespace qlx
