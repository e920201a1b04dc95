// MD5, Blowfish-CBC and CRC-32 throughput over 64 KB blocks, side by side with
// OpenSSL's MD5 and BF_cbc_encrypt (and zlib's crc32) in the same run.
#include <benchmark/benchmark.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#include <zlib.h>

#include "qlxstream.h"

namespace {

// The benchmarks come in pairs, one through the qlx stream and digest classes and one through the
// library function, and both process the same generated block. Input, keys and streams are set up
// ahead of the timing loop, so an iteration covers one block. Each reports bytes processed, which
// makes the rates directly comparable.
constexpr int BLOCK = 65536;

qlx::TQLXBytes Block() {
  qlx::TQLXBytes data(BLOCK);
  // i * 31 alone repeats every 256 bytes; the shifted term adds one more for each 512 bytes. Byte
  // 0 is 0, while byte 512 is 15872 + 1, which truncates to 1.
  for (int i = 0; i < BLOCK; ++i) data[i] = static_cast<qlx::UInt8>(i * 31 + (i >> 9));
  return data;
}

void Md5Ours(benchmark::State& state) {
  const auto data = Block();
  qlx::TQLXDigest digest;
  for (auto _ : state) {
    // Restarting the digest keeps every pass to exactly one block.
    digest.Initialize();
    digest.Update(data.data(), BLOCK);
    digest.Finalize();
    benchmark::DoNotOptimize(digest.Digest().data());
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(Md5Ours);

void Md5OpenSSL(benchmark::State& state) {
  const auto data = Block();
  unsigned char out[16];
  for (auto _ : state) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), BLOCK);
    MD5_Final(out, &ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(Md5OpenSSL);

const unsigned char KEY[16] = {0xa5, 0x84, 0xef, 0xaf, 0xa8, 0xf9, 0xea, 0x7f,
                               0xe5, 0xcf, 0x18, 0x44, 0x2f, 0x32, 0xb0, 0x7b};

// The engine's path: a memory stream enciphering (argument 0) or deciphering
// (argument 1) a whole 64 KB buffer in one call.
void BlowfishCbcOurs(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(-1);
  stream.WriteFixedBytes(Block(), BLOCK);
  qlx::TQLXDigest key;
  key.DigestString("secret password");
  stream.SetEncryptionKey(key);
  const bool decrypt = state.range(0) != 0;
  for (auto _ : state) {
    // Each pass starts again from the beginning of the stream, where the block was written.
    stream.SetPosition(0);
    if (decrypt) {
      stream.Decrypt(0);
    } else {
      stream.Encrypt(0);
    }
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BlowfishCbcOurs)->ArgName("decrypt")->Arg(0)->Arg(1);

void BlowfishCbcOpenSSL(benchmark::State& state) {
  auto data = Block();
  qlx::TQLXBytes out(BLOCK);
  BF_KEY key;
  BF_set_key(&key, 16, KEY);
  const int mode = state.range(0) != 0 ? BF_DECRYPT : BF_ENCRYPT;
  for (auto _ : state) {
    // BF_cbc_encrypt writes the chaining value back into iv, so a new one per pass gives each
    // iteration the same work.
    unsigned char iv[8] = {};
    BF_cbc_encrypt(data.data(), out.data(), BLOCK, &key, iv, mode);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BlowfishCbcOpenSSL)->ArgName("decrypt")->Arg(0)->Arg(1);

void Crc32Stream(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(-1);
  stream.WriteFixedBytes(Block(), BLOCK);
  for (auto _ : state) benchmark::DoNotOptimize(stream.CalculateCRC32(0));
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(Crc32Stream);

void Crc32Zlib(benchmark::State& state) {
  const auto data = Block();
  // Zero is zlib's starting value for a new checksum.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), BLOCK));
  state.SetBytesProcessed(state.iterations() * BLOCK);
}
BENCHMARK(Crc32Zlib);

}  // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

BENCHMARK_MAIN();
