// Row-id bitmaps: bit sets over 1-based numbers.
//
// TQLXBitmap is a flat array of 32-bit words with a fixed size: used handles of
// a handle table, members of a character set, the present children of a sparse
// node. TQLXSparseBitmap is a set of row numbers 1..2^31-1 kept as a four-level
// tree of 256-way nodes with an optional object per member; it only holds the
// nodes on the way to members, so a few rows of a huge table cost a few nodes.
//
// Search positions are 64-bit: a row-lock set has Size 2,147,483,647, and its
// searches legitimately start from, or answer, Size + 1. A search that finds
// nothing leaves its position as it was.
//
// Not thread-safe: each bitmap belongs to one owner that guards it.
#pragma once

#include <memory>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

// Dynamic array of 32-bit words.
using TQLXLongWordArray = std::vector<UInt32>;

// An object kept with a sparse-bitmap member. Owning bitmaps delete it through
// this base, so it needs the virtual destructor.
class TQLXBitmapObject {
 public:
  virtual ~TQLXBitmapObject() = default;
};

// Bit n (1-based) is bit (n - 1) mod 32 of word (n - 1) div 32. Bits above
// Size in the last word are always 0. Bit operations ignore n outside 1..Size
// (GetBit answers false): such a bit has no word, and writing it would land
// before the array or in the spare capacity behind it.
class TQLXBitmap {
 public:
  TQLXBitmap() = default;
  TQLXBitmap(const TQLXBitmap&) = delete;
  TQLXBitmap& operator=(const TQLXBitmap&) = delete;

  Int32 Size() const { return size_; }
  Int32 WordCount() const { return wordCount_; }
  Int32 WordCapacity() const { return wordCapacity_; }
  Int64 RoundedSize() const { return roundedSize_; }
  Int32 TailBits() const { return tailBits_; }
  const TQLXLongWordArray& Words() const { return words_; }

  // Changing the size clears every bit beyond the new size, so shrinking and
  // growing back never resurrects old bits.
  void SetSize(Int32 bits);
  void SetWordCount(Int32 count);
  void SetCapacity(Int32 words);

  bool GetBit(Int32 n) const { return InRange(n) && (words_[WordOf(n)] & MaskOf(n)) != 0; }
  void SetBit(Int32 n) {
    if (InRange(n)) words_[WordOf(n)] |= MaskOf(n);
  }
  void ClearBit(Int32 n) {
    if (InRange(n)) words_[WordOf(n)] &= ~MaskOf(n);
  }

  // Sets bits in a tight loop. Through SetBit every word stored makes the
  // compiler load the size again (a 32-bit store might have written it);
  // the setter holds the size and the words' address in locals. Valid while
  // the bitmap's size is not changed.
  class TSetter {
   public:
    void Set(Int32 n) const {
      if (static_cast<UInt32>(n) - 1 < size_) words_[WordOf(n)] |= MaskOf(n);
    }

   private:
    friend class TQLXBitmap;
    TSetter(UInt32* words, UInt32 size) : words_(words), size_(size) {}
    UInt32* words_;
    UInt32 size_;
  };
  TSetter Setter() { return TSetter(words_.data(), static_cast<UInt32>(size_)); }

  Int32 CountSetBits() const;
  // Whether any bit is set; stops at the first word that holds one.
  bool AnySet() const;

  // The first set (clear) bit above n within 1..Size, stored in n; n = 0
  // searches from bit 1.
  bool FindNextSet(Int64& n) const;
  bool FindNextClear(Int64& n) const;
  // FindNextSet looking no further than bit last: the words past it are not
  // read.
  bool FindNextSetUpTo(Int64& n, Int64 last) const;
  // The last set bit below n, stored in n; n may be at most Size + 1.
  bool FindPriorSet(Int64& n) const;
  // Walks the set bits from n + 1 on, adding each to count and moving n to it;
  // stops at the first clear bit, at Size, or as soon as count equals max.
  // count is the caller's: it is not reset. True when a bit was added.
  bool ExtendSetRun(Int64& n, Int32& count, Int32 max) const;

