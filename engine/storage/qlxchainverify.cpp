#include "qlxchainverify.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qlxbitmap.h"
#include "qlxstring.h"

namespace qlx {

namespace {

constexpr UInt8 TYPE_CONTINUATION = 0;
constexpr UInt8 TYPE_FIRST = 1;

class VerifiedChainWalk {
 public:
  enum class Outcome { Done, Stopped, Changed };

  VerifiedChainWalk(TQLXTableFileManager& file, const TQLXChainBlockFields& fields, bool repair,
            bool& errorsFound)
      : file_(file),
        fields_(fields),
        kind_(file.GetBlockKindName()),
        repair_(repair),
        errorsFound_(errorsFound),
        visited_(false, false) {}

  // Changed: another process changed the file and the cache was dropped; the
  // walk must start again.
  Outcome Run() {
    count_ = std::max(file_.GetBlockCount(), 0);
    visited_.ClearAll();
    visited_.SetSize(count_);
    LeaveChain();
    if (!SkipFreeList()) return Outcome::Changed;
    // Chains are walked from their first blocks, wherever the free list put
    // their other blocks; a block no chain reached is then taken as the
    // start of one, and found wanting.
    for (const bool firstOnly : {true, false}) {
      Int64 position = 0;
      while (true) {
        Int64 start = position;
        if (!visited_.FindNextClear(start) || start > count_) break;
        if (!WalkChain(static_cast<Int32>(start), firstOnly)) return Outcome::Changed;
        if (!file_.Session().Progress(static_cast<Int32>(start * 100 / count_))) {
          return Outcome::Stopped;
        }
        position = start;
      }
    }
    return Outcome::Done;
  }

 private:
  TQLXBlockRef Get(Int32 number, bool& changed) {
    return file_.GetCachedBlock(number, true, changed, file_.GetReadAheadCount(),
                                TQLXReadDirection::Forward);
  }

  void Report(const std::string& message) {
    errorsFound_ = true;
    file_.ReportVerifyError(message, repair_);
  }

  // The blocks on the free list belong to no chain: a freed chain keeps its
  // types and its links up to the list's next entry, so they are passed
  // over, not checked. The list is followed while its links stay inside the
  // file and new; what it says beyond is the table's repair's to judge.
  // False when the file changed under the walk.
  bool SkipFreeList() {
    bool changed = false;
    for (Int32 free = file_.Header().FreeListHead; free >= 1 && free <= count_ && !visited_.GetBit(free);) {
      TQLXBlockRef block = Get(free, changed);
      if (changed) return false;
      visited_.SetBit(free);
      free = block->NextBlock();
    }
    return true;
  }

  // False when the file changed under the walk. With firstOnly, a start
  // that is not a first block is left for later.
  bool WalkChain(Int32 start, bool firstOnly) {
    bool changed = false;
    TQLXBlockRef first = Get(start, changed);
    if (changed) return false;
    if (firstOnly && fields_.Type(*first) != TYPE_FIRST) return true;
    visited_.SetBit(start);
    Int64 sum = 0;
    // A reader takes the total from the first block and then, from each
    // block, no more than is left of it; a chain rewritten in place keeps the
    // tail of a longer old value beyond the total, which no reader reaches.
    total_ = fields_.HasTotalSize() ? fields_.TotalSize(*first) : -1;
    Int32 next = CheckBlock(*first, TYPE_FIRST, start, sum);
    TQLXBlockRef current;  // empty while the first block is the current one
    LeaveChain();
    EnterChain(start);
    while (next > 0) {
      TQLXTableFileBuffer& from = current ? *current : *first;
      // A loop back into the chain is damage wherever it closes, past the
      // value's end too: a write of a longer value in place would follow it.
      if (chain_.GetBit(next)) {
        ReportRecursive(from, next);
        break;
      }
      TQLXBlockRef following = Get(next, changed);
      if (changed) return false;
      // Past the value's end the link of a chain freed as it was linked
      // leads into the free list, which a write cut short may have left
      // anywhere: only a tail of continuation blocks is the chain's. Such a
      // link is no finding, but a repair cuts it: a block it leads to that
      // the repair then makes the start of a chain of its own would
      // otherwise be met again by this link, in a later verification that
      // walks that chain first.
      if (total_ >= 0 && sum >= total_ && fields_.Type(*following) != TYPE_CONTINUATION) {
        if (repair_) from.SetNextBlock(0);
        break;
      }
      if (visited_.GetBit(next)) {
        ReportRecursive(from, next);
        break;
      }
      visited_.SetBit(next);
      EnterChain(next);
      next = CheckBlock(*following, TYPE_CONTINUATION, start, sum);
      current = std::move(following);
    }
    if (fields_.HasTotalSize() && sum < fields_.TotalSize(*first)) {
      Report(FormatText("Invalid total size (%s) for start %s %s",
                        {std::to_string(fields_.TotalSize(*first)), kind_, std::to_string(start)}));
      if (repair_) fields_.SetTotalSize(*first, static_cast<Int32>(sum));
    }
    return true;
  }

