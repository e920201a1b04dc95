// The in-memory hash of a row-scan join filter's inner table.
#include "qlxjoinhash.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "qlxenv.h"
#include "qlxexprtree.h"
#include "qlxfilternav.h"
#include "qlxlocalfilter.h"
#include "qlxvtablemgr.h"

namespace qlx {

namespace {

// Process-wide switch that Evaluate tests before it builds anything, so a hash turned off costs no
// pass over the table. Relaxed ordering is enough because the flag publishes no other data.
std::atomic<bool> enabled{true};

// The first byte of a key of the Number family for a whole number (an
// integer, or a DECIMAL without fraction).
constexpr char kWholeNumberTag = 'I';

bool IsExactNumberType(Int32 type) {
  return type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT || type == DT_DECIMAL;
}

bool IsAnd(const TQLXExprToken& node) {
  return node.Kind == nkBinaryOperator && node.Op == opAnd;
}

// An outer expression whose value one evaluation gives for every row it is
// compared with: no random or clock value, no user function (it may answer
// anything each time) and no nested query.
bool IsStableOuterValue(const TQLXExprToken* node) {
  if (node == nullptr) return true;
  if (node->Kind == nkQuery) return false;
  if (node->Kind == nkFunction) {
    switch (node->Op) {
      case fnRand:
      case fnCurrentGuid:
      case fnCurrentDate:
      case fnCurrentTime:
      case fnCurrentTimestamp:
      case fnUserFunction:
        return false;
      default:
        break;
    }
  }
  if (!IsStableOuterValue(node->Left()) || !IsStableOuterValue(node->Right())) return false;
  for (Int32 i = 0; i < node->Count(); ++i)
    if (!IsStableOuterValue(node->Item(i))) return false;
  return true;
}

// An equality between a column of the filter's table (the left side, where
// filter preparation puts it) and an expression of no column of that table.
bool IsKeyableEquality(const TQLXExprToken& node) {
  if (node.Kind != nkBinaryOperator || node.Op != opEqual || node.PartialLength != 0)
    return false;
  const TQLXExprToken* column = node.Left();
  const TQLXExprToken* outer = node.Right();
  return column != nullptr && outer != nullptr && column->Kind == nkColumn &&
         column->Number >= 0 && !ExprContainsColumnRef(outer) && IsStableOuterValue(outer);
}

// The first keyable equality of the condition or of its conjuncts.
TQLXExprToken* FindEquality(TQLXExprToken& node) {
  // Only AND is descended: a row that passes must pass every conjunct, so the rows under one
  // conjunct's key include all that can pass. Under OR a row could pass with another key and would
  // be lost. For `a = x AND b > y` the equality on a is used and the rest is left to the
  // evaluator.
  if (IsKeyableEquality(node)) return &node;
  if (!IsAnd(node)) return nullptr;
  for (TQLXExprToken* side : {node.Left(), node.Right()}) {
    if (side == nullptr) continue;
    if (TQLXExprToken* found = FindEquality(*side)) return found;
  }
  return nullptr;
}

void AppendBytes(std::string& key, const void* data, std::size_t size) {
  key.append(static_cast<const char*>(data), size);
}

// A key's hash, eight bytes at a time.
UInt64 JoinKeyHash(const std::string& key) {
  UInt64 hash = 0x9E3779B97F4A7C15ULL ^ key.size();
  std::size_t at = 0;
  const auto mix = [&hash](UInt64 word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
    hash ^= hash >> 31;
  };
  for (; at + 8 <= key.size(); at += 8) {
    UInt64 word;
    std::memcpy(&word, key.data() + at, 8);
    mix(word);
  }
  // The last one to seven bytes, padded with zeros. A number key is nine bytes long, a tag and
  // eight bytes of value, so it mixes one full word and then one word that holds a single byte.
  if (at < key.size()) {
    UInt64 word = 0;
    std::memcpy(&word, key.data() + at, key.size() - at);
    mix(word);
  }
  hash = (hash ^ (hash >> 29)) * 0x94D049BB133111EBULL;
  return hash ^ (hash >> 32);
}

}  // namespace

bool TQLXJoinHash::IsKeyableEquality(const TQLXExprToken& node) {
  return qlx::IsKeyableEquality(node);
}

TQLXJoinHashCounters& JoinHashCounters() {
  static TQLXJoinHashCounters counters;
  return counters;
}

bool JoinHashEnabled() { return enabled.load(std::memory_order_relaxed); }
void SetJoinHashEnabled(bool value) { enabled.store(value, std::memory_order_relaxed); }

// Chooses the key family from the declared types of both sides and decides whether a key match
// alone proves that a row passes. Unlike types, such as text against number, get no hash. The
// caller owns the result, which keeps references to the filter and to a node of its expression, so
// both must outlive it.
std::unique_ptr<TQLXJoinHash> TQLXJoinHash::For(TQLXQueryFilter& filter) {
  if (filter.Level() != FILTER_LEVEL_ROW_SCAN) return nullptr;
  TQLXExprToken* root = filter.Expression().Root();
  TQLXExprToken* equality = root != nullptr ? FindEquality(*root) : nullptr;
  if (equality == nullptr) return nullptr;
  const Int32 left = equality->Left()->DataType();
  const Int32 right = equality->Right()->DataType();
  Family family;
  // Comparing the node with the root tells whether the equality is the whole condition; under an
  // AND the other conjuncts must still be tested on each candidate.
  bool exact = equality == root;
  if (IsExactNumberType(left) && IsExactNumberType(right)) {
    family = Family::Number;
    // A BIGINT scaled to a DECIMAL may leave its range: the evaluator
    // decides.
    if ((left == DT_BIGINT && right == DT_DECIMAL) || (left == DT_DECIMAL && right == DT_BIGINT))
      exact = false;
  } else if (left == DT_FLOAT && right == DT_FLOAT) {
    family = Family::Float;
    exact = false;
  } else if (left == DT_CHAR && right == DT_CHAR &&
             CollationLocale(equality->Left()->Collation) == 0) {
    // A linguistic collation may find texts equal that differ in more than
    // case and trailing blanks: those stay with the scan.
    family = Family::Text;
  } else {
    return nullptr;
  }
  return std::unique_ptr<TQLXJoinHash>(new TQLXJoinHash(filter, *equality, family, exact));
}

// Case handling follows the column's collation, not the outer expression's, for the rows as well
// as for the probe, so both sides fold the same way.
TQLXJoinHash::TQLXJoinHash(TQLXQueryFilter& filter, TQLXExprToken& equality, Family family,
                           bool exact)
    : filter_(filter),
      equality_(equality),
      keyer_(family, (equality.Left()->Collation & COLLATION_CASE_INSENSITIVE) != 0),
      exact_(exact) {}

bool TQLXValueKeyer::FamilyOf(Int32 type, Int32 collation, Family& family) {
  if (IsExactNumberType(type)) {
    family = Family::Number;
  } else if (type == DT_FLOAT) {
    family = Family::Float;
  } else if (type == DT_CHAR && CollationLocale(collation) == 0) {
    family = Family::Text;
  } else {
    return false;
  }
  return true;
}

// The first text met settles the set until Reset; later texts leave it alone, and KeyOf then
// refuses those of another set. While none is settled, KeyOf refuses texts altogether.
void TQLXValueKeyer::TakeCharacterSet(const TQLXValue& value) {
  if (family_ == Family::Text && characterSet_ < 0 && value.DataType() == DT_CHAR)
    characterSet_ = static_cast<Int32>(value.CharacterSet());
}

bool TQLXValueKeyer::KeyOf(const TQLXValue& value, std::string& key) const {
  // Cleared first, so a refused value leaves an empty key rather than the last one's bytes.
  key.clear();
  const Int32 type = value.DataType();
  switch (family_) {
    case Family::Number: {
      if (!IsExactNumberType(type)) return false;
      Int64 number = 0;
      char tag = kWholeNumberTag;
      if (type == DT_DECIMAL) {
        // Scaled by 10,000: a whole DECIMAL equals the INTEGER of its value.
        const Int64 scaled = value.GetNativeDecimal();
        if (scaled % DECIMAL_FACTOR == 0) {
          number = scaled / DECIMAL_FACTOR;
        } else {
          number = scaled;
          tag = 'D';
        }
      } else {
        number = value.GetAsLargeInt();
      }
      key.push_back(tag);
      AppendBytes(key, &number, sizeof number);
      return true;
    }
    case Family::Float: {
      if (type != DT_FLOAT) return false;
      double number = value.GetNativeFloat();
      if (number == 0.0) number = 0.0;  // -0 equals 0
      key.push_back('F');
      AppendBytes(key, &number, sizeof number);
      return true;
    }
    case Family::Text: {
      if (type != DT_CHAR || static_cast<Int32>(value.CharacterSet()) != characterSet_) return false;
      Int32 count = 0;
      if (value.CharacterSet() == csAnsi) {
        // Trailing blanks are dropped before the key is filled, so 'AB  ' and 'AB' key alike and a
        // text of blanks keys as the empty text.
        const char* text = value.GetNativeStringBuffer(count);
        while (count > 0 && text[count - 1] == ' ') --count;
        key.reserve(static_cast<std::size_t>(count));
        for (Int32 i = 0; i < count; ++i) {
          const auto c = static_cast<UInt8>(text[i]);
          key.push_back(static_cast<char>(caseInsensitive_ ? UpCaseAnsiChar(c) : c));
        }
        return true;
      }
      if (value.CharacterSet() == csUnicode) {
        const char16_t* text = value.GetNativeWideBuffer(count);
        while (count > 0 && text[count - 1] == u' ') --count;
        key.reserve(static_cast<std::size_t>(count) * 2);
        for (Int32 i = 0; i < count; ++i) {
          const char16_t c = caseInsensitive_ ? UpCaseWideChar(text[i]) : text[i];
          AppendBytes(key, &c, sizeof c);
        }
        return true;
      }
      return false;
    }
  }
  return false;
}

bool TQLXValueKeyer::WholeNumberOfKey(const std::string& key, Int64& number) {
  if (key.size() != 1 + sizeof number || key[0] != kWholeNumberTag) return false;
  std::memcpy(&number, key.data() + 1, sizeof number);
  return true;
}

// Empties the hash for another pass. A slot table that was in use goes back to 16 empty slots; the
// flags return to true and the character set is forgotten, so that each pass judges the table's
// rows afresh.
void TQLXJoinHash::Clear() {
  keyBytes_.clear();
  keys_.clear();
  slots_.assign(slots_.empty() ? 0 : 16, 0);
  rowNumbers_.clear();
  building_.clear();
  nullRows_.clear();
  keyer_.Reset();
  usable_ = true;
  exactRows_ = true;
}

bool TQLXJoinHash::SameKey(const TKeyEntry& entry, const std::string& key, UInt64 hash) const {
  return entry.Hash == hash && entry.Length == key.size() &&
         std::memcmp(keyBytes_.data() + entry.Offset, key.data(), key.size()) == 0;
}

// Doubles the slot table until it has room for one key more: 16 slots hold up to 8 keys, and the
// ninth makes 32, as 2 * 9 exceeds 16. Entries keep their hash, so no key bytes are hashed again.
void TQLXJoinHash::GrowSlots() {
  // At most half full, so that a probe for an absent key ends soon.
  std::size_t size = slots_.empty() ? 16 : slots_.size();
  while (size < 2 * (keys_.size() + 1)) size *= 2;
  if (size == slots_.size()) return;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    std::size_t at = static_cast<std::size_t>(keys_[k].Hash) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<UInt32>(k + 1);
  }
}

