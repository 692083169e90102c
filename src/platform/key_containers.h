#pragma once
// Key containers of the certificate-store layer: one folder per container below
// <user root>/Keys/<provider, or Default>, holding the key blobs "exchange.blob" and
// "signature.blob" as opaque bytes (files 0600, folders 0700). A "not-exportable" marker file
// in a container refuses the export of its private key. Also the fixed table of providers.
#include <cstdint>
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

class KeyContainers {
public:
  // The containers of the provider (empty: the default provider).
  explicit KeyContainers(std::string_view providerName);

  const std::string& GetFolder() const { return folder_; }
  // Container names in name order.
  std::vector<std::string> Names() const;
  bool Exists(std::string_view container) const;
  // The blob of the key; kNteBadKeyset for a missing container, kNteNoKey for a missing key.
  std::vector<uint8_t> ReadKey(std::string_view container, KeySpec spec) const;
  // Whether the private key may leave the container.
  bool Exportable(std::string_view container) const;
  // Stores the blob, creating the container when missing.
  void WriteKey(std::string_view container, KeySpec spec, std::span<const uint8_t> blob);
  // kNteBadKeyset for a missing container.
  void Delete(std::string_view container);

private:
  std::string ContainerFolder(std::string_view container) const;

  std::string folder_;
};

}  // namespace zbx::platform
