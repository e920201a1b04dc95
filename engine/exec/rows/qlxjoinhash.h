// The in-memory hash a join filter that no index answers uses instead of a
// scan of its table per outer row.
//
// A join filter at the row-scan level is evaluated once for every row of the
// tables before its table; without help each evaluation reads every row of
// the inner table. When the join condition is, or holds under AND, an
// equality between one of the inner table's columns and an expression of the
// outer tables, the hash maps the key of that column in every live row to the
// row numbers that hold it. Keys are made so that values the equality finds
// equal key alike: texts without their trailing blanks and in upper case
// (the binary collations compare that way, with or without case), INTEGER,
// SMALLINT, BIGINT and DECIMAL values by their numeric value (a DECIMAL with
// no fraction keys as the integer), FLOAT values among themselves. A NULL has
// its own list.
//
// An evaluation keys the outer expression's value, takes that key's rows as
// the only candidates and evaluates the whole join condition on each of them
// through the evaluator, as the scan would: the rows and their order, NULL
// rules and plan text are those of the scan; only the rows read change.
// Where the equality is the whole condition and its keys are exact (equal
// keys are equal values: texts keyed with the case their collation compares,
// exact numbers whose comparison cannot leave the DECIMAL range), the
// candidates of a non-NULL value are the rows, and none is read. The
// hash is made on the first evaluation and made again when the inner table's
// change count or row-slot count has moved. Whatever cannot be keyed this way
// (a linguistic collation, a text against a number, a value of another type,
// another character set than the table's texts) is left to the scan, and so
// is an outer expression that may give another value at each evaluation (a
// random or clock value, a user function, a nested query).
//
// Thread safety: none; one filter, one session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

class TQLXExprToken;
class TQLXQueryFilter;
class TQLXValue;

// Work done by every join hash of the process: tests and benchmarks read it.
struct TQLXJoinHashCounters {
  UInt64 Builds = 0;
  UInt64 RowsHashed = 0;
  UInt64 Probes = 0;
  UInt64 Candidates = 0;
  // Candidates read and tested through the evaluator.
  UInt64 RowsVerified = 0;
  // Evaluations the hash could not answer and left to the scan.
  UInt64 Scans = 0;
  // Probes of an indexed join's inner side answered by the row a point
  // lookup found for the same key before (TQLXCursorValue keeps them).
  UInt64 KeptRowsTaken = 0;
  // Rows copied to be kept: a key's row is copied when the key comes again.
  UInt64 KeptRowsCopied = 0;
};
TQLXJoinHashCounters& JoinHashCounters();

// On unless a test or benchmark turns it off to compare with the scan.
bool JoinHashEnabled();
void SetJoinHashEnabled(bool enabled);

// The key under which values an equality finds equal hash alike (see above):
// a family of types, whether case is ignored, and the character set of the
// texts (-1 until the first text keyed shows it). Shared by the join hash and
// the value set of IN over a sub-query.
class TQLXValueKeyer {
 public:
  enum class Family { Number, Float, Text };
  TQLXValueKeyer(Family family, bool caseInsensitive)
      : family_(family), caseInsensitive_(caseInsensitive) {}
  // The family of a column of type and collation whose equal values key
  // alike: exact numbers, FLOAT, or a text under a collation that is not
  // linguistic; false when there is none.
  static bool FamilyOf(Int32 type, Int32 collation, Family& family);

  // Key of value; false when it cannot be keyed (another family, another
  // character set than the texts keyed before).
  bool KeyOf(const TQLXValue& value, std::string& key) const;
  // The whole number a key of the Number family stands for; false for any
  // other key (a fractional DECIMAL's, a FLOAT's, a text's).
  static bool WholeNumberOfKey(const std::string& key, Int64& number);
  // The first text keyed fixes the character set the others must have.
  void TakeCharacterSet(const TQLXValue& value);
  bool HasCharacterSet() const { return characterSet_ >= 0; }
  void Reset() { characterSet_ = -1; }
  Family KeyFamily() const { return family_; }

 private:
  Family family_;
  bool caseInsensitive_;
  Int32 characterSet_ = -1;
};

class TQLXJoinHash {
 public:
  // A hash for filter when its condition holds an equality it can key;
  // nullptr otherwise. REQUIRES: the filter is prepared and optimised.
  static std::unique_ptr<TQLXJoinHash> For(TQLXQueryFilter& filter);
  // An equality between a column of the filter's table (its left side) and
  // an outer expression that one evaluation gives for every row it meets.
  static bool IsKeyableEquality(const TQLXExprToken& node);

  // Finds the rows that pass (mode 0: of all; mode 2: of the filter
  // bitmap's members) from the hash; Rows() holds them until the next
  // evaluation. False when the scan must answer instead; the filter's
  // bitmap is then as it was.
  bool Evaluate(Int32 mode);
  // The last evaluation's rows, distinct and within the bitmap's size.
  std::span<const Int32> Rows() const { return rows_; }

  // Key of value for the equality's types; false when it cannot be keyed.
  bool KeyOf(const TQLXValue& value, std::string& key) const { return keyer_.KeyOf(value, key); }

 private:
  using Family = TQLXValueKeyer::Family;
  TQLXJoinHash(TQLXQueryFilter& filter, TQLXExprToken& equality, Family family, bool exact);
  // Made anew when the table moved; false when a row cannot be keyed.
  bool EnsureBuilt();

  // One distinct key: its bytes in keyBytes_, its rows in rowNumbers_.
  struct TKeyEntry {
    UInt64 Hash;
    UInt32 Offset;
    UInt32 Length;
    UInt32 First;
    UInt32 Count;
  };
  void Clear();
  // The entry of the key (hash given), added when absent.
  UInt32 FindOrAddKey(const std::string& key, UInt64 hash);
  // The entry of the key, or -1.
  Int64 FindKey(const std::string& key, UInt64 hash) const;
  void GrowSlots();
  bool SameKey(const TKeyEntry& entry, const std::string& key, UInt64 hash) const;

  TQLXQueryFilter& filter_;
  TQLXExprToken& equality_;
  TQLXValueKeyer keyer_;
  // Equal keys are equal values and the equality is the whole condition;
  // cleared by a build that meets a value of another type than its column's.
  bool exact_;
  bool exactRows_ = true;
  bool built_ = false;
  bool usable_ = true;
  Int64 changeCount_ = 0;
  Int32 size_ = 0;
  // The hash in flat arrays, so that a probe touches a slot, an entry and
  // the entry's rows, and a build makes no node per key or per row: the
  // distinct keys' bytes one after another, an open-addressed slot table
  // (a power of two long, 0 empty, else entry + 1), and every row number
  // grouped by key in the order the rows were met.
  std::string keyBytes_;
  std::vector<TKeyEntry> keys_;
  std::vector<UInt32> slots_;
  std::vector<Int32> rowNumbers_;
  // While building: each hashed row's entry and number.
  std::vector<std::pair<UInt32, Int32>> building_;
  std::vector<Int32> nullRows_;
  std::string key_;
  std::vector<Int32> candidates_;
  std::vector<Int32> passed_;
  std::span<const Int32> rows_;
};

}  // namespace qlx