// Growing comes before the search: it leaves an empty slot to end the loop, and a later growth
// would move the slot just found.
UInt32 TQLXJoinHash::FindOrAddKey(const std::string& key, UInt64 hash) {
  if (slots_.size() < 2 * (keys_.size() + 1)) GrowSlots();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const UInt32 k = slots_[at] - 1;
    if (SameKey(keys_[k], key, hash)) return k;
  }
  const auto k = static_cast<UInt32>(keys_.size());
  // The offset is the length of keyBytes_ before the key is appended, so this line must come
  // first.
  keys_.push_back({hash, static_cast<UInt32>(keyBytes_.size()), static_cast<UInt32>(key.size()),
                   0, 0});
  keyBytes_ += key;
  slots_[at] = k + 1;
  return k;
}

Int64 TQLXJoinHash::FindKey(const std::string& key, UInt64 hash) const {
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask; slots_[at] != 0;
       at = (at + 1) & mask) {
    const UInt32 k = slots_[at] - 1;
    if (SameKey(keys_[k], key, hash)) return k;
  }
  return -1;
}

bool TQLXJoinHash::EnsureBuilt() {
  TQLXFilterOwner& owner = filter_.Owner();
  TQLXVirtualTableManager& table = owner.FilterManager();
  const Int64 changeCount = table.GetChangeCount();
  const Int32 size = filter_.BitmapSize();
  // A table that could not be keyed is remembered as well: the answer stays false, with no new
  // pass, until the change count or the size moves.
  if (built_ && changeCount == changeCount_ && size == size_) return usable_;
  Clear();
  const Int32 column = equality_.Left()->Number;
  const Int32 columnType = equality_.Left()->DataType();
  TQLXJoinHashCounters& counters = JoinHashCounters();
  ++counters.Builds;
  std::string key;
  filter_.RowsetNavigator().VisitLiveRows(
      size, [&] { Clear(); },
      [&](Int32 number, TQLXRowValues& values) {
        // The visitor returns nothing that could stop the pass, so after a failure the remaining
        // rows are passed over here. A restart clears the failure with the rest.
        if (!usable_) return;
        ++counters.RowsHashed;
        if (column >= values.Count()) {
          usable_ = false;
          return;
        }
        const TQLXValue& value = values[column];
        if (value.IsNull()) {
          nullRows_.push_back(number);
          return;
        }
        keyer_.TakeCharacterSet(value);
        if (value.DataType() != columnType) exactRows_ = false;
        if (!KeyOf(value, key)) {
          usable_ = false;
          return;
        }
        const UInt32 k = FindOrAddKey(key, JoinKeyHash(key));
        ++keys_[k].Count;
        building_.emplace_back(k, number);
      });
  if (usable_) {
    // Each key's rows together, in the order they were met.
    UInt32 next = 0;
    // Turns the counts into start positions. If rows 3, 5 and 9 hold keys A, B and A, the counts 2
    // and 1 give the starts 0 and 2, and the numbers end up as 3, 9, 5. Count restarts at 0 to
    // serve as the fill position and is back at its total after the second loop.
    for (TKeyEntry& entry : keys_) {
      entry.First = next;
      next += entry.Count;
      entry.Count = 0;
    }
    rowNumbers_.resize(building_.size());
    for (const auto& [k, number] : building_) {
      TKeyEntry& entry = keys_[k];
      rowNumbers_[entry.First + entry.Count++] = number;
    }
    building_.clear();
    building_.shrink_to_fit();
  } else {
    // Clear sets usable_ to true, so the failure is noted after it.
    Clear();
    usable_ = false;
  }
  // The pass may have restarted after a change: the count read after it
  // is the one the rows match.
  changeCount_ = table.GetChangeCount();
  size_ = size;
  built_ = true;
  return usable_;
}

