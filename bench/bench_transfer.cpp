// EXPORT TABLE and IMPORT TABLE on disk next to SQLite doing the same work
// by hand: for the export a loop over SELECT * that writes the same text,
// for the import a reader of that text feeding a prepared INSERT per row in
// one transaction. Both formats (delimited, tagged) and both encodings
// (8-bit, UTF-16); MB/s over the file's bytes and the ratio to SQLite.
// Then the cursor stream: save and load of a table, next to SQLite copying
// the same rows with INSERT ... SELECT in one transaction.
//
//   bench_transfer [ROWS [STREAM_ROWS]]   default 1,000,000 and 100,000
//
// The table: an integer key, a name with a comma and quotes now and then, a
// quantity, a price (decimal), a date.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_disk.h"
#include "bench_store.h"
#include "qlxconfig.h"
#include "qlxcursor.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstore.h"
#include "qlxstream.h"
#include "sql_setup.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures table export, import and cursor streaming against equivalent SQLite code. main fills
// both databases with the same random rows, then goes through the four combinations of format and
// encoding. In each, EXPORT TABLE is timed against LiteExport and IMPORT TABLE against LiteImport;
// each import reads the file that its own side has just exported, so the order matters. Last, a
// cursor saves and loads a table through a memory stream. Printed ratios are Quillbase's seconds
// divided by SQLite's, so above 1 means SQLite was faster.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ----- SQLite's side: the same text written and read by hand ----------------------------

const char* kColumns[] = {"id", "name", "qty", "price", "made"};

// Doubles the quotes inside the text, which readValue undoes: item 5, "large" becomes "item 5,
// ""large""".
void AppendQuoted(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text; *p; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  out += '"';
}

// Escapes in a single pass over the input, so the '&' of an entity just written isn't escaped
// again.
void AppendXml(std::string& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
}

// Follows each byte with a zero byte, which is UTF-16 little-endian for the ASCII text of this
// benchmark: "A" becomes 41 00. It is no general conversion from a multi-byte encoding.
std::string Widen(const std::string& text) {
  std::string wide;
  wide.reserve(text.size() * 2);
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// Undoes Widen by keeping the first byte of each pair, starting at from. The size is unsigned, so
// from must not exceed it; an odd byte at the end is ignored.
std::string Narrow(const std::string& wide, std::size_t from) {
  std::string text;
  text.reserve((wide.size() - from) / 2);
  for (std::size_t i = from; i + 1 < wide.size(); i += 2) text += wide[i];
  return text;
}

// SELECT * written as this engine writes it; the bytes written.
std::int64_t LiteExport(sqlite3* lite, const std::string& path, bool xml, bool wide) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  sqlite3_stmt* select = nullptr;
  bench_disk::Check(sqlite3_prepare_v2(lite, "SELECT * FROM items", -1, &select, nullptr), lite);
  std::string buffer;
  std::int64_t bytes = 0;
  // Widens at the moment of writing, so the loop below builds plain 8-bit text for both encodings,
  // and bytes counts what goes to the file.
  auto flush = [&] {
    const std::string data = wide ? Widen(buffer) : buffer;
    std::fwrite(data.data(), 1, data.size(), out);
    bytes += static_cast<std::int64_t>(data.size());
    buffer.clear();
  };
  // The byte order mark for little-endian UTF-16. LiteImport skips these two bytes.
  if (wide) {
    std::fwrite("\xFF\xFE", 1, 2, out);
    bytes += 2;
  }
  while (sqlite3_step(select) == SQLITE_ROW) {
    if (xml) buffer += "<row>\r\n";
    for (int c = 0; c < 5; ++c) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
      if (xml) {
        buffer += '<';
        buffer += kColumns[c];
        buffer += '>';
      } else if (c > 0) {
        buffer += ',';
      }
      // SQLite returns a null pointer for NULL, which leaves the field empty between its
      // separators or tags.
      if (text != nullptr) {
        // Column 1, the name, is the one that gets quotes. For XML it is escaped first, which
        // leaves no bare quote for AppendQuoted to double: the result is "item 5,
        // &quot;large&quot;" with literal quotes around it.
        if (c == 1) {
          if (xml) {
            std::string encoded;
            AppendXml(encoded, text);
            AppendQuoted(buffer, encoded.c_str());
          } else {
            AppendQuoted(buffer, text);
          }
        } else {
          buffer += text;
        }
      }
      if (xml) {
        buffer += "</";
        buffer += kColumns[c];
        buffer += ">\r\n";
      }
    }
    buffer += xml ? "</row>\r\n" : "\r\n";
    // Gathers about 64 KB per write. The test comes after a complete row, so the buffer may run
    // over by part of a row.
    if (buffer.size() > 65535) flush();
  }
  // Writes the rows gathered since the last full buffer.
  flush();
  sqlite3_finalize(select);
  std::fclose(out);
  return bytes;
}

