/*
 * Parses an import file, delimited or tagged, in one forward pass and hands what it finds to a
 * sink. Run settles the character width, then starts one of two parsers, which share ReadValue and
 * ReadQuoted. Bytes arrive chunk by chunk through Fill into units_, where pos_ marks the next unit
 * to parse while line_ and column_ follow it for messages. A false result from the sink's EndRow
 * or Progress sets stopped_, which ends the parser's loop and makes Run return false. Malformed
 * input goes to the sink's RaiseError, which the code relies on not to return.
 */
#include "qlxtextimport.h"

#include <algorithm>

#include "qlxstream.h"

namespace qlx {

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

bool IsLineEnd(Int32 c) { return c == kCR || c == kLF; }
// Line breaks, tabs and NUL count as blanks too, so callers test for a line end or a tab delimiter
// before skipping. The -1 that marks the end of input does not, which lets blank-skipping loops
// stop there.
bool IsBlank(Int32 c) { return c >= 0 && c <= 32; }
bool IsTagStop(Int32 c) { return c == u'<' || c == u'>' || c == u'/'; }

// Folds A to Z only, so other letters must match exactly in tag names.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

bool NameIs(const std::u16string& name, std::u16string_view word) {
  if (name.size() != word.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (FoldAscii(name[i]) != FoldAscii(word[i])) return false;
  return true;
}

constexpr char kTruncated[] = "The import file is truncated or incomplete";

}  // namespace

// The casts go through unsigned char because a signed char of 0xA7 would otherwise widen to
// 0xFFA7. A delimiter or quote of 0 means there is none.
TQLXImportReader::TQLXImportReader(TQLXStream& file, Int64 size,
                                   const TQLXTransferOptions& options, TQLXImportSink& sink)
    : file_(file),
      options_(options),
      sink_(sink),
      size_(size),
      delimiter_(static_cast<unsigned char>(options.Delimiter)),
      quote_(static_cast<unsigned char>(options.Quote)) {}

bool TQLXImportReader::Run() {
  if (size_ <= 0) return true;
  // The encoding from the first two bytes: FF FE marks UTF-16 (skipped), a
  // zero byte among them means UTF-16 without the mark.
  unsigned char head[2] = {0, 0};
  // A one-byte file is too short to test, so the encoding option alone decides.
  const Int32 headCount = size_ >= 2 ? 2 : 0;
  const Int64 start = file_.GetPosition();
  if (headCount > 0 && options_.Encoding != TRANSFER_ENCODING_ANSI) {
    if (file_.Read(head, 2) != 2) sink_.RaiseError(kTruncated, 1, 1);
    const bool marked = head[0] == 0xFF && head[1] == 0xFE;
    if (options_.Encoding == TRANSFER_ENCODING_UNICODE)
      unicode_ = true;
    else
      unicode_ = marked || head[0] == 0 || head[1] == 0;
    if (marked) {
      bodyStart_ = 2;
    } else {
      // Without a mark the two bytes are content, so Fill has to read them again.
      file_.SetPosition(start);
    }
  } else {
    // Under the ANSI option the first bytes are never tested: a leading FF FE stays in the data.
    unicode_ = options_.Encoding == TRANSFER_ENCODING_UNICODE;
  }
  // read_ counts from the file's start, mark included, so that size_ - read_ is what Fill may
  // still ask for.
  read_ = bodyStart_;
  sink_.EncodingChosen(unicode_);
  if (options_.Format == TRANSFER_FORMAT_XML)
    ParseTagged();
  else
    ParseDelimited();
  return !stopped_;
}

// Appends one chunk behind the unparsed units, or returns false once size_ bytes are read.
// Positions shift: with pos_ at 8 of 10 units, two units stay and pos_ becomes 0. A caller must
// therefore store its progress in pos_ before a Peek that may fetch, and drop any older index.
bool TQLXImportReader::Fill() {
  if (read_ >= size_) return false;
  Int32 want = static_cast<Int32>(std::min<Int64>(IMPORT_CHUNK_BYTES, size_ - read_));
  chunk_.resize(static_cast<std::size_t>(want));
  if (file_.Read(chunk_.data(), want) != want) sink_.RaiseError(kTruncated, line_, column_);
  read_ += want;
  // What is left of the previous chunk moves to the front.
  units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  // The parity test is made per chunk, so IMPORT_CHUNK_BYTES must be even, or a full chunk of a
  // sound file would be reported as cut.
  if (unicode_) {
    // A UTF-16 file holds whole units: an odd last byte is a cut file.
    if (want % 2 != 0) sink_.RaiseError(kTruncated, line_, column_);
    const std::size_t base = units_.size();
    units_.resize(base + static_cast<std::size_t>(want / 2));
    // Low byte first: 41 00 becomes 0x0041.
    for (Int32 i = 0; i < want / 2; ++i)
      units_[base + static_cast<std::size_t>(i)] =
          static_cast<char16_t>(chunk_[2 * i] | (chunk_[2 * i + 1] << 8));
  } else {
    units_.insert(units_.end(), chunk_.begin(), chunk_.end());
  }
  return true;
}

Int32 TQLXImportReader::PeekSlow(std::size_t ahead) {
  while (pos_ + ahead >= units_.size())
    if (!Fill()) return -1;
  return units_[pos_ + ahead];
}

// CR LF counts as one line end, even when a chunk ends between the two, since Peek fetches the
// next one. A lone CR or LF counts as well.
void TQLXImportReader::SkipLineEnd() {
  if (Peek() == kCR) {
    ++pos_;
    if (Peek() == kLF) ++pos_;
  } else {
    ++pos_;
  }
  ++line_;
  column_ = 1;
}

bool TQLXImportReader::Report() {
  // Bytes consumed: the file's bytes read less the units not parsed yet.
  const Int64 pending = static_cast<Int64>(units_.size() - pos_) * (unicode_ ? 2 : 1);
  // With a 2002-byte marked UTF-16 file, 1002 bytes read and 100 units pending, this reports 1002
  // - 200 - 2 = 800 of 2000.
  if (!sink_.Progress(read_ - pending - bodyStart_, size_ - bodyStart_)) stopped_ = true;
  return !stopped_;
}

void TQLXImportReader::ReadQuoted(std::u16string& text, Int32 startLine, Int32 startColumn) {
  Skip();  // the opening quote
  for (;;) {
    // A run of plain units at once.
    std::size_t run = pos_;
    while (run < units_.size() && units_[run] != quote_ && units_[run] != kCR &&
           units_[run] != kLF)
      ++run;
    if (run > pos_) {
      text.append(units_.data() + pos_, run - pos_);
      column_ += static_cast<Int32>(run - pos_);
      pos_ = run;
    }
    const Int32 c = Peek();
    // The error points at the opening quote, where the unclosed value began. If RaiseError
    // returned, c would stay -1 and this loop would never end.
    if (c < 0) sink_.RaiseError(kTruncated, startLine, startColumn);
    if (c == quote_) {
      // A doubled quote stands for one: "a""b" gives a"b.
      if (Peek(1) == quote_) {
        text.push_back(quote_);
        Skip();
        Skip();
        continue;
      }
      Skip();
      return;
    }
    if (IsLineEnd(c)) {
      // The value goes on in the next line, line break included.
      text.push_back(static_cast<char16_t>(c));
      if (c == kCR && Peek(1) == kLF) {
        text.push_back(kLF);
        ++pos_;
      }
      ++pos_;
      ++line_;
      column_ = 1;
    }
  }
}

// Returns whether there is a value to assign. An empty unquoted field gives false, while a quoted
// empty one gives true with empty text. Blanks after an unquoted value stay part of it.
bool TQLXImportReader::ReadValue(bool tagged, std::u16string& text, Int32& startColumn) {
  text.clear();
  // Leading blanks: up to the value's end markers. A line break ends a
  // delimited value even while blanks are skipped, so that a trailing blank
  // never joins two lines; in the tagged format line breaks are blanks.
  for (;;) {
    const Int32 c = Peek();
    if (!IsBlank(c)) break;
    if (tagged) {
      if (IsLineEnd(c)) {
        SkipLineEnd();
        continue;
      }
    } else if (c == delimiter_ || IsLineEnd(c)) {
      break;
    }
    Skip();
  }
  startColumn = column_;
  const Int32 first = Peek();
  if (quote_ != 0 && first == quote_) {
    ReadQuoted(text, line_, startColumn);
    // Blanks between the closing quote and the next field.
    for (Int32 c = Peek(); IsBlank(c) && !IsLineEnd(c) && c != delimiter_; c = Peek()) Skip();
    return true;
  }
  std::size_t run = pos_;
  for (;;) {
    while (run < units_.size()) {
      const char16_t c = units_[run];
      if (c == kCR || c == kLF || (tagged ? IsTagStop(c) : c == delimiter_ && c != 0)) break;
      ++run;
    }
    if (run < units_.size()) break;
    // The chunk ended inside the value: keep what was read, fetch more.
    text.append(units_.data() + pos_, run - pos_);
    column_ += static_cast<Int32>(run - pos_);
    // pos_ must move up before Peek, because Fill discards everything in front of it.
    pos_ = run;
    if (Peek() < 0) return !text.empty();
    run = pos_;
  }
  text.append(units_.data() + pos_, run - pos_);
  column_ += static_cast<Int32>(run - pos_);
  pos_ = run;
  return !text.empty();
}

// ----- Delimited ------------------------------------------------------------------------

void TQLXImportReader::ParseDelimited() {
  Int32 field = 0;
  std::u16string text;
  auto endRow = [&](Int32 endedLine) {
    if (field > 0 && (!options_.Headers || endedLine != 1)) {
      if (!sink_.EndRow(endedLine)) stopped_ = true;
      Report();
    }
    field = 0;
  };
  sink_.StartRow();
  while (!stopped_) {
    const Int32 c = Peek();
    if (c < 0) break;
    if (IsLineEnd(c)) {
      // Taken first because SkipLineEnd advances line_.
      const Int32 endedLine = line_;
      SkipLineEnd();
      endRow(endedLine);
      if (!stopped_) sink_.StartRow();
      continue;
    }
    // Reached only for an empty field, as a value's own delimiter is skipped after it. In a,,b the
    // value a is field 0, this branch counts field 1, and b is field 2.
    if (delimiter_ != 0 && c == delimiter_) {
      Skip();
      // An empty header field still holds its field's place.
      if (options_.Headers && line_ == 1) sink_.AddHeaderColumn(std::u16string());
      ++field;
      continue;
    }
    Int32 startColumn = 0;
    const bool assign = ReadValue(false, text, startColumn);
    if (options_.Headers && line_ == 1) {
      sink_.AddHeaderColumn(assign ? text : std::u16string());
    } else if (assign) {
      sink_.FieldValue(field, text, line_, startColumn);
    }
    if (delimiter_ != 0 && Peek() == delimiter_) Skip();
    ++field;
  }
  // Ends a last line that has no line break. After a final line break field is 0 and nothing
  // happens.
  if (!stopped_) endRow(line_);
}

// ----- Tagged -----------------------------------------------------------------------------

void TQLXImportReader::ReadTagName(std::u16string& name) {
  name.clear();
  for (Int32 c = Peek(); c >= 0 && !IsBlank(c) && c != u'>' && c != u'/' && c != u'<';
       c = Peek()) {
    name.push_back(static_cast<char16_t>(c));
    Skip();
  }
}

// The bracket must follow the name directly, so attributes or a blank before it raise the error.
void TQLXImportReader::ExpectTagClose() {
  if (Peek() != u'>') sink_.RaiseError("Invalid tag character", line_, column_);
  Skip();
}

void TQLXImportReader::ParseTagged() {
  enum class Outer { Top, Row, Columns };
  Outer outer = Outer::Top;
  bool inColumn = false;
  bool inUnknown = false;
  std::u16string columnTag;
  std::u16string name;
  std::u16string text;
  while (!stopped_) {
    const Int32 c = Peek();
    if (c < 0) break;
    if (IsLineEnd(c)) {
      SkipLineEnd();
      continue;
    }
    if (c == u'<' && Peek(1) == u'/') {
      const Int32 tagColumn = column_;
      Skip();
      Skip();
      ReadTagName(name);
      if (inUnknown) {
        inUnknown = false;
      } else if (inColumn) {
        // The names are compared without ASCII case, so Name may be closed by NAME.
        if (!NameIs(name, columnTag))
          sink_.RaiseError("Invalid ending column tag", line_, tagColumn);
        inColumn = false;
      } else if (outer == Outer::Columns && NameIs(name, u"columns")) {
        outer = Outer::Top;
      } else if (outer == Outer::Row && NameIs(name, u"row")) {
        outer = Outer::Top;
        ExpectTagClose();
        if (!sink_.EndRow(line_)) stopped_ = true;
        Report();
        continue;
      } else {
        sink_.RaiseError("Invalid ending row tag", line_, tagColumn);
      }
      ExpectTagClose();
      continue;
    }
    if (c == u'<') {
      const Int32 tagColumn = column_;
      Skip();
      if (inColumn) sink_.RaiseError("Invalid starting column tag", line_, tagColumn);
      ReadTagName(name);
      const bool empty = Peek() == u'/';
      if (empty) Skip();
      ExpectTagClose();
      // An empty tag opens nothing: an empty row tag makes no row, and an empty column tag leaves
      // its column without a value.
      if (inUnknown || empty) {
        if (empty && outer == Outer::Columns && !NameIs(name, u"column"))
          sink_.RaiseError("Invalid starting columns tag", line_, tagColumn);
        continue;
      }
      if (outer == Outer::Top) {
        if (options_.Headers && NameIs(name, u"columns")) {
          sink_.ClearHeaderColumns();
          outer = Outer::Columns;
        } else if (NameIs(name, u"row")) {
          sink_.StartRow();
          outer = Outer::Row;
        } else {
          inUnknown = true;
        }
      } else {
        if (outer == Outer::Columns && !NameIs(name, u"column"))
          sink_.RaiseError("Invalid starting columns tag", line_, tagColumn);
        inColumn = true;
        columnTag = name;
      }
      continue;
    }
    // An unquoted 1/2 ends here: ReadValue stops at the slash after 1, and the next pass raises
    // the error. Such values need quotes.
    if (c == u'>' || c == u'/') {
      // Stands outside a tag, or inside an unquoted value: the value cannot
      // be read.
      sink_.RaiseError("Invalid tag character", line_, column_);
    }
    Int32 startColumn = 0;
    const bool assign = ReadValue(true, text, startColumn);
    // Indentation between tags also comes through ReadValue, which skips it and returns false.
    // Text outside a column or in an unknown element is read and dropped.
    if (!assign || inUnknown || !inColumn) continue;
    if (outer == Outer::Columns)
      sink_.AddHeaderColumn(text);
    else if (outer == Outer::Row)
      sink_.TaggedValue(columnTag, text, line_, startColumn);
  }
}

}  // namespace qlx
