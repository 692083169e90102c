/*
 * Checks the base data-type class. It covers the store size reported for each type code and
 * length, including unnamed and far out-of-range codes, and each category predicate for codes 0 to
 * 300. A subclass that overrides only IsObjectType then shows that the composed predicates
 * IsBlobOrObjectType and HasValueObject follow that override.
 */
#include "foundation/data_type.h"

#include <gtest/gtest.h>

namespace zbx {
namespace {

TEST(DataType, FieldStoreSizeForEveryCode) {
  struct Case {
    DataType code;
    uint16_t length;
    int32_t size;
  };
  // Expected sizes give dtString length plus 3 (10 gives 13) and dtWideString twice the length
  // plus 4 (10 gives 24, 65535 gives 131074). Unlisted and unnamed codes get 8.
  const Case cases[] = {
      {dtUnknown, 5, 8},         {dtString, 10, 13},       {dtString, 0, 3},
      {dtExtString, 99, 10},     {dtWideString, 10, 24},   {dtWideString, 0, 4},
      {dtExtWideString, 1, 10},  {dtFixedChar, 10, 8},     {dtFixedWideChar, 10, 8},
      {dtInt8, 0, 2},            {dtInt16, 0, 2},          {dtInt32, 0, 4},
      {dtInt64, 0, 8},           {dtUInt8, 0, 2},          {dtUInt16, 0, 2},
      {dtUInt32, 0, 4},          {dtUInt64, 0, 8},         {dtSingle, 0, 4},
      {dtFloat, 0, 8},           {dtExtended, 0, 8},       {dtCurrency, 0, 8},
      {dtBCD, 0, 8},             {dtFmtBCD, 0, 34},        {dtFmtBCD, 40, 34},
      {dtDate, 0, 8},            {dtTime, 0, 8},           {dtDateTime, 0, 8},
      {dtSQLTimeStamp, 0, 16},   {dtSQLTimeStampOffset, 3, 20},
      {dtBool, 0, 2},            {dtBytes, 16, 18},        {dtVarBytes, 16, 18},
      {dtBytesByRef, 16, 8},     {dtExtVarBytes, 16, 10},  {dtBlob, 0, 8},
      {dtMemo, 0, 8},            {dtWideMemo, 0, 8},       {dtVariant, 0, 8},
      {dtReserved35, 0, 8},      {dtReserved36, 0, 8},     {dtReserved37, 0, 8},
      {dtReserved38, 0, 8},      {dtGuid, 0, 41},          {dtGuid, 100, 41},
      {40, 4, 8},                {41, 4, 8},               {dtVectorFloat32, 3, 8},
      {dtSparseVectorUInt8, 3, 8},
      {100, 4, 8},               {dtInternal251, 0, 12},   {dtInternal252, 0, 16},
      {253, 0, 8},               {65535, 65535, 8},
      // Sizes are computed wide: the largest lengths do not wrap.
      {dtString, 65535, 65538},  {dtWideString, 65535, 131074}, {dtBytes, 65535, 65537},
  };
  const TDataTypeClass& cls = TDataTypeClass::Base();
  for (const Case& c : cases)
    EXPECT_EQ(cls.GetFieldStoreSize(c.code, c.length), c.size) << "code " << c.code << " length " << c.length;
}

TEST(DataType, CategoriesOfEveryCode) {
  const TDataTypeClass& cls = TDataTypeClass::Base();
  // The loop runs past every named code, so the expected ranges are written as plain numbers, not
  // as type names.
  for (int code = 0; code <= 300; ++code) {
    DataType dt = DataType(code);
    bool blob = code >= 31 && code <= 33;
    bool sized = (code >= 1 && code <= 6) || code == 27 || code == 28 || code == 30 || code == 39;
    bool valueObject = blob || code == 2 || code == 4 || code == 30 || code == 34;
    EXPECT_EQ(cls.IsBlobType(dt), blob) << code;
    // The base class reports no code as an object type, so IsBlobOrObjectType must equal
    // IsBlobType here.
    EXPECT_FALSE(cls.IsObjectType(dt)) << code;
    EXPECT_EQ(cls.IsBlobOrObjectType(dt), blob) << code;
    EXPECT_EQ(cls.HasValueObject(dt), valueObject) << code;
    EXPECT_EQ(cls.IsSizedType(dt), sized) << code;
  }
}

// A record-set class that treats vectors as objects widens the composed predicates.
class VectorObjectClass : public TDataTypeClass {
public:
  // Both ends are included, so every code from dtVectorVariant through dtSparseVectorUInt8 counts
  // as an object.
  bool IsObjectType(DataType dt) const override { return dt >= dtVectorVariant && dt <= dtSparseVectorUInt8; }
};

TEST(DataType, WideningObjectTypesWidensComposedPredicates) {
  VectorObjectClass cls;
  EXPECT_TRUE(cls.IsBlobOrObjectType(dtVectorFloat32));
  EXPECT_TRUE(cls.HasValueObject(dtSparseVectorInt8));
  // The blob predicate ignores the override, so a vector is an object but not a blob.
  EXPECT_FALSE(cls.IsBlobType(dtVectorFloat32));
  // A code outside the overridden range keeps its base answer.
  EXPECT_FALSE(cls.HasValueObject(dtInt32));
}

}  // namespace
}  // namespace zbx