  // In place over 1..Size; other has the same size.
  void AndBitmap(const TQLXBitmap& other);
  void OrBitmap(const TQLXBitmap& other);
  // Word index (0-based) |= bits, the bits beyond Size dropped; nothing for
  // an index outside the words.
  void OrWord(Int32 index, UInt32 bits);
  void NotBitmap();
  void ClearAll();
  // Clears the words that hold bits first..last (whole words: every bit set
  // in them must lie within first..last for the others to stay as they are).
  void ClearWordsOf(Int32 first, Int32 last);
  void SetAll();
  void Assign(const TQLXBitmap& other);

 private:
  // 1 <= n <= Size in one unsigned comparison.
  bool InRange(Int32 n) const { return static_cast<UInt32>(n) - 1 < static_cast<UInt32>(size_); }
  static Int32 WordOf(Int64 n) { return static_cast<Int32>((n - 1) >> 5); }
  static UInt32 MaskOf(Int64 n) { return UInt32{1} << ((n - 1) & 31); }
  // The bits of the last word that lie within Size.
  UInt32 LastWordMask() const;

  TQLXLongWordArray words_;
  Int32 wordCount_ = 0;
  Int32 wordCapacity_ = 0;
  Int32 size_ = 0;
  Int64 roundedSize_ = 0;
  Int32 tailBits_ = 0;
};

class TQLXSparseBitmapNode;
using TQLXSparseBitmapNodes = std::vector<std::unique_ptr<TQLXSparseBitmapNode>>;
// Object entries: owned (deleted by the node) only when the node owns objects.
using TQLXSparseBitmapObjects = std::vector<TQLXBitmapObject*>;

// A node of the sparse tree. Levels 0 to 2 are inner nodes whose bit i tells
// that child i is present; a node of level 3 or deeper is a leaf whose bit i
// tells that the i-th number of its range is a member. Positions passed to a
// node are relative to it (1..256 x child span).
class TQLXSparseBitmapNode {
 public:
  TQLXSparseBitmapNode(TQLXSparseBitmapNode* parent, Int32 level, bool pruneEmpty,
                       bool ownsObjects);
  ~TQLXSparseBitmapNode();
  TQLXSparseBitmapNode(const TQLXSparseBitmapNode&) = delete;
  TQLXSparseBitmapNode& operator=(const TQLXSparseBitmapNode&) = delete;

  Int32 Level() const { return level_; }
  const TQLXBitmap& Bitmap() const { return bitmap_; }
  TQLXSparseBitmapNode* Parent() const { return parent_; }
  bool PruneEmpty() const { return pruneEmpty_; }
  bool OwnsObjects() const { return ownsObjects_; }
  Int32 ChildCount() const { return childCount_; }
  Int32 ChildCapacity() const { return childCapacity_; }
  Int32 ObjectCount() const { return objectCount_; }
  Int32 ObjectCapacity() const { return objectCapacity_; }
  bool IsLeaf() const { return level_ >= 3; }
  // The child entry i (1..256), present or kept for reuse; nil when there is none.
  const TQLXSparseBitmapNode* ChildEntry(Int32 i) const {
    return i < childCount_ ? children_[i].get() : nullptr;
  }
  // The numbers one child of this node covers.
  Int64 GetChildSpan() const;

 private:
  friend class TQLXSparseBitmap;

  TQLXSparseBitmapNode* PresentChild(Int64 i) const;
  Int32 ChildIndex(Int64& n) const;
  Int32 ChildIndexFromEnd(Int64& n) const;
  TQLXSparseBitmapNode* EnsureChild(Int32 i);
  void RemoveChild(Int32 i);
  void SetObject(Int32 b, TQLXBitmapObject* obj, bool freeOld);
  TQLXBitmapObject* GetObject(Int32 b) const { return b < objectCount_ ? objects_[b] : nullptr; }
  void FreeObjects();
  // Drops the objects whose member is gone (after a set operation).
  void DropObjectsOfNonMembers();
  bool HasObjects() const;

