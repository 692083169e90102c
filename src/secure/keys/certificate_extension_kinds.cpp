// Decoding and texts of the basic certificate extensions.
#include "secure/keys/certificate_extension_kinds.h"

#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {

// Indexed by TScKeyUsageFlag, so the order must stay that of the enum: GetValueText looks a name
// up by the flag's number.
const char* const KeyUsageNames[9] = {"Digital Signature", "Non-Repudiation",     "Key Encipherment",
                                      "Data Encipherment", "Key Agreement",       "Certificate Signing",
                                      "CRL Signing",       "Encipher Only",       "Decipher Only"};

const TClassInfo TScCertBasicConstraintsExtension::ClassInfo{"TScCertBasicConstraintsExtension",
                                                             &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertKeyUsageExtension::ClassInfo{"TScCertKeyUsageExtension", &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertExtendedKeyUsageExtension::ClassInfo{"TScCertExtendedKeyUsageExtension",
                                                             &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertSubjectKeyIdExtension::ClassInfo{"TScCertSubjectKeyIdExtension",
                                                         &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertAuthorityKeyIdExtension::ClassInfo{"TScCertAuthorityKeyIdExtension",
                                                           &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertAlternativeNameExtension::ClassInfo{"TScCertAlternativeNameExtension",
                                                            &TScCertificateExtension::ClassInfo};
// The subject and issuer alternative names name the alternative-name base as their parent class,
// not the extension base, so a lookup by the base's class can match either kind.
const TClassInfo TScCertSubjectAlternativeNameExtension::ClassInfo{"TScCertSubjectAlternativeNameExtension",
                                                                   &TScCertAlternativeNameExtension::ClassInfo};
const TClassInfo TScCertIssuerAlternativeNameExtension::ClassInfo{"TScCertIssuerAlternativeNameExtension",
                                                                  &TScCertAlternativeNameExtension::ClassInfo};
const TClassInfo TScCertSubjectDirectoryAttributesExtension::ClassInfo{"TScCertSubjectDirectoryAttributesExtension",
                                                                       &TScCertificateExtension::ClassInfo};

// Every field is reset before parsing, so a decode that follows Assign keeps nothing from an
// earlier value.
void TScCertBasicConstraintsExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  CA = false;
  HasPathLengthConstraint = false;
  PathLengthConstraint = 0;
  TScASN1Compiler compiler;
  // The early form has its own description and states the subject type as a bit string instead of
  // a CA boolean.
  if (OID().GetValue() == "2.5.29.10") {
    ParseValue(compiler, asn1_BASIC_CONSTRAINTS_EXTENSION_DESC, value);
    if (TScLexemInfo* type = Present(compiler, "SubjectType")) {
      const std::vector<uint8_t> bits = type->GetAsBytes();
      // Bit 0 of the bit string, the top bit of the first octet, makes the subject a CA; an empty
      // bit string leaves CA false.
      CA = !bits.empty() && (bits[0] & 0x80) != 0;
    }
  } else {
    ParseValue(compiler, asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, value);
    if (TScLexemInfo* ca = Present(compiler, "CA")) CA = ca->GetAsBoolean();
  }
  // Both forms read the path length the same way: content {0x03} gives 3, and a negative or
  // over-long INTEGER raises seWrongExtensionData.
  if (TScLexemInfo* length = Present(compiler, "Len")) {
    PathLengthConstraint = ReadExtensionCount(*length);
    HasPathLengthConstraint = true;
  }
}

std::string TScCertBasicConstraintsExtension::GetValueText() const {
  return std::string("Subject Type=") + (CA ? "CA" : "End Entity") + "; Path Length Constraint=" +
         (HasPathLengthConstraint ? std::to_string(PathLengthConstraint) : "None");
}

// BIT STRING bit n is bit n of KeyUsage; the DER bits run from the top of each octet down.
void TScCertKeyUsageExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  KeyUsage = 0;
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_KEY_USAGE_EXTENSION_DESC, value);
  const std::vector<uint8_t> bits = compiler.GetLexem("Data")->GetAsBytes();
  // An empty bit string decodes to no usages at all.
  if (bits.empty()) return;
  // Flags 0 to 7 all lie in the first octet: kuKeyCertSign (5) tests 0x80 >> 5 = 0x04.
  for (int flag = kuDigitalSignature; flag <= kuEncipherOnly; ++flag)
    if (bits[0] & (0x80 >> flag)) KeyUsage |= KeyUsageBit(static_cast<TScKeyUsageFlag>(flag));
  // kuDecipherOnly is bit 8, the top bit of the second octet, so it needs an octet beyond the
  // first.
  if (bits.size() > 1 && (bits[1] & 0x80)) KeyUsage |= KeyUsageBit(kuDecipherOnly);
}

std::string TScCertKeyUsageExtension::GetValueText() const {
  std::string out;
  // All nine flags are walked in order: KeyUsage with bits 0 and 5 gives "Digital Signature,
  // Certificate Signing".
  for (int flag = kuDigitalSignature; flag <= kuDecipherOnly; ++flag) {
    if (!Has(static_cast<TScKeyUsageFlag>(flag))) continue;
    if (!out.empty()) out += ", ";
    out += KeyUsageNames[flag];
  }
  return out;
}

void TScCertExtendedKeyUsageExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  Usages.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, value);
  // Each item of the Usage sequence contributes the OID of its ID node, kept in the order the
  // value lists them.
  TScLexemInfo* usage = compiler.GetLexem("Usage");
  for (int32_t i = 0; i < usage->GetCount(); ++i)
    Usages.Add(std::make_unique<TScOId>(usage->GetItem(i)->GetLexemByName("ID")->GetAsOID()));
}

