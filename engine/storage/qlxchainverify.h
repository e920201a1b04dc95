// The structural check of table files whose values are chains of blocks: the
// BLOB file and the published-updates log. Both chain their blocks through
// the next link, mark a chain's first block with type 1 and the blocks after
// it with type 0, and count the data bytes each block holds.
//
// The walk takes every block not yet visited, from block 1 up, as the start
// of a chain and follows its links, checking each link, type and byte count.
// A sparse bitmap of visited blocks ends every chain that runs into a block
// already met, so that no damage makes the walk endless. Fields are read as
// stored and never trusted: only links inside the file are followed.
//
// Thread safety: as TQLXTableFileManager.
#pragma once

#include <string>

#include "qlxtablefile.h"

namespace qlx {

// What the walk reads and repairs in a kind's blocks.
class TQLXChainBlockFields {
 public:
  virtual ~TQLXChainBlockFields() = default;
  virtual UInt8 Type(TQLXTableFileBuffer& block) const = 0;
  virtual void SetType(TQLXTableFileBuffer& block, UInt8 value) const = 0;
  virtual Int32 BytesUsed(TQLXTableFileBuffer& block) const = 0;
  virtual void SetBytesUsed(TQLXTableFileBuffer& block, Int32 value) const = 0;
  // Kinds whose first block records the size of the whole value: the chain
  // must hold at least that many bytes.
  virtual bool HasTotalSize() const = 0;
  virtual Int32 TotalSize(TQLXTableFileBuffer& block) const = 0;
  virtual void SetTotalSize(TQLXTableFileBuffer& block, Int32 value) const = 0;
};

// The fields of a block class with Type, BytesUsed and their setters, and,
// when WithTotal, TotalSize and SetTotalSize.
template <typename Block, bool WithTotal>
class TQLXChainBlockFieldsOf final : public TQLXChainBlockFields {
 public:
  UInt8 Type(TQLXTableFileBuffer& block) const override { return Of(block).Type(); }
  void SetType(TQLXTableFileBuffer& block, UInt8 value) const override { Of(block).SetType(value); }
  Int32 BytesUsed(TQLXTableFileBuffer& block) const override { return Of(block).BytesUsed(); }
  void SetBytesUsed(TQLXTableFileBuffer& block, Int32 value) const override {
    Of(block).SetBytesUsed(value);
  }
  bool HasTotalSize() const override { return WithTotal; }
  Int32 TotalSize(TQLXTableFileBuffer& block) const override {
    if constexpr (WithTotal)
      return Of(block).TotalSize();
    else
      return 0;
  }
  void SetTotalSize(TQLXTableFileBuffer& block, Int32 value) const override {
    if constexpr (WithTotal) Of(block).SetTotalSize(value);
  }

 private:
  static Block& Of(TQLXTableFileBuffer& block) { return static_cast<Block&>(block); }
};

// Sends statusText as the detail of the table's verify status, then walks
// every chain inside the session's progress bracket. Each finding is reported
// through the file's ReportVerifyError and, when repairing, corrected in the
// cached block (the caller flushes). False when the progress answer stopped
// the walk.
bool VerifyBlockChains(TQLXTableFileManager& file, const TQLXChainBlockFields& fields,
                       const std::string& statusText, bool repair, bool& errorsFound);

}  // namespace qlx
