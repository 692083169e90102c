#pragma once
// Key containers of the certificate-store layer: one folder per container below
// <user root>/Keys/<provider, or Default>, holding the key blobs "exchange.blob" and
// "signature.blob" as opaque bytes (files 0600, folders 0700). A "not-exportable" marker file
// in a container refuses the export of its private key. A container without a key blob holds no
// key: a writer or a removal killed part-way left it. Changes hold the provider folder's lock
// file ".lock" exclusively. Also the fixed table of providers.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zbx::platform {

struct CryptProvider {
  const char* name;
  uint32_t type;
};

// The providers known to the layer, in enumeration order.
std::span<const CryptProvider> InstalledCryptProviders();

enum class KeySpec : uint8_t { Exchange = 1, Signature = 2 };

// A container's key: its blob, its kind, and whether the private key may leave the container.
struct ContainerKey {
  std::vector<uint8_t> blob;
  KeySpec spec;
  bool exportable;
};

class FolderLock;

class KeyContainers {
public:
  // The containers of the provider (empty: the default provider).
  explicit KeyContainers(std::string_view providerName);
  ~KeyContainers();
  KeyContainers(const KeyContainers&) = delete;
  KeyContainers& operator=(const KeyContainers&) = delete;

  const std::string& GetFolder() const { return folder_; }
  // Container names in name order.
  std::vector<std::string> Names() const;
  bool Exists(std::string_view container) const;
  // Whether the container holds a key blob of either kind (a container without one is none).
  bool HoldsKey(std::string_view container) const;
  // The blob of the key; kNteBadKeyset for a missing container, kNteNoKey for a missing key. The reads
  // hold the provider folder's lock shared (unless this object holds it), so that a writer's change
  // is waited for: a read sees the container before it or after it, never between.
  std::vector<uint8_t> ReadKey(std::string_view container, KeySpec spec) const;
  // The key of either kind (the exchange key first) and the not-exportable marker, read in one step
  // against the writers; kNteNoKey for a container without a key.
  ContainerKey ReadContainerKey(std::string_view container) const;
  // Whether the private key may leave the container.
  bool Exportable(std::string_view container) const;
  // Takes the provider folder's lock (made with the folder when missing) for the rest of this
  // object's life, so that a caller's look at the containers and its change are one step against
  // other writers; the changes below take it themselves.
  void Lock();
  // Stores the blob as the container's key in one step (a file beside it, flushed and renamed over
  // it), creating the container when missing. A key of the other kind in the container is replaced:
  // the container's new content (the blob and the container's other files) is made whole in a
  // folder beside it and exchanged with it in one rename, so that the container holds the old key
  // or the new one, never both. A file system without that rename gets the new blob beside the old
  // one, marked replaced, and then the old one removed: a writer killed between these steps leaves
  // readers the new key, and the next change or writable listing removes the old one. A failure
  // leaves the container as it was, and no container it made.
  void WriteKey(std::string_view container, KeySpec spec, std::span<const uint8_t> blob);
  // Moves a container with all it holds (its marker too) to a new name no container has (else
  // kNteExists); kNteBadKeyset for a missing container.
  void Rename(std::string_view container, std::string_view newName);
  // Removes the key blobs first, then the rest. kNteBadKeyset for a missing container.
  void Delete(std::string_view container);
  // Removes what writers and removals killed part-way left: the temporary files of a WriteKey (a
  // blob they were writing, a private key), the folders of a key's replacement (the old key or the
  // new one), and containers without a key, unless a writer holds the lock now.
  void RemoveDeadWritersFiles();

private:
  std::string ContainerFolder(std::string_view container) const;
  // With the lock held: a container folder that holds no key is removed (answers whether).
  bool RemoveDeadContainer(const std::string& folder);
  // The provider folder's lock shared for a read, or none where this object holds it.
  std::unique_ptr<FolderLock> ReadLock() const;
  void ReplaceContainerKey(const std::string& folder, KeySpec spec, std::span<const uint8_t> blob);

  std::string folder_;
  std::unique_ptr<FolderLock> lock_;
};

}  // namespace zbx::platform