std::string TScCertExtendedKeyUsageExtension::GetValueText() const {
  std::string out;
  for (int32_t i = 0; i < Usages.GetCount(); ++i) {
    if (i) out += ", ";
    const TScOId& oid = *Usages.GetItem(i);
    out += oid.GetFriendlyName() + " (" + oid.GetValue() + ")";
  }
  return out;
}

void TScCertSubjectKeyIdExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  KeyIdentifier.clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_SUBJECT_KEY_ID_EXTENSION_DESC, value);
  // The identifier is stored as hexadecimal of the octet string's content, not as the raw bytes.
  KeyIdentifier = BytesToHex(compiler.GetLexem("Data")->GetAsBytes());
}

void TScCertAuthorityKeyIdExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  CertIssuer.Clear();
  KeyIdentifier.clear();
  CertSerialNumber.clear();
  const bool current = OID().GetValue() == "2.5.29.35";
  TScASN1Compiler compiler;
  ParseValue(compiler, current ? asn1_AUTHORITY_KEY_ID_EXTENSION_DESC : asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2, value);
  // Each of the three parts is optional, and one that is absent leaves its field empty.
  if (TScLexemInfo* id = Present(compiler, "KeyID")) KeyIdentifier = BytesToHex(id->GetAsBytes());
  if (TScLexemInfo* serial = Present(compiler, "SerialNumber")) CertSerialNumber = serial->GetAsString();
  TScLexemInfo* issuer = Present(compiler, "Issuer");
  if (!issuer) return;
  // The current form holds general names that decode whole; the early form holds directory names
  // only.
  if (current) {
    CertIssuer.DecodeFromLexem(*issuer);
    return;
  }
  for (int32_t i = 0; i < issuer->GetCount(); ++i) {
    auto name = std::make_unique<TScGeneralName>();
    // In the early form every issuer item is taken as a directory name, and its text becomes the
    // name's Value so that text output shows it.
    name->DirectoryName().DecodeFromLexem(issuer->GetItem(i)->GetLexemByName("DirectoryName"));
    name->Value = name->DirectoryName().GetText();
    CertIssuer.Add(std::move(name));
  }
}

std::string TScCertAuthorityKeyIdExtension::GetValueText() const {
  // Before a decode the text is empty rather than a bare "KeyID=".
  if (!Decoded()) return {};
  std::string out = "KeyID=" + KeyIdentifier;
  // The issuer and serial parts appear only when present, each after a "; " and a line break.
  if (CertIssuer.GetCount() > 0) out += "; \r\nCertificate Issuer: \r\n" + CertIssuer.GetText();
  if (!CertSerialNumber.empty()) out += "; \r\nCertificate SerialNumber=" + CertSerialNumber;
  return out;
}

void TScCertAlternativeNameExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  GeneralNames.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_ALTERNATIVE_NAME_EXTENSION_DESC, value);
  // The whole value is one GeneralNames node, decoded in one call.
  GeneralNames.DecodeFromLexem(*compiler.GetLexem("GeneralNames"));
}

void TScCertSubjectDirectoryAttributesExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  Attributes.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, value);
  TScLexemInfo* attributes = compiler.GetLexem("Attributes");
  // Attributes are decoded in the order they stand, one TScPKCS7Attribute each.
  for (int32_t i = 0; i < attributes->GetCount(); ++i) {
    auto attribute = std::make_unique<TScPKCS7Attribute>();
    attribute->DecodeFromLexem(*attributes->GetItem(i));
    Attributes.Add(std::move(attribute));
  }
}

std::string TScCertSubjectDirectoryAttributesExtension::GetValueText() const {
  std::string out;
  for (int32_t i = 0; i < Attributes.GetCount(); ++i) {
    const TScPKCS7Attribute& attribute = *Attributes.GetItem(i);
    // Attributes are separated by "; " and a line break, and the values of one attribute by ", ".
    if (i) out += "; \r\n";
    out += attribute.OID().GetFriendlyName() + ": ";
    for (int32_t j = 0; j < attribute.GetValueCount(); ++j) {
      if (j) out += ", ";
      out += attribute.GetValue(j)->GetValueAsString();
    }
  }
  return out;
}

}  // namespace zbx::secure
