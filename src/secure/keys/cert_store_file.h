#pragma once
// The certificate files of the store folders and store bundles: PEM blocks, each optionally
// preceded by a line "friendlyName: " and the name in UTF-8, or a single DER certificate. A
// "TRUSTED CERTIFICATE" block's DER holds its trust settings after the certificate.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zbx::secure {

struct TCertStoreFileItem {
  std::string friendlyName;
  std::vector<uint8_t> der;
};

// The certificate blocks of a file in order. Blocks whose Base64 is broken or that end before
// their end line are left out; a file without a PEM block that starts as DER is one item. The
// DER is not checked here.
std::vector<TCertStoreFileItem> ReadCertStoreFile(std::span<const uint8_t> content);
// Items as PEM, each with its friendly-name line when it has a name; lines end with a line feed. An
// item whose DER is followed by trust settings is a "TRUSTED CERTIFICATE" block.
// A name holding a line feed, or ending in a carriage return, raises EOSError kErrorInvalidName.
std::vector<uint8_t> WriteCertStoreFile(std::span<const TCertStoreFileItem> items);

}  // namespace zbx::secure