// Reads the text back: each row's five fields bound to a prepared INSERT,
// all in one transaction.
void LiteImport(sqlite3* lite, const std::string& path, bool xml, bool wide) {
  // Binary mode keeps the CR LF pairs and the zero bytes of UTF-16 as they are in the file.
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Starts at 2 to skip the byte order mark that LiteExport wrote.
  const std::string text = wide ? Narrow(file, 2) : file;
  bench_disk::Check(sqlite3_exec(lite, "DELETE FROM copy; BEGIN", nullptr, nullptr, nullptr), lite);
  sqlite3_stmt* insert = nullptr;
  bench_disk::Check(sqlite3_prepare_v2(lite, "INSERT INTO copy VALUES (?, ?, ?, ?, ?)", -1, &insert,
                                       nullptr),
                    lite);
  std::vector<std::string> fields(5);
  std::size_t at = 0;
  // Reads one value at i and moves i past it. A quoted value ends at a lone quote, which is
  // consumed, and a doubled quote yields one. An unquoted value ends before stop or a line break,
  // which is left for the caller.
  auto readValue = [&](std::size_t& i, std::string& value, char stop) {
    value.clear();
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != stop && text[i] != '\r' && text[i] != '\n') value += text[i++];
    }
  };
  while (at < text.size()) {
    if (xml) {
      // The line break after the last </row> keeps the outer loop going once more, and this failed
      // search then ends it.
      at = text.find("<row>", at);
      if (at == std::string::npos) break;
      for (int c = 0; c < 5; ++c) {
        // Adding 5 steps over "<row>" for the first column and over at least "</id>", the shortest
        // closing tag, for the later ones. The next '<' therefore opens the next column, and the
        // value starts after its '>'.
        at = text.find('>', text.find('<', at + 5)) + 1;
        readValue(at, fields[c], '<');
        // The name is the one value LiteExport escaped, so it alone is decoded.
        if (c == 1) {
          std::string decoded;
          for (std::size_t k = 0; k < fields[c].size(); ++k) {
            if (fields[c][k] == '&') {
              const std::size_t end = fields[c].find(';', k);
              const std::string entity = fields[c].substr(k, end - k + 1);
              decoded += entity == "&quot;" ? '"' : entity == "&amp;" ? '&' : entity == "&apos;" ? '\'' : entity == "&lt;" ? '<' : '>';
              // Moves to the semicolon, and the loop's increment then steps past it: a &amp; b
              // decodes to a & b.
              k = end;
            } else {
              decoded += fields[c][k];
            }
          }
          fields[c] = decoded;
        }
      }
      // The 6 is the length of "</row>".
      at = text.find("</row>", at) + 6;
    } else {
      for (int c = 0; c < 5; ++c) {
        readValue(at, fields[c], ',');
        // Steps over the comma between fields. After the fifth field there is none, so at stays on
        // the line break that the loop below skips.
        if (at < text.size() && text[at] == ',') ++at;
      }
      while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
    }
    sqlite3_bind_int64(insert, 1, std::atoll(fields[0].c_str()));
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, since fields is overwritten by
    // the next row.
    sqlite3_bind_text(insert, 2, fields[1].c_str(), static_cast<int>(fields[1].size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, std::atoll(fields[2].c_str()));
    sqlite3_bind_double(insert, 4, std::atof(fields[3].c_str()));
    sqlite3_bind_text(insert, 5, fields[4].c_str(), static_cast<int>(fields[4].size()), SQLITE_TRANSIENT);
    bench_disk::Check(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench_disk::Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
}

}  // namespace

// Takes the row counts from the command line, prepares both databases in one folder and prints the
// comparison. A std::exception from any step is reported on stderr and gives exit code 1.
int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int streamRows = argc > 2 ? std::atoi(argv[2]) : 100000;
  const fs::path folder = bench_disk::BenchFolder("transfer", "db");
  try {
    testing::SqlTestDatabase db(folder.string(), {.configOnDisk = true});
    // The exports and imports below name this store, and its path is why the exported files are
    // looked up under "Files" in the benchmark folder.
    bench_store::AddStore(db.Session(), "S", "Files");
    sqlite3* lite = nullptr;
    const std::string litePath = (folder / "lite.db").string();
    bench_disk::Check(sqlite3_open(litePath.c_str(), &lite), lite);
    auto liteExec = [&](const char* sql) {
      bench_disk::Check(sqlite3_exec(lite, sql, nullptr, nullptr, nullptr), lite);
    };
    liteExec("PRAGMA journal_mode=WAL");
    liteExec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, "
             "price DECIMAL(10,2), made DATE)");
    liteExec("CREATE TABLE copy (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, "
             "price DECIMAL(10,2), made DATE)");
    // One column list for items, copy and target, so that rows can move between them by position
    // with SELECT *, the import and the cursor stream.
    const char* table =
        "(id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price DECIMAL(10,2), made DATE)";
    db.Execute(std::string("CREATE TABLE items ") + table);
    db.Execute(std::string("CREATE TABLE copy ") + table);

    std::mt19937 random(42);
    const auto fillStart = Clock::now();
    {
      // The enclosing block ends this statement's life before the exports begin.
      testing::SqlStatement insert(db, "INSERT INTO items VALUES (?, ?, ?, ?, ?)");
      sqlite3_stmt* liteInsert = nullptr;
      bench_disk::Check(sqlite3_prepare_v2(lite, "INSERT INTO items VALUES (?, ?, ?, ?, ?)", -1,
                                           &liteInsert, nullptr),
                        lite);
      // Both engines load all rows in one transaction, so neither pays for a commit per row.
      db.Db().StartTransaction(nullptr, -1);
      liteExec("BEGIN");
      for (int i = 1; i <= rows; ++i) {
        std::string name = "item " + std::to_string(random() % 100000);
        // Every seventh name contains the delimiter and quotes, for example item 12, "large", so
        // that the quoting and escaping paths are exercised.
        if (i % 7 == 0) name += ", \"large\"";
        const Int32 qty = static_cast<Int32>(random() % 500);
        const double price = static_cast<double>(random() % 100000) / 100.0;
        char date[16];
        // Days stop at 28 so that each month is valid. The order in which the three draws are
        // evaluated is unspecified, so dates may differ between compilers, but both engines get
        // the same string.
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", static_cast<int>(random() % 30),
                      static_cast<int>(random() % 12 + 1), static_cast<int>(random() % 28 + 1));
        // Parameters count from 0 here and from 1 in SQLite's bind calls below.
        insert.Param(0).SetAsInteger(i);
        insert.Param(1).SetAsString(name);
        insert.Param(2).SetAsInteger(qty);
        insert.Param(3).SetAsFloat(price);
        insert.Param(4).SetAsString(date);
        insert.Execute();
        sqlite3_bind_int64(liteInsert, 1, i);
        sqlite3_bind_text(liteInsert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(liteInsert, 3, qty);
        sqlite3_bind_double(liteInsert, 4, price);
        sqlite3_bind_text(liteInsert, 5, date, -1, SQLITE_TRANSIENT);
        bench_disk::Check(sqlite3_step(liteInsert), lite);
        sqlite3_reset(liteInsert);
      }
      db.Db().Commit(false, false);
      liteExec("COMMIT");
      sqlite3_finalize(liteInsert);
    }
    // The fill time covers both engines together, along with the generation of the values.
    std::printf("%d rows filled in %.1f s\n\n", rows, Seconds(fillStart));
    std::printf("%-28s %10s %10s %10s %10s %7s\n", "", "MB", "ours s", "ours MB/s", "SQLite s",
                "ratio");

    for (const bool xml : {false, true}) {
      for (const bool wide : {false, true}) {
        const std::string options = std::string(" FORMAT ") + (xml ? "XML" : "DELIMITED") +
                                    " ENCODING " + (wide ? "UNICODE" : "ANSI");
        const std::string name = std::string(xml ? "xml" : "delimited") + (wide ? "-utf16" : "-ansi");
        // For example xml-utf16.txt. SQLite's own file gets the prefix "lite-" and lies directly
        // in the benchmark folder.
        const std::string file = name + ".txt";
        auto start = Clock::now();
        db.Execute("EXPORT TABLE items TO \"" + file + "\" IN STORE \"S\"" + options);
        const double ours = Seconds(start);
        // Takes the size of Quillbase's file in units of 1,048,576 bytes; both MB/s figures of
        // this round are based on it.
        const double megabytes =
            static_cast<double>(fs::file_size(folder / "Files" / file)) / 1048576.0;
        start = Clock::now();
        LiteExport(lite, (folder / ("lite-" + file)).string(), xml, wide);
        const double theirs = Seconds(start);
        std::printf("%-28s %10.1f %10.2f %10.1f %10.2f %7.2f\n", ("EXPORT " + name).c_str(),
                    megabytes, ours, megabytes / ours, theirs, ours / theirs);

        // Empties the table before the clock starts. Rows left from the previous round would
        // collide with the imported primary keys.
        db.Execute("DELETE FROM copy");
        start = Clock::now();
        db.Execute("IMPORT TABLE copy FROM \"" + file + "\" IN STORE \"S\"" + options);
        const double oursIn = Seconds(start);
        start = Clock::now();
        LiteImport(lite, (folder / ("lite-" + file)).string(), xml, wide);
        const double theirsIn = Seconds(start);
        std::printf("%-28s %10.1f %10.2f %10.1f %10.2f %7.2f\n", ("IMPORT " + name).c_str(),
                    megabytes, oursIn, megabytes / oursIn, theirsIn, oursIn / theirsIn);
      }
    }

    // The cursor stream over the first streamRows rows.
    db.Execute("DELETE FROM copy");
    // The ids run from 1 without gaps, so this condition picks the first streamRows rows.
    db.Execute("INSERT INTO copy SELECT * FROM items WHERE id <= " + std::to_string(streamRows));
    db.Execute("CREATE TABLE target " + std::string(table));
    TQLXMemoryStream stream(db.Session().CharacterSet());
    auto start = Clock::now();
    {
      TQLXCursor* cursor = db.Db().OpenTableCursor("", "copy", true);
      // The save time includes opening and freeing the cursor, as does the load time below.
      cursor->SaveToStream(stream, true);
      db.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    const double save = Seconds(start);
    // The load begins after the stream's first four bytes, and the length passed to LoadFromStream
    // leaves them out as well: a stream of 1,000 bytes is loaded as 996.
    stream.SetPosition(4);
    start = Clock::now();
    {
      TQLXCursor* cursor = db.Db().OpenTable("", "target", false, false);
      cursor->LoadFromStream(stream, static_cast<Int32>(stream.Size() - 4));
      db.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    const double load = Seconds(start);
    liteExec("CREATE TABLE target (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, "
             "price DECIMAL(10,2), made DATE)");
    start = Clock::now();
    // BEGIN and COMMIT are in the same timed call, so SQLite's figure includes its commit. The
    // target table was created before the clock started, as it was for Quillbase.
    liteExec(("BEGIN; INSERT INTO target SELECT * FROM items WHERE id <= " +
              std::to_string(streamRows) + "; COMMIT")
                 .c_str());
    const double liteCopy = Seconds(start);
    // The ratio sets save and load together against SQLite's single copy, because the two steps
    // together move the rows from one table to another.
    std::printf("\ncursor stream, %d rows (%.1f MB): save %.3f s, load %.3f s, together %.3f s; "
                "SQLite INSERT ... SELECT in one transaction %.3f s (ratio %.2f)\n",
                streamRows, static_cast<double>(stream.Size()) / 1048576.0, save, load,
                save + load, liteCopy, (save + load) / liteCopy);
    sqlite3_close(lite);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_transfer: %s\n", error.what());
    return 1;
  }
  return 0;
}