  // The leaf that holds n (relative to this node), made with the nodes on
  // the way and marked present in each.
  TQLXSparseBitmapNode& EnsureLeaf(Int64 n);
  // ORs the members into flat, this node's first number being base + 1.
  void CopyLeavesTo(TQLXBitmap& flat, Int64 base) const;
  // Membership of n; a member's object is stored in *obj when obj is given.
  bool GetBit(Int64 n, TQLXBitmapObject** obj) const;
  void SetBitObject(Int64 n, TQLXBitmapObject* obj, bool withObject, bool freeOld);
  bool ClearBit(Int64 n, bool freeObject);
  Int32 Count() const;
  // leaf, when given, gets the leaf the member was found in and the number
  // before the leaf's first (relative to this node).
  struct LeafAt {
    const TQLXSparseBitmapNode* node = nullptr;
    Int64 base = 0;
  };
  bool FindNext(Int64& n, TQLXBitmapObject** obj, LeafAt* leaf = nullptr) const;
  bool FindPrior(Int64& n) const;
  bool FindNextClear(Int64& n) const;
  void ClearAll();
  // ClearAll that keeps every node, emptied, at its place for reuse.
  void ClearKeepingNodes();
  bool RunForward(Int64 n, Int32& count, Int32 max) const;
  bool RunBackward(Int64 n, Int32& count, Int32 max) const;

  // Set operations limited to positions 1..limit; true when the node keeps a member.
  enum class SetOp { And, Or, Not, SetAll };
  bool Combine(SetOp op, const TQLXSparseBitmapNode* other, Int64 limit);
  bool CombineLeaf(SetOp op, const TQLXSparseBitmapNode* other, Int64 limit);
  void Assign(const TQLXSparseBitmapNode& other);

  Int32 level_;
  TQLXBitmap bitmap_;
  TQLXSparseBitmapNode* parent_;
  bool pruneEmpty_;
  bool ownsObjects_;
  TQLXSparseBitmapNodes children_;
  Int32 childCount_ = 0;
  Int32 childCapacity_ = 0;
  TQLXSparseBitmapObjects objects_;
  Int32 objectCount_ = 0;
  // The entries below objectCount_ that are not nil.
  Int32 liveObjects_ = 0;
  Int32 objectCapacity_ = 0;
  // The last child pruned, empty, kept for the next child made: a set that
  // gains and loses one member at a time (a row lock taken and let go) would
  // otherwise make and free a node on every level each time. Each node keeps
  // at most one.
  std::unique_ptr<TQLXSparseBitmapNode> spare_;
};

// Work of the sparse bitmaps of the calling thread: tests count a statement's.
struct TQLXSparseBitmapCounters {
  // Child slots of inner nodes that an and, or, not or fill of whole sets
  // looked at: the part of such a step that follows the sets' size.
  UInt64 SlotsCombined = 0;
  // Whole sets copied into another (Assign).
  UInt64 Copies = 0;
};
TQLXSparseBitmapCounters& SparseBitmapCounters();

// A set of row numbers 1..Size (Size at most 2,147,483,647) with an optional
// object per member. Membership operations ignore n below 1: GetBit answers
// false, SetBit and SetBitObject store nothing (the object stays the caller's),
// ClearBit answers false. Row 0 is the number of a row not stored yet, so it
// can never be a member; numbers above Size stay valid tree positions.
class TQLXSparseBitmap {
 public:
  TQLXSparseBitmap(bool pruneEmpty, bool ownsObjects, Int32 rootLevel = 0);
  TQLXSparseBitmap(const TQLXSparseBitmap&) = delete;
  TQLXSparseBitmap& operator=(const TQLXSparseBitmap&) = delete;

  // The highest number the set ranges over; the owner sets it after creation.
  Int32 Size() const { return size_; }
  void SetSize(Int32 size) { size_ = size; }
  const TQLXSparseBitmapNode& Root() const { return *root_; }

