// Data encryptor: arbitrary stored values for every data type, header, digest and cipher.
// The first input byte picks the combination; with its top bit set the tag is put in
// front of the rest, so the fuzzer starts from values that are taken as encrypted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "access/data_encryptor.h"
#include "foundation/blob.h"
#include "foundation/shared_object.h"
#include "startup/library_startup.h"

namespace {

constexpr zbx::DataType kTypes[] = {zbx::dtString, zbx::dtWideString, zbx::dtMemo, zbx::dtWideMemo,
                                    zbx::dtBytes,  zbx::dtBlob,       zbx::dtInt32, zbx::dtBytes};

zbx::TCREncryptor& EncryptorFor(uint8_t selector) {
  static std::unique_ptr<zbx::TCREncryptor> encryptors[7][3];
  int algorithm = selector % 7, header = (selector / 7) % 3;
  auto& e = encryptors[algorithm][header];
  if (!e) {
    e = std::make_unique<zbx::TCREncryptor>();
    e->SetEncryptionAlgorithm(static_cast<zbx::TCREncryptionAlgorithm>(algorithm));
    e->DataHeader = static_cast<zbx::TCREncDataHeader>(header);
    e->SetPassword("fuzz");
  }
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t selector = data[0], layout = data[1];
  std::vector<uint8_t> value;
  if (selector & 0x80) value.assign(zbx::EncryptedDataTag, zbx::EncryptedDataTag + 16);
  value.insert(value.end(), data + 2, data + size);
  zbx::TCREncryptor& e = EncryptorFor(layout);
  e.HashAlgorithm = static_cast<zbx::TCRHashAlgorithm>(selector & 3);
  e.InvalidHashAction = static_cast<zbx::TCRInvalidHashAction>((selector >> 2) % 3);
  zbx::DataType type = kTypes[(selector >> 4) & 7];

  uint32_t len = static_cast<uint32_t>(value.size());
  uint8_t status = 0xFF;
  try {
    switch (type) {
      case zbx::dtString:
      case zbx::dtMemo: {
        // Hex text of the value, so that the tag can be recognised; dtString is terminated.
        std::vector<char> text(2 * value.size() + 1, '\0');
        static const char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < value.size(); ++i) {
          text[2 * i] = kDigits[value[i] >> 4];
          text[2 * i + 1] = kDigits[value[i] & 15];
        }
        if (layout & 0x80 && !value.empty()) text[layout % (2 * value.size())] = 'x';  // not hex
        // A memo's length is given (its buffer keeps one spare byte so that it is never nil).
        len = static_cast<uint32_t>(type == zbx::dtMemo ? text.size() - 1 : 0);
        e.DecryptValue(text.data(), type, len, status);
        if (status == 0 && len > value.size()) std::abort();
        break;
      }
      case zbx::dtWideString:
      case zbx::dtWideMemo: {
        std::vector<char16_t> text(2 * value.size() + 1, u'\0');
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        for (size_t i = 0; i < value.size(); ++i) {
          text[2 * i] = kDigits[value[i] >> 4];
          text[2 * i + 1] = kDigits[value[i] & 15];
        }
        len = static_cast<uint32_t>(type == zbx::dtWideMemo ? text.size() - 1 : 0);
        e.DecryptValue(text.data(), type, len, status);
        if (status == 0 && len > value.size()) std::abort();
        break;
      }
      case zbx::dtBlob: {
        zbx::Ref<zbx::TBlob> blob = zbx::MakeShared<zbx::TBlob>();
        zbx::TCRBlobData* blobData = blob->GetData();
        uint32_t pieceSize = layout % 37 + 1;
        for (size_t at = 0; at < value.size(); at += pieceSize) {
          uint32_t n = static_cast<uint32_t>(std::min<size_t>(pieceSize, value.size() - at));
          zbx::TBlobPiece* piece;
          blobData->AllocPiece(piece, n);
          std::memcpy(zbx::GetBlobPieceData(piece), value.data() + at, n);
          piece->Used = n;
          blobData->AppendPiece(piece);
        }
        e.DecryptValue(blob.Get(), type, len, status);
        if (status == 0 && blob->GetSize() != len) std::abort();
        break;
      }
      default: {
        // Raw bytes (also for a type that cannot be encrypted), exactly as long as the value.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[value.size() + 1]);
        if (!value.empty()) std::memcpy(exact.get(), value.data(), value.size());
        e.DecryptValue(exact.get(), type, len, status);
        if (status == 0 && len > value.size()) std::abort();
        break;
      }
    }
  } catch (const zbx::EInvalidEncData&) {
  } catch (const zbx::EInvalidHash&) {
    if (e.InvalidHashAction != zbx::ihFail) std::abort();
  } catch (const zbx::Exception& x) {
    // Only the documented refusals; an assertion failure is a fault.
    if (x.Message() != "Invalid encrypted data size" && x.Message().rfind("Data type can't be encrypted: ", 0) != 0)
      std::abort();
  }
  if (status != 0xFF && status > 2) std::abort();
  return 0;
}
