// The page cipher of an encrypted SQLite database; leDefault encrypts nothing. Used by lite_codec.h,
// lite_codec_keys.h and sqlite_connection.h.
#pragma once
#include <cstdint>
#include <iterator>

namespace zbx {

// The page cipher of an encrypted SQLite database; leDefault encrypts nothing.
using TLiteEncryptionAlgorithm = uint8_t;
constexpr TLiteEncryptionAlgorithm leTripleDES = 0;
constexpr TLiteEncryptionAlgorithm leBlowfish = 1;
constexpr TLiteEncryptionAlgorithm leAES128 = 2;
constexpr TLiteEncryptionAlgorithm leAES192 = 3;
constexpr TLiteEncryptionAlgorithm leAES256 = 4;
constexpr TLiteEncryptionAlgorithm leCast128 = 5;
constexpr TLiteEncryptionAlgorithm leRC4 = 6;
constexpr TLiteEncryptionAlgorithm leDefault = 7;

// The names of the algorithms in "PRAGMA encryption=", indexed by TLiteEncryptionAlgorithm.
constexpr const char* EncryptionAlgorithmNames[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                                    "AES256",    "Cast128",  "RC4",    "Default"};
static_assert(std::size(EncryptionAlgorithmNames) == leDefault + 1);

}  // namespace zbx
