#pragma once
// The cipher messages, raised as plain Exception by the ciphers of the data encryptor and of the
// secure package alike; the formatted ones go through FormatText.
namespace zbx {

inline constexpr const char* SInvalidIV = "Invalid Initialization Vector";
inline constexpr const char* SEncryptedDataCorrupt = "Encrypted data is corrupt";
inline constexpr const char* SCipherNotInitialized = "%s is not initialized. Set Key first";
inline constexpr const char* SGCMBlockSizeRequired =
    "GCM supports only symmetric block ciphers whose block size is 128 bits";
inline constexpr const char* SGCMModeRequired = "GCM mode must be used";
inline constexpr const char* SInvalidKeyLength =
    "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes";

}  // namespace zbx
