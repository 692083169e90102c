/*
 * Runs the reference script on the first call of CertificateRecords and keeps one
 * CertificateRecord for each line of its output. Each line is a JSON object holding the hex DER
 * and the hex TBSCertificate, and it may also hold the issuer and subject names and the signature
 * OID. ReadRdns turns a name's JSON RDN list into NameAttribute triples. If the script exits
 * nonzero, the cached list stays empty for the rest of the run.
 */
#pragma once
// The certificates the reference step reads with `cryptography` (x509_reference.py): read once
// per test program.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"

namespace zbx::secure::keys_test {

struct NameAttribute {
  std::string Oid;
  int Tag = 0;
  std::vector<uint8_t> Value;
};
using NameRdns = std::vector<std::vector<NameAttribute>>;

struct CertificateRecord {
  std::string file;
  int index = 0;
  std::vector<uint8_t> der;
  std::vector<uint8_t> tbs;  // empty when cryptography refuses the certificate
  bool hasNames = false;
  std::vector<uint8_t> issuer, subject;
  NameRdns issuerRdns, subjectRdns;
  std::string signatureOid;
};

// Each RDN is an array of [oid, tag, hex value] triples. Anything other than an array, for example
// null, gives an empty list.
inline NameRdns ReadRdns(const nlohmann::json& j) {
  NameRdns out;
  if (!j.is_array()) return out;
  for (const auto& rdn : j) {
    std::vector<NameAttribute> attrs;
    for (const auto& a : rdn) attrs.push_back({a[0].get<std::string>(), a[1].get<int>(), Hex(a[2].get<std::string>())});
    out.push_back(std::move(attrs));
  }
  return out;
}

inline const std::vector<CertificateRecord>& CertificateRecords() {
  // The lambda fills this vector on first use. Later calls return the same vector and do not run
  // the script again.
  static const std::vector<CertificateRecord> records = [] {
    std::vector<CertificateRecord> out;
    int status = 0;
    const std::string text = RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                            "/reference/x509_reference.py",
                                        &status);
    if (status != 0) return out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // The last line may have no trailing newline, so the line then runs to the end of the text.
      if (end == std::string::npos) end = text.size();
      const nlohmann::json j = nlohmann::json::parse(text.substr(pos, end - pos));
      CertificateRecord r;
      r.file = j["file"].get<std::string>();
      r.index = j["index"].get<int>();
      r.der = Hex(j["der"].get<std::string>());
      if (j["tbs"].is_string()) r.tbs = Hex(j["tbs"].get<std::string>());
      // Names are kept only when subject and issuer are both strings. hasNames tells readers that
      // the four name fields are filled.
      if (j.contains("subject") && j["subject"].is_string() && j["issuer"].is_string()) {
        r.hasNames = true;
        r.issuer = Hex(j["issuer"].get<std::string>());
        r.subject = Hex(j["subject"].get<std::string>());
        r.issuerRdns = ReadRdns(j["issuer_rdns"]);
        r.subjectRdns = ReadRdns(j["subject_rdns"]);
      }
      // A record without signature_oid keeps an empty signatureOid.
      if (j.contains("signature_oid")) r.signatureOid = j["signature_oid"].get<std::string>();
      out.push_back(std::move(r));
      pos = end + 1;
    }
    return out;
  }();
  return records;
}

}  // namespace zbx::secure::keys_test
