// TBigInteger on input bytes: texts in radix 2 to 36 and big- and little-endian byte ranges at
// offsets, checked by round trips; divisions of two input values checked by a = q * b + r; the
// constant-time exponentiation against the right-to-left one on short operands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/base/big_integer.h"
#include "secure/base/sc_error.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

namespace {

// Only the documented failures of a parse may escape.
TBigIntegerPtr Parse(std::string_view text, int radix) {
  // Any other error code aborts, and a refused text yields null, which callers treat as nothing to
  // check.
  try {
    return TBigInteger::CreateFromString(text, radix);
  } catch (const EScError& e) {
    TScErrorCode c = e.ErrorCode();
    if (c != seInvalidInputArgs && c != seNegativeUnderflow && c != sePositiveOverflow) std::abort();
    return nullptr;
  }
}

void CheckText(std::string_view text, int radix) {
  TBigIntegerPtr v = Parse(text, radix);
  if (!v) return;
  // Rendering and then reparsing must give an equal value that renders to the same text again, so
  // the rendered form is stable.
  std::string normal = v->ToStringRadix(radix);
  TBigIntegerPtr again = Parse(normal, radix);
  if (!again || !again->IsEqual(v.get()) || again->ToStringRadix(radix) != normal) std::abort();
}

// Keeps at least one byte: {0,0,5} becomes {5}, while {0,0} and an empty vector both become {0}.
std::vector<uint8_t> WithoutLeadingZeros(std::vector<uint8_t> bytes) {
  size_t first = 0;
  while (first + 1 < bytes.size() && bytes[first] == 0) ++first;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first));
  if (bytes.empty()) bytes.push_back(0);
  return bytes;
}

void CheckBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  // The sum is taken in 64 bits so that a large count cannot wrap, and creation must succeed
  // exactly when the range is inside.
  bool inside = offset >= 0 && count >= 0 && int64_t{offset} + count <= static_cast<int64_t>(buffer.size());
  try {
    TBigIntegerPtr v = TBigInteger::CreateFromBuffer(buffer, offset, count);
    if (!inside) std::abort();
    std::vector<uint8_t> range(buffer.begin() + offset, buffer.begin() + offset + count);
    // GetBytes must equal the range in big-endian order without leading zeros, and GetBytesLE must
    // equal the same bytes reversed.
    if (v->GetBytes() != WithoutLeadingZeros(range)) std::abort();
    std::vector<uint8_t> le = v->GetBytesLE();
    std::vector<uint8_t> reversed(le.rbegin(), le.rend());
    if (WithoutLeadingZeros(reversed) != WithoutLeadingZeros(range)) std::abort();
    std::vector<uint8_t> trimmed = TBigInteger::ReverseTrimBytes(buffer, offset, count);
    std::vector<uint8_t> rangeReversed(range.rbegin(), range.rend());
    if (trimmed != WithoutLeadingZeros(rangeReversed)) std::abort();
  } catch (const EScError& e) {
    // A throw is accepted only for a range outside the buffer, and only as seInvalidInputArgs.
    if (inside || e.ErrorCode() != seInvalidInputArgs) std::abort();
  }
}

bool IsZero(const TBigInteger& v) { return !v.IsNegative() && v.DataLength() == 1 && v.Data()[0] == 0; }

// Division must truncate: r = a - q*b is smaller than |b| and carries a's sign, while Mod lies in
// [0, |b|) and is congruent to r. For a = -7 and b = 2 this gives q = -3, r = -1 and m = 1. A zero
// divisor must throw seInvalidInputArgs.
void CheckDivision(const TBigInteger& a, const TBigInteger& b) {
  bool zero = IsZero(b);
  try {
    TBigIntegerPtr q = a.Divide(b);
    TBigIntegerPtr m = a.Mod(b);
    if (zero) std::abort();
    TBigIntegerPtr r = a.Subtract(*q->Multiply(b));
    TBigIntegerPtr absB = b.IsNegative() ? b.Negate() : TBigInteger::CreateCopy(b);
    TBigIntegerPtr absR = r->IsNegative() ? r->Negate() : TBigInteger::CreateCopy(*r);
    if (!absR->LessThan(*absB)) std::abort();
    if (!IsZero(*r) && r->IsNegative() != a.IsNegative()) std::abort();
    if (m->IsNegative() || !m->LessThan(*absB)) std::abort();
    if (!IsZero(*m->Subtract(*r)->Mod(*absB))) std::abort();
  } catch (const EScError& e) {
    if (!zero || e.ErrorCode() != seInvalidInputArgs) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // data[0] % 35 is 0 to 34, so the radix runs from 2 to 36.
  const int radix = 2 + data[0] % 35;
  const int32_t offset = static_cast<int8_t>(data[1]);
  // The signed offset runs from -128 to 127 and the count up to 4095; data[2] = 3 with data[0] =
  // 0x52 gives 48 + 5 = 53.
  const int32_t count = data[2] * 16 + (data[0] >> 4);
  std::span<const uint8_t> rest(data + 3, size - 3);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  CheckText(text, radix);
  CheckBytes(rest, offset, count);
  // This range runs from a small offset to the end; when that offset passes the size of rest, the
  // count turns negative and the range must be refused.
  CheckBytes(rest, offset & 0x3F, static_cast<int32_t>(rest.size()) - (offset & 0x3F));

  const size_t half = rest.size() / 2;
  // The two halves become the operands, with bits 0 and 1 of data[1] setting their signs; both
  // orders are divided, so either half being zero exercises the zero-divisor path.
  TBigIntegerPtr a = TBigInteger::CreateFromBuffer(rest, 0, static_cast<int32_t>(half));
  TBigIntegerPtr b = TBigInteger::CreateFromBuffer(rest, static_cast<int32_t>(half), static_cast<int32_t>(rest.size() - half));
  if (data[1] & 1) a = a->Negate();
  if (data[1] & 2) b = b->Negate();
  CheckDivision(*a, *b);
  CheckDivision(*b, *a);

  // Short operands: both exponentiations agree.
  const int32_t part = static_cast<int32_t>(std::min<size_t>(rest.size() / 3, 48));
  // Each operand takes at most 48 bytes, a third of the rest, and a zero modulus is skipped.
  if (part > 0) {
    TBigIntegerPtr base = TBigInteger::CreateFromBuffer(rest, 0, part);
    TBigIntegerPtr exponent = TBigInteger::CreateFromBuffer(rest, part, part);
    TBigIntegerPtr modulus = TBigInteger::CreateFromBuffer(rest, 2 * part, part);
    if (!IsZero(*modulus)) {
      TBigIntegerPtr fast = base->ModPow(*exponent, *modulus);
      TBigIntegerPtr plain = base->ModPowRightToLeft(*exponent, *modulus);
      if (!fast->IsEqual(plain.get())) std::abort();
    }
  }
  return 0;
}
