// MD5 digests (RFC 1321) and the Blowfish block cipher with a CBC chain.
//
// The engine holds its signature and passwords as MD5 digests, compares the
// digest in every file header on open, and keys the cipher of stored data with
// the 16 bytes of the encryption password's digest.
//
// Neither class is safe for concurrent use: each belongs to one thread at a
// time (every memory stream owns its own cipher).
#pragma once

#include <array>
#include <string_view>

#include "qlxtypes.h"

namespace qlx {

class TQLXStream;

// MD5 over a message given in one or more Update calls.
class TQLXDigest {
 public:
  static constexpr Int32 DIGEST_SIZE = 16;

  TQLXDigest();  // calls Initialize

  // Starts a new message; Digest becomes all zero.
  void Initialize();
  void Update(const void* bytes, Int32 count);
  // Completes the message: Digest holds its MD5, the working state is wiped.
  void Finalize();

  // Initialize, Update over the text's bytes (no terminator), Finalize.
  void DigestString(std::string_view text);
  void DigestAnsiString(std::string_view text);
  // The same over the UTF-16LE bytes of the text, low byte first.
  void DigestWideString(std::u16string_view text);

  void Assign(const TQLXDigest& source);
  bool IsEqual(const TQLXDigest& other) const;

  // Writes the 16 digest bytes at the stream's position; returns the bytes written.
  Int32 SaveToStream(TQLXStream& stream) const;
  // Reads 16 bytes at the stream's position into Digest; returns the bytes read.
  Int32 LoadFromStream(TQLXStream& stream);
  // Takes the 16 digest bytes at bytes into Digest.
  void LoadFromBytes(const UInt8* bytes);

  // The result of the last Finalize (16 bytes).
  const TQLXBytes& Digest() const { return digest_; }

 private:
  void Transform(const UInt8* block);

  TQLXBytes digest_;
  std::array<UInt32, 4> state_{};
  std::array<UInt32, 2> bitCount_{};  // low word first
  std::array<UInt8, 64> buffer_{};
};

// Blowfish (64-bit blocks, 16 rounds, subkeys from the digits of pi) with a CBC
// chain. Blocks are two big-endian 32-bit words.
class TQLXBlowfish {
 public:
  static constexpr Int32 BLOCK_SIZE = 8;

  // Unkeyed: all subkeys and S-boxes zero until Initialize.
  TQLXBlowfish();

  // Runs the key schedule over keyLength bytes (1 or more, cycled); IV and Chain
  // become the 8 bytes at iv, or the default vector (all zero) when iv is null.
  void Initialize(const UInt8* key, Int32 keyLength, const UInt8* iv = nullptr);

  // Encipher or decipher the 8 bytes at buffer + offset in place, on their own.
  // REQUIRES: offset + 8 lies within the buffer.
  void EncryptBlock(UInt8* buffer, Int32 offset) const;
  void DecryptBlock(UInt8* buffer, Int32 offset) const;
  // The same inside the CBC chain: C[i] = E(P[i] xor C[i-1]), C[-1] = IV.
  void EncryptBlockCBC(UInt8* buffer, Int32 offset);
  void DecryptBlockCBC(UInt8* buffer, Int32 offset);
  // The same over blocks consecutive blocks from buffer + offset.
  // REQUIRES: offset + 8 x blocks lies within the buffer.
  void EncryptBlocksCBC(UInt8* buffer, Int32 offset, Int32 blocks);
  void DecryptBlocksCBC(UInt8* buffer, Int32 offset, Int32 blocks);
  // Restarts the chain at IV.
  void ResetChain() { chain_ = iv_; }

  const std::array<UInt8, 8>& IV() const { return iv_; }
  const std::array<UInt8, 8>& Chain() const { return chain_; }

 private:
  void EncryptWords(UInt32& left, UInt32& right) const;
  void DecryptWords(UInt32& left, UInt32& right) const;

  std::array<UInt8, 8> iv_{};
  std::array<UInt8, 8> chain_{};
  std::array<UInt32, 18> pArray_{};
  std::array<std::array<UInt32, 256>, 4> sBoxes_{};
};

}  // namespace qlx
