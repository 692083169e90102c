// TBigInteger: the differential run against Python's integers (the reference step's seeded
// cases), the table of edge cases, division and reduction corners, GF(2) arithmetic, shared
// moduli under threads, word wiping and the MODP primes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "secure/base/big_integer.h"
#include "secure/base/modp_groups.h"
#include "secure/base/sc_error.h"
#include "support/vector_file.h"

namespace zbx::secure {
namespace {

// Parses radix-16 text into a new value. Run and the tests use it for every hexadecimal operand,
// so a parse failure surfaces as an EScError from here.
TBigIntegerPtr Hex(const std::string& text) { return TBigInteger::CreateFromString(text, 16); }
// Prints radix-16 digits in upper case (the table expects "-FF" for -255), which is why expected
// value text from the reference goes through Upper before comparing.
std::string HexOf(const TBigInteger& v) { return v.ToStringRadix(16); }
// The reference writes lower-case hexadecimal.
std::string Upper(std::string s) {
  // The cast to unsigned char comes first because std::toupper is undefined for negative char
  // values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Answers the EScError code that body threw, or nullopt when body returned normally. Any other
// exception type passes through to the caller.
std::optional<TScErrorCode> ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return std::nullopt;
}

// Throws when the variable is unset, so a run without the reference step fails loudly instead of
// finding no cases.
std::string ReferencePath(const std::string& name) {
  const char* folder = std::getenv("ZBX_SECURE_REFERENCE");
  if (folder == nullptr) throw std::runtime_error("ZBX_SECURE_REFERENCE is not set (ctest runs the reference step)");
  return std::string(folder) + "/" + name;
}

// One parsed reference line: operation, up to three operands, expected text and the 1-based
// physical line number used in failure messages.
struct Case {
  std::string op, a, b, c, expected;
  int line;
};

// Splitting on '|' yields no empty last field: "a|b|c|d|" gives four parts, so a line whose
// expected field is empty is rejected as malformed. An empty middle field gives an empty string.
std::vector<Case> ReadCases(const std::string& name) {
  std::ifstream in(ReferencePath(name));
  if (!in) throw std::runtime_error("cannot read " + name);
  std::vector<Case> cases;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    // Counts blank lines too, so the reported number matches the line in the file.
    ++line;
    if (text.empty()) continue;
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, '|')) parts.push_back(part);
    // Throws rather than skipping. RunDifferential does not catch it, so one bad line stops the
    // whole test.
    if (parts.size() != 5) throw std::runtime_error(name + ":" + std::to_string(line) + " malformed");
    cases.push_back({parts[0], parts[1], parts[2], parts[3], parts[4], line});
  }
  return cases;
}

