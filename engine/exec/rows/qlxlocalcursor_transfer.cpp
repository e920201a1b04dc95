// The local cursor's import from and export to text files: the writer of
// both formats and the sink through which the import reader
// (qlxtextimport.h) fills and inserts rows.
#include <algorithm>
#include <bit>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "qlxcursorcol.h"
#include "qlxdbhost.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxformat.h"
#include "qlxlocalcursor.h"
#include "qlxvtablemgr.h"
#include "qlxlocalcursor_run.h"
#include "qlxquote.h"
#include "qlxrow.h"
#include "qlxstorageenv.h"
#include "qlxstream.h"
#include "qlxstring.h"
#include "qlxtextimport.h"
#include "qlxtransfer.h"
#include "qlxschemaobj.h"

namespace qlx {

namespace {

// Moves rows between a cursor and a text file, delimited or tagged. On export the live rows are
// walked one by one and rendered into a buffer of bytes or UTF-16 units that is written out in
// pieces. On import the reader calls a sink with headers, fields and row ends; the sink converts
// each text to its column's type and inserts the finished row, all within one bulk change. Both
// directions use date and time formats parsed once at the start and a list of mapped columns kept
// by the cursor, which must be set before it is read.
constexpr Int32 REQUEST_IMPORT_TABLE = 126;
constexpr Int32 REQUEST_EXPORT_TABLE = 127;
// The export buffer goes to the file once it holds more than this.
constexpr std::size_t kExportFlushBytes = 65535;

// Decides which values are quoted and which are read as wide text for a UTF-16 export. A BLOB that
// is not a CLOB answers false.
bool IsTextValue(const TQLXValue& value) {
  return value.DataType() == DT_CHAR ||
         (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB);
}

// Units 0 to 255 of an 8-bit file back to its bytes.
std::string TransferNarrowUnits(std::u16string_view units) {
  std::string bytes(units.size(), '\0');
  // Keeps the low byte of each unit, so the result is exact only up to 255: 0x00E9 gives the byte
  // E9, but 0x0141 would give 41. Callers must know that the text is ASCII or came from an 8-bit
  // file.
  for (std::size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i]);
  return bytes;
}

// UTF-16 text as 8-bit text: ASCII as it stands, else under the code page.
std::string TransferNarrowWide(std::u16string_view text, Int32 codePage) {
  // A single unit above 127 sends the whole text through the code page; pure ASCII is spared the
  // conversion.
  for (const char16_t c : text)
    if (c > 127) return WideToAnsiText(text, codePage);
  return TransferNarrowUnits(text);
}

std::u16string TransferWiden(std::string_view text, Int32 codePage) {
  // The cast is needed where char is signed: the byte E9 would be negative there, pass for ASCII
  // and be widened to FFE9 instead of going through the code page.
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 127) return AnsiToWideText(text, codePage);
  return std::u16string(text.begin(), text.end());
}

// The five entities of the tagged format, on either kind of text.
template <typename Char>
void TransferAppendXml(std::basic_string<Char>& out, std::basic_string_view<Char> text) {
  // Input and output are separate, so the ampersand of an entity just written is not encoded a
  // second time.
  for (const Char c : text) {
    switch (c) {
      case '"': out.append({'&', 'q', 'u', 'o', 't', ';'}); break;
      case '&': out.append({'&', 'a', 'm', 'p', ';'}); break;
      case '\'': out.append({'&', 'a', 'p', 'o', 's', ';'}); break;
      case '<': out.append({'&', 'l', 't', ';'}); break;
      case '>': out.append({'&', 'g', 't', ';'}); break;
      default: out.push_back(c);
    }
  }
}

