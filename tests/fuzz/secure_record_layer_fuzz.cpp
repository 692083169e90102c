// The record layer's ProcessRecords against hostile bytes. The first byte chooses the read keys
// (none; TLS 1.0 AES-CBC with SHA-1; TLS 1.2 AES-CBC with SHA-256; TLS 1.2 AES-GCM; ChaCha20-
// Poly1305; TLS 1.3 AES-GCM; RC4 with SHA-1) and whether a handshake runs, the second the size of
// the pieces the input arrives in; the rest are the received bytes, over a test handshake layer
// that accepts any message. Any outcome but a crash, a hang or a read past the input is fine; a
// failure must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/transport/test_handshake_layer.h"
#include "startup/library_startup.h"

using namespace zbx;
using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  return 0;
}

namespace {

struct KeyState {
  TScSSLProtocol version;
  TScCipherKind kind;  // ckRC4 with cmECB for the stream cipher
  TScCipherMode mode;
  bool chacha;
  TScHashAlgorithm mac;
  int32_t ivLength;
  int32_t keyLength;
};

// Keys of 0x42 bytes, IVs of 0x24 bytes, MAC keys of twenty 0x11 bytes (the seeds use the same).
const KeyState kStates[] = {
    {spTls1, ckAES128, cmCBC, false, shSHA1, 16, 16},  {spTls12, ckAES128, cmCBC, false, shSHA256, 16, 16},
    {spTls12, ckAES128, cmGCM, false, shNone, 4, 16},  {spTls12, ckAES256, cmGCM, true, shNone, 12, 32},
    {spTls13, ckAES128, cmGCM, false, shNone, 12, 16}, {spTls12, ckRC4, cmECB, false, shSHA1, 0, 16},
};

void InstallKeys(TRecordLayer& layer, const KeyState& s) {
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  if (s.chacha) {
    cipher = std::make_unique<TCipher_Chacha20Poly1305>();
    cipher->SetMode(cmGCM);
  } else {
    cipher = CipherFactory::CreateCipherByKind(s.kind, s.mode);
  }
  cipher->SetKey(TBytes(static_cast<size_t>(s.keyLength), 0x42));
  TBytes iv(static_cast<size_t>(s.ivLength), 0x24);
  if (s.mode == cmCBC) cipher->SetIV(iv);
  std::unique_ptr<THashAlgorithm> mac;
  if (s.mac != shNone) mac = std::make_unique<THMAC>(CipherFactory::GetHashClass(s.mac), TBytes(20, 0x11));
  layer.SetReadKeys(std::move(cipher), s.mode == cmGCM ? iv : TBytes(), std::move(mac));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TScSecurityOptions options;
  TRecordLayer layer(&options, &testing::TTestHandshakeLayer::Create);
  auto& handshake = testing::TTestHandshakeLayer::Of(layer);
  handshake.EndHandshakeOnRecord = false;
  uint8_t choice = data[0] % 14;
  if (choice / 7 == 0) handshake.SetHandshaking(false);
  if (choice % 7 > 0) {
    const KeyState& s = kStates[choice % 7 - 1];
    handshake.Version = s.version;
    InstallKeys(layer, s);
  }
  size_t piece = data[1] == 0 ? size : data[1];
  TRecordMessage input;
  TReceiveBuffer receiver(16384);
  try {
    for (size_t at = 2; at < size; at += piece) {
      size_t n = size - at < piece ? size - at : piece;
      input.EnsureCapacity(static_cast<int32_t>(n));
      std::copy(data + at, data + at + n, input.Data->begin() + input.Filled);
      input.Filled += static_cast<int32_t>(n);
      int32_t needed = 0;
      if (layer.ProcessRecords(input, &receiver, needed) == kRecordCloseNotify) break;
      receiver.Read(nullptr, 0, receiver.Count());
      testing::DrainOutput(layer);
    }
  } catch (const EScError&) {
  }
  return 0;
}
