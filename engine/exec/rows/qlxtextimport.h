// The reader of import text files (the delimited and the tagged format, see
// qlxtransfer.h). It reads the file in 64 KB chunks, decides the encoding,
// splits the text into values and hands them to a sink, which assigns them
// to a row and inserts it. The reader knows nothing of tables: the fuzz
// target drives it with a sink that only counts.
//
// Text travels as UTF-16 units: an 8-bit file's bytes become units 0 to 255
// one for one (the sink narrows them back without loss), a UTF-16 file's
// units stay what they are, so that no character of a Unicode file is lost.
//
// Positions: lines count from 1, columns (units within the line) from 1.
// Every error goes through the sink's RaiseError with a message, a line and
// a column, and the sink throws. Every step of the parser consumes at least
// one unit or raises, so no input makes it loop.
//
// Not thread-safe; one reader per import.
#pragma once

#include <string>
#include <vector>

#include "qlxtransfer.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXStream;

// Bytes read from an import file per chunk.
constexpr Int32 IMPORT_CHUNK_BYTES = 65536;

class TQLXImportSink {
 public:
  virtual ~TQLXImportSink() = default;
  // The file's encoding, decided before the first value: UTF-16 or 8-bit.
  virtual void EncodingChosen(bool /*unicode*/) {}
  // A column named by the header line or the columns element, in order.
  virtual void AddHeaderColumn(const std::u16string& name) = 0;
  // The columns element starts: the file names the columns anew.
  virtual void ClearHeaderColumns() = 0;
  // A new row: the row is initialised.
  virtual void StartRow() = 0;
  // A delimited field's value (field counts from 0), or a tagged value
  // inside the column element tag. Empty unquoted values never come.
  virtual void FieldValue(Int32 field, std::u16string& text, Int32 line, Int32 column) = 0;
  virtual void TaggedValue(const std::u16string& tag, std::u16string& text, Int32 line,
                           Int32 column) = 0;
  // The row ended on line; false stops the import (MAX ROWS reached).
  virtual bool EndRow(Int32 line) = 0;
  // bytesDone of bytesTotal consumed; false stops the import.
  virtual bool Progress(Int64 bytesDone, Int64 bytesTotal) = 0;
  [[noreturn]] virtual void RaiseError(const std::string& message, Int32 line,
                                       Int32 column) = 0;
};

class TQLXImportReader {
 public:
  // Reads size bytes of file from its current position.
  TQLXImportReader(TQLXStream& file, Int64 size, const TQLXTransferOptions& options,
                   TQLXImportSink& sink);

  // Decides the encoding and parses the file; false when stopped by
  // progress (MAX ROWS ends normally).
  bool Run();
  bool Unicode() const { return unicode_; }

 private:
  Int32 Peek(std::size_t ahead = 0) {
    return pos_ + ahead < units_.size() ? units_[pos_ + ahead] : PeekSlow(ahead);
  }
  Int32 PeekSlow(std::size_t ahead);
  // Reads the next chunk after what is left; false at the end of the file.
  bool Fill();
  void Skip() {
    ++pos_;
    ++column_;
  }
  // CR, LF or CR LF: the next line.
  void SkipLineEnd();
  bool Report();

  void ParseDelimited();
  void ParseTagged();
  // Reads one value at the current unit (leading blanks skipped); answers
  // whether it is to be assigned: quoted, or not empty.
  bool ReadValue(bool tagged, std::u16string& text, Int32& startColumn);
  void ReadQuoted(std::u16string& text, Int32 startLine, Int32 startColumn);
  void ReadTagName(std::u16string& name);
  void ExpectTagClose();

  TQLXStream& file_;
  const TQLXTransferOptions& options_;
  TQLXImportSink& sink_;
  Int64 size_;
  Int64 read_ = 0;
  Int64 bodyStart_ = 0;
  bool unicode_ = false;
  bool stopped_ = false;
  std::vector<char16_t> units_;
  std::size_t pos_ = 0;
  std::vector<unsigned char> chunk_;
  Int32 line_ = 1;
  Int32 column_ = 1;
  char16_t delimiter_;
  char16_t quote_;
};

}  // namespace qlx
