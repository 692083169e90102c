// Encoding of DER values into content octets, and DER headers.
#include "secure/keys/asn1_writer.h"

#include <string>

#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// A 33rd arc raises seCannotConvert.
constexpr size_t kMaxOidArcs = 32;

void AppendBase128(std::vector<uint8_t>& out, uint64_t value) {
  // Ten 7-bit groups cover all 64 bits.
  uint8_t groups[10];
  int n = 0;
  // The do-while makes zero give one octet 00.
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

std::vector<uint8_t> TScASN1Writer::WriteBytes(std::span<const uint8_t> bytes, TScASN1DataType type) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 1);
  // The octet 00 says no bits of the last octet are unused.
  if (type == dtBit) out.push_back(0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::vector<uint8_t> TScASN1Writer::WriteInteger(int64_t value) {
  // Zero and every negative value give 00.
  if (value < 1) return {0};
  std::vector<uint8_t> out;
  uint64_t v = static_cast<uint64_t>(value);
  while (v != 0) {
    out.insert(out.begin(), static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
  }
  // A leading 00 keeps the value from reading as negative: 128 gives 80, then 00 80.
  if (out[0] >= 0x80) out.insert(out.begin(), 0);
  return out;
}

std::vector<uint8_t> TScASN1Writer::WriteIntegerBytes(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 1);
  // Empty input gives empty content.
  if (!bytes.empty() && bytes[0] >= 0x80) out.push_back(0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::vector<uint8_t> TScASN1Writer::WriteOID(std::string_view text) {
  if (text.empty()) return {0};
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  while (true) {
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Ten digits at most keep v far below uint64 overflow before the 32-bit check.
    if (part.empty() || part.size() > 10) throw EScError(seCannotConvert);
    uint64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') throw EScError(seCannotConvert);
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) throw EScError(seCannotConvert);
    arcs.push_back(v);
    if (arcs.size() > kMaxOidArcs) throw EScError(seCannotConvert);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // The first arc must be 0 to 2, and the second at most 39 unless the first is 2.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) throw EScError(seCannotConvert);
  std::vector<uint8_t> out;
  // The first two arcs share one value: "1.2.840" gives 42 (2A), then 840 gives 86 48.
  AppendBase128(out, arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) AppendBase128(out, arcs[i]);
  return out;
}

int32_t TScASN1Writer::HeaderSize(int64_t length) {
  if (length < 128) return 2;
  int32_t n = 0;
  // Counts the length's octets: 300 needs 2, so the header is 4 octets.
  for (uint64_t v = static_cast<uint64_t>(length); v != 0; v >>= 8) ++n;
  return 2 + n;
}

void TScASN1Writer::AppendHeader(std::vector<uint8_t>& out, uint8_t tag, int64_t length) {
  out.push_back(tag);
  if (length < 128) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  const int32_t n = HeaderSize(length) - 2;
  // Long form: 80 plus the octet count, as 82 01 2C for 300.
  out.push_back(static_cast<uint8_t>(0x80 | n));
  for (int32_t i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i)));
}

}  // namespace zbx::secure
