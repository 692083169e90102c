#pragma once
// The open store under a TScCryptoAPIStorage: the certificates of a store folder, a store file
// or memory, each with its friendly name, and the changes made to them.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "platform/file_stream.h"
#include "secure/keys/cert_store_file.h"

namespace zbx::secure {

struct TStoredCertificate {
  std::vector<uint8_t> der;
  std::string friendlyName;
  size_t entry = 0;  // the file (folder stores) or position (file and memory stores)
  size_t index = 0;  // the block within the file
  std::string keyPath;  // the private-key file that may go with it (folder stores)
};

class TCertStoreBackend {
public:
  virtual ~TCertStoreBackend() = default;
  // The certificates in store order.
  virtual std::vector<TStoredCertificate> List() = 0;
  // Adds der under the name (kCryptExists when the same DER is there); fileStem names its file.
  virtual void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string& fileStem) = 0;
  virtual void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name) = 0;
  virtual void Remove(const TStoredCertificate& certificate) = 0;
  virtual void Flush() {}
  // Removes the store.
  virtual void Delete() = 0;
};

// A list in memory.
std::unique_ptr<TCertStoreBackend> NewMemoryCertStore();
// A folder of the store layer.
std::unique_ptr<TCertStoreBackend> NewFolderCertStore(platform::CertStoreFolder folder);
// A bundle file held open; each change is written to it at once (a failure raises, and the list
// stays as it was), Flush writes it again.
std::unique_ptr<TCertStoreBackend> NewFileCertStore(const std::string& path, bool readOnly);

}  // namespace zbx::secure
