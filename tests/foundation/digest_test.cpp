/*
 * Checks the digest class and the Blowfish cipher in three layers. The digest is first held
 * against fixed MD5 values, then against itself over split input, wide text and a stream round
 * trip. The cipher is run on single blocks, on chained blocks and on runs of blocks, each time
 * enciphering and then restoring the input. The stream tests join both parts: a password's digest
 * becomes the stream's key, and Encrypt and Decrypt work from the current position, so that
 * position must be set before each pass. Results are compared as lowercase hex text from the
 * helpers at the top.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxstream.h"

namespace qlx {
namespace {

std::string Hex(const UInt8* data, std::size_t count) {
  std::string text;
  // Two hex digits and the terminating NUL that snprintf writes; "%02x" keeps the leading zero, so
  // byte 0x0A becomes "0a" and every byte takes two characters.
  char part[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "%02x", data[i]);
    text += part;
  }
  return text;
}

std::string Hex(const TQLXBytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}

TQLXBytes FromHex(std::string_view hex) {
  TQLXBytes bytes;
  // Testing i + 1 drops an unpaired last digit: "abc" yields the single byte AB. An empty text
  // yields no bytes.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<UInt8>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string Md5(std::string_view text) {
  TQLXDigest digest;
  digest.DigestString(text);
  return Hex(digest.Digest());
}

// --- MD5 -------------------------------------------------------------------

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* md5;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) EXPECT_EQ(Md5(c.text), c.md5) << '"' << c.text << '"';
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding has to fill a block of its
  // own.
  EXPECT_EQ(Md5(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, PiecewiseUpdatesMatchOneShot) {
  // Every split point of a message crossing the 56- and 64-byte boundaries.
  const std::string text(130, 'q');
  // MD5 padding needs at least 9 bytes, one marker and an 8-byte length. 55 + 9 = 64 still fits
  // one block while 56 spills into a second; 119 and 120 are the same pair one block later.
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 130u}) {
    const std::string message = text.substr(0, length);
    const std::string whole = Md5(message);
    // The bound is inclusive, so split 0 and split == length also cover an empty first or second
    // Update.
    for (std::size_t split = 0; split <= length; ++split) {
      TQLXDigest digest;
      digest.Update(message.data(), static_cast<Int32>(split));
      digest.Update(message.data() + split, static_cast<Int32>(length - split));
      // Update only gathers input; the digest is read after Finalize. DigestString, used for the
      // expected value, needs no such call.
      digest.Finalize();
      ASSERT_EQ(Hex(digest.Digest()), whole) << length << " split at " << split;
    }
  }
}

TEST(Md5, WideTextDigestsUtf16LittleEndian) {
  TQLXDigest wide;
  wide.DigestWideString(u"");
  EXPECT_EQ(Hex(wide.Digest()), "d41d8cd98f00b204e9800998ecf8427e");
  wide.DigestWideString(u"A");  // the bytes 41 00
  EXPECT_EQ(Hex(wide.Digest()), "8214d1003f68a7d9b0356c0cbd7eee1a");
  TQLXDigest ansi;
  ansi.DigestAnsiString("A");
  EXPECT_FALSE(wide.IsEqual(ansi));
  // A text longer than the internal conversion chunk.
  const std::u16string longText(300, u'\u0416');
  std::string bytes;
  // Low byte first: U+0416 becomes 16 04, so the 300 characters make 600 bytes.
  for (char16_t c : longText) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  // The same object is used again after "A"; matching the MD5 of these bytes alone shows that each
  // call starts a new digest.
  wide.DigestWideString(longText);
  EXPECT_EQ(Hex(wide.Digest()), Md5(bytes));
}

TEST(Digest, AssignCompareAndStream) {
  TQLXDigest a, b;
  a.DigestString("password");
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  b.DigestString("Password");
  EXPECT_FALSE(b.IsEqual(a));

  TQLXMemoryStream stream(CHARSET_ANSI);
  // One byte ahead of the digest makes saving and loading work from position 1 rather than 0,
  // hence the end position 1 + 16 = 17.
  stream.WriteByte(0xEE);
  EXPECT_EQ(a.SaveToStream(stream), 16);
  EXPECT_EQ(stream.Position(), 17);
  stream.SetPosition(1);
  // b still holds the digest of "Password" here, so the later equality with a can only come from
  // the loaded bytes.
  EXPECT_EQ(b.LoadFromStream(stream), 16);
  EXPECT_EQ(stream.Position(), 17);
  EXPECT_TRUE(b.IsEqual(a));
  // From position 10 only 17 - 10 = 7 bytes are left of the 16 wanted.
  stream.SetPosition(10);
  EXPECT_EQ(b.LoadFromStream(stream), 7);  // a short stream reports what it gave
}

// --- Blowfish -------------------------------------------------------------------

TEST(Blowfish, StandardVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
      // Keys of other lengths cycle through the schedule.
      {"f0e1d2c3b4a5968778", "fedcba9876543210", "15750e7a4f4ec577"},
      {"f0e1d2c3b4a59687780011223344556677", "fedcba9876543210", "8dc4043c3e4207bd"},
  };
  for (const auto& v : vectors) {
    const TQLXBytes key = FromHex(v.key);
    TQLXBlowfish cipher;
    cipher.Initialize(key.data(), static_cast<Int32>(key.size()));
    // The extra first byte must come through unchanged, which the comparison of the whole buffer
    // checks along with the block.
    TQLXBytes block = FromHex(std::string("ab") + v.plain);  // at offset 1
    cipher.EncryptBlock(block.data(), 1);
    EXPECT_EQ(Hex(block), std::string("ab") + v.cipher) << v.key;
    cipher.DecryptBlock(block.data(), 1);
    EXPECT_EQ(Hex(block), std::string("ab") + v.plain) << v.key;
  }
}

// Deciphering several blocks at once (four in step, then the rest one by
// one) gives what deciphering them one at a time gives, chain included.
TEST(Blowfish, RunsOfBlocksMatchBlockByBlock) {
  const UInt8 key[] = {7, 1, 9, 4, 2};
  const UInt8 iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The counts cover no block, fewer than four, exactly four, and mixtures: 5 is 4 + 1 and 11 is 4
  // + 4 + 3.
  for (Int32 blocks : {0, 1, 3, 4, 5, 8, 11}) {
    SCOPED_TRACE(blocks);
    // The 3 bytes after the last block belong to no block; comparing whole buffers shows that
    // neither path writes to them.
    TQLXBytes plain(static_cast<std::size_t>(blocks) * 8 + 3);
    // 37 is odd, so the values repeat only after 256 bytes; with at most 91 bytes here, a swapped
    // or skipped block cannot go unnoticed.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<UInt8>(i * 37 + 11);
    TQLXBlowfish one;
    one.Initialize(key, 5, iv);
    TQLXBytes single = plain;
    for (Int32 b = 0; b < blocks; ++b) one.EncryptBlockCBC(single.data(), b * 8);
    TQLXBlowfish run;
    run.Initialize(key, 5, iv);
    TQLXBytes bulk = plain;
    run.EncryptBlocksCBC(bulk.data(), 0, blocks);
    EXPECT_EQ(bulk, single);
    EXPECT_EQ(run.Chain(), one.Chain());

    // After enciphering, the chain holds the last cipher block. Deciphering from the first block
    // needs the initial vector back, or that block comes out wrong.
    one.ResetChain();
    run.ResetChain();
    for (Int32 b = 0; b < blocks; ++b) one.DecryptBlockCBC(single.data(), b * 8);
    run.DecryptBlocksCBC(bulk.data(), 0, blocks);
    EXPECT_EQ(bulk, plain);
    EXPECT_EQ(single, plain);
    EXPECT_EQ(run.Chain(), one.Chain());
  }
}

TEST(Blowfish, ChainedBlocksDifferAndRestore) {
  TQLXBlowfish cipher;
  const UInt8 key[] = {1, 2, 3};
  cipher.Initialize(key, 3);
  EXPECT_EQ(Hex(cipher.IV().data(), 8), "0000000000000000");
  TQLXBytes data(16, 0x5A);
  cipher.EncryptBlockCBC(data.data(), 0);
  cipher.EncryptBlockCBC(data.data(), 8);
  // The two plain blocks are equal, so only the chaining can make their cipher blocks differ.
  EXPECT_NE(Hex(data.data(), 8), Hex(data.data() + 8, 8));
  cipher.ResetChain();
  cipher.DecryptBlockCBC(data.data(), 0);
  cipher.DecryptBlockCBC(data.data(), 8);
  EXPECT_EQ(data, TQLXBytes(16, 0x5A));

  const UInt8 iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  cipher.Initialize(key, 3, iv);
  EXPECT_EQ(Hex(cipher.Chain().data(), 8), "0908070605040302");
  EXPECT_THROW(cipher.Initialize(key, 0), EQLXRuntimeError);
}

// A memory stream keyed like the engine keys its files: the MD5 of a password.
class BlowfishStream : public ::testing::Test {
 protected:
  // Rewinds after writing because Encrypt starts at the current position. The key set in SetUp
  // survives Clear, so a test may fill the stream repeatedly.
  void Fill(std::string_view bytes) {
    stream.Clear();
    stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(0);
  }
  std::string Bytes() const { return Hex(stream.Memory(), stream.Size()); }

  void SetUp() override {
    TQLXDigest password;
    password.DigestString("secret password");
    // Pins the key itself, so a fault in the digest stops the test here instead of showing up as
    // wrong cipher text.
    ASSERT_EQ(Hex(password.Digest()), "a52dd1a689ba94ea5a2f1fa652cfe6ab");
    stream.SetEncryptionKey(password);
  }
  TQLXMemoryStream stream{-1};
};

TEST_F(BlowfishStream, CbcFromZeroVectorMatchesIndependentImplementation) {
  // Cipher texts computed with the openssl command-line tool:
  //   openssl enc -provider legacy -provider default -bf-cbc -nopad
  //     -K a584efafa8f9ea7fe5cf18442f32b07b -iv 0000000000000000
  const struct {
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"ABCDEFGH", "ca2f5a20b6097e36"},
      {"ABCDEFGHABCDEFGH", "ca2f5a20b6097e3641055dd58c62a761"},
      {"The quick brown fox jumps over t",
       "9b5b17c7ad6f2ac50e26eb48f1900f3db9fc838251a16c283d10f766dfcc4333"},
  };
  for (const auto& c : cases) {
    Fill(c.plain);
    // A count of 0 means everything from the current position to the end.
    stream.Encrypt(0);
    EXPECT_EQ(Bytes(), c.cipher) << c.plain;
    EXPECT_EQ(stream.Position(), stream.Size());
    stream.SetPosition(0);
    stream.Decrypt(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()), c.plain);
  }
}

TEST_F(BlowfishStream, TrailingPartStaysPlain) {
  Fill("ABCDEFGHIJKLM");
  // Of 13 bytes only the one whole block is enciphered; the last 5 stay as they are and the
  // position stops at 8, before them.
  stream.Encrypt(13);
  EXPECT_EQ(Bytes(), "ca2f5a20b6097e36" + Hex(reinterpret_cast<const UInt8*>("IJKLM"), 5));
  EXPECT_EQ(stream.Position(), 8);

  Fill("ABCDEFG");
  stream.Encrypt(7);
  EXPECT_EQ(Bytes(), Hex(reinterpret_cast<const UInt8*>("ABCDEFG"), 7));
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(BlowfishStream, EveryCallRestartsTheChain) {
  Fill("ABCDEFGHABCDEFGH");
  stream.Encrypt(16);
  const std::string oneCall = Bytes();

  Fill("ABCDEFGHABCDEFGH");
  stream.Encrypt(8);
  // Continues at position 8, where the first call stopped, but with a fresh chain.
  stream.Encrypt(8);
  // Two independent chains: both halves encipher like a first block.
  EXPECT_EQ(Bytes(), "ca2f5a20b6097e36ca2f5a20b6097e36");
  EXPECT_NE(Bytes(), oneCall);

  stream.SetPosition(0);
  // Deciphering must use the same call sizes as enciphering: a single Decrypt(16) would chain the
  // second block to the first and garble it.
  stream.Decrypt(8);
  stream.Decrypt(8);
  EXPECT_EQ(Bytes(), Hex(reinterpret_cast<const UInt8*>("ABCDEFGHABCDEFGH"), 16));
}

}  // namespace
}  // namespace qlx
