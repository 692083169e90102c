// Building DER from values taken from the input: elliptic-curve signature values (R and S) and
// names of attributes with chosen types and values, parsed back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/distinguished_name.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

std::vector<uint8_t> Minimal(std::vector<uint8_t> v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i));
  if (v.empty()) v.push_back(0);
  return v;
}

const TScASN1DataType kValueTypes[] = {dtUTF8String, dtPrintableString, dtIA5String, dtBMPString,
                                       dtTeletexString, dtOctetString, dtInteger, dtBoolean};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = data[0] % size;
  const std::vector<uint8_t> r(data + 1, data + 1 + std::min(split, size - 1));
  const std::vector<uint8_t> s(data + 1 + r.size(), data + size);

  // Magnitudes as a big integer gives them (no leading zeros), so the value is strict DER.
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EC_SIGN_DESC);
  compiler.GetLexem("R")->SetAsIntegerBytes(Minimal(r));
  compiler.GetLexem("S")->SetAsIntegerBytes(Minimal(s));
  const std::vector<uint8_t> der = compiler.Build();
  if (!compiler.Parse(asn1_EC_SIGN_DESC, der)) std::abort();
  if (compiler.GetLexem("R")->GetAsIntegerBytes() != Minimal(r)) std::abort();
  if (compiler.GetLexem("S")->GetAsIntegerBytes() != Minimal(s)) std::abort();

  // A name of up to four RDNs, each value a slice of the input with a type chosen by a byte.
  TScDistinguishedName name;
  size_t pos = 1;
  for (int i = 0; i < 4 && pos < size; ++i) {
    const uint8_t kind = data[pos++];
    const size_t length = std::min<size_t>(kind >> 3, size - pos);
    auto rdn = std::make_unique<TScRelativeDistinguishedName>();
    rdn->Attributes().Add(std::make_unique<TScASN1Attribute>(
        "2.5.4." + std::to_string(kind % 16), std::vector<uint8_t>(data + pos, data + pos + length),
        kValueTypes[kind % std::size(kValueTypes)]));
    name.Add(std::move(rdn));
    pos += length;
  }
  const std::vector<uint8_t> encoded = name.Encode();
  TScDistinguishedName back;
  back.Decode(encoded, 0, static_cast<int64_t>(encoded.size()));
  // BOOLEAN and INTEGER values read strictly may be refused; every other value reads back equal.
  bool strictValues = true;
  for (int32_t i = 0; i < name.GetCount(); ++i) {
    const TScASN1Attribute& a = *name.GetRDN(i)->Attributes().GetItem(0);
    if (a.DataType == dtBoolean || a.DataType == dtInteger) strictValues = false;
  }
  if (strictValues && !back.IsEqual(&name)) std::abort();
  return 0;
}
