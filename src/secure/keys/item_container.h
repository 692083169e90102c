#pragma once
// The storage's own container of one record (user records, and keys written by older
// versions): a four-character marker, then the Base64 text of the record, encrypted with the
// storage cipher or not, followed by a SHA-1 digest. "QZP" is plain and "QZE" encrypted; the
// fourth character is the version: 1 takes the digest over the stored bytes, 2 over the plain
// record. The storage cipher: key = SHA-1 of the password (cut or padded with zeros to the
// algorithm's key size), zero IV, no padding, no MAC.
#include <cstdint>
#include <span>
#include <string_view>

#include "access/hash_algorithm.h"
#include "secure/base/shared_types.h"

namespace zbx::secure {

// Whether data begins with one of the four markers.
bool IsItemContainer(std::span<const uint8_t> data);

// The record of a container (data begins with a marker). A payload of 24 bytes or less, or a
// digest that does not match (another password, a damaged file), raises seWrongDataFormat.
// An encrypted record is decrypted only when password is not empty.
TBytes OpenItemContainer(std::span<const uint8_t> data, TScSymmetricAlgorithm algorithm, std::string_view password);

// The container text of record as written now (version 2, encrypted when password is not
// empty): marker and Base64 text without line breaks.
TBytes SealItemContainer(std::span<const uint8_t> record, TScSymmetricAlgorithm algorithm,
                         std::string_view password);

// Encrypts or decrypts data in place with the storage cipher of password.
void TransformWithStorageCipher(std::span<uint8_t> data, TScSymmetricAlgorithm algorithm, std::string_view password,
                                bool encrypt);

}  // namespace zbx::secure
