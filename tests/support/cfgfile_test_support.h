// A small root, a file manager subclass over it and a header built by hand,
// for tests of the configuration and catalog file.
//
// FileRoot streams as: Int32 count, count Int32 values, then a text. Its load
// assigns the values one by one, so a body that fails half way leaves a
// partly changed tree unless the load is tried on a scratch root first; a
// negative value fails validation. Saving clears the modified flag, as the
// catalog's save does.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qlxcfgfile.h"
#include "qlxdigest.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlockfile.h"
#include "qlxlockmgr.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx::testing {

class FileRoot : public TQLXLockableConfigObject {
 public:
  explicit FileRoot(Int32 characterSet = CHARSET_ANSI)
      : TQLXLockableConfigObject(nullptr), characterSet_(characterSet) {
    SetName("Files");
  }

  std::string GetTypeName() const override { return "configuration"; }
  Int32 GetCharacterSet() const override { return characterSet_; }
  bool GetModified() const override { return modified_; }
  void SetModified(bool flag) override { modified_ = flag; }
  Int32 GetLockPosition(TQLXConfigLockType kind) const override {
    return ConfigLockSpan(kind).Position;
  }
  Int32 GetLockLength(TQLXConfigLockType kind) const override {
    return ConfigLockSpan(kind).Length;
  }

  void SaveToStream(TQLXMemoryStream& stream, bool /*keyOnly*/) const override {
    stream.WriteInteger(static_cast<Int32>(values_.size()));
    for (Int32 value : values_) stream.WriteInteger(value);
    stream.WriteString(text_);
    // As the catalog does: a saved tree matches its stream.
    modified_ = false;
  }
  void LoadFromStream(TQLXMemoryStream& stream) override {
    stream.ClearReadPastEnd();
    const Int32 count = stream.ReadInteger();
    values_.clear();
    for (Int32 i = 0; i < count && !stream.ReadPastEnd(); ++i) values_.push_back(stream.ReadInteger());
    stream.ReadString(text_);
    if (stream.ReadPastEnd())
      throw EQLXException(ecFileCorrupt, "The configuration Files ends inside a record");
    modified_ = false;
  }
  void Validate() override {
    for (Int32 value : values_)
      if (value < 0) RaiseMetadataError("A value is negative", 0, 0);
  }

  void Set(std::vector<Int32> values, std::string text) {
    values_ = std::move(values);
    text_ = std::move(text);
    modified_ = true;
  }
  // The stream form, as a byte string.
  std::string Bytes() const {
    TQLXMemoryStream stream(characterSet_);
    SaveToStream(stream, false);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
  }
  const std::vector<Int32>& Values() const { return values_; }
  const std::string& Text() const { return text_; }

 private:
  Int32 characterSet_;
  std::vector<Int32> values_{1, 2, 3};
  std::string text_ = "abc";
  mutable bool modified_ = false;
};

// The lock file in a folder, owned by the root.
class FolderLocks : public TQLXLockManager {
 public:
  FolderLocks(TQLXLockableConfigObject* owner, TQLXFileManager* files, std::string folder)
      : TQLXLockManager(owner, files), folder_(std::move(folder)) {}
  ~FolderLocks() override { Close(); }
  std::string GetLockFileName() const override { return folder_ + "/QLXConfig.QLXLck"; }
  Int32 GetSessionSlot() const override { return slot_; }
  void SetSessionSlot(Int32 slot) override { slot_ = slot; }

 private:
  std::string folder_;
  Int32 slot_ = 0;
};

inline TQLXDigest DigestOf(const std::string& text) {
  TQLXDigest digest;
  digest.DigestString(text);
  return digest;
}

struct FileIdentity {
  bool Encrypted = true;
  std::string Password = "pw";
  std::string Signature = "sig";
};

class TestFileManager : public TQLXConfigObjectManager {
 public:
  TestFileManager(FileRoot& root, TQLXFileManager& files, TQLXLockManager& locks,
                  std::string folder, FileIdentity identity = {})
      : TQLXConfigObjectManager(root, files, locks),
        folder_(std::move(folder)),
        encrypted_(identity.Encrypted),
        password_(DigestOf(identity.Password)),
        signature_(DigestOf(identity.Signature)) {
    SetFileName("Test.QLXCat");
    SetBackupFileName("Test.QLXCat.Old");
    InitializeHeader();
  }
  std::string GetFileName() const override { return folder_ + "/" + FileName(); }
  std::string GetBackupFileName() const override { return folder_ + "/" + BackupFileName(); }
  const TQLXDigest& GetSignatureDigest() const override { return signature_; }
  bool SignatureMatches(const TQLXDigest& digest) const override {
    return digest.IsEqual(signature_);
  }
  bool GetEncrypted() const override { return encrypted_; }
  const TQLXDigest& GetPasswordDigest() const override { return password_; }
  std::unique_ptr<TQLXConfigObject> CreateScratchRoot() override {
    return std::make_unique<FileRoot>(Root().GetCharacterSet());
  }

 private:
  std::string folder_;
  bool encrypted_;
  TQLXDigest password_;
  TQLXDigest signature_;
};

// The header fields of a file, laid out by hand.
struct HandHeader {
  std::string Signature = "sig";
  Int32 CharacterSet = CHARSET_ANSI;
  bool EncryptedFlag = true;
  std::string Password = "pw";  // "" writes 16 zero bytes
  Int32 Counter = 1;
  Int32 Reserved = 0;
  Int32 BodySize = 0;

  std::string Bytes() const {
    std::string out;
    auto int32 = [&out](Int32 value) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<UInt32>(value) >> (8 * i)) & 0xFF));
    };
    auto digest = [&out](const std::string& text) {
      if (text.empty()) {
        out.append(16, '\0');
        return;
      }
      const TQLXDigest digest = DigestOf(text);
      out.append(reinterpret_cast<const char*>(digest.Digest().data()), 16);
    };
    digest(Signature);
    int32(CharacterSet);
    out.push_back(EncryptedFlag ? 1 : 0);
    digest(Password);
    int32(Counter);
    int32(Reserved);
    int32(BodySize);
    out.append(7, '\0');
    return out;
  }
};

// One CBC run from a zero vector over whole 8-byte blocks, keyed with the
// digest of the password.
inline std::string CipherRun(std::string bytes, const std::string& password, bool encipher) {
  TQLXBlowfish cipher;
  const TQLXDigest key = DigestOf(password);
  cipher.Initialize(key.Digest().data(), 16, nullptr);
  auto* data = reinterpret_cast<UInt8*>(bytes.data());
  for (size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    if (encipher)
      cipher.EncryptBlockCBC(data, static_cast<Int32>(offset));
    else
      cipher.DecryptBlockCBC(data, static_cast<Int32>(offset));
  }
  return bytes;
}

inline std::string PadTo8(std::string bytes) {
  bytes.append((8 - bytes.size() % 8) % 8, '\0');
  return bytes;
}

// Overwrites bytes of a file on disk, past every file manager.
inline void PatchFile(const std::string& path, Int64 offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qlx::testing