bool TQLXJoinHash::Evaluate(Int32 mode) {
  TQLXJoinHashCounters& counters = JoinHashCounters();
  // Only a restriction reads the bitmap: a build from nothing drops the
  // last probe's rows, left unwritten, rather than writing them first.
  const Int32 size = filter_.BitmapSize();
  TQLXExprToken* root = filter_.Expression().Root();
  if (!JoinHashEnabled() || root == nullptr || size <= 0 || !EnsureBuilt()) {
    ++counters.Scans;
    return false;
  }
  return filter_.InOwnContext([&](TQLXLocalExprEvaluator& evaluator) {
    TQLXExprToken& outer = *equality_.Right();
    evaluator.Evaluate(outer);
    const TQLXValue* probe = outer.Value();
    // Starts as the NULL rows and is replaced as soon as the outer value proves not NULL; an
    // absent key then leaves it empty, which is an answer and not a fall back to the scan.
    std::span<const Int32> listed = nullRows_;
    const bool nullProbe = probe == nullptr || probe->IsNull();
    if (!nullProbe) {
      listed = {};
      if (keyer_.KeyFamily() == Family::Text && !keyer_.HasCharacterSet() &&
          probe->DataType() == DT_CHAR) {
        // No text in the table: no text can equal one of its rows.
      } else if (KeyOf(*probe, key_)) {
        const Int64 found = FindKey(key_, JoinKeyHash(key_));
        if (found >= 0) {
          const TKeyEntry& entry = keys_[static_cast<std::size_t>(found)];
          listed = std::span<const Int32>(rowNumbers_).subspan(entry.First, entry.Count);
        }
      } else {
        ++counters.Scans;
        return false;
      }
    }
    ++counters.Probes;
    // The lists live with the hash: a probe per outer row allocates nothing.
    std::vector<Int32>& candidates = candidates_;
    candidates.clear();
    const TQLXSparseBitmap* members = mode == FILTER_MODE_RESTRICT ? &filter_.Bitmap() : nullptr;
    // Numbers above the bitmap's size and, when restricting, rows not in the bitmap are dropped
    // before any row is read.
    for (const Int32 number : listed)
      if (number <= size && (members == nullptr || members->GetBit(number)))
        candidates.push_back(number);
    counters.Candidates += candidates.size();
    // A key match replaces the test only when the types met are the declared ones For judged by:
    // no row held another type, and neither does the outer value. A NULL is left to the evaluator
    // too.
    const bool exact = exact_ && exactRows_ && !nullProbe && probe->DataType() == outer.DataType();
    std::vector<Int32>& passed = exact ? candidates : passed_;
    if (!exact) {
      passed.clear();
      counters.RowsVerified += candidates.size();
      if (!filter_.RowsetNavigator().EvaluateListedRows(candidates, size, filter_, *root,
                                                        passed)) {
        ++counters.Scans;
        return false;
      }
    }
    // The span views candidates_ or passed_, which the next evaluation refills.
    rows_ = passed;
    return true;
  });
}

}  // namespace qlx
