/*
 * Checks the Variant value type: its 16-byte layout and type codes, the predicates over type
 * codes, shared string and array payloads, array descriptors, by-reference forms and registered
 * custom types. Copies of string and array variants share one holder whose count the tests read
 * directly. The tests then check that the count drops back once the copies leave scope. Custom
 * types get a code from a registry and supply their own clear, copy and compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/errors.h"
#include "foundation/variant.h"

using namespace zbx;

TEST(Variant, LayoutAndTypeCodes) {
  static_assert(sizeof(Variant) == 16);
  EXPECT_EQ(varString, 0x100);
  EXPECT_EQ(varUString, 0x102);
  EXPECT_EQ(varSharedObject, 0x400D);
  EXPECT_EQ(Variant::FromInteger(5).Type(), varInteger);
  EXPECT_EQ(Variant::FromBoolean(true).AsBooleanWord(), -1);
  EXPECT_EQ(Variant::FromCurrency(Currency{25000}).AsCurrency().units, 25000);
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
}

TEST(Variant, TypePredicatesClassifyEveryTypeCode) {
  const std::set<VarType> int64 = {varSmallint, varInteger, varShortInt, varByte, varWord, varLongWord, varInt64};
  const std::set<VarType> numeric = {varSmallint, varInteger, varShortInt, varByte,   varWord,    varLongWord,
                                     varInt64,    varUInt64,  varSingle,   varDouble, varCurrency};
  const std::set<VarType> strings = {varString, varUString, varOleStr};
  // Every 16-bit code: array and reference forms of a type are not the type.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const VarType t = VarType(code);
    ASSERT_EQ(IsInt64VarType(t), int64.count(t) == 1) << code;
    ASSERT_EQ(IsNumericVarType(t), numeric.count(t) == 1) << code;
    ASSERT_EQ(IsStringVarType(t), strings.count(t) == 1) << code;
  }
}

TEST(Variant, StringCopiesShareOneHolderAndFreeIt) {
  Variant a = Variant::FromAnsiString("hello");
  auto* holder = static_cast<VarAnsiString*>(a.AsPointer());
  {
    // Copy construction and copy assignment each add a reference to the same holder.
    Variant b = a;
    Variant c;
    c = b;
    EXPECT_EQ(holder->refCount.load(), 3);
    EXPECT_EQ(c.AnsiText(), "hello");
    // Moving takes the reference without adding one and leaves the source Empty.
    Variant d = std::move(c);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(holder->refCount.load(), 3);
  }
  // The inner copies released their references at scope end, leaving only the original's.
  EXPECT_EQ(holder->refCount.load(), 1);
  // Overwriting with another kind releases the old value (the sanitizer build checks leaks).
  a = Variant::FromOleStr(u"w\u00e9");
  EXPECT_EQ(a.Type(), varOleStr);
  Variant u = Variant::FromUnicodeString(u"x");
  Variant u2 = u;
  // Assigning over u drops only its share of "x"; u2 keeps that text.
  u = a;
  EXPECT_EQ(u.WideText(), u"w\u00e9");
  EXPECT_EQ(u2.WideText(), u"x");
  // An OLE string is not read as ansi text and raises a type-cast error.
  EXPECT_THROW(u.AnsiText(), EVariantTypeCastError);
}

TEST(Variant, ByteArraysShareAndReportTheirDescriptor) {
  const uint8_t bytes[] = {1, 2, 3};
  Variant a = Variant::FromBytes(bytes, 3);
  EXPECT_EQ(a.Type(), 0x2011);
  VarArray* desc = GetVarArrayDescriptor(a);
  EXPECT_EQ(desc->DimCount(), 1);
  EXPECT_EQ(desc->Bound(0).ElementCount, 3);
  EXPECT_EQ(desc->Bound(0).LowBound, 0);
  EXPECT_EQ(std::memcmp(desc->Data(), bytes, 3), 0);
  {
    Variant b = a;
    // Copying shares the descriptor and raises its count.
    EXPECT_EQ(desc->RefCount(), 2);
  }
  EXPECT_EQ(desc->RefCount(), 1);
  // Zero bytes still produce a descriptor, with no elements.
  Variant empty = Variant::FromBytes(nullptr, 0);
  EXPECT_EQ(GetVarArrayDescriptor(empty)->ElementCount(), 0u);
}

TEST(Variant, CreateVariantArrayAndArrayInfo) {
  // Bounds are inclusive, so 1..3 by -1..0 gives 3 × 2 = 6 elements of 4 bytes each.
  Variant m = CreateVariantArray({{1, 3}, {-1, 0}}, varInteger);
  EXPECT_EQ(m.Type(), varArray | varInteger);
  VarType t;
  VarArray* d;
  ASSERT_TRUE(GetVarArrayInfo(m, t, d));
  EXPECT_EQ(t, varArray | varInteger);
  EXPECT_EQ(d->ElementCount(), 6u);
  EXPECT_EQ(d->Bound(1).LowBound, -1);
  EXPECT_EQ(d->ElementSize(), 4u);

  // Arrays of variants own their elements.
  Variant vs = CreateVariantArray({{0, 1}}, varVariant);
  // Because arrays of variants own their elements, the string stored here is released when vs is
  // destroyed.
  reinterpret_cast<Variant*>(GetVarArrayDescriptor(vs)->Data())[1] = Variant::FromAnsiString("kept");

  // Through a variant reference and a by-reference array slot.
  VarArray* slot = d;
  // A by-reference array holds the address of a descriptor pointer, and the variant reference to
  // it is followed to that slot.
  Variant byRefArray = Variant::ByRef(varArray | varInteger, &slot);
  Variant ref = Variant::ByRef(varVariant, &byRefArray);
  ASSERT_TRUE(GetVarArrayInfo(ref, t, d));
  // The reported type keeps the by-reference flag, and the descriptor is the one in the slot.
  EXPECT_EQ(t, varByRef | varArray | varInteger);
  EXPECT_EQ(d, slot);

  Variant notArray = Variant::FromInteger(1);
  EXPECT_FALSE(GetVarArrayInfo(notArray, t, d));
  // A non-array gives false and a null descriptor, while GetVarArrayDescriptor throws instead.
  EXPECT_EQ(d, nullptr);
  try {
    GetVarArrayDescriptor(notArray);
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80070057u);
  }
  // OLE strings are refused as an element type, and a low bound above the high bound is refused.
  EXPECT_THROW(CreateVariantArray({{0, 1}}, varOleStr), EVariantError);
  EXPECT_THROW(CreateVariantArray({{5, 3}}, varByte), EVariantError);
  // Sizes are checked before they can overflow.
  EXPECT_THROW(CreateVariantArray({{0, INT32_MAX - 1}, {0, INT32_MAX - 1}, {0, INT32_MAX - 1}}, varByte), EOutOfMemory);
}

TEST(Variant, ByReferenceFormsResolve) {
  int32_t i = 42;
  double d = 2.5;
  Variant s = Variant::FromAnsiString("abc");
  VarAnsiString* holder = static_cast<VarAnsiString*>(s.AsPointer());
  Variant target = Variant::FromInt64(-7);

  EXPECT_EQ(Variant::ByRef(varInteger, &i).Resolved().AsInteger(), 42);
  EXPECT_EQ(Variant::ByRef(varDouble, &d).Resolved().AsDouble(), 2.5);
  Variant rs = Variant::ByRef(varString, &holder).Resolved();
  EXPECT_EQ(rs.AnsiText(), "abc");
  // Resolving a by-reference string adds a reference to the holder it points at.
  EXPECT_EQ(holder->refCount.load(), 2);
  Variant chain1 = Variant::ByRef(varVariant, &target);
  Variant chain2 = Variant::ByRef(varVariant, &chain1);
  // Chains of variant references are followed to the end.
  EXPECT_EQ(chain2.Resolved().AsInt64(), -7);
  // A by-reference variant sees later changes of its target.
  Variant r = Variant::ByRef(varInteger, &i);
  i = 7;
  EXPECT_EQ(r.Resolved().AsInteger(), 7);
  // Copies of by-reference variants do not own the target.
  Variant copy = r;
  EXPECT_EQ(copy.AsPointer(), &i);
  // A null target cannot be resolved and throws.
  EXPECT_THROW(Variant::ByRef(varInteger, nullptr).Resolved(), EVariantError);
}

TEST(Variant, SharedObjectIsCarriedWithoutReference) {
  // The address is never a real object, so copying and resolving must carry it without touching
  // it.
  auto* fake = reinterpret_cast<TSharedObject*>(uintptr_t{0x1000});
  Variant v = Variant::FromSharedObject(fake);
  EXPECT_EQ(v.Type(), 0x400D);
  Variant w = v;
  EXPECT_EQ(w.SharedObject(), fake);
  EXPECT_EQ(w.Resolved().SharedObject(), fake);
}

namespace {

struct IntBox {
  int value;
};

// Counts live boxes in live; Clear and Copy are const overrides and so cast away const to update
// it.
class BoxType : public CustomVariantType {
public:
  int live = 0;
  void Clear(Variant& v) const override {
    delete static_cast<IntBox*>(v.AsPointer());
    --const_cast<BoxType*>(this)->live;
  }
  void Copy(Variant& dest, const Variant& source) const override {
    dest.SetCustom(Code(), new IntBox(*static_cast<IntBox*>(source.AsPointer())));
    ++const_cast<BoxType*>(this)->live;
  }
  int Compare(const Variant& a, const Variant& b) const override {
    int x = static_cast<IntBox*>(a.AsPointer())->value, y = static_cast<IntBox*>(b.AsPointer())->value;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Allocates a box and counts it; destroying the Variant calls Clear through the registered type.
  Variant Make(int value) {
    Variant v;
    v.SetCustom(Code(), new IntBox{value});
    ++live;
    return v;
  }
};

}  // namespace

TEST(Variant, CustomTypesRegisterCopyCompareAndClear) {
  BoxType type;
  VarType code = RegisterCustomVariantType(&type);
  EXPECT_GE(code, varFirstCustom);
  EXPECT_EQ(FindCustomVariantType(code), &type);
  {
    Variant a = type.Make(1);
    Variant b = a;  // deep copy through the type
    EXPECT_NE(a.AsPointer(), b.AsPointer());
    EXPECT_EQ(type.live, 2);
    // The temporary from Make(2) is created and destroyed within this statement, so live is back
    // to 2 before the scope ends.
    EXPECT_EQ(type.Compare(a, type.Make(2)), -1);
  }
  EXPECT_EQ(type.live, 0);
  BoxType other;
  VarType code2 = RegisterCustomVariantType(&other);
  // Each registration gets its own code.
  EXPECT_NE(code, code2);
  UnregisterCustomVariantType(&other);
  UnregisterCustomVariantType(&type);
  // After unregistering, the code no longer finds a type.
  EXPECT_EQ(FindCustomVariantType(code), nullptr);
}
