#pragma once
// The identity of a name that several stores of one item compare: the lists of the secure
// package's storages, the files of a file storage's folder, a certificate store's names and the
// key containers. Two names are one item exactly when their identities are equal.
#include <string>
#include <string_view>

namespace zbx::platform {

// UTF-8 text: its NFKC_Casefold form (ICU): compatibility normalisation with full case folding,
// default-ignorable code points dropped. So a name in NFC and in NFD ("café"), in full-width and
// in plain letters ("ＡＢＣ", "ABC"), "x²" and "x2", "Straße" and "STRASSE", and "admin" with a soft
// hyphen or a zero-width space inside are one; accents are kept ("résumé" is not "resume"). Bytes
// that are no UTF-8: the bytes themselves behind a 0xFF byte (which UTF-8 never holds), so that
// such a name is the same as no other.
std::string NameIdentity(std::string_view name);

}  // namespace zbx::platform
