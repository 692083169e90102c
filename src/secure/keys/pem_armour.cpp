// PEM armour of certificates and revocation lists.
#include "secure/keys/pem_armour.h"

#include <iterator>
#include <string>

#include "foundation/base64.h"
#include "secure/keys/storage_item.h"

namespace zbx::secure {

std::vector<uint8_t> ReadPemOrDer(std::istream& stream, std::initializer_list<std::string_view> labels) {
  stream.clear();
  const std::streampos start = stream.tellg();
  std::string buffer((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  for (std::string_view label : labels) {
    std::string body;
    int64_t endIndex = 0;
    TScStorageItem::FindPemBlock(buffer, label, body, endIndex);
    if (endIndex == 0) continue;
    stream.clear();
    if (start != std::streampos(-1)) stream.seekg(start + static_cast<std::streamoff>(endIndex - 1));
    return TBase64::Decode({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  }
  return {buffer.begin(), buffer.end()};
}

void WritePemBlock(std::ostream& stream, std::string_view label, const std::vector<uint8_t>& der,
                   TScStorageItem& writer) {
  stream << "-----BEGIN " << label << "-----\n";
  writer.WriteLines(stream, TBase64::Encode(der), 64, false);
  stream << "-----END " << label << "-----\n";
}

}  // namespace zbx::secure