// Runs one case; answers the text to compare with the expected one.
std::string Run(const Case& k) {
  // Buffer operations read a as hex bytes ("-" stands for an empty buffer), b as offset and c as
  // count, and never parse a as a value.
  if (k.op == "frombuf" || k.op == "revtrim") {
    std::vector<uint8_t> raw = k.a == "-" ? std::vector<uint8_t>{} : test::FromHex(k.a);
    int32_t off = std::stoi(k.b), cnt = std::stoi(k.c);
    if (k.op == "frombuf") return HexOf(*TBigInteger::CreateFromBuffer(raw, off, cnt));
    return test::ToHex(TBigInteger::ReverseTrimBytes(raw, off, cnt));
  }
  // fromstr takes the radix from b and the text from c; a is not used.
  if (k.op == "fromstr") return HexOf(*TBigInteger::CreateFromString(k.c, std::stoi(k.b)));
  // Every remaining operation parses a as hex first; a throw here becomes an "exception ..."
  // result in RunDifferential.
  TBigIntegerPtr a = Hex(k.a);
  const std::string& op = k.op;
  if (op == "add") return HexOf(*a->Add(*Hex(k.b)));
  if (op == "addi") return HexOf(*a->AddInt64(std::stoll(k.b)));
  if (op == "sub") return HexOf(*a->Subtract(*Hex(k.b)));
  if (op == "neg") return HexOf(*a->Negate());
  if (op == "mul") return HexOf(*a->Multiply(*Hex(k.b)));
  if (op == "muli") return HexOf(*a->MultiplyInt64(std::stoll(k.b)));
  if (op == "div") return HexOf(*a->Divide(*Hex(k.b)));
  if (op == "mod") return HexOf(*a->Mod(*Hex(k.b)));
  // Computes the same power four ways and answers the value only when all agree. Otherwise the
  // combined text can't equal any expected hex, so the failure message shows all four results.
  if (op == "modpow") {
    TBigIntegerPtr e = Hex(k.b), m = Hex(k.c);
    std::string fast = HexOf(*a->ModPow(*e, *m));
    std::string plain = HexOf(*a->ModPowRightToLeft(*e, *m));
    std::string open = HexOf(*a->ModPowPublic(*e, *m));
    // The core with a working length past the exponent's words: its leading zeros change nothing.
    std::string fixed = fast;
    // The word core runs only for odd, non-negative moduli other than 1 (one word equal to 1). The
    // table expects it to refuse an even modulus. For other moduli fixed stays equal to fast and
    // cannot cause a mismatch.
    if (m->IsOdd() && !m->IsNegative() && !(m->DataLength() == 1 && m->LowWord() == 1)) {
      // Copies the exponent words and appends two zero words, so the working length below covers
      // only zero bits beyond the real exponent.
      TWordArray words(e->Data(), e->Data() + e->DataLength()), out;
      words.resize(words.size() + 2, 0u);
      // Example: a one-word exponent grows to three words, giving a working length of 96 - 7 = 89
      // bits, past its 32 real bits. The base is reduced modulo m first, because the table expects
      // a base longer than the modulus to be refused.
      a->Mod(*m)->ModPowWords(words, 32 * static_cast<int32_t>(words.size()) - 7, *m, out);
      // The result words are turned back into a value at 4 bytes per word, matching how PowWords
      // reads them in the table.
      fixed = HexOf(*TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(out, 4 * out.size())));
    }
    if (fast == plain && fast == open && fast == fixed) return fast;
    return "constant-time " + fast + " right-to-left " + plain + " public " + open + " fixed length " + fixed;
  }
  if (op == "modinv") {
    // seValueHasNoInverse answers "NONE" and any other EScError answers "error". When nothing is
    // thrown, ModInverse runs a second time to get the value.
    if (auto code = ErrorOf([&] { a->ModInverse(*Hex(k.b)); })) return *code == seValueHasNoInverse ? "NONE" : "error";
    return HexOf(*a->ModInverse(*Hex(k.b)));
  }
  if (op == "shl") return HexOf(*a->ShiftLeft(std::stoi(k.b)));
  if (op == "shr") return HexOf(*a->ShiftRight(std::stoi(k.b)));
  if (op == "tostr") return a->ToStringRadix(std::stoi(k.b));
  if (op == "bytes") return test::ToHex(a->GetBytes());
  if (op == "padded") return test::ToHex(a->GetBytesPadded(std::stoi(k.b)));
  if (op == "le") return test::ToHex(a->GetBytesLE());
  if (op == "cmp") {
    TBigIntegerPtr b = Hex(k.b);
    // Derives -1, 0 or 1 from GreaterThan and LessThan alone. For example, a = 5 and b = 3 give 1,
    // so GreaterOrEqual must be true and IsEqual false for the answer to count as consistent.
    int c = a->GreaterThan(*b) ? 1 : a->LessThan(*b) ? -1 : 0;
    bool consistent = a->GreaterOrEqual(*b) == (c >= 0) && a->IsEqual(b.get()) == (c == 0);
    return consistent ? std::to_string(c) : "inconsistent";
  }
  // Answers "0" or "1", compared verbatim as a textual result.
  if (op == "testbit") return std::to_string(a->TestBit(std::stoi(k.b)));
  if (op == "setbit") {
    a->SetBit(std::stoi(k.b));
    return HexOf(*a);
  }
  if (op == "bitcount") return std::to_string(a->BitCount());
  // An operation added to the reference file but not handled here answers this text, which never
  // matches, so it is reported as a failure.
  return "unknown operation";
}

// Records an exception as text so one case can't end the run. It counts every mismatch but prints
// only the first 20.
void RunDifferential(const std::string& file, size_t minimum) {
  std::vector<Case> cases = ReadCases(file);
  // The minimum catches an empty or truncated reference file, which would otherwise pass with no
  // cases.
  ASSERT_GE(cases.size(), minimum);
  int failures = 0;
  for (const Case& k : cases) {
    std::string got;
    try {
      got = Run(k);
    } catch (const std::exception& e) {
      got = std::string("exception ") + e.what();
    }
    // Decimal, comparison, bit and count texts are compared as written. Value hex is upper-cased
    // to match HexOf. Byte hex from test::ToHex is lower case (the table expects "ffffff"), so
    // those operations reset expected to the raw text.
    bool textual = k.op == "tostr" || k.op == "testbit" || k.op == "bitcount" || k.op == "cmp";
    std::string expected = textual ? k.expected : Upper(k.expected);
    if (k.op == "bytes" || k.op == "padded" || k.op == "le" || k.op == "revtrim") expected = k.expected;
    // failures grows only on a mismatch, because the && test is evaluated only then.
    if (got != expected && ++failures <= 20)
      ADD_FAILURE() << file << ":" << k.line << " " << k.op << "\n  got      " << got << "\n  expected " << expected;
  }
  EXPECT_EQ(failures, 0);
}

// Requires at least 6000 seeded cases.
TEST(BigIntegerDifferential, MatchesPythonIntegers) { RunDifferential("bigint_cases.txt", 6000); }

// The whole run, operands to 8192 bits: the optimized tree's long test.
TEST(BigIntegerDifferential, LongRun) {
  // Skipped unless the long suites run whole, leaving the 100000-case file to that tree.
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "the long run belongs to the optimized tree";
  RunDifferential("bigint_cases_long.txt", 100000);
}

// ---- the table of edge cases ----

struct TableCase {
  // Label streamed with a mismatch so the failing row can be found.
  const char* name;
  std::function<std::string()> run;  // answers the result text
  std::string expected;              // or the error code's number, prefixed by "!"
};

