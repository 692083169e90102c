#pragma once
// The open store under a TScCryptoAPIStorage: the certificates of a store folder, a store file
// or memory, each with its friendly name, and the changes made to them.
#include <cstdint>
#include <functional>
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

// Called with a store's certificates as they are while a change holds the store (its folder's
// lock, its file): raises to refuse the change.
using TCertStoreCheck = std::function<void(const std::vector<TStoredCertificate>& present)>;

class TCertStoreBackend {
public:
  virtual ~TCertStoreBackend() = default;
  // The certificates in store order.
  virtual std::vector<TStoredCertificate> List() = 0;
  // Adds der under the name (kCryptExists when the same DER is there); fileStem names its file.
  // check (where given) sees the store first.
  virtual void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string& fileStem,
                   const TCertStoreCheck& check) = 0;
  virtual void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name,
                               const TCertStoreCheck& check) = 0;
  virtual void Remove(const TStoredCertificate& certificate) = 0;
  virtual void Flush() {}
  // Removes the store.
  virtual void Delete() = 0;
};

// A list in memory.
std::unique_ptr<TCertStoreBackend> NewMemoryCertStore();
// A folder of the store layer.
std::unique_ptr<TCertStoreBackend> NewFolderCertStore(platform::CertStoreFolder folder);
// A bundle file held open; each change is written at once (a failure raises, and the list stays as
// it was), Flush writes it again. The file is replaced in one step (a file beside it, flushed,
// renamed over it, the folder flushed): a writer killed at any point leaves the old list or the
// new one whole. The new file is held as the old one was; a path that is a symbolic link has the
// file it leads to replaced. Opened for writing, a store removes the temporary files of writers
// killed during a write.
std::unique_ptr<TCertStoreBackend> NewFileCertStore(const std::string& path, bool readOnly);

}  // namespace zbx::secure
