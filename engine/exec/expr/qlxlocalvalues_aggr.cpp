// TQLXAggregateValues: the per-row value sets of aggregates, and LIST's text.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxlocalvalues.h"

namespace qlx {

namespace {

// A BLOB counts as text when its subtype is ST_CLOB. That decides both how it is compared (under
// the collation, not as raw bytes) and whether its LIST text is read natively or through
// GetAsString.
bool IsTextValue(const TQLXValue& value) {
  return value.DataType() == DT_CHAR ||
         (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB);
}

}  // namespace

// Resets the separator to a comma as well, so one set for an ordered LIST in an earlier group does
// not carry over into the next.
template <typename Char>
void TQLXAggregateValues::TListText<Char>::Clear() {
  Text.clear();
  Separator.assign(1, Char(','));
  Started = false;
}

// The comparator keeps this and the index keeps the arena's address, so the object has to stay
// where it was built. arena_ is declared before blocks_ so that it exists when the index is
// constructed and outlives it.
TQLXAggregateValues::TQLXAggregateValues(TQLXCharacterSet characterSet)
    : characterSet_(characterSet), model_(characterSet), blocks_(TFenceLess{this}, &arena_) {}

TQLXAggregateValues::~TQLXAggregateValues() {
  // The index lives in the arena: it goes first.
  blocks_.clear();
}

// Returns the set to the state where the next AddValue describes its kind afresh. model_ keeps its
// old descriptor until then, and steps_ runs on because it counts since creation.
void TQLXAggregateValues::Clear() {
  blocks_.clear();
  count_ = 0;
  copies_.clear();
  // Must follow blocks_.clear(): the index nodes lie in the arena, and clearing the index walks
  // them.
  arena_.release();
  kind_ = TKeyKind::None;
  ansiList_.Clear();
  wideList_.Clear();
  listTextPending_ = false;
}

// ----- Blocks ------------------------------------------------------------------

bool TQLXAggregateValues::TFenceLess::operator()(const TKey& a, const TKey& b) const {
  // The lowest fence is settled by its Count alone, before CompareKeys could read that Count as a
  // length. Two lowest fences are not less than each other, which keeps the ordering strict as the
  // multimap requires.
  if (a.Count == kLowest || b.Count == kLowest) return a.Count == kLowest && b.Count != kLowest;
  return Set->CompareKeys(a, b) < 0;
}

TQLXAggregateValues::TBlock* TQLXAggregateValues::NewBlock() {
  auto* block = static_cast<TBlock*>(arena_.allocate(sizeof(TBlock), alignof(TBlock)));
  block->Count = 0;
  return block;
}

// Finds an upper bound in two stages, index then block. REQUIRES: at least one block, which
// AddValue ensures by handling the empty set itself. The kLowest fence keeps upper_bound from
// returning begin(), so std::prev has an entry to step back to.
TQLXAggregateValues::TPosition TQLXAggregateValues::UpperPosition(const TKey& key) {
  // The last block whose fence is not above the key; the first block's
  // fence is below every key.
  auto it = std::prev(blocks_.upper_bound(key));
  const TBlock& block = *it->second;
  Int32 low = 0;
  Int32 high = block.Count;
  // Equality moves low up, so the result lies after all equal keys. With keys 10, 20, 20, 30 and
  // key 20: middle 2 holds 20, low becomes 3; middle 3 holds 30, high becomes 3; the place is 3.
  while (low < high) {
    const Int32 middle = low + (high - low) / 2;
    if (CompareKeys(key, block.Keys[middle]) < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return {it, low};
}

const TQLXAggregateValues::TKey* TQLXAggregateValues::KeyBefore(const TPosition& position) const {
  if (position.Index > 0) return &position.Block->second->Keys[position.Index - 1];
  if (position.Block == blocks_.begin()) return nullptr;
  const TBlock& previous = *std::prev(position.Block)->second;
  // Count is at least 1 here: AppendKey fills a block as soon as it makes it, and a split leaves
  // 32 keys in each half.
  return &previous.Keys[previous.Count - 1];
}

// Takes a position from UpperPosition and keeps both the key order and the fences. It may move
// keys to another block, so pointers from KeyBefore must not be used after it.
void TQLXAggregateValues::InsertAt(TPosition position, const TKey& key) {
  TBlock* block = position.Block->second;
  if (block->Count == kBlockKeys) {
    // The upper half moves to a new block after this one, fenced by its
    // first key; the key goes to the half its place is in.
    constexpr Int32 half = kBlockKeys / 2;
    TBlock* upper = NewBlock();
    std::copy(block->Keys + half, block->Keys + kBlockKeys, upper->Keys);
    upper->Count = kBlockKeys - half;
    block->Count = half;
    // The hint puts the new entry directly after the block it was split from. This matters when
    // fences are equal, since the index order of the blocks is also the order of their keys.
    const auto upperEntry = blocks_.emplace_hint(std::next(position.Block), upper->Keys[0], upper);
    // Of 64 keys, 32 stay. Index 40 becomes index 8 of the upper block, while index 32 goes to the
    // end of the lower one. Placed first in the upper block, that key could be below the block's
    // fence and later searches would miss it.
    if (position.Index > half) {
      block = upper;
      position = {upperEntry, position.Index - half};
    }
  }
  // The ranges overlap and the keys move right, so they are copied from the back. There is room
  // for one more because a full block was split above.
  std::copy_backward(block->Keys + position.Index, block->Keys + block->Count,
                     block->Keys + block->Count + 1);
  block->Keys[position.Index] = key;
  ++block->Count;
  ++count_;
}

// Fills each block to 64 keys before starting another, without searching for a place. Used for the
// first value of a set and for rebuilding from keys already in order.
void TQLXAggregateValues::AppendKey(const TKey& key) {
  if (blocks_.empty() || std::prev(blocks_.end())->second->Count == kBlockKeys) {
    TKey fence = key;
    // Marks the first fence as below everything, so a smaller key arriving later still finds a
    // block to go into.
    if (blocks_.empty()) fence.Count = kLowest;
    blocks_.emplace_hint(blocks_.end(), fence, NewBlock());
  }
  TBlock& last = *std::prev(blocks_.end())->second;
  last.Keys[last.Count++] = key;
  ++count_;
}

// Visits the keys in ascending order: the index orders the blocks by fence, and each block is
// ordered within itself. The visitor must not change the blocks.
template <typename Visit>
void TQLXAggregateValues::ForEachKey(Visit&& visit) const {
  for (const auto& entry : blocks_) {
    const TBlock& block = *entry.second;
    for (Int32 i = 0; i < block.Count; ++i) visit(block.Keys[i]);
  }
}

// ----- Keys --------------------------------------------------------------------

TQLXAggregateValues::TKeyKind TQLXAggregateValues::KindOf(const TQLXValue& value) const {
  switch (value.DataType()) {
    case DT_BOOLEAN:
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
    case DT_DECIMAL:
      return TKeyKind::Integer;
    case DT_FLOAT:
      return TKeyKind::Real;
    case DT_CHAR:
    case DT_BLOB:
      if (!IsTextValue(value)) return TKeyKind::Bytes;
      // A text of the other character set is stored converted, as a copy.
      if (value.CharacterSet() != characterSet_) return TKeyKind::Copy;
      if (characterSet_ == csAnsi) return TKeyKind::AnsiText;
      if (characterSet_ == csUnicode) return TKeyKind::WideText;
      return TKeyKind::Copy;
    case DT_BYTE:
      return TKeyKind::Bytes;
    default:
      return TKeyKind::Copy;
  }
}

// The character set is covered by KindOf, which answers Copy for a text of another one. Declared
// lengths may differ, since a text or bytes key carries its own count.
bool TQLXAggregateValues::SameKind(const TQLXValue& value) const {
  return value.DataType() == model_.DataType() && value.SubType() == model_.SubType() &&
         value.Collation() == model_.Collation() && KindOf(value) == kind_;
}

// Must run before Probe, Store or CompareKeys see the first value: they choose their
// representation by kind_, and bare texts compare under the model's collation.
void TQLXAggregateValues::Describe(const TQLXValue& value) {
  model_.SetDataType(value.DataType());
  model_.SetSubType(value.SubType());
  model_.SetLength(value.GetLength());
  model_.SetScale(value.Scale());
  model_.SetCollation(value.Collation());
  kind_ = KindOf(value);
}

// Makes a key without copying: for text and bytes it points into the value's own buffer, so it
// holds only while the value is unchanged. Store turns it into a lasting key once the value is
// known to be kept.
TQLXAggregateValues::TKey TQLXAggregateValues::Probe(const TQLXValue& value) const {
  // Zeroes Count too, so a number's key cannot be mistaken for kProbe or kLowest.
  TKey key{};
  switch (kind_) {
    case TKeyKind::Integer:
      switch (value.DataType()) {
        case DT_BOOLEAN:
          key.Integer = value.GetNativeBoolean() ? 1 : 0;
          break;
        case DT_SMALLINT:
          key.Integer = value.GetNativeSmallInt();
          break;
        case DT_INTEGER:
        case DT_DATE:
        case DT_TIME:
        case DT_YEARMONTH_INTERVAL:
          key.Integer = value.GetNativeInteger();
          break;
        case DT_DECIMAL:
          key.Integer = value.GetNativeDecimal();
          break;
        default:
          key.Integer = value.GetNativeLargeInt();
          break;
      }
      break;
    case TKeyKind::Real:
      key.Real = value.GetNativeFloat();
      break;
    case TKeyKind::AnsiText:
      key.Data = value.GetNativeStringBuffer(key.Count);
      break;
    case TKeyKind::WideText:
      key.Data = value.GetNativeWideBuffer(key.Count);
      break;
    case TKeyKind::Bytes:
      key.Data = value.GetNativeBytesBuffer(key.Count);
      break;
    default:
      key.Value = &value;
      key.Count = kProbe;
      break;
  }
  return key;
}

std::unique_ptr<TQLXContainedValue> TQLXAggregateValues::TypedLike(const TQLXValue& value) const {
  auto copy = TQLXContainedValue::Create(characterSet_);
  copy->SetDataType(value.DataType());
  copy->SetSubType(value.SubType());
  copy->SetLength(value.GetLength());
  copy->SetScale(value.Scale());
  copy->SetCollation(value.Collation());
  return copy;
}

// Gives the key storage that lasts until Clear: arena memory for text and bytes, an object in
// copies_ for Copy. Numbers are held in the key itself and pass through unchanged.
TQLXAggregateValues::TKey TQLXAggregateValues::Store(const TQLXValue& value, const TKey& probe) {
  TKey key = probe;
  switch (kind_) {
    case TKeyKind::AnsiText:
    case TKeyKind::WideText:
    case TKeyKind::Bytes: {
      const std::size_t size =
          static_cast<std::size_t>(probe.Count) * (kind_ == TKeyKind::WideText ? 2 : 1);
      // An empty value still gets one byte, so its key has an address of its own, and memcpy is
      // skipped for it.
      void* data = arena_.allocate(std::max<std::size_t>(size, 1), alignof(char16_t));
      if (size > 0) std::memcpy(data, probe.Data, size);
      key.Data = data;
      break;
    }
    case TKeyKind::Copy:
      copies_.push_back(TypedLike(value));
      copies_.back()->Assign(value);
      // The key points at the object, not at the vector's slot, so it stays valid when copies_
      // grows.
      key.Value = copies_.back().get();
      // Replaces kProbe, by which CompareKeys would take this key for the value being looked up.
      key.Count = 0;
      break;
    default:
      break;
  }
  return key;
}

// The reverse of Probe. REQUIRES: value typed as the model, because its data type selects the
// setter; the narrowing casts then lose nothing, as Probe widened the number from that same type.
void TQLXAggregateValues::LoadKey(const TKey& key, TQLXValue& value) const {
  switch (kind_) {
    case TKeyKind::Integer:
      switch (value.DataType()) {
        case DT_BOOLEAN:
          value.SetNativeBoolean(key.Integer != 0);
          break;
        case DT_SMALLINT:
          value.SetNativeSmallInt(static_cast<Int16>(key.Integer));
          break;
        case DT_INTEGER:
        case DT_DATE:
        case DT_TIME:
        case DT_YEARMONTH_INTERVAL:
          value.SetNativeInteger(static_cast<Int32>(key.Integer));
          break;
        case DT_DECIMAL:
          value.SetNativeDecimal(key.Integer);
          break;
        default:
          value.SetNativeLargeInt(key.Integer);
          break;
      }
      break;
    case TKeyKind::Real:
      value.SetNativeFloat(key.Real);
      break;
    case TKeyKind::AnsiText:
      // The length is set to the key's own count first, because the model's length came from the
      // first value and a later one may be longer.
      value.SetLength(key.Count);
      value.SetNativeString(std::string_view(static_cast<const char*>(key.Data), key.Count));
      break;
    case TKeyKind::WideText:
      value.SetLength(key.Count);
      value.SetNativeWideString(
          std::u16string_view(static_cast<const char16_t*>(key.Data), key.Count));
      break;
    case TKeyKind::Bytes: {
      const auto* bytes = static_cast<const UInt8*>(key.Data);
      value.SetLength(key.Count);
      value.SetNativeBytes(TQLXBytes(bytes, bytes + key.Count));
      break;
    }
    default:
      value.Assign(*key.Value);
      return;
  }
  value.SetNullFlag(false);
}

// Called when a value of another kind arrives. The keys are gathered first, because the blocks are
// about to be dropped, and they go back in the same order, so equal values keep their arrival
// order.
void TQLXAggregateValues::KeepCopies() {
  std::vector<TKey> keys;
  keys.reserve(static_cast<std::size_t>(count_));
  ForEachKey([&](const TKey& key) { keys.push_back(key); });
  // The blocks stay in the arena until Clear; the keys move to new ones.
  blocks_.clear();
  count_ = 0;
  for (TKey& key : keys) {
    auto copy = TypedLike(model_);
    // Reads the key under the old kind_, and has to come before key.Value is set, which overwrites
    // the datum in the shared union.
    LoadKey(key, *copy);
    key.Value = copy.get();
    key.Count = 0;
    copies_.push_back(std::move(copy));
  }
  // Changed only after every key is converted and before the first AppendKey, whose index
  // insertion may compare fences and must read them as copies.
  kind_ = TKeyKind::Copy;
  for (const TKey& key : keys) AppendKey(key);
}

Int32 TQLXAggregateValues::CompareKeys(const TKey& a, const TKey& b) const {
  ++steps_;
  const Int32 collation = model_.Collation();
  switch (kind_) {
    case TKeyKind::Integer:
      return CompareOrderedValues(a.Integer, b.Integer);
    case TKeyKind::Real:
      return CompareValueDoubles(a.Real, b.Real);
    case TKeyKind::AnsiText:
      return CompareAnsiBuffers(collation, static_cast<const char*>(a.Data), a.Count,
                                static_cast<const char*>(b.Data), b.Count, 0, false);
    case TKeyKind::WideText:
      return CompareWideBuffers(collation, static_cast<const char16_t*>(a.Data), a.Count,
                                static_cast<const char16_t*>(b.Data), b.Count, 0, false);
    case TKeyKind::Bytes:
      return CompareBuffers(a.Data, a.Count, b.Data, b.Count);
    default: {
      // A stored copy compares under its own collation, whichever side it is.
      const bool probeFirst = a.Count == kProbe;
      const TQLXValue& stored = probeFirst ? *b.Value : *a.Value;
      const TQLXValue& other = probeFirst ? *a.Value : *b.Value;
      TQLXCompareOptions options;
      options.Collation = stored.Collation();
      const Int32 c = stored.Compare(other, options);
      return probeFirst ? -c : c;
    }
  }
}

// Describes or converts the set, looks the value up through a probe, and stores it only when it is
// to be kept, so a rejected duplicate takes no arena memory. With 1 and 3 stored, another 3 gets
// place 2 behind an equal key: unique leaves the set alone, otherwise Count becomes 3, and both
// return false.
bool TQLXAggregateValues::AddValue(const TQLXValue& value, bool unique) {
  if (kind_ == TKeyKind::None) {
    Describe(value);
  } else if (kind_ != TKeyKind::Copy && !SameKind(value)) {
    KeepCopies();
  }
  // Comes after the kind is settled, since KeepCopies changes how a probe has to be built.
  const TKey probe = Probe(value);
  if (blocks_.empty()) {
    AppendKey(Store(value, probe));
    return true;
  }
  // Equal values keep their arrival order: the new one goes after them, so
  // an equal one stands just before its place.
  const TPosition position = UpperPosition(probe);
  const TKey* before = KeyBefore(position);
  const bool absent = before == nullptr || CompareKeys(*before, probe) != 0;
  if (!absent && unique) return false;
  InsertAt(position, Store(value, probe));
  return absent;
}

// ----- Texts -------------------------------------------------------------------

template <>
TQLXAggregateValues::TListText<char>& TQLXAggregateValues::List<char>() {
  return ansiList_;
}
template <>
TQLXAggregateValues::TListText<char16_t>& TQLXAggregateValues::List<char16_t>() {
  return wideList_;
}

// The constexpr branch keeps each instantiation to its own string type. Text is read natively into
// the caller's string, and other types are formatted by the value itself.
template <typename Char>
void TQLXAggregateValues::ReadText(const TQLXValue& value, std::basic_string<Char>& text) const {
  if constexpr (sizeof(Char) == 1) {
    if (IsTextValue(value)) {
      value.GetNativeString(text);
    } else {
      text = value.GetAsString();
    }
  } else if (IsTextValue(value)) {
    text.clear();
    value.GetNativeWideString(text);
  } else {
    text = value.GetAsWideString();
  }
}

template <typename Char>
void TQLXAggregateValues::ReadSeparator(const TQLXValue* separator,
                                        std::basic_string<Char>& text) const {
  if (separator == nullptr) {
    text.assign(1, Char(','));
  } else if (separator->IsNull()) {
    text.clear();
  } else {
    ReadText(*separator, text);
  }
}

// Adds one key's text for JoinKeys. Numbers and bytes go through the model, which is overwritten
// for each key, so its datum means nothing between calls.
template <typename Char>
void TQLXAggregateValues::AppendKeyText(const TKey& key, std::basic_string<Char>& text) const {
  const std::size_t before = text.size();
  if (kind_ == TKeyKind::AnsiText || kind_ == TKeyKind::WideText) {
    // The kind follows the set's character set, and so does Char.
    text.append(static_cast<const Char*>(key.Data), static_cast<std::size_t>(key.Count));
  } else {
    const TQLXValue* value = key.Value;
    if (kind_ != TKeyKind::Copy) {
      LoadKey(key, model_);
      value = &model_;
    }
    if constexpr (sizeof(Char) == 1) {
      text += value->GetAsString();
    } else {
      text += value->GetAsWideString();
    }
  }
  steps_ += static_cast<Int64>(text.size() - before);
}

template <typename Char>
std::basic_string<Char> TQLXAggregateValues::JoinKeys(std::basic_string_view<Char> separator) const {
  std::basic_string<Char> text;
  bool first = true;
  ForEachKey([&](const TKey& key) {
    // Tracked by a flag and not by text being empty, so an empty first value still counts: "" and
    // "a" joined by "," give ",a".
    if (!first) text.append(separator);
    first = false;
    AppendKeyText(key, text);
  });
  return text;
}

// A Unicode set joins in wide characters, so the separator is widened first and the result
// narrowed with the same code page.
std::string TQLXAggregateValues::GetListText(std::string_view separator) const {
  if (characterSet_ != csUnicode) return JoinKeys<char>(separator);
  const Int32 codePage = model_.CodePage();
  return WideToAnsiText(JoinKeys<char16_t>(AnsiToWideText(separator, codePage)), codePage);
}

template <typename Char>
void TQLXAggregateValues::AppendText(const TQLXValue& value, const TQLXValue* separator) {
  TListText<Char>& list = List<Char>();
  // The explicit reference return type makes scratch the member itself, whose memory is reused
  // from value to value.
  std::basic_string<Char>& scratch = [this]() -> std::basic_string<Char>& {
    if constexpr (sizeof(Char) == 1) {
      return scratch_;
    } else {
      return wideScratch_;
    }
  }();
  const std::size_t before = list.Text.size();
  // Each separator comes from the call that adds the value after it. "a", then "b" with ";", gives
  // "a;b". Started decides, not the text's length, so a first value of empty text is still
  // followed by a separator.
  if (list.Started) {
    ReadSeparator(separator, scratch);
    list.Text += scratch;
  }
  // Reuses the scratch that held the separator, which therefore has to be appended before this.
  ReadText(value, scratch);
  list.Text += scratch;
  list.Started = true;
  steps_ += static_cast<Int64>(list.Text.size() - before);
}

void TQLXAggregateValues::AppendListText(const TQLXValue& value, const TQLXValue* separator) {
  if (characterSet_ == csUnicode) return AppendText<char16_t>(value, separator);
  AppendText<char>(value, separator);
}

// Replaces the arrival-order text and marks it started, so the next append begins with a
// separator: seeded with "x,y", adding "z" gives "x,y,z". The stored keys are not touched.
void TQLXAggregateValues::SeedListText(const TQLXValue& target) {
  if (characterSet_ == csUnicode) {
    ReadText(target, wideList_.Text);
    wideList_.Started = true;
  } else {
    ReadText(target, ansiList_.Text);
    ansiList_.Started = true;
  }
}

// Each call overwrites the last, and the separator takes effect when the keys are joined. Started
// stays as it was, so an ordered list shows up in Empty through its count.
void TQLXAggregateValues::SetListSeparator(const TQLXValue* separator) {
  if (characterSet_ == csUnicode) return ReadSeparator(separator, wideList_.Separator);
  ReadSeparator(separator, ansiList_.Separator);
}

// An ordered list is joined anew from all its keys on every call, while the arrival-order text is
// handed over as it stands. The pending flag is left for the caller to reset.
void TQLXAggregateValues::WriteListText(TQLXValue& target, bool ordered) const {
  if (characterSet_ == csUnicode) {
    if (ordered) return target.SetAsWideString(JoinKeys<char16_t>(wideList_.Separator));
    // Counted here because the whole text is handed over; the ordered path counts its characters
    // in AppendKeyText.
    steps_ += static_cast<Int64>(wideList_.Text.size());
    return target.SetAsWideString(wideList_.Text);
  }
  if (ordered) return target.SetAsString(JoinKeys<char>(ansiList_.Separator));
  steps_ += static_cast<Int64>(ansiList_.Text.size());
  target.SetAsString(ansiList_.Text);
}

}  // namespace qlx
