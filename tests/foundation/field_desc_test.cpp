/*
 * Checks the field descriptor TFieldDesc and its list TFieldDescs through their public API. It
 * covers the defaults of a new descriptor and the type categories that SetDataType derives from a
 * type code and the owner class. It also covers which members Assign carries over and which it
 * leaves alone, the release of the object-type reference, and the order in which FindField weighs
 * top-level names, column names and child fields. Each test builds its own descriptors, so no
 * state passes between tests.
 */
#include "foundation/field_desc.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/shared_object.h"

namespace zbx {
namespace {

// A descriptor built with no arguments has no owner and falls back to the base data-type class for
// classification. It starts with field number -1 and an unknown type.
TEST(FieldDesc, CreatedState) {
  TFieldDesc f;
  EXPECT_TRUE(f.Updatable);
  EXPECT_EQ(f.ActualFieldNo, -1);
  EXPECT_EQ(f.GetDataType(), dtUnknown);
  EXPECT_EQ(f.GetOwner(), nullptr);
  EXPECT_EQ(&f.GetOwnerClass(), &TDataTypeClass::Base());
  EXPECT_FALSE(f.HasParent());
  EXPECT_EQ(f.Size, 0);
  EXPECT_TRUE(f.Name.empty());
}

TEST(FieldDesc, SetDataTypeCachesCategories) {
  struct Case {
    DataType code;
    bool blob, object, complex, valueObject, sized;
  };
  const Case cases[] = {
      {dtWideMemo, true, false, true, true, false}, {dtExtString, false, false, false, true, true},
      {dtString, false, false, false, false, true}, {dtVariant, false, false, false, true, false},
      {dtInt32, false, false, false, false, false}, {dtExtVarBytes, false, false, false, true, true},
      {dtGuid, false, false, false, false, true},   {dtBlob, true, false, true, true, false},
  };
  // One descriptor is reused for every code, so each SetDataType call must recompute all five
  // categories, not only set new ones. A blob flag left over from dtWideMemo would fail the
  // dtExtString row.
  TFieldDesc f;
  for (const Case& c : cases) {
    f.SetDataType(c.code);
    EXPECT_EQ(f.GetDataType(), c.code);
    EXPECT_EQ(f.IsBlob(), c.blob) << c.code;
    EXPECT_EQ(f.IsObject(), c.object) << c.code;
    EXPECT_EQ(f.IsComplexObject(), c.complex) << c.code;
    EXPECT_EQ(f.HasValueObject(), c.valueObject) << c.code;
    EXPECT_EQ(f.IsSized(), c.sized) << c.code;
  }
}

// Owner class that counts every code from dtVectorVariant through dtSparseVectorUInt8 as an object
// type.
class VectorObjects : public TDataTypeClass {
public:
  bool IsObjectType(DataType dt) const override { return dt >= dtVectorVariant && dt <= dtSparseVectorUInt8; }
};

TEST(FieldDesc, OwnerClassClassifies) {
  VectorObjects cls;
  // The owner class goes in through the constructor, so classification asks its IsObjectType
  // instead of TDataTypeClass::Base().
  TFieldDesc f(nullptr, &cls);
  f.SetDataType(dtVectorFloat32);
  EXPECT_TRUE(f.IsObject());
  EXPECT_TRUE(f.IsComplexObject());
  EXPECT_TRUE(f.HasValueObject());

  // Assign takes the source's categories even when the target's owner classifies otherwise.
  TFieldDesc plain;
  plain.Assign(f);
  EXPECT_EQ(plain.GetDataType(), dtVectorFloat32);
  EXPECT_TRUE(plain.IsObject());
  EXPECT_TRUE(plain.HasValueObject());
}

TEST(FieldDesc, AssignCopiesTheDescriptionOnly) {
  TFieldDesc parent;
  TFieldDesc src;
  src.Name = "Amount";
  src.ActualName = "AMT";
  src.SetDataType(dtExtString);
  src.SetSubDataType(7);
  src.Length = 40;
  src.Scale = 2;
  src.Size = 10;
  src.Offset = 12;
  src.DataOffset = 14;
  src.Required = true;
  src.FieldNo = 3;
  src.ActualFieldNo = 5;
  src.ReadOnly = true;
  src.IsKey = true;
  src.Fixed = true;
  src.FieldKind = 2;
  src.IsAutoIncrement = true;
  src.Updatable = false;
  src.SetParentField(&parent);

  // These destination values differ from the source's, so the checks after Assign can tell a
  // copied member from one left alone.
  TFieldDesc dst;
  dst.Fixed = false;
  dst.FieldKind = 0;
  dst.ActualFieldNo = 9;
  dst.Assign(src);
  EXPECT_EQ(dst.Name, "Amount");
  EXPECT_EQ(dst.ActualName, "AMT");
  EXPECT_EQ(dst.GetDataType(), dtExtString);
  EXPECT_EQ(dst.GetSubDataType(), 7);
  EXPECT_EQ(dst.Length, 40);
  EXPECT_EQ(dst.Scale, 2);
  EXPECT_EQ(dst.Size, 10);
  EXPECT_EQ(dst.Offset, 12);
  EXPECT_EQ(dst.DataOffset, 14);
  EXPECT_TRUE(dst.Required);
  EXPECT_EQ(dst.FieldNo, 3);
  // The categories travel with the type: dtExtString gives a value object and a sized field, as in
  // the SetDataType table.
  EXPECT_TRUE(dst.HasValueObject());
  EXPECT_TRUE(dst.IsSized());
  // Not copied:
  EXPECT_EQ(dst.ActualFieldNo, 9);
  EXPECT_FALSE(dst.ReadOnly);
  EXPECT_FALSE(dst.IsKey);
  EXPECT_FALSE(dst.Fixed);
  EXPECT_EQ(dst.FieldKind, 0);
  EXPECT_FALSE(dst.IsAutoIncrement);
  EXPECT_TRUE(dst.Updatable);
  EXPECT_FALSE(dst.HasParent());
  EXPECT_EQ(dst.GetParentField(), nullptr);
}

TEST(FieldDesc, ReleasesObjectTypeReference) {
  auto* type = new TSharedObject;
  type->AddRef();  // one reference for the test, one for the descriptor
  {
    TFieldDesc f;
    // The count of 1 after the scope shows that destroying the descriptor released one reference,
    // leaving only the test's own, which the last line drops.
    f.SetObjectType(type);
    EXPECT_EQ(f.GetObjectType(), type);
  }
  EXPECT_EQ(type->RefCount(), 1);
  type->Release();
}

// Builds an owned descriptor with a display name, a column name in ActualName and an optional
// parent; a null parent makes it top-level.
std::unique_ptr<TFieldDesc> Field(const char* name, const char* actualName, TFieldDesc* parent = nullptr) {
  auto f = std::make_unique<TFieldDesc>();
  f->Name = name;
  f->ActualName = actualName;
  f->SetParentField(parent);
  return f;
}

TEST(FieldDescs, FindFieldPrefersTopLevelThenFallsBack) {
  TFieldDescs fields;
  // A lookup in an empty list returns null rather than raising.
  EXPECT_EQ(fields.FindField("X"), nullptr);

  TFieldDesc owner;
  // Indexes after these adds: 0 is child X/c1, 1 is Other/Y, 2 is null, 3 is top-level X/c3; y/z
  // later lands at 4.
  TFieldDesc* child = fields.GetItem(fields.Add(Field("X", "c1", &owner)));
  TFieldDesc* byColumn = fields.GetItem(fields.Add(Field("Other", "Y")));
  fields.Add(nullptr);  // nil entries are skipped
  TFieldDesc* top = fields.GetItem(fields.Add(Field("X", "c3")));
  TFieldDesc* namedY = nullptr;

  // A top-level Name match wins over a child with the same Name, and case is ignored.
  EXPECT_EQ(fields.FindField("X"), top);
  EXPECT_EQ(fields.FindField("x"), top);
  EXPECT_EQ(fields.FindField("Y"), byColumn);  // no field is named Y: the column name counts
  EXPECT_EQ(fields.FindField("c1"), child);
  EXPECT_EQ(fields.FindField("missing"), nullptr);

  namedY = fields.GetItem(fields.Add(Field("y", "z")));
  EXPECT_EQ(fields.FindField("Y"), namedY);  // a top-level name beats a column name

  // Index 3 is still the top-level X, because the y field went in after it at index 4.
  fields.Delete(3);  // the top-level X
  EXPECT_EQ(fields.FindField("X"), child);  // only the child is left

  TFieldDescs names;
  TFieldDesc* name = names.GetItem(names.Add(Field("Name", "")));
  EXPECT_EQ(names.FindField("NAME"), name);
  // Matching is on whole names only; a prefix finds nothing.
  EXPECT_EQ(names.FindField("Nam"), nullptr);
}

}  // namespace
}  // namespace zbx