// Decodes in one pass from left to right and never looks at its own output, so an encoded
// ampersand followed by "lt;" yields the four characters of the entity and not a less-than sign.
// An ampersand that starts none of the five entities, such as a numeric reference, is kept as it
// stands.
std::u16string TransferDecodeXml(std::u16string_view text) {
  if (text.find(u'&') == std::u16string_view::npos) return std::u16string(text);
  static constexpr struct {
    std::u16string_view Entity;
    char16_t Character;
  } kEntities[] = {{u"&quot;", u'"'}, {u"&amp;", u'&'}, {u"&apos;", u'\''},
                   {u"&lt;", u'<'},   {u"&gt;", u'>'}};
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == u'&') {
      for (const auto& entry : kEntities) {
        // Near the end of the text substr gives a shorter view, which simply does not match;
        // nothing is read past the end.
        if (text.substr(i, entry.Entity.size()) == entry.Entity) {
          out.push_back(entry.Character);
          i += entry.Entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

// A quote inside the text is doubled: with ' as the quote, it's becomes 'it''s'. Callers test for
// a quote of 0, which means no quoting, before they come here.
template <typename Char>
void TransferAppendQuoted(std::basic_string<Char>& out, std::basic_string_view<Char> text,
                          Char quote) {
  out.push_back(quote);
  for (const Char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
}

// Parsed once per run. The writer and the import sink keep a reference to it, so it must outlive
// them.
struct TTransferFormats {
  TQLXDateFormat Date;
  TQLXTimeFormat Time;
};

void TransferParseFormats(const TQLXTransferOptions& options, TTransferFormats& formats) {
  ParseDateFormat(options.DateFormat, formats.Date);
  ParseTimeFormat(options.TimeFormat, options.AMText, options.PMText, formats.Time);
}

// The positions in the row's values of the mapped cursor columns.
std::vector<Int32> TransferValueIndexes(TQLXMappedCursorColumns& columns) {
  // Entry i belongs to mapped column i, and WriteRow relies on this order to pair a value with its
  // tag.
  std::vector<Int32> indexes;
  indexes.reserve(static_cast<std::size_t>(columns.Count()));
  for (Int32 i = 0; i < columns.Count(); ++i)
    indexes.push_back(columns.GetItem(i)->GetColumn()->IndexInOwner());
  return indexes;
}

// ----- Export -------------------------------------------------------------------------------

// Writes rows into a buffer of Char (char: 8-bit bytes; char16_t: UTF-16
// units) and the buffer to the file when it grows past 64 KB.
template <typename Char>
class TTransferWriter {
 public:
  using Text = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  TTransferWriter(TQLXLocalCursor& cursor, TQLXStream& file, const std::string& fileName,
                  const TQLXTransferOptions& options, const TTransferFormats& formats,
                  Int32 codePage)
      : cursor_(cursor),
        file_(file),
        fileName_(fileName),
        options_(options),
        formats_(formats),
        codePage_(codePage),
        xml_(options.Format == TRANSFER_FORMAT_XML),
        quote_(static_cast<Char>(static_cast<unsigned char>(options.Quote))),
        delimiter_(static_cast<Char>(static_cast<unsigned char>(options.Delimiter))) {
    // Flush is tried only after a whole row, so the buffer runs past the limit by part of one row.
    // The extra room spares a reallocation when that part is small.
    buffer_.reserve(kExportFlushBytes + 4096);
  }

  void WriteMark() {
    // The byte order mark, which reaches the file as the bytes FF FE. An 8-bit file gets none.
    if constexpr (sizeof(Char) == 2) buffer_.push_back(static_cast<Char>(0xFEFF));
  }

  // Names are quoted in both formats whenever a quote is set, whatever the column's type. In the
  // delimited format the delimiter stands between names only, and a delimiter of 0 writes them
  // side by side.
  void WriteHeaders(const TQLXMappedCursorColumns& columns) {
    if (xml_) AppendAnsi("<columns>\r\n");
    for (Int32 i = 0; i < columns.Count(); ++i) {
      const Text name = FromAnsi(columns.GetItem(i)->GetName());
      if (xml_) AppendAnsi("<column>");
      else if (i > 0 && delimiter_ != 0) buffer_.push_back(delimiter_);
      if (quote_ != 0)
        TransferAppendQuoted<Char>(buffer_, name, quote_);
      else
        buffer_ += name;
      if (xml_) AppendAnsi("</column>\r\n");
    }
    AppendAnsi(xml_ ? "</columns>\r\n" : "\r\n");
  }

  void WriteRow(const TQLXCursorRowValues& values, const std::vector<Int32>& indexes,
                const TQLXMappedCursorColumns& columns) {
    if (xml_) AppendAnsi("<row>\r\n");
    // A null still gets its delimiter or its pair of tags, so positions hold: 1, null and 3 with a
    // comma give 1,,3.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const TQLXValue& value = values.Value(indexes[i]);
      if (xml_) {
        const Text& tag = Tag(columns, static_cast<Int32>(i));
        buffer_.push_back('<');
        buffer_ += tag;
        buffer_.push_back('>');
        AppendValue(value);
        buffer_.append({'<', '/'});
        buffer_ += tag;
        buffer_.append({'>', '\r', '\n'});
      } else {
        if (i > 0 && delimiter_ != 0) buffer_.push_back(delimiter_);
        AppendValue(value);
      }
    }
    AppendAnsi(xml_ ? "</row>\r\n" : "\r\n");
    // Measured in bytes, not units: a UTF-16 buffer goes out from 32,768 units on, an 8-bit one
    // from 65,536. Testing per row keeps a row from being split between two flushes.
    if (buffer_.size() * sizeof(Char) > kExportFlushBytes) Flush();
  }

  // Has to be called once more after the last row, because nothing else writes out what is left in
  // the buffer.
  void Flush() {
    if (buffer_.empty()) return;
    const Int32 bytes = static_cast<Int32>(buffer_.size() * sizeof(Char));
    Int32 written = 0;
    if constexpr (sizeof(Char) == 1) {
      written = file_.Write(buffer_.data(), bytes);
    } else if constexpr (std::endian::native == std::endian::little) {
      written = file_.Write(buffer_.data(), bytes);
    } else {
      // Little-endian on disk whatever the machine's order.
      wire_.resize(static_cast<std::size_t>(bytes));
      // Low byte first: the unit 0x0141 is written as 41 01.
      for (std::size_t i = 0; i < buffer_.size(); ++i) {
        wire_[2 * i] = static_cast<unsigned char>(buffer_[i] & 0xFF);
        wire_[2 * i + 1] = static_cast<unsigned char>(buffer_[i] >> 8);
      }
      written = file_.Write(wire_.data(), bytes);
    }
    // A short write counts as a failure, and the buffer is emptied only after a complete one.
    if (written != bytes) cursor_.RaiseExportError(fileName_, "Error writing to the file");
    buffer_.clear();
  }

 private:
  void AppendAnsi(std::string_view text) { buffer_.append(text.begin(), text.end()); }

  Text FromAnsi(std::string_view text) const {
    if constexpr (sizeof(Char) == 1)
      return Text(text);
    else
      return TransferWiden(text, codePage_);
  }

  const Text& Tag(const TQLXMappedCursorColumns& columns, Int32 i) {
    // Filled at the first row and then reused, so each name is converted once per export. The
    // writer must therefore get the same columns for every row.
    if (tags_.empty())
      for (Int32 c = 0; c < columns.Count(); ++c)
        tags_.push_back(FromAnsi(columns.GetItem(c)->GetName()));
    return tags_[static_cast<std::size_t>(i)];
  }

  // The value as text by its type; strings and CLOBs quoted, every other
  // value's literal text XML-encoded in the tagged format.
  void AppendValue(const TQLXValue& value) {
    // A null writes nothing, not even quotes, whereas an empty string is written as two quotes
    // when a quote is set. That is how the two differ in the file.
    if (value.IsNull()) return;
    // The cases that return put their text straight into the buffer, neither encoded nor quoted.
    // Only types that fall to the default pass through the steps after the switch.
    switch (value.DataType()) {
      case DT_BOOLEAN:
        AppendAnsi(value.GetAsBoolean() ? options_.TrueText : options_.FalseText);
        return;
      case DT_FLOAT:
        AppendAnsi(DoubleToFormattedText(options_.DecimalChar, value.GetAsFloat()));
        return;
      case DT_DECIMAL:
        AppendAnsi(CurrencyToFormattedText(options_.DecimalChar, value.GetAsDecimal()));
        return;
      case DT_DATE:
        AppendAnsi(DateToFormattedText(value.GetAsDate(), formats_.Date));
        return;
      case DT_TIME:
        AppendAnsi(TimeToFormattedText(value.GetAsTime(), formats_.Time));
        return;
      case DT_TIMESTAMP:
        AppendAnsi(TimestampToFormattedText(value.GetAsTimestamp(), formats_.Date, formats_.Time));
        return;
      case DT_SMALLINT:
      case DT_INTEGER:
      case DT_BIGINT: {
        // Digits straight into the buffer: no text made per value.
        char digits[24];
        // The longest 64-bit number, -9223372036854775808, takes 20 characters, so 24 are enough
        // and the error code needs no test.
        const auto end = std::to_chars(digits, digits + sizeof digits, value.GetAsLargeInt()).ptr;
        buffer_.append(digits, end);
        return;
      }
      default:
        break;
    }
    // A variable-length string's own text, into the reused scratch text.
    const bool plainText = value.DataType() == DT_CHAR && value.SubType() == ST_NONE;
    if constexpr (sizeof(Char) == 1) {
      if (plainText)
        value.GetNativeString(scratch_);
      else
        scratch_ = value.GetAsString();
    } else {
      if (plainText)
        value.GetNativeWideString(scratch_);
      else
        scratch_ = IsTextValue(value) ? value.GetAsWideString() : FromAnsi(value.GetAsString());
    }
    View text = scratch_;
    // Encoding comes before quoting, so the enclosing quotes stay plain characters. A second
    // buffer is needed because text still views scratch_ while it is being encoded.
    if (xml_) {
      encoded_.clear();
      TransferAppendXml<Char>(encoded_, text);
      text = encoded_;
    }
    if (quote_ != 0 && IsTextValue(value))
      TransferAppendQuoted<Char>(buffer_, text, quote_);
    else
      buffer_ += text;
  }

  TQLXLocalCursor& cursor_;
  TQLXStream& file_;
  const std::string& fileName_;
  const TQLXTransferOptions& options_;
  const TTransferFormats& formats_;
  Int32 codePage_;
  bool xml_;
  // Zero switches quoting off, just as a zero delimiter_ writes no delimiter.
  Char quote_;
  Char delimiter_;
  Text buffer_;
  // Both scratch texts keep their memory from value to value; a view into them is good only until
  // the next value.
  Text scratch_;
  Text encoded_;
  std::vector<Text> tags_;
  // The byte-swapped copy of the buffer, filled only on machines that are not little-endian.
  std::vector<unsigned char> wire_;
};

// Progress as a percentage, reported when it moves.
class TTransferProgress {
 public:
  explicit TTransferProgress(TQLXStorageSession& session) : session_(session) {}
  bool Report(Int64 done, Int64 total) {
    // Adding half the total rounds to the nearest percent: 1 of 3 gives 101 / 3 = 33, and 2 of 3
    // gives 201 / 3 = 67. A total of 0 counts as 100, and the clamp covers a done value beyond the
    // total.
    const Int32 percent =
        total > 0 ? static_cast<Int32>(std::clamp<Int64>((done * 100 + total / 2) / total, 0, 100))
                  : 100;
    // The session is asked only when the percentage moves, so a wish to stop is noticed at the
    // next change and not at every row.
    if (percent == last_) return true;
    last_ = percent;
    return session_.Progress(percent);
  }

 private:
  TQLXStorageSession& session_;
  // No percentage is negative, so the first report always reaches the session.
  Int32 last_ = -1;
};

template <typename Char>
bool TransferExportRows(TQLXLocalCursor& cursor, TQLXStream& file, const std::string& fileName,
                        const TQLXTransferOptions& options, const TTransferFormats& formats,
                        Int32 codePage, TTransferProgress& progress) {
  TTransferWriter<Char> writer(cursor, file, fileName, options, formats, codePage);
  TQLXMappedCursorColumns& columns = cursor.ExportColumns();
  const std::vector<Int32> indexes = TransferValueIndexes(columns);
  // Must precede the headers and rows, since a byte order mark counts only at the very start of a
  // file.
  writer.WriteMark();
  if (options.Headers) writer.WriteHeaders(columns);
  // A negative MaxRows means that the caller sets no limit; the row count then serves both as the
  // stop and as the total for the progress.
  const Int64 limit = options.MaxRows < 0 ? cursor.GetRowCount() : options.MaxRows;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  bool goOn = true;
  Int64 count = 0;
  if (limit > 0) {
    cursor.FirstRow();
    while (goOn && cursor.SettleOnLiveRow(*row)) {
      writer.WriteRow(row->Values(), indexes, columns);
      ++count;
      // Leaves before the report and the move, so goOn stays true and no row beyond the limit is
      // read. With a limit of 10 the last report is 9 of 10, or 90 percent.
      if (count >= limit) break;
      goOn = progress.Report(count, limit);
      cursor.Next();
    }
  }
  // Also runs when the progress call asked to stop: the rows written so far reach the file, which
  // then ends with a whole row.
  writer.Flush();
  return goOn;
}

// ----- Import -------------------------------------------------------------------------------

class TTransferImportSink : public TQLXImportSink {
 public:
  TTransferImportSink(TQLXLocalCursor& cursor, const std::string& fileName,
                      const TQLXTransferOptions& options, const TTransferFormats& formats,
                      TTransferProgress& progress)
      : cursor_(cursor),
        fileName_(fileName),
        options_(options),
        formats_(formats),
        progress_(progress),
        row_(cursor.NewRow(true)),
        interval_(std::max(cursor.Manager().GetRowCacheBlocks(), 1)),
        codePage_(row_->Values().Count() > 0 ? row_->Values().Value(0).CodePage() : 0) {
    // Without headers the caller's column list gives the mapping at once; with them
    // AddHeaderColumn builds it from the names in the file.
    if (!options.Headers) {
      cursor.SetExportColumns(options.Columns);
      TQLXMappedCursorColumns& columns = cursor.ExportColumns();
      for (Int32 i = 0; i < columns.Count(); ++i)
        Map(columns.GetItem(i));
    }
  }

  // Has to come before the first name or value, since it settles how their units are turned into
  // text. Until then they are taken as 8-bit.
  void EncodingChosen(bool unicode) override { unicode_ = unicode; }
  Int64 Rows() const { return rows_; }

  void AddHeaderColumn(const std::u16string& name) override {
    const std::string narrow =
        unicode_ ? TransferNarrowWide(name, codePage_) : TransferNarrowUnits(name);
    auto* column =
        static_cast<TQLXCursorColumn*>(cursor_.CursorColumns().FindByName(narrow, false));
    if (column != nullptr) {
      Map(column);
    } else {
      // An unknown name still takes a place, because fields are matched by position. If the second
      // of three names is unknown, the list holds -1 in the middle and the third field still
      // reaches its own column.
      indexes_.push_back(-1);
      names_.emplace_back();
    }
  }

  void ClearHeaderColumns() override {
    indexes_.clear();
    names_.clear();
  }

  // One row object serves the whole import. InitializeRow applies the table's defaults, so a
  // column the file does not fill gets its default.
  void StartRow() override { cursor_.InitializeRow(*row_); }

  void FieldValue(Int32 field, std::u16string& text, Int32 line, Int32 column) override {
    // Fields beyond the mapped columns are ignored; a row with too few leaves the remaining
    // columns as StartRow set them.
    if (field < 0 || static_cast<std::size_t>(field) >= indexes_.size()) return;
    const Int32 index = indexes_[static_cast<std::size_t>(field)];
    if (index >= 0) Assign(index, text, false, line, column);
  }

  void TaggedValue(const std::u16string& tag, std::u16string& text, Int32 line,
                   Int32 column) override {
    // Tags are matched by name, so their order within a row does not matter, and a tag without a
    // mapped column is dropped.
    const Int32 index = FindTag(tag);
    if (index >= 0) Assign(index, text, true, line, column);
  }

  bool EndRow(Int32 line) override {
    try {
      cursor_.InsertRow(*row_);
    } catch (const EQLXException& error) {
      // The insert's error is raised again with the file and line. The column is 0 because the
      // failure concerns the row and not one field.
      cursor_.RaiseImportError(fileName_, error.ErrorMsg(), 0, line);
    }
    ++rows_;
    // With MaxRows at 3 the third row is inserted and counted before the answer turns false; a
    // negative MaxRows sets no limit.
    if (options_.MaxRows >= 0 && rows_ >= options_.MaxRows) return false;
    // With an interval of 500 the table's transaction is flushed after rows 500, 1000 and so on.
    // This is not a commit, which is left to the bulk change around the reader.
    if (rows_ % interval_ == 0) cursor_.FlushBulkChange();
    return true;
  }

  bool Progress(Int64 done, Int64 total) override {
    // Once the row limit is met the session is no longer asked, so its answer cannot turn a
    // finished import into a stopped one.
    if (options_.MaxRows >= 0 && rows_ >= options_.MaxRows) return true;
    return progress_.Report(done, total);
  }

  [[noreturn]] void RaiseError(const std::string& message, Int32 line, Int32 column) override {
    cursor_.RaiseImportError(fileName_, message, column, line);
  }

 private:
  // Extends indexes_ and names_ together; FindTag depends on both having the same entry at the
  // same position.
  void Map(TQLXCursorColumn* column) {
    indexes_.push_back(column->GetColumn()->IndexInOwner());
    std::u16string folded = TransferWiden(column->GetName(), codePage_);
    // Only A to Z are folded, by adding 32, and FindTag folds the tag in the same way. Accented
    // letters must therefore match exactly.
    for (char16_t& c : folded)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    names_.push_back(std::move(folded));
  }

  Int32 FindTag(const std::u16string& tag) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::u16string& name = names_[i];
      // The cheap length test comes first, and entries that lead to no column are passed over.
      // Names were folded by Map, so only the tag is folded here.
      if (name.size() != tag.size() || indexes_[i] < 0) continue;
      bool equal = true;
      for (std::size_t k = 0; k < name.size() && equal; ++k) {
        char16_t c = tag[k];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        equal = c == name[k];
      }
      if (equal) return indexes_[i];
    }
    return -1;
  }

  std::string Narrow(const std::u16string& text) const {
    // The units of an 8-bit file are its own bytes and go back unchanged; only text from a UTF-16
    // file needs the code page.
    return unicode_ ? TransferNarrowWide(text, codePage_) : TransferNarrowUnits(text);
  }

  void Assign(Int32 index, std::u16string& text, bool tagged, Int32 line, Int32 column) {
    TQLXValue& value = row_->Values().Value(index);
    // Does not return, since RaiseError throws: the result of a failed parse never reaches the
    // value.
    auto fail = [&](const char* message) { RaiseError(message, line, column); };
    switch (value.DataType()) {
      case DT_BOOLEAN: {
        bool result = false;
        if (!FormattedTextToBoolean(Narrow(text), options_.TrueText, options_.FalseText, result))
          fail("Improperly-formatted boolean value");
        value.SetAsBoolean(result);
        return;
      }
      case DT_FLOAT: {
        double result = 0;
        if (!FormattedTextToDouble(Narrow(text), options_.DecimalChar, result))
          fail("Improperly-formatted float value");
        value.SetAsFloat(result);
        return;
      }
      case DT_DECIMAL: {
        Int64 result = 0;
        if (!FormattedTextToCurrency(Narrow(text), options_.DecimalChar, result))
          fail("Improperly-formatted decimal value");
        value.SetAsDecimal(result);
        return;
      }
      case DT_DATE: {
        Date result{};
        if (!FormattedTextToDate(Narrow(text), formats_.Date, result))
          fail("Improperly-formatted date value");
        value.SetAsDate(result);
        return;
      }
      case DT_TIME: {
        Time result{};
        if (!FormattedTextToTime(Narrow(text), formats_.Time, result))
          fail("Improperly-formatted time value");
        value.SetAsTime(result);
        return;
      }
      case DT_TIMESTAMP: {
        Timestamp result{};
        if (!FormattedTextToTimestamp(Narrow(text), formats_.Date, formats_.Time, result))
          fail("Improperly-formatted date/time value");
        value.SetAsTimestamp(result);
        return;
      }
      // Strings, BLOBs and the integer types come here: the value takes the text and does any
      // conversion itself.
      default:
        break;
    }
    try {
      // Entities are decoded for these types only; the cases above parse the text as it came.
      if (tagged) text = TransferDecodeXml(text);
      if (unicode_)
        value.SetAsWideString(text);
      else
        value.SetAsString(TransferNarrowUnits(text));
    } catch (const EQLXException& error) {
      // Adds the file position to the value's own message.
      RaiseError(error.ErrorMsg(), line, column);
    }
  }

  TQLXLocalCursor& cursor_;
  const std::string& fileName_;
  const TQLXTransferOptions& options_;
  const TTransferFormats& formats_;
  TTransferProgress& progress_;
  // Must stay declared before codePage_: members are initialized in this order, and codePage_
  // reads its value from this row.
  std::unique_ptr<TQLXCursorRow> row_;
  // Rows between two flushes, taken from the number of row cache blocks. It is at least 1 because
  // EndRow divides by it.
  Int64 interval_;
  Int32 codePage_;
  bool unicode_ = false;
  Int64 rows_ = 0;
  // Per field (delimited) or mapped column: the row value's position (-1:
  // none) and the column's name case-folded (tagged lookups).
  std::vector<Int32> indexes_;
  // Runs parallel to indexes_; a header name without a column leaves an empty entry.
  std::vector<std::u16string> names_;
};

}  // namespace

