// Key and certificate utilities: RSA parameters, key import by format (openssl's DER and key
// blobs as references), key-blob export refusals and certificate handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "secure/base/sc_error.h"
#include "secure/keys/cryptoapi_storage.h"
#include "secure/keys/key_utils.h"
#include "secure/keys/memory_storage.h"
#include "system_store_test_support.h"

namespace zbx::secure::keys_test {
namespace {

using KeyUtilsTest = SystemStoreFixture;

// Reads the whole file and hands its bytes to the key's own stream import with an empty password,
// so format detection is left to ImportFrom; a file that cannot be opened gives an empty byte
// vector and so an empty stream.
std::unique_ptr<TScKey> KeyFromPem(const std::string& path) {
  auto key = std::make_unique<TScKey>(nullptr);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  key->ImportFrom(stream, "");
  return key;
}

TEST_F(KeyUtilsTest, SetRSAParametersGivesAReadyUnsavedKey) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  auto reference = KeyFromPem(File("rsa.key"));
  // Counts what reaches the storage.
  struct CountingStorage : TScMemoryStorage {
    // Counts the saves that reach the storage instead of storing anything.
    int saves = 0;
    // Overriding SaveItem lets the test see whether SetRSAParameters itself wrote the named key to
    // storage.
    void SaveItem(TScStorageItem&) override { ++saves; }
  } storage;
  // The key is made with this storage's key list, which is how the SaveToStorage call below
  // reaches CountingStorage.
  auto* key = new TScKey(storage.GetKeys());
  key->SetItemName("K");
  TScRSAParameters parameters;
  // Only the public exponent and modulus are copied from the reference, so the result must be a
  // public key that equals the reference's public half.
  parameters.PubExp = TBigInteger::CreateCopy(*reference->RSAData().E);
  parameters.PubMod = TBigInteger::CreateCopy(*reference->RSAData().N);
  TScKeyUtils::SetRSAParameters(*key, std::move(parameters));
  EXPECT_TRUE(key->GetReady());
  EXPECT_EQ(key->GetAlgorithm(), pkRSA);
  EXPECT_FALSE(key->GetIsPrivate());
  // The size is given in bytes here: the 1024-bit modulus generated above is 1024 / 8 = 128.
  EXPECT_EQ(key->GetKeySize(), 128);
  EXPECT_TRUE(key->IsEqual(reference.get()));
  // Setting the parameters did not save the key, even though it already had a name.
  EXPECT_EQ(storage.saves, 0);
  key->SetItemName("K2");
  key->SaveToStorage();
  EXPECT_EQ(storage.saves, 1);  // the key was one a storage can save
}

TEST_F(KeyUtilsTest, ImportKeyByFormat) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null"
      " && openssl rsa -in rsa.key -traditional -outform DER -out pkcs1.der 2>/dev/null"
      " && openssl pkcs8 -topk8 -nocrypt -in rsa.key -outform DER -out pkcs8.der"
      " && openssl rsa -in rsa.key -outform MSBLOB -out key.blob 2>/dev/null");
  auto reference = KeyFromPem(File("rsa.key"));
  struct Case {
    const char* file;
    uint8_t format;
  } cases[] = {{"pkcs1.der", 0}, {"pkcs8.der", 1}, {"key.blob", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TScKey key(nullptr);
    TScKeyUtils::ImportKey(key, ReadFileBytes(File(c.file)), c.format, pkRSA, false);
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_TRUE(key.IsEqual(reference.get()));
  }
  TScKey key(nullptr);
  try {
    // Format 2 given PKCS #1 DER bytes must throw EScError with exactly this message.
    TScKeyUtils::ImportKey(key, ReadFileBytes(File("pkcs1.der")), 2, pkRSA, false);
    ADD_FAILURE() << "format 2 read";
  } catch (const EScError& e) {
    EXPECT_EQ(std::string(e.what()), "Wrong data format");
  }
  // The blob written equals openssl's.
  TBytes blob;
  // Export of the PEM-read reference must match openssl's MSBLOB byte for byte, and importing that
  // blob must round-trip to an equal key.
  TScKeyUtils::ExportToCryptoAPIBlob(*reference, blob);
  EXPECT_EQ(blob, ReadFileBytes(File("key.blob")));
  TScKey fromBlob(nullptr);
  TScKeyUtils::ImportFromCryptoAPIBlob(fromBlob, blob);
  EXPECT_TRUE(fromBlob.IsEqual(reference.get()));
}

TEST_F(KeyUtilsTest, BlobExportRefusals) {
  Run("openssl ecparam -name prime256v1 -genkey -noout -out ec.key");
  TBytes blob;
  TScKey empty(nullptr);
  struct Case {
    TScKey* key;
    TScErrorCode code;
  } cases[] = {{&empty, seKeyNotReady}, {KeyFromPem(File("ec.key")).release(), seNotCompatibleFormatWithECKey}};
  // Takes back the released EC key so it is freed after the loop; the empty key lives on the
  // stack.
  std::unique_ptr<TScKey> owned(cases[1].key);
  for (const Case& c : cases) {
    try {
      TScKeyUtils::ExportToCryptoAPIBlob(*c.key, blob);
      ADD_FAILURE() << "exported";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
  }
}

// The tags 'a' and 'b' record which releaser ran: replacing a handle calls the old handle's
// releaser once, and the certificate's destruction at the end of the block releases the current
// handle through its own releaser.
TEST_F(KeyUtilsTest, SetHandleReleasesThePreviousHandleOnce) {
  std::vector<std::pair<char, void*>> released;
  int first = 1, second = 2;
  {
    TScCertificate certificate(nullptr);
    TScCertificateUtils::SetHandle(certificate, &first, [&](void* h) { released.emplace_back('a', h); });
    EXPECT_TRUE(released.empty());
    TScCertificateUtils::SetHandle(certificate, &second, [&](void* h) { released.emplace_back('b', h); });
    EXPECT_EQ(released, (std::vector<std::pair<char, void*>>{{'a', &first}}));
    EXPECT_EQ(certificate.GetHandle(), &second);
  }
  EXPECT_EQ(released, (std::vector<std::pair<char, void*>>{{'a', &first}, {'b', &second}}));
}

}  // namespace
}  // namespace zbx::secure::keys_test
