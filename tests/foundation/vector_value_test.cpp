/*
 * Exercises the vector value type through its public surface: creation for each element kind,
 * parsing and printing text with a decimal count, dimension limits, bit packing, half-precision
 * conversion, comparison, assignment across classes, sparse positions, and byte and variant access
 * to elements. Two helpers serve every case. ExpectError runs an action and checks both the
 * exception class and its message. Parse builds an empty vector of one type from text. Each TEST
 * builds its own vectors through Ref handles, so no state passes between cases.
 */
#include "foundation/vector_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/byte_order.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

// Only E is caught, so a throw of another class escapes and fails the case as an uncaught
// exception; the template argument therefore checks the error class as well as the text, and the
// default Exception accepts any library error.
template <class E = Exception>
void ExpectError(const std::function<void()>& action, const std::string& text) {
  try {
    action();
    // Reached only when the action returns without throwing.
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The vector is created with dimension 0 so the parsed text alone decides the dimension; decimals
// are set first but only matter when the vector is printed later.
Ref<TCRVector> Parse(DataType code, std::string_view text, int32_t decimals = 0) {
  Ref<TCRVector> v = TCRVector::Create(code, 0);
  v->FloatDecimals = decimals;
  v->SetAsString(text);
  return v;
}

TEST(Vector, CreatedFromTheClassAnswers) {
  Ref<TCRVector> v = TCRVector::Create(dtVectorFloat32, 3);
  // A freshly created vector is held by exactly one Ref.
  EXPECT_EQ(v->RefCount(), 1);
  EXPECT_EQ(v->TypeCode, dtVectorFloat32);
  EXPECT_FALSE(v->Sparse);
  EXPECT_EQ(v->GetDimension(), 3);
  EXPECT_EQ(v->GetCount(), 3);
  EXPECT_EQ(v->Tag, 1);
  EXPECT_EQ(v->FloatDecimals, 0);
  EXPECT_EQ(v->FormatSettings.DecimalSeparator, u'.');
  // Dense elements start at zero, so a dimension of 3 prints three zeros.
  EXPECT_EQ(v->GetAsString(), "[0,0,0]");
  EXPECT_FALSE(v->GetIsNull());
  v->SetIsNull(true);
  EXPECT_TRUE(v->GetIsNull());
  EXPECT_EQ(v->GetDimension(), 3);  // the dimension stays

  Ref<TCRVector> s = TCRVector::Create(dtSparseVectorFloat64, 10);
  EXPECT_TRUE(s->Sparse);
  EXPECT_EQ(s->GetCount(), 0);  // sparse elements are added one by one
  // An empty sparse vector reports null even with a dimension of 10.
  EXPECT_TRUE(s->GetIsNull());

  struct Name {
    DataType code;
    const char* name;
  };
  // Names are looked up by raw code on any instance: 42 and 49 both give Variant, 43 and 50 both
  // give Float16, and 41 and 55 fall outside the named codes and give an empty name.
  for (Name n : {Name{42, "Variant"}, Name{43, "Float16"}, Name{44, "Float32"}, Name{45, "Float64"},
                 Name{46, "Int8"}, Name{47, "UInt8"}, Name{48, "Bit"}, Name{49, "Variant"}, Name{50, "Float16"},
                 Name{54, "UInt8"}, Name{41, ""}, Name{55, ""}})
    EXPECT_EQ(v->GetElementTypeName(n.code), n.name) << n.code;
  // Having a name does not make a code creatable: 42 and 49 are refused, as are 55 and a plain
  // integer type.
  for (DataType code : {DataType(42), DataType(49), DataType(55), dtInt32})
    ExpectError([&] { TCRVector::Create(code, 1); }, "Unsupported vector type");
}

TEST(Vector, TextFormParsesAndPrints) {
  Ref<TCRVector> v = Parse(dtVectorFloat32, "[1.5, 2 ,3]", 5);
  EXPECT_EQ(v->GetCount(), 3);
  EXPECT_EQ(v->GetDimension(), 3);
  // Spaces around elements are accepted, and five decimals print trailing zeros.
  EXPECT_EQ(v->GetAsString(), "[1.50000,2.00000,3.00000]");
  // Without decimals the values round half away from zero.
  v->FloatDecimals = 0;
  // 1.5 becomes 2, while 2 and 3 stay as they are.
  EXPECT_EQ(v->GetAsString(), "[2,2,3]");

  struct Case {
    DataType code;
    const char* text;
    int32_t decimals;
    const char* printed;
  };
  // Worked examples: 0.125 at 2 decimals prints 0.13, half away from zero; -0.001 prints 0.00 with
  // no minus sign; $10 parses as hexadecimal 16; text outside the brackets is ignored; NaN and the
  // infinities print in capitals.
  const Case cases[] = {
      {dtVectorFloat64, "[0.125,-2.5,1e3]", 2, "[0.13,-2.50,1000.00]"},
      {dtVectorFloat64, "[-0.001]", 2, "[0.00]"},
      {dtVectorFloat64, "[0.999]", 2, "[1.00]"},
      {dtVectorFloat64, "[ 9.5 ]", 0, "[10]"},
      {dtVectorFloat64, "[nan,inf,-inf]", 1, "[NAN,INF,-INF]"},
      {dtVectorFloat16, "[1, 0.5, -2]", 3, "[1.000,0.500,-2.000]"},
      {dtVectorInt8, "[1,-128,127]", 0, "[1,-128,127]"},
      {dtVectorUInt8, "[0,255,$10]", 0, "[0,255,16]"},
      {dtVectorBit, "[1,0,0,1,1,0,0,0]", 0, "[1,0,0,1,1,0,0,0]"},
      {dtVectorFloat32, "[]", 0, "[]"},
      {dtVectorFloat32, "  [ ]  ", 0, "[]"},
      {dtVectorFloat32, "x[4]y", 0, "[4]"},
      {dtSparseVectorFloat32, "[1,2]", 1, "[1.0,2.0]"},
  };
  for (const Case& c : cases) {
    Ref<TCRVector> p = Parse(c.code, c.text, c.decimals);
    EXPECT_EQ(p->GetAsString(), c.printed) << c.text;
  }
  // An empty bracket pair sets the dimension to zero, not just the count.
  EXPECT_EQ(Parse(dtVectorFloat32, "[]")->GetDimension(), 0);
}

TEST(Vector, BadTextRaises) {
  Ref<TCRVector> v = TCRVector::Create(dtVectorFloat32, 2);
  // Each of these texts lacks a bracket or has the brackets in the wrong order; an empty text is
  // invalid as well.
  for (const char* text : {"1,2", "", "[1,2", "]1,2[", "1,2]"})
    ExpectError([&] { v->SetAsString(text); }, "Invalid vector string");
  // An empty element between commas is not skipped; it reaches the float conversion as an empty
  // string.
  ExpectError<EConvertError>([&] { v->SetAsString("[1,,2]"); }, "'' is not a valid floating point value");
  ExpectError<EConvertError>([&] { v->SetAsString("[1,abc]"); }, "'abc' is not a valid floating point value");
  ExpectError<EConvertError>([&] { v->SetAsString("[,]"); }, "'' is not a valid floating point value");
  // A failed parse keeps the new dimension and what was set before the error.
  ExpectError<EConvertError>([&] { v->SetAsString("[7,8,x,9]"); }, "'x' is not a valid floating point value");
  // The four elements set the dimension before any value is converted, so 7 and 8 are stored and
  // the slots after the x stay zero.
  EXPECT_EQ(v->GetDimension(), 4);
  EXPECT_EQ(v->GetAsString(), "[7,8,0,0]");
  // The bulk-update flag is cleared even when the parse throws.
  EXPECT_FALSE(v->BulkUpdate);

  Ref<TCRVector> i = TCRVector::Create(dtVectorInt8, 0);
  // Int8 text goes through integer conversion, so a fraction is a conversion error rather than
  // being truncated.
  ExpectError<EConvertError>([&] { i->SetAsString("[1.5]"); }, "'1.5' is not a valid integer value");
  // Values an 8-bit element cannot hold are refused instead of wrapping.
  ExpectError<ERangeError>([&] { i->SetAsString("[300]"); }, "Range check error");
  // Int8 holds -128 to 127, so -129 is one below the floor.
  ExpectError<ERangeError>([&] { i->SetAsString("[-129]"); }, "Range check error");
  Ref<TCRVector> u = TCRVector::Create(dtVectorUInt8, 0);
  // UInt8 starts at 0, so -1 is out of range.
  ExpectError<ERangeError>([&] { u->SetAsString("[-1]"); }, "Range check error");
  // A Float32 element takes what rounds to a finite single; beyond that is refused, not infinity.
  Ref<TCRVector> f = TCRVector::Create(dtVectorFloat32, 0);
  ExpectError<ERangeError>([&] { f->SetAsString("[1e39]"); }, "Range check error");
  ExpectError<ERangeError>([&] { f->SetAsString("[-1e39]"); }, "Range check error");
  // The largest finite single is accepted and stored exactly.
  f->SetAsString("[3.4028235e38]");
  // Element bytes are read little-endian through LoadLE, so the check holds on any host byte
  // order.
  EXPECT_EQ(LoadLE<float>(f->GetValues().GetItemPtr(0)), std::numeric_limits<float>::max());
}

TEST(Vector, DimensionRange) {
  Ref<TCRVector> v = TCRVector::Create(dtVectorUInt8, 0);
  // 65535 is the top of the allowed range, and a dense UInt8 vector then holds that many elements.
  v->SetDimension(65535);
  EXPECT_EQ(v->GetCount(), 65535);
  ExpectError([&] { v->SetDimension(65536); }, "Invalid vector dimensions. The value must be in range 0 - 65535.");
  ExpectError([&] { v->SetDimension(-1); }, "Invalid vector dimensions. The value must be in range 0 - 65535.");
  ExpectError([&] { TCRVector::Create(dtVectorFloat32, 65536); },
              "Invalid vector dimensions. The value must be in range 0 - 65535.");
  // 65536 commas make 65537 elements, one past the limit; the dimension check fires before any of
  // the empty elements is converted.
  std::string tooMany = "[" + std::string(65536, ',') + "]";
  ExpectError([&] { v->SetAsString(tooMany); }, "Invalid vector dimensions. The value must be in range 0 - 65535.");
}

// A swap with an element beyond the end lengthens the store, as element access does,
// and moves the values it names.
TEST(Vector, SwapBeyondTheEndLengthensTheStore) {
  // Every dense numeric kind except Bit goes through the same sequence of swaps.
  for (DataType code : {dtVectorFloat16, dtVectorFloat32, dtVectorFloat64, dtVectorInt8, dtVectorUInt8}) {
    Ref<TCRVector> v = Parse(code, "[7,5]");
    TCRVectorValue& values = v->GetValues();
    // Swapping with position 300 grows the store to 301 zero-filled slots, so element 0 receives a
    // zero and element 300 receives the 7.
    values.SwapItems(300, 0);
    ASSERT_EQ(values.GetCount(), 301) << code;
    EXPECT_EQ(values.GetItemAsString(0), "0") << code;
    EXPECT_EQ(values.GetItemAsString(300), "7") << code;
    // Growth follows the larger index whichever side it is on, here 400, which gives 401 elements.
    values.SwapItems(1, 400);
    ASSERT_EQ(values.GetCount(), 401) << code;
    EXPECT_EQ(values.GetItemAsString(400), "5") << code;
    EXPECT_EQ(values.GetItemAsString(1), "0") << code;
  }
}

TEST(Vector, BitsComeInBytes) {
  // Bit vectors pack eight elements per byte, so a dimension of 12 is refused at creation.
  ExpectError([&] { TCRVector::Create(dtVectorBit, 12); }, "Dimension mismatch. The value must be a multiple of 8.");
  Ref<TCRVector> v = TCRVector::Create(dtVectorBit, 16);
  const uint8_t* p;
  int32_t n;
  v->GetBytes(p, n);
  // 16 bits occupy 2 bytes.
  EXPECT_EQ(n, 2);
  ExpectError([&] { v->SetAsString("[1,0,1]"); }, "Dimension mismatch. The value must be a multiple of 8.");
  // Each byte is filled from its least significant bit: 1,1,0,0,0,0,0,1 gives 0x01+0x02+0x80 =
  // 0x83, and the second group sets only bit 1, giving 0x02.
  v->SetAsString("[1,1,0,0,0,0,0,1, 0,1,0,0,0,0,0,0]");
  v->GetBytes(p, n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(p[0], 0x83);
  EXPECT_EQ(p[1], 0x02);
  uint8_t bytes[3] = {0x01, 0x80, 0xFF};
  // Three bytes give 24 elements: 0x01 sets only the first bit of its group, 0x80 only the last,
  // and 0xFF all eight.
  v->SetBytes(bytes, 3);
  EXPECT_EQ(v->GetCount(), 24);
  EXPECT_EQ(v->GetAsString(), "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,1,1,1,1,1]");
  // Element 15 is the top bit of 0x80 and reads back as the byte 1.
  EXPECT_EQ(v->GetValues().GetItemAsVariant(15).AsByte(), 1);
  // Any value but 1 clears a bit.
  v->SetAsString("[2,1,0,0,0,0,0,0]");
  // The 2 at position 0 leaves that bit clear, and the 1 at position 1 sets its bit.
  EXPECT_EQ(v->GetAsString(), "[0,1,0,0,0,0,0,0]");
}

TEST(Vector, HalfPrecisionRounding) {
  struct Case {
    float value;
    uint16_t half;
  };
  // The expected values follow IEEE 754 half precision. 65504 is the largest finite half and 65520
  // rounds up to infinity (0x7C00). 1.9999 rounds to 2.0. Values too small for the smallest
  // subnormal, and -0.0, give 0x0000 with no sign bit.
  const Case cases[] = {
      {1.0f, 0x3C00},     {1.9999f, 0x4000},  {65520.0f, 0x7C00},  {65504.0f, 0x7BFF},
      {-2.0f, 0xC000},    {1e-10f, 0x0000},   {-1e-10f, 0x0000},   {-0.0f, 0x0000},
      {0.0f, 0x0000},     {0.5f, 0x3800},     {6.1035156e-05f, 0x0400},  // smallest normal
      {5.9604645e-08f, 0x0001},  // smallest subnormal
      {-5.9604645e-08f, 0x8001}, {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00}, {1e6f, 0x7C00}, {-1e6f, 0xFC00},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleToHalf(c.value), c.half) << c.value;
  // A NaN keeps its top mantissa bits; a payload only in the low 13 bits becomes infinity.
  EXPECT_EQ(SingleToHalf(std::bit_cast<float>(0x7FC00000u)), 0x7E00);
  EXPECT_EQ(SingleToHalf(std::bit_cast<float>(0x7F800001u)), 0x7C00);

  // Half to single is exact.
  EXPECT_EQ(HalfToSingle(0x3C00), 1.0f);
  EXPECT_EQ(HalfToSingle(0x7BFF), 65504.0f);
  EXPECT_EQ(HalfToSingle(0x0001), 5.9604645e-08f);
  // 0x03FF is the largest subnormal half, 1023 times 2^-24.
  EXPECT_EQ(HalfToSingle(0x03FF), 6.0975552e-05f);
  EXPECT_TRUE(std::signbit(HalfToSingle(0x8000)));
  EXPECT_TRUE(std::isinf(HalfToSingle(0xFC00)));
  EXPECT_TRUE(std::isnan(HalfToSingle(0x7E00)));
  // Every finite half pattern must come back unchanged after a trip through single, which ties the
  // two directions together.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    if ((h & 0x7C00) == 0x7C00) continue;  // infinities and NaNs
    if (h == 0x8000) continue;             // -0 gives +0
    ASSERT_EQ(SingleToHalf(HalfToSingle(uint16_t(h))), h) << h;
  }

  // Bytes 00 3C read as 1.0.
  Ref<TCRVector> v = TCRVector::Create(dtVectorFloat16, 0);
  uint8_t bytes[2] = {0x00, 0x3C};
  v->SetBytes(bytes, 2);
  v->FloatDecimals = 1;
  EXPECT_EQ(v->GetAsString(), "[1.0]");
  // The variant form returns the raw pattern 0x3C00 as a word, not the float it stands for.
  EXPECT_EQ(v->GetValues().GetItemAsVariant(0).AsWord(), 0x3C00);
}

TEST(Vector, Comparison) {
  struct Case {
    DataType code;
    const char* a;
    const char* b;
    int result;
  };
  // Elements are compared in order and then by length, so [1,2] is less than [1,2,0]. For Float32,
  // NaN on either side gives 1, while for Float16 it gives 0. Bit vectors compare as packed bytes:
  // 0x01 is less than 0x02.
  const Case cases[] = {
      {dtVectorFloat32, "[1,2]", "[1,2,0]", -1},
      {dtVectorFloat32, "[1,3]", "[1,2]", 1},
      {dtVectorFloat32, "[1,2]", "[1,2]", 0},
      {dtVectorFloat32, "[0.5]", "[0.50000006]", 0},  // within 1.19E-7
      {dtVectorFloat32, "[1]", "[1.0000001]", -1},  // one ulp above 1 is 1.192E-7
      {dtVectorFloat32, "[1]", "[1.001]", -1},
      {dtVectorFloat32, "[nan]", "[1]", 1},
      {dtVectorFloat32, "[1]", "[nan]", 1},
      {dtVectorFloat32, "[inf]", "[inf]", 0},
      {dtVectorFloat64, "[1]", "[1.0000000001]", -1},
      {dtVectorFloat16, "[0]", "[-0]", 0},
      {dtVectorFloat16, "[nan]", "[5]", 0},
      {dtVectorFloat16, "[1]", "[2]", -1},
      {dtVectorInt8, "[-1]", "[1]", -1},
      {dtVectorUInt8, "[255]", "[1]", 1},
      {dtSparseVectorFloat32, "[1,2]", "[1,2]", 0},
      {dtVectorBit, "[1,0,0,0,0,0,0,0]", "[0,1,0,0,0,0,0,0]", -1},
  };
  for (const Case& c : cases) {
    Ref<TCRVector> a = Parse(c.code, c.a), b = Parse(c.code, c.b);
    EXPECT_EQ(a->Compare(*b), c.result) << c.a << " vs " << c.b;
  }
  // Stores of another element kind do not compare (their bytes mean something else).
  Ref<TCRVector> f = Parse(dtVectorFloat32, "[1,2,3]"), i = Parse(dtVectorInt8, "[1,2,3]");
  // Both stores hold three elements, yet Compare still refuses them.
  ExpectError([&] { f->Compare(*i); }, "Invalid compare type");
}

// A descendant that accepts only its own class in IsClassOf and reports 2 float decimals, used to
// check how class tests and virtual defaults act in Create, Assign and Compare.
class OtherVector : public TCRVector {
public:
  bool IsClassOf(const TCRVector& object) const override {
    return dynamic_cast<const OtherVector*>(&object) != nullptr;
  }
  // Create consults this, so a vector of this class starts with FloatDecimals set to 2.
  int32_t GetFloatDecimals(DataType) const override { return 2; }
};

TEST(Vector, AssignAndClassChecks) {
  Ref<TCRVector> src = Parse(dtSparseVectorFloat32, "[1,2]");
  // Position 7 lies past the two parsed elements and adds a third stored element.
  src->SetItemAsString(7, "9");
  Ref<TCRVector> dst = TCRVector::Create(dtSparseVectorFloat32, 5);
  dst->Assign(*src);
  // The positions come across sorted as they were stored.
  EXPECT_EQ(dst->GetIndexes(), (std::vector<int32_t>{0, 1, 7}));
  EXPECT_EQ(dst->GetAsString(), "[1,2,9]");
  EXPECT_EQ(dst->GetDimension(), 5);  // not copied

  Ref<OtherVector> other = TCRVector::Create<OtherVector>(dtVectorFloat32, 1);
  EXPECT_EQ(other->FloatDecimals, 2);  // the descendant's answer
  Ref<TCRVector> base = TCRVector::Create(dtVectorFloat32, 1);
  other->Assign(*base);  // a descendant may take a base vector
  // The base's class test rejects the descendant, so this direction throws.
  ExpectError([&] { base->Assign(*other); }, "Invalid assign type");
  // Compare uses the class test of the vector it is called on: OtherVector rejects the base, while
  // the base accepts OtherVector and finds it equal.
  ExpectError([&] { other->Compare(*base); }, "Invalid compare type");
  EXPECT_EQ(base->Compare(*other), 0);

  TCRSharedObject notVector;
  // An object that is not a vector fails with a cast error rather than the assign-type message.
  EXPECT_THROW(base->Assign(notVector), EInvalidCast);

  Ref<TCRVector> bits = Parse(dtVectorBit, "[1,0,0,0,0,0,0,1]");
  Ref<TCRVector> bits2 = TCRVector::Create(dtVectorBit, 0);
  // Assigning into a Bit vector of dimension 0 still reproduces all eight bits.
  bits2->Assign(*bits);
  EXPECT_EQ(bits2->GetAsString(), "[1,0,0,0,0,0,0,1]");
}

TEST(Vector, SparsePositionsStayOrdered) {
  Ref<TCRVector> v = TCRVector::Create(dtSparseVectorInt8, 10);
  // Positions may be set in any order; the index list stays sorted, so 2 comes before 5.
  v->SetItemAsString(5, "50");
  v->SetItemAsString(2, "20");
  EXPECT_EQ(v->GetIndexes(), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(v->GetAsString(), "[20,50]");
  v->SetItemAsString(5, "55");  // an existing position is overwritten
  v->SetItemAsString(9, "90");
  v->SetItemAsString(0, "1");
  EXPECT_EQ(v->GetIndexes(), (std::vector<int32_t>{0, 2, 5, 9}));
  EXPECT_EQ(v->GetAsString(), "[1,20,55,90]");
  // A failed insert leaves nothing behind.
  EXPECT_THROW(v->SetItemAsString(3, "x"), EConvertError);
  EXPECT_EQ(v->GetIndexes(), (std::vector<int32_t>{0, 2, 5, 9}));
  EXPECT_EQ(v->GetAsString(), "[1,20,55,90]");
  // A negative position is a range error, not a conversion error.
  EXPECT_THROW(v->SetItemAsString(-1, "1"), ERangeError);

  // Comparison looks at the stored elements in order, not at their positions.
  Ref<TCRVector> w = TCRVector::Create(dtSparseVectorInt8, 10);
  // w stores 4 at four positions; u stores 1, 20, 55 and 90 at positions other than v's.
  for (int32_t pos : {1, 3, 6, 8}) w->SetItemAsString(pos, "4");
  Ref<TCRVector> u = TCRVector::Create(dtSparseVectorInt8, 10);
  u->SetItemAsString(1, "1");
  u->SetItemAsString(3, "20");
  u->SetItemAsString(4, "55");
  u->SetItemAsString(8, "90");
  EXPECT_NE(u->GetIndexes(), v->GetIndexes());
  // Equal values in the same order compare equal even though their positions differ.
  EXPECT_EQ(u->Compare(*v), 0);
  EXPECT_EQ(w->Compare(*v), 1);  // 4 > 1 in the first element

  // Dense: a position beyond the count lengthens the vector.
  Ref<TCRVector> d = TCRVector::Create(dtVectorInt8, 1);
  d->SetItemAsString(3, "4");
  EXPECT_EQ(d->GetAsString(), "[0,0,0,4]");
}

TEST(Vector, BytesForm) {
  Ref<TCRVector> v = TCRVector::Create(dtVectorFloat32, 0);
  float values[3] = {1.5f, -2.0f, 0.25f};
  // SetBytes takes a byte count, so 12 bytes make three Float32 elements.
  v->SetBytes(values, sizeof values);
  EXPECT_EQ(v->GetCount(), 3);
  const uint8_t* p;
  int32_t n;
  v->GetBytes(p, n);
  ASSERT_EQ(n, 12);
  EXPECT_EQ(std::memcmp(p, values, 12), 0);
  // Counts that are negative or not a multiple of 4 are refused, and the earlier three elements
  // survive.
  for (int64_t bad : {int64_t(5), int64_t(-4), int64_t(13)})
    ExpectError([&] { v->SetBytes(values, bad); }, "Invalid bytes number");
  EXPECT_EQ(v->GetCount(), 3);
  // A null source with a nonzero count empties the vector; GetBytes then reports a null pointer
  // and a length of zero.
  v->SetBytes(nullptr, 8);
  EXPECT_EQ(v->GetCount(), 0);
  v->GetBytes(p, n);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0);

  EXPECT_EQ(Parse(dtVectorFloat64, "[2.5]")->GetValues().GetItemAsVariant(0).AsDouble(), 2.5);
  EXPECT_EQ(Parse(dtVectorInt8, "[-3]")->GetValues().GetItemAsVariant(0).AsShortInt(), -3);
  // An Int8 element comes out as a ShortInt variant, keeping its sign.
  EXPECT_EQ(Parse(dtVectorInt8, "[-3]")->GetValues().GetItemAsVariant(0).Type(), varShortInt);
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

TEST(Vector, ElementsAsVariants) {
  Ref<TCRVector> h = TCRVector::Create(dtVectorFloat16, 1);
  // Integers larger than 16 bits, such as 70000, overflow a Float16 element.
  h->GetValues().SetItemAsVariant(0, Variant::FromInteger(0x3C00));  // the raw pattern
  h->FloatDecimals = 1;
  EXPECT_EQ(h->GetAsString(), "[1.0]");
  EXPECT_THROW(h->GetValues().SetItemAsVariant(0, Variant::FromInteger(70000)), EVariantOverflowError);

  Ref<TCRVector> f = TCRVector::Create(dtVectorFloat32, 2);
  // A string variant is converted into the element, and a Float32 element reads back as a Double
  // variant.
  f->GetValues().SetItemAsVariant(1, Variant::FromAnsiString("2.5"));
  EXPECT_EQ(f->GetValues().GetItemAsVariant(1).AsDouble(), 2.5);
  EXPECT_EQ(f->GetValues().GetItemAsVariant(1).Type(), varDouble);
  // Null is refused for a Float32 element, whereas for a Bit element it clears the bit.
  EXPECT_THROW(f->GetValues().SetItemAsVariant(0, Variant::Null()), EVariantError);
  EXPECT_THROW(f->GetValues().SetItemAsVariant(0, Variant::FromDouble(1e39)), EVariantOverflowError);

  Ref<TCRVector> i = TCRVector::Create(dtVectorInt8, 1);
  i->GetValues().SetItemAsVariant(0, Variant::FromInteger(-100));
  EXPECT_EQ(i->GetAsString(), "[-100]");
  EXPECT_THROW(i->GetValues().SetItemAsVariant(0, Variant::FromInteger(300)), EVariantOverflowError);
  Ref<TCRVector> u = TCRVector::Create(dtVectorUInt8, 1);
  EXPECT_THROW(u->GetValues().SetItemAsVariant(0, Variant::FromInteger(-1)), EVariantOverflowError);
  // Position 2 lies past the single element, so the vector grows to three zero-filled slots.
  u->GetValues().SetItemAsVariant(2, Variant::FromDouble(200));  // lengthens
  EXPECT_EQ(u->GetAsString(), "[0,0,200]");

  Ref<TCRVector> b = TCRVector::Create(dtVectorBit, 8);
  b->GetValues().SetItemAsVariant(0, Variant::FromInteger(1));
  b->GetValues().SetItemAsVariant(1, Variant::FromInteger(1));
  b->GetValues().SetItemAsVariant(1, Variant::FromInteger(2));  // not 1: clears
  b->GetValues().SetItemAsVariant(2, Variant::Null());
  EXPECT_EQ(b->GetAsString(), "[1,0,0,0,0,0,0,0]");
}

}  // namespace
}  // namespace zbx