// Takes the column before the line, although the message prints the line first.
void TQLXLocalCursor::RaiseImportError(const std::string& fileName, const std::string& message,
                                       Int32 column, Int32 line) {
  throw EQLXException(
      ecImport, FormatText("Error importing the file %s into the %s %s at line %s and column "
                           "%s (%s)",
                           {fileName, manager_.VirtualTable().GetTypeName(), Name(),
                            Int32ToStr(line), Int32ToStr(column), message}));
}

void TQLXLocalCursor::RaiseExportError(const std::string& fileName, const std::string& message) {
  throw EQLXException(ecExport, FormatText("Error exporting the %s %s to the file %s (%s)",
                                           {manager_.VirtualTable().GetTypeName(), Name(),
                                            fileName, message}));
}

bool TQLXLocalCursor::ExportTable(TQLXStream& file, const std::string& fileName,
                                  const TQLXTransferOptions& options) {
  // One bracket for the whole run: the table's read lock is held until the
  // last row is written.
  return Run(REQUEST_EXPORT_TABLE, [&] {
    // Has to come before TransferExportRows, which reads the mapping back through ExportColumns.
    SetExportColumns(options.Columns);
    TTransferFormats formats;
    TransferParseFormats(options, formats);
    TQLXStorageSession& session = manager_.Host().Session();
    TQLXProgressBracket bracket(session);
    TTransferProgress progress(session);
    // Under the automatic encoding the session's character set decides: 0 gives an 8-bit file, any
    // other value UTF-16.
    const bool unicode = options.Encoding == TRANSFER_ENCODING_AUTO
                             ? CharacterSet() != 0
                             : options.Encoding == TRANSFER_ENCODING_UNICODE;
    // Made only to learn the code page from its first value; no stored row is read into it.
    std::unique_ptr<TQLXCursorRow> probe = NewRow(false);
    const Int32 codePage =
        probe->Values().Count() > 0 ? probe->Values().Value(0).CodePage() : 0;
    return unicode
               ? TransferExportRows<char16_t>(*this, file, fileName, options, formats, codePage,
                                              progress)
               : TransferExportRows<char>(*this, file, fileName, options, formats, codePage,
                                          progress);
  });
}

bool TQLXLocalCursor::ImportTable(TQLXStream& file, const std::string& fileName,
                                  const TQLXTransferOptions& options) {
  return Run(REQUEST_IMPORT_TABLE, [&] {
    TTransferFormats formats;
    TransferParseFormats(options, formats);
    TQLXStorageSession& session = manager_.Host().Session();
    TQLXProgressBracket bracket(session);
    TTransferProgress progress(session);
    TTransferImportSink sink(*this, fileName, options, formats, progress);
    const Int64 size = file.GetSize() - file.GetPosition();
    // An empty file or a MaxRows of 0 is a success that opens no bulk change. A negative MaxRows
    // passes on, as it means no limit.
    if (size <= 0 || options.MaxRows == 0) return true;
    TQLXImportReader reader(file, size, options, sink);
    // The inserts and flushes made by the sink's EndRow need this bulk change to be open. The
    // reader's answer is passed on to the caller as it is.
    return InBulkChange([&] { return reader.Run(); });
  });
}

}  // namespace qlx