  void EnterChain(Int32 block) {
    chain_.SetBit(block);
    chainBlocks_.push_back(block);
  }
  void LeaveChain() {
    for (const Int32 block : chainBlocks_) chain_.ClearBit(block, false);
    chainBlocks_.clear();
  }

  // A link into a block that another chain, the free list or this chain
  // holds already: cut by a repair, which ends the chain there.
  void ReportRecursive(TQLXTableFileBuffer& from, Int32 next) {
    Report(FormatText("Recursive next %s pointer (%s)", {kind_, std::to_string(next)}));
    if (repair_) from.SetNextBlock(0);
  }

  // Checks one block of the chain that starts at start and adds its bytes to
  // sum; answers the link to follow, 0 when there is none to follow.
  Int32 CheckBlock(TQLXTableFileBuffer& block, UInt8 expectedType, Int32 start, Int64& sum) {
    const std::string number = std::to_string(block.BlockNumber());
    const std::string startText = std::to_string(start);
    Int32 next = block.NextBlock();
    if (next < 0 || next > count_) {
      Report(FormatText("Invalid next %s pointer (%s)", {kind_, std::to_string(next)}));
      if (repair_) block.SetNextBlock(0);
      next = 0;
    }
    const UInt8 type = fields_.Type(block);
    if (type != expectedType) {
      Report(FormatText("Invalid %s %s type (%s) for start %s %s",
                        {kind_, number, std::to_string(type), kind_, startText}));
      if (repair_) fields_.SetType(block, expectedType);
    }
    // The header size follows the type, so it is taken after the repair.
    const Int32 capacity = file_.GetBlockSize() - block.GetHeaderSize();
    Int32 used = fields_.BytesUsed(block);
    const bool outside = used < 0 || used > capacity;
    if (outside) {
      Report(FormatText("Invalid %s %s size (%s) for start %s %s",
                        {kind_, number, std::to_string(used), kind_, startText}));
      // A negative count holds nothing; one too large holds a full block.
      used = used < 0 ? 0 : capacity;
      if (repair_) fields_.SetBytesUsed(block, used);
    }
    // A block holding more than the value has left is one an interrupted
    // rewrite did not reach: the value ends at the total.
    if (total_ >= 0 && sum < total_ && used > total_ - sum) {
      if (!outside) {
        Report(FormatText("Invalid %s %s size (%s) for start %s %s",
                          {kind_, number, std::to_string(used), kind_, startText}));
      }
      used = static_cast<Int32>(total_ - sum);
      if (repair_) fields_.SetBytesUsed(block, used);
    }
    sum += used;
    return next;
  }

  TQLXTableFileManager& file_;
  const TQLXChainBlockFields& fields_;
  const std::string kind_;
  const bool repair_;
  bool& errorsFound_;
  Int32 count_ = 0;
  Int64 total_ = -1;  // of the chain being walked; -1: the kind keeps none
  TQLXSparseBitmap visited_;
  // The blocks of the chain being walked, as bits and as a list that
  // clears them again: a walk of many short chains after a long one does
  // not pay for the long one each time.
  TQLXSparseBitmap chain_{false, false};
  std::vector<Int32> chainBlocks_;
};

}  // namespace

bool VerifyBlockChains(TQLXTableFileManager& file, const TQLXChainBlockFields& fields,
                       const std::string& statusText, bool repair, bool& errorsFound) {
  TQLXTableFileOwner& owner = file.Owner();
  file.Session().VerifyStatus(0, owner.TableTypeName(), owner.TableName(), statusText);
  TQLXProgressBracket progress(file.Session());
  VerifiedChainWalk walk(file, fields, repair, errorsFound);
  VerifiedChainWalk::Outcome outcome;
  do {
    outcome = walk.Run();
  } while (outcome == VerifiedChainWalk::Outcome::Changed);
  return outcome == VerifiedChainWalk::Outcome::Done;
}

}  // namespace qlx
