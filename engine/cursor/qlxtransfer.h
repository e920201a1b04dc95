// The options of a table's import from, and export to, a text file: the
// delimited format (one line per row, fields split by a delimiter, an
// optional header line) and the tagged format (a "row" element per row, an
// element per column, an optional "columns" element naming the columns).
// A file written with some options reads back with the same options.
//
// Text files are 8-bit text in the database's code page (ANSI) or UTF-16
// little-endian with the mark FF FE (Unicode); lines end in CR LF.
#pragma once

#include <string>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

constexpr Int32 TRANSFER_FORMAT_DELIMITED = 0;
constexpr Int32 TRANSFER_FORMAT_XML = 1;
constexpr Int32 TRANSFER_ENCODING_AUTO = -1;
constexpr Int32 TRANSFER_ENCODING_ANSI = 0;
constexpr Int32 TRANSFER_ENCODING_UNICODE = 1;

struct TQLXTransferOptions {
  // The columns written, or filled by the file's fields, in order; empty:
  // every column that is not hidden.
  std::vector<std::string> Columns;
  Int32 Format = TRANSFER_FORMAT_DELIMITED;
  // Import AUTO detects the encoding; export AUTO takes the database's.
  Int32 Encoding = TRANSFER_ENCODING_AUTO;
  // Character 0: no delimiter, no quoting.
  char Delimiter = ',';
  char Quote = '"';
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz";
  std::string AMText = "AM";
  std::string PMText = "PM";
  char DecimalChar = '.';
  std::string TrueText = "TRUE";
  std::string FalseText = "FALSE";
  // Export: write the header line or columns element; import: the file's
  // first line or columns element names the columns.
  bool Headers = false;
  // At most this many rows; -1: all.
  Int32 MaxRows = -1;
};

}  // namespace qlx
