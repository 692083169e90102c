/*
 * Maps the names used in the vector files to new cipher objects and cipher modes. Each MakeCipher
 * call returns a fresh instance owned by the caller, and an unrecognised name in either function
 * throws std::invalid_argument.
 */
#pragma once
// Cipher objects by the names the vector files use.
#include <memory>
#include <stdexcept>
#include <string>

#include "access/cipher_blowfish.h"
#include "access/cipher_cast128.h"
#include "access/cipher_des.h"
#include "access/cipher_rc4.h"
#include "access/cipher_rijndael.h"

namespace zbx::test {

// Names must match exactly, case included. "DES" gives the single cipher and "3DES" the triple
// one.
inline std::unique_ptr<TSymmetricAlgorithm> MakeCipher(const std::string& name) {
  if (name == "AES") return std::make_unique<TCipher_Rijndael>();
  if (name == "DES") return std::make_unique<TCipher_1DES>();
  if (name == "3DES") return std::make_unique<TCipher_3DES>();
  if (name == "Blowfish") return std::make_unique<TCipher_Blowfish>();
  if (name == "CAST128") return std::make_unique<TCipher_Cast128>();
  if (name == "RC4") return std::make_unique<TCipher_RC4>();
  throw std::invalid_argument("unknown cipher " + name);
}

// Only these four names are accepted. Any other name throws rather than falling back to a default
// mode.
inline TScCipherMode ModeByName(const std::string& name) {
  if (name == "ECB") return cmECB;
  if (name == "CBC") return cmCBC;
  if (name == "CTR") return cmCTR;
  if (name == "GCM") return cmGCM;
  throw std::invalid_argument("unknown mode " + name);
}

}  // namespace zbx::test