  bool GetBit(Int32 n) const { return n >= 1 && root_->GetBit(n, nullptr); }
  // Obj is left untouched when n is not a member.
  bool GetBitObject(Int32 n, TQLXBitmapObject*& obj) const;
  void SetBit(Int32 n) {
    if (n >= 1) root_->SetBitObject(n, nullptr, false, false);
  }
  // Stores obj for n; the object stored before is deleted when freeOld and the
  // set owns objects (never when it is obj itself).
  void SetBitObject(Int32 n, TQLXBitmapObject* obj, bool freeOld) {
    if (n >= 1) root_->SetBitObject(n, obj, true, freeOld);
  }
  // Removes n; its object is deleted when freeObject and the set owns objects,
  // otherwise it is handed back to whoever took it. True when the set became
  // empty through this removal.
  bool ClearBit(Int32 n, bool freeObject) {
    finger_ = {};
    return n >= 1 && root_->ClearBit(n, freeObject);
  }
  Int32 Count() const { return root_->Count(); }

  // The first member after n (none when n >= Size). A walk that searches
  // again from the member found scans the words of that member's leaf
  // alone, without a descent from the root.
  bool FindNext(Int64& n) const;
  bool FindNextObject(Int64& n, TQLXBitmapObject*& obj) const;
  // The last member before n (none when n <= 0); FindPrior(Size + 1) finds the last member.
  bool FindPrior(Int64& n) const;
  // The first non-member after n: Size + 1 when every number from n + 1 to Size
  // is a member (none when n >= Size).
  bool FindNextClear(Int64& n) const;

  // How many rows a navigator may read ahead from row n: the members n + 1,
  // n + 2, ... (resp. n - 1, n - 2, ...) that follow one another without a gap,
  // at most max and at least 1.
  Int32 CountRunForward(Int64 n, Int32 max) const;
  Int32 CountRunBackward(Int64 n, Int32 max) const;

  // In place over 1..Size; true when the result is not empty. Members above
  // Size, and the objects of members that go, are dropped.
  bool AndBitmap(const TQLXSparseBitmap& other);
  bool OrBitmap(const TQLXSparseBitmap& other);
  bool NotBitmap();
  void ClearAll() {
    finger_ = {};
    root_->ClearAll();
  }
  // ClearAll that keeps the nodes for the members set next, even in a set
  // that prunes: a set rebuilt again and again (a join's filter, once per
  // outer row) then makes no node after the first builds. The nodes kept
  // are at most those of the most members the set ever held.
  void ClearKeepingNodes() { root_->ClearKeepingNodes(); }
  // Makes 1..Size the members.
  void SetAll();
  // Adds every member of flat (its bit n is number n) up to Size, a leaf's
  // worth of words at a time: builders that set bits out of order fill a
  // flat bitmap and hand it over in one pass.
  void OrFlat(const TQLXBitmap& flat);
  // The same for the leaves of flat that hold bits first to last (all their
  // bits: the caller keeps flat's members within the span): the work
  // follows the span, not the flat bitmap's size.
  void OrFlat(const TQLXBitmap& flat, Int32 first, Int32 last);
  // flat (its size kept) becomes the members it can hold, a leaf's worth of
  // words at a time.
  void CopyToFlat(TQLXBitmap& flat) const;
  // Copies Size and the members. Refused (EQLXRuntimeError, nothing changed)
  // when other holds objects and either set owns objects: two owners of one
  // object would free it twice.
  void Assign(const TQLXSparseBitmap& other);

 private:
  // FindNext from n in the finger's leaf, which holds no member after n.
  bool FindNextPastFinger(Int64& n) const;

  Int32 size_ = 0;
  std::unique_ptr<TQLXSparseBitmapNode> root_;
  // The leaf the last FindNext found its member in (its number before the
  // leaf's first). Its words are read as they are now, so a change that
  // leaves every node where it is (members set, ClearKeepingNodes) keeps
  // it valid: a member found there from n is the first after n, since
  // every number between lies in that leaf. The changes that may free a
  // node or move it to another place (a member cleared, ClearAll, the set
  // operations, Assign from a root of another level) forget it.
  mutable TQLXSparseBitmapNode::LeafAt finger_;
};

}  // namespace qlx