// An expected error is "!" plus the code's number, which keeps it apart from result texts that
// don't begin with "!".
std::string Err(TScErrorCode code) { return "!" + std::to_string(code); }

// Each row's lambda answers text. Only EScError is turned into Err text; any other exception
// escapes the loop and fails the test.
TEST(BigInteger, EdgeCaseTable) {
  // Builds operands from int64 values, including INT64_MIN.
  auto I = [](int64_t v) { return TBigInteger::CreateFromInt64(v); };
  // Parses in the given radix and prints in decimal, so " ff " in radix 16 gives "255".
  auto S = [](const char* text, int radix) { return TBigInteger::CreateFromString(text, radix)->ToString(); };
  // b001 has leading zero bytes, b0102 trailing ones, and b00001 is five bytes whose top byte
  // lands in a second word.
  std::vector<uint8_t> b001{0, 0, 1}, b0102{1, 2, 0, 0}, b3{1, 2, 3}, b00001{0, 0, 0, 0, 1};
  const uint32_t w1234[] = {0x01020304u};
  // base^exponent mod n through the core, the exponent as words read as `bits` bits.
  auto PowWords = [](int64_t base, std::vector<uint32_t> exponent, int32_t bits, int64_t n) {
    TWordArray out;
    // Worked rows: exponent 0xFFFFFFFF read as 4 bits is 15, and 2^15 = 32768 = 13·2520 + 8 gives
    // "8". Exponent 5 read as 40 bits stays 5, and 2^5 = 32 = 2·13 + 6 gives "6". Working length 0
    // reads exponent 0, giving "1".
    TBigInteger::CreateFromInt64(base)->ModPowWords(exponent, bits, *TBigInteger::CreateFromInt64(n), out);
    return TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(out, 4 * out.size()))->ToString();
  };
  // Divide truncates toward zero (-7/2 = -3), while Mod answers a non-negative result (-7 mod 3 =
  // 2, 7 mod -3 = 1). ModPow with a negative modulus uses its magnitude: 2^10 = 1024 gives 24
  // modulo 1000 and 23 modulo 1001.
  const std::vector<TableCase> cases = {
      {"minus zeros radix 2", [&] { return S("-000", 2); }, Err(seNegativeUnderflow)},
      {"minus zeros radix 10", [&] { return S("-0", 10); }, Err(seNegativeUnderflow)},
      {"minus zeros radix 16", [&] { return S(" -00 ", 16); }, Err(seNegativeUnderflow)},
      {"zeros only", [&] { return S("0000", 10); }, "0"},
      {"blanks around ff", [&] { return S(" ff ", 16); }, "255"},
      {"digit G in radix 16", [&] { return S("1G", 16); }, Err(seInvalidInputArgs)},
      {"digit 2 in radix 2", [&] { return S("102", 2); }, Err(seInvalidInputArgs)},
      {"inner blank", [&] { return S("1 2", 10); }, Err(seInvalidInputArgs)},
      {"plus sign", [&] { return S("+5", 10); }, Err(seInvalidInputArgs)},
      {"empty text", [&] { return S("", 10); }, Err(seInvalidInputArgs)},
      {"blank text", [&] { return S(" \t ", 10); }, Err(seInvalidInputArgs)},
      {"parse radix 37", [&] { return S("1", 37); }, Err(seInvalidBigIntegerRadix)},
      {"radix 1", [&] { return I(5)->ToStringRadix(1); }, Err(seInvalidBigIntegerRadix)},
      {"radix 37", [&] { return I(5)->ToStringRadix(37); }, Err(seInvalidBigIntegerRadix)},
      {"-255 radix 16", [&] { return I(-255)->ToStringRadix(16); }, "-FF"},
      {"zero radix 2", [&] { return I(0)->ToStringRadix(2); }, "0"},
      {"GetBytes of 0", [&] { return test::ToHex(I(0)->GetBytes()); }, "00"},
      {"GetBytesPadded(4) of 0", [&] { return test::ToHex(I(0)->GetBytesPadded(4)); }, "00000000"},
      {"GetBytesPadded(2) of 65536", [&] { return test::ToHex(I(65536)->GetBytesPadded(2)); }, Err(seInvalidInputArgs)},
      {"GetBytesPadded(0)", [&] { return test::ToHex(I(1)->GetBytesPadded(0)); }, Err(seInvalidInputArgs)},
      {"GetBytesLE of 0", [&] { return test::ToHex(I(0)->GetBytesLE()); }, "00"},
      {"GetBytes of -1", [&] { return test::ToHex(I(-1)->GetBytes()); }, Err(seNegativeUnderflow)},
      {"GetBytesPadded of -1", [&] { return test::ToHex(I(-1)->GetBytesPadded(8)); }, Err(seNegativeUnderflow)},
      {"GetBytesLE of -1", [&] { return test::ToHex(I(-1)->GetBytesLE()); }, Err(seNegativeUnderflow)},
      {"BitCount of -1", [&] { return std::to_string(I(-1)->BitCount()); }, Err(seNegativeUnderflow)},
      {"CreateFromBytes 00 00 01",
       [&] {
         // Leading zero bytes are dropped: 00 00 01 becomes 1 stored in one word.
         auto v = TBigInteger::CreateFromBytes(b001);
         return v->ToString() + "/" + std::to_string(v->DataLength());
       },
       "1/1"},
      {"ReverseTrimBytes 01 02 00 00", [&] { return test::ToHex(TBigInteger::ReverseTrimBytes(b0102, 0, 4)); }, "0201"},
      {"ReverseTrimBytes of zeros", [&] { return test::ToHex(TBigInteger::ReverseTrimBytes(b0102, 2, 2)); }, "00"},
      {"CreateFromBuffer past end", [&] { return TBigInteger::CreateFromBuffer(b3, 2, 2)->ToString(); }, Err(seInvalidInputArgs)},
      {"CreateFromBuffer offset+count overflows 32 bits",
       [&] { return TBigInteger::CreateFromBuffer(b3, 2, INT32_MAX)->ToString(); }, Err(seInvalidInputArgs)},
      {"ReverseTrimBytes offset+count overflows 32 bits",
       [&] { return test::ToHex(TBigInteger::ReverseTrimBytes(b3, INT32_MAX, 2)); }, Err(seInvalidInputArgs)},
      {"CreateFromBuffer count 0", [&] { return TBigInteger::CreateFromBuffer(b3, 3, 0)->ToString(); }, "0"},
      {"Divide(-7, 2)", [&] { return I(-7)->Divide(*I(2))->ToString(); }, "-3"},
      {"Mod(-7, 3)", [&] { return I(-7)->Mod(*I(3))->ToString(); }, "2"},
      {"Mod(-2, 3)", [&] { return I(-2)->Mod(*I(3))->ToString(); }, "1"},
      {"Mod(7, -3)", [&] { return I(7)->Mod(*I(-3))->ToString(); }, "1"},
      {"Divide by 0", [&] { return I(7)->Divide(*I(0))->ToString(); }, Err(seInvalidInputArgs)},
      {"Mod by 0", [&] { return I(7)->Mod(*I(0))->ToString(); }, Err(seInvalidInputArgs)},
      {"ModPow(5, 0, 7)", [&] { return I(5)->ModPow(*I(0), *I(7))->ToString(); }, "1"},
      {"ModPow(5, 0, 1)", [&] { return I(5)->ModPow(*I(0), *I(1))->ToString(); }, "1"},
      {"ModPow(5, 3, 1)", [&] { return I(5)->ModPow(*I(3), *I(1))->ToString(); }, "0"},
      {"ModPow base -2", [&] { return I(-2)->ModPow(*I(3), *I(7))->ToString(); }, Err(seNotPositiveExponents)},
      {"ModPow exponent -1", [&] { return I(2)->ModPow(*I(-1), *I(7))->ToString(); }, Err(seNotPositiveExponents)},
      {"ModPow(2, 10, -1000)", [&] { return I(2)->ModPow(*I(10), *I(-1000))->ToString(); }, "24"},
      {"ModPow(2, 10, -1001)", [&] { return I(2)->ModPow(*I(10), *I(-1001))->ToString(); }, "23"},
      {"ModPow modulo 0", [&] { return I(2)->ModPow(*I(10), *I(0))->ToString(); }, Err(seInvalidInputArgs)},
      {"ModPow base above modulus", [&] { return Hex("1000000000000000000000005")->ModPow(*I(3), *I(7))->ToString(); }, "6"},
      {"ModPowPublic(5, 0, 7)", [&] { return I(5)->ModPowPublic(*I(0), *I(7))->ToString(); }, "1"},
      {"ModPowPublic(5, 3, 1)", [&] { return I(5)->ModPowPublic(*I(3), *I(1))->ToString(); }, "0"},
      {"ModPowPublic(2, 10, -1000)", [&] { return I(2)->ModPowPublic(*I(10), *I(-1000))->ToString(); }, "24"},
      {"ModPowPublic exponent -1", [&] { return I(2)->ModPowPublic(*I(-1), *I(7))->ToString(); }, Err(seNotPositiveExponents)},
      {"ModPowPublic modulo 0", [&] { return I(2)->ModPowPublic(*I(3), *I(0))->ToString(); }, Err(seInvalidInputArgs)},
      {"ModPowWords: bits from the working length up are ignored", [&] { return PowWords(2, {0xFFFFFFFFu}, 4, 13); }, "8"},
      {"ModPowWords: a working length past the words", [&] { return PowWords(2, {5}, 40, 13); }, "6"},
      {"ModPowWords: working length 0", [&] { return PowWords(2, {5}, 0, 13); }, "1"},
      {"ModPowWords: even modulus", [&] { return PowWords(2, {5}, 8, 14); }, Err(seInvalidInputArgs)},
      {"ModPowWords: base longer than the modulus",
       [&] { return PowWords(0x100000000, {1}, 8, 13); }, Err(seInvalidInputArgs)},
      {"WordsOfBytes keeps leading zeros", [&] { return std::to_string(TBigInteger::WordsOfBytes(b00001).size()); }, "2"},
      {"BytesOfWords pads", [&] { return test::ToHex(TBigInteger::BytesOfWords(w1234, 6)); }, "000001020304"},
      {"BytesOfWords drops words beyond", [&] { return test::ToHex(TBigInteger::BytesOfWords(w1234, 3)); }, "020304"},
      {"GetBytesPadded(3) of FFFFFF", [&] { return test::ToHex(I(0xFFFFFF)->GetBytesPadded(3)); }, "ffffff"},
      {"GetBytesPadded(3) of 2^24", [&] { return test::ToHex(I(0x1000000)->GetBytesPadded(3)); }, Err(seInvalidInputArgs)},
      {"ModInverse(2, 4)", [&] { return I(2)->ModInverse(*I(4))->ToString(); }, Err(seValueHasNoInverse)},
      {"ModInverse(3, 7)", [&] { return I(3)->ModInverse(*I(7))->ToString(); }, "5"},
      {"ModInverse(1, M)", [&] { return I(1)->ModInverse(*Hex("FFFFFFFFFFFFFFFFFFFF"))->ToString(); }, "1"},
      {"ModInverse modulo 0", [&] { return I(3)->ModInverse(*I(0))->ToString(); }, Err(seInvalidInputArgs)},
      {"CreateFromInt64 min", [&] { return I(INT64_MIN)->ToString(); }, "-9223372036854775808"},
      {"Negate of 0", [&] { return I(0)->Negate()->ToString() + (I(0)->Negate()->IsNegative() ? "-" : "+"); }, "0+"},
      {"ShiftLeft of negative", [&] { return I(-4)->ShiftLeft(1)->ToString(); }, Err(seInvalidInputArgs)},
      {"ShiftRight of negative", [&] { return I(-4)->ShiftRight(1)->ToString(); }, Err(seInvalidInputArgs)},
      {"TestBit above the words", [&] { return std::to_string(I(-1)->TestBit(200)); }, "0"},
  };
  // Every row runs even after an earlier one fails, because EXPECT does not stop the loop.
  for (const TableCase& c : cases) {
    std::string got;
    try {
      got = c.run();
    } catch (const EScError& e) {
      // Turns the code into the same "!" text that Err builds for the expectations.
      got = Err(e.ErrorCode());
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(BigInteger, NegativeResultsKeepSignWordAndTrimOnes) {
  // 5 - 2^64 is negative and needs two value words below its sign word.
  auto v = TBigInteger::CreateFromInt64(5)->Subtract(*Hex("10000000000000000"));  // 5 - 2^64
  EXPECT_TRUE(v->IsNegative());
  EXPECT_EQ(v->DataLength(), 2);
  // Reads the word just past DataLength, which this test expects to be the all-ones sign word of a
  // negative value.
  EXPECT_EQ(v->Data()[v->DataLength()], 0xFFFFFFFFu);
  // For -1, all-ones words above the lowest are trimmed, leaving one word of all ones.
  auto minusOne = TBigInteger::CreateFromInt64(1)->Subtract(*TBigInteger::CreateFromInt64(2));
  EXPECT_EQ(minusOne->DataLength(), 1);
  EXPECT_EQ(minusOne->Data()[0], 0xFFFFFFFFu);
  EXPECT_TRUE(minusOne->IsNegative());
  // Adding 1 back gives zero: not negative, and still one word of 0, never length 0.
  auto zero = minusOne->AddInt64(1);
  EXPECT_FALSE(zero->IsNegative());
  EXPECT_EQ(zero->DataLength(), 1);
  EXPECT_EQ(zero->Data()[0], 0u);
  // -2^32 fits one word under the sign word.
  auto big = TBigInteger::CreateFromInt64(-(int64_t{1} << 32));
  EXPECT_EQ(big->DataLength(), 1);
  EXPECT_EQ(big->ToString(), "-4294967296");
}

// Assign copies sign and words; IsEqual answers false for null. Assigning from another TPersistent
// class must raise EConvertError naming both class names.
TEST(BigInteger, AssignCopiesValuesAndRefusesOtherClasses) {
  auto a = TBigInteger::CreateFromInt64(-12345);
  TBigInteger b;
  b.Assign(*a);
  EXPECT_TRUE(b.IsEqual(a.get()));
  EXPECT_FALSE(b.IsEqual(nullptr));
  // A local class whose only role is a ClassName different from TBigInteger's.
  class TOther : public TPersistent {
  public:
    const char* ClassName() const override { return "TOther"; }
  } other;
  try {
    b.Assign(other);
    // Reached only when Assign did not throw.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TBigInteger.");
  }
}

// A prepared modulus that is assigned a new value reduces by the new value.
TEST(BigInteger, AssignForgetsReductionData) {
  // 123456789 = 1000003·123 + 456420, so Barrett and ModPow with exponent 1 must both answer
  // 456420.
  auto n = TBigInteger::CreateFromInt64(1000003);
  n->PrepareBarrett();
  auto x = TBigInteger::CreateFromInt64(123456789);
  EXPECT_EQ(TBigInteger::BarrettReduce(*x, *n)->ToString(), "456420");
  EXPECT_EQ(x->ModPow(*TBigInteger::CreateFromInt64(1), *n)->ToString(), "456420");
  // After reassigning, 123456789 = 1009·122355 + 594. ModPow must reduce by 1009, so no prepared
  // data for 1000003 may still be used.
  n->Assign(*TBigInteger::CreateFromInt64(1009));
  EXPECT_EQ(x->ModPow(*TBigInteger::CreateFromInt64(1), *n)->ToString(), "594");
  // BarrettReduce needs preparation for the new value before it can be called again.
  n->PrepareBarrett();
  EXPECT_EQ(TBigInteger::BarrettReduce(*x, *n)->ToString(), "594");
}

// ---- division and reduction corners ----

TEST(BigInteger, DivisionCorners) {
  // Divisors whose top word is 0x80000000 or 0xFFFFFFFF, and 2^(32k) - c moduli; checked by the
  // identity a = q * b + r with 0 <= r < b.
  const char* divisors[] = {"80000000", "8000000000000000", "800000000000000000000001", "FFFFFFFFFFFFFFFF",
                            "FFFFFFFF00000000FFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFC5",
                            "1FFFFFFFFFFFFFFFF"};
  // All 8 × 5 pairs are checked through the identity, so no quotient has to be written out.
  const char* dividends[] = {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "7FFFFFFFFFFFFFFF8000000000000000",
                             "800000000000000000000000000000000000000000000000", "FFFFFFFE00000001FFFFFFFF00000000",
                             // a remainder estimate that falls short twice
                             "7FFF800000000000000000000000000000000000"};
  for (const char* d : divisors) {
    for (const char* a : dividends) {
      auto A = Hex(a), D = Hex(d);
      auto q = A->Divide(*D), r = A->Mod(*D);
      // q·D + r must rebuild A exactly.
      EXPECT_TRUE(q->Multiply(*D)->Add(*r)->IsEqual(A.get())) << a << " / " << d;
      // The remainder must be non-negative and below the divisor.
      EXPECT_TRUE(r->LessThan(*D) && !r->IsNegative()) << a << " mod " << d;
    }
  }
  // Known quotient: (2^128 - 1) / (2^64 - 1) = 2^64 + 1.
  EXPECT_EQ(HexOf(*Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")->Divide(*Hex("FFFFFFFFFFFFFFFF"))), "10000000000000001");
  // The quotient estimate needs its second correction: top words 0x80000000 0x00000000 against a
  // divisor 0x80000000 0xFFFFFFFF 0xFFFFFFFF gives q = 0xFFFFFFFE.
  EXPECT_EQ(HexOf(*Hex("800000000000000000000000")->Divide(*Hex("80000000FFFFFFFFFFFFFFFF"))), "0");
  // The first case above has a 96-bit dividend below its divisor, so its quotient is 0. This one
  // has enough words for the corrected estimate to be the quotient.
  EXPECT_EQ(HexOf(*Hex("80000000000000000000000000000000")->Divide(*Hex("80000000FFFFFFFFFFFFFFFF"))), "FFFFFFFE");
}

// Compares Barrett reduction with Mod for inputs just below n^2 and far above it, for 32-bit to
// 128-bit moduli.
TEST(BigInteger, BarrettReduceJustBelowSquare) {
  for (const char* nText : {"FFFFFFFFFFFFFFFFFFFFFFC5", "80000000000000000000000000000001", "C90FDAA22168C234C4C6628B80DC1CD1",
                            "FFFFFFFF"}) {
    auto n = Hex(nText);
    n->PrepareBarrett();
    auto square = n->Multiply(*n);
    for (int64_t delta : {1, 2, 3, 1000}) {
      // A negative delta subtracts, giving n^2 - 1, n^2 - 2 and so on.
      auto x = square->AddInt64(-delta);
      EXPECT_TRUE(TBigInteger::BarrettReduce(*x, *n)->IsEqual(x->Mod(*n).get())) << nText << " - " << delta;
    }
    // Far above n^2 too.
    auto huge = square->Multiply(*square)->AddInt64(12345);
    // huge is about n^4, beyond the n^2 range where Barrett usually applies; the test expects it
    // to agree with Mod anyway.
    EXPECT_TRUE(TBigInteger::BarrettReduce(*huge, *n)->IsEqual(huge->Mod(*n).get()));
    // n·(n - 1) is a multiple of n, so both sides must be 0.
    EXPECT_TRUE(n->ModMul(*n->AddInt64(-1), *n)->IsEqual(n->Multiply(*n->AddInt64(-1))->Mod(*n).get()));
  }
  auto unprepared = Hex("FFFFFFFFFFFFFFFFFFFFFFC5");
  // Both reduction entry points refuse a modulus that was never given PrepareBarrett, which is why
  // the threads test prepares before ModMul.
  EXPECT_EQ(ErrorOf([&] { TBigInteger::BarrettReduce(*TBigInteger::CreateFromInt64(5), *unprepared); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { unprepared->ModMul(*unprepared, *unprepared); }), seInvalidInputArgs);
}

// ---- GF(2) ----

TEST(BigIntegerGF2m, PolynomialExponents) {
  // 0x13 is binary 10011, so its exponents are answered from highest to lowest: 4, 1, 0.
  auto p = TBigInteger::CreateFromInt64(0x13);  // x^4 + x + 1
  EXPECT_EQ(p->GetPolynomialExponents(), (std::vector<int32_t>{4, 1, 0}));
  // 0x17 is binary 10111, four terms; the test expects both preparation and exponent listing to
  // refuse it.
  auto four = TBigInteger::CreateFromInt64(0x17);
  EXPECT_EQ(ErrorOf([&] { four->PreparePolynomial(); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { four->GetPolynomialExponents(); }), seInvalidInputArgs);
  // Unprepared polynomial, and none.
  auto a = TBigInteger::CreateFromInt64(0x7);
  // four never finished PreparePolynomial, so reducing by it is refused, as is a null polynomial.
  EXPECT_EQ(ErrorOf([&] { TBigInteger::GF2mReduce(*a, four.get()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TBigInteger::GF2mReduce(*a, nullptr); }), seInvalidInputArgs);
  // In GF(16) with x^4 + x + 1: x * x^3 = x + 1; x^-1 = x^3 + 1.
  auto x = TBigInteger::CreateFromInt64(2), x3 = TBigInteger::CreateFromInt64(8);
  // x·x^3 = x^4, which reduces to x + 1, that is 3.
  EXPECT_EQ(TBigInteger::GF2mMultiply(*x, *x3, p.get())->ToString(), "3");
  // x·(x^3 + 1) = x^4 + x = (x + 1) + x = 1, so the inverse is 1001 binary, 9.
  EXPECT_EQ(TBigInteger::GF2mInverse(*x, p.get())->ToString(), "9");
  // Zero has no inverse, and neither does p itself, which reduces to zero.
  EXPECT_EQ(ErrorOf([&] { TBigInteger::GF2mInverse(*TBigInteger::Create(), p.get()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TBigInteger::GF2mInverse(*p, p.get()); }), seInvalidInputArgs);
  // A reducible trinomial (x^4 + x^2 + 1 = (x^2 + x + 1)^2): x^2 + x + 1 has no inverse, and the
  // search ends with an error.
  auto reducible = TBigInteger::CreateFromInt64(0x15);
  reducible->PreparePolynomial();
  EXPECT_EQ(ErrorOf([&] { TBigInteger::GF2mInverse(*TBigInteger::CreateFromInt64(7), reducible.get()); }),
            seInvalidInputArgs);
}

// Each line has operation, polynomial, first operand, a second operand used only by multiply and
// divide, and the expected lower-case hex.
TEST(BigIntegerGF2m, MatchesCarryLessModel) {
  std::ifstream in(ReferencePath("gf2m_cases.txt"));
  ASSERT_TRUE(in);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    std::vector<std::string> f;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
    ASSERT_EQ(f.size(), 5u);
    auto p = Hex(f[1]);
    p->PreparePolynomial();
    auto a = Hex(f[2]);
    TBigIntegerPtr got;
    if (f[0] == "reduce") got = TBigInteger::GF2mReduce(*a, p.get());
    else if (f[0] == "square") {
      got = TBigInteger::GF2mSquare(*a, p.get());
      // Passing one object as both factors must give the same value as GF2mSquare.
      EXPECT_TRUE(TBigInteger::GF2mMultiply(*a, *a, p.get())->IsEqual(got.get()));  // same object twice squares
    } else if (f[0] == "multiply") got = TBigInteger::GF2mMultiply(*a, *Hex(f[3]), p.get());
    else if (f[0] == "inverse") got = TBigInteger::GF2mInverse(*a, p.get());
    else if (f[0] == "divide") got = TBigInteger::GF2mDivide(*a, *Hex(f[3]), p.get());
    // An unknown operation leaves got null and stops the test at that line.
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(HexOf(*got), Upper(f[4])) << text;
    ++count;
  }
  // Guards against a short or empty case file.
  EXPECT_GE(count, 400);
}

TEST(BigIntegerGF2m, XorAndXorInPlace) {
  auto a = Hex("F0F0"), b = Hex("FF00FF0F0F");
  // FF00FF0F0F xor 000000F0F0 = FF00FFFFFF; the shorter operand counts as zero-extended.
  EXPECT_EQ(HexOf(*a->Xor(*b)), "FF00FFFFFF");
  EXPECT_EQ(HexOf(*a->Xor(*a)), "0");
  a->XorInPlace(*b);  // grows to b's length
  EXPECT_EQ(HexOf(*a), "FF00FFFFFF");
  // XorInPlace grew a from one word to b's two words.
  EXPECT_EQ(a->DataLength(), 2);
  a->XorInPlace(*b);
  EXPECT_EQ(HexOf(*a), "F0F0");
  // Xoring b back restores F0F0 and trims the top zero word, returning to one word.
  EXPECT_EQ(a->DataLength(), 1);
}

// ---- threads ----

// Eight threads race for the first use of one shared modulus (Barrett and Montgomery
// preparation), then keep exponentiating and multiplying modulo it.
TEST(BigInteger, SharedModulusUnderThreads) {
  // Odd modulus. even is the same value plus 1, used through ModPow only.
  auto modulus = Hex("C90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B");
  auto even = modulus->AddInt64(1);
  std::vector<std::string> expectedPow, expectedMul, expectedEven;
  for (int i = 0; i < 8; ++i) {
    auto base = TBigInteger::CreateFromInt64(1000 + i), e = TBigInteger::CreateFromInt64(65537 + i);
    // Expectations come from ModPowRightToLeft on a copy parsed from the modulus's text, so the
    // shared object is not given prepared data by ModPow before the threads race.
    expectedPow.push_back(HexOf(*base->ModPowRightToLeft(*e, *Hex(HexOf(*modulus)))));
    expectedMul.push_back(HexOf(*base->Multiply(*e)->Mod(*modulus)));
    expectedEven.push_back(HexOf(*base->ModPowRightToLeft(*e, *Hex(HexOf(*even)))));
  }
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Everything is captured by reference except i, which each thread needs as its own index.
    threads.emplace_back([&, i] {
      auto base = TBigInteger::CreateFromInt64(1000 + i), e = TBigInteger::CreateFromInt64(65537 + i);
      // Start barrier: each thread counts itself, then spins until all eight are in, so their
      // first uses of the modulus overlap.
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        if (HexOf(*base->ModPow(*e, *modulus)) != expectedPow[i]) ++failures;
        // Preparing again every round, while other threads reduce by the same object, is part of
        // the race; ModMul below requires the preparation.
        modulus->PrepareBarrett();
        if (HexOf(*base->ModMul(*e, *modulus)) != expectedMul[i]) ++failures;
        if (HexOf(*base->ModPow(*e, *even)) != expectedEven[i]) ++failures;
      }
    });
  }
  // failures is read only after every thread has joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- wiping ----

std::atomic<int> releasedArrays{0};
// Counts released arrays that still held a nonzero byte.
std::atomic<int> releasedDirty{0};

// Release observer: counts every array and marks it dirty at the first nonzero byte, then stops
// scanning.
void WatchRelease(const void* data, size_t bytes) {
  ++releasedArrays;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i)
    if (p[i] != 0) {
      ++releasedDirty;
      return;
    }
}

// Counters are reset because they are globals and would otherwise keep counts from earlier runs.
TEST(BigInteger, WordArraysAreZeroWhenReleased) {
  releasedArrays = 0;
  releasedDirty = 0;
  SetWordReleaseObserver(WatchRelease);
  {
    auto v = Hex("DEADBEEFCAFEBABE0123456789ABCDEF");
    int before = releasedArrays;
    // Bit 1000 needs about 32 words, more than the value's 4, so growing releases the old array,
    // which must arrive zeroed.
    v->SetBit(1000);  // grows: the old array is released
    EXPECT_GT(releasedArrays.load(), before);
    auto n = Hex("C90FDAA22168C234C4C6628B80DC1CD1");
    // r is unused; the call exists for the arrays it releases internally.
    auto r = v->ModPow(*Hex("FEDCBA9876543210"), *n);  // table and scratch released inside
  }  // freed values
  // Removed before the checks, so releases in later tests are neither counted nor seen by a
  // watcher that is out of scope.
  SetWordReleaseObserver(nullptr);
  // More than 10 releases shows the observer saw the growth, the exponentiation and the freed
  // values, all of them zeroed.
  EXPECT_GT(releasedArrays.load(), 10);
  EXPECT_EQ(releasedDirty.load(), 0);
}

// ---- MODP primes ----

TEST(ModpPrimes, EqualPublishedPrimes) {
  // Index i must have exactly the listed bit length; indices outside 0..6 answer nullptr.
  const int bits[] = {1024, 1536, 2048, 3072, 4096, 6144, 8192};
  for (int i = 0; i < 7; ++i) {
    ASSERT_NE(ModpPrime(i), nullptr) << i;
    EXPECT_EQ(ModpPrime(i)->BitCount(), bits[i]) << i;
  }
  EXPECT_EQ(ModpPrime(7), nullptr);
  EXPECT_EQ(ModpPrime(-1), nullptr);
  // Group 2 typed from RFC 2409.
  auto group2 = test::ReadVectorFile("modp_group2.txt");
  ASSERT_EQ(group2.size(), 1u);
  EXPECT_EQ(HexOf(*ModpPrime(kModp1024)), group2[0].Get("P"));
}

// Groups 5 and 14 to 18 against the installed RFC 3526 vectors (the optimized tree's long run,
// which is given the vector packages).
TEST(ModpPrimes, EqualRfc3526) {
  // Skipped unless the long suites run whole, since only then are the vector packages present.
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "reads the installed vectors in the optimized tree";
  auto rfc3526 = test::ReadVectorFileAt(test::VectorPackagePath("ZBX_CRYPTOGRAPHY_VECTORS", "asymmetric/DH/rfc3526.txt"));
  ASSERT_EQ(rfc3526.size(), 6u);
  // Assumes the constants from kModp1536 onward are consecutive indices, matching the six records
  // in file order.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HexOf(*ModpPrime(kModp1536 + i)), rfc3526[i].Get("P")) << i;
}

}  // namespace
}  // namespace zbx::secure
