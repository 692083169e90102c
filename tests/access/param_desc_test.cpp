/*
 * Tests for the parameter descriptor, whose value is either a single Variant or, once the array
 * size is set, a by-reference variant array whose items are read and written by index with range
 * checks. The null flag follows the value. Blob-typed items hold reference-counted blob objects
 * that AllocBlobs, FreeBlobs and a change of data type create or release. When an encrypt method
 * is set, string, binary and blob values pass through it and are stored as its output. Assign
 * copies the description without the value, and TParamDescs finds parameters by name regardless of
 * case.
 */
#include "access/param_desc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"

namespace zbx {
namespace {

// A new descriptor is null, dtUnknown, with array size 1, and item 0 is the value itself. Any
// other index, negative ones included, raises ERangeError on get, set value and set object alike.
TEST(ParamDesc, NewDescriptor) {
  TParamDesc param;
  EXPECT_TRUE(param.GetNull());
  EXPECT_EQ(param.GetArraySize(), 1);
  EXPECT_EQ(param.GetDataType(), dtUnknown);
  EXPECT_TRUE(param.OptionFlag1);
  param.SetValue(Variant::FromInteger(4));
  Variant* item = param.GetItemPtr(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->AsInteger(), 4);  // item 0 is the value itself
  EXPECT_EQ(MessageOf<ERangeError>([&] { param.GetItemPtr(1); }), "Array index out of range");
  EXPECT_EQ(MessageOf<ERangeError>([&] { param.GetItemPtr(-1); }), "Array index out of range");
  EXPECT_THROW(param.SetItemValue(1, Variant::FromInteger(1)), ERangeError);
  EXPECT_THROW(param.SetItemObject(-1, nullptr), ERangeError);
}

TEST(ParamDesc, NullFlagFollowsTheValue) {
  TParamDesc param;
  param.SetValue(Variant::Null());
  EXPECT_TRUE(param.GetNull());
  // Integer zero is a value, not null.
  param.SetValue(Variant::FromInteger(0));
  EXPECT_FALSE(param.GetNull());
  // SetNull(true) replaces the value with null.
  param.SetNull(true);
  EXPECT_TRUE(param.GetValue().IsNull());
  param.SetItemValue(0, Variant::FromAnsiString("x"));
  EXPECT_FALSE(param.GetItemNull(0));
  param.SetItemNull(0, true);
  EXPECT_TRUE(param.GetItemNull(0));
}

TEST(ParamDesc, ValueArrays) {
  TParamDesc param;
  param.SetDataType(dtInt32);
  param.SetArraySize(3);
  // With a size above 1, the value becomes a by-reference variant array; every item starts Empty,
  // and Empty items report null.
  EXPECT_EQ(param.GetValue().Type(), varByRef | varArray | varVariant);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(param.GetItemValue(i).IsEmpty()) << i;
  param.SetItemValue(2, Variant::FromInteger(5));
  EXPECT_TRUE(param.GetItemNull(0));
  EXPECT_FALSE(param.GetItemNull(2));
  EXPECT_EQ(param.GetItemValue(2).AsInteger(), 5);
  EXPECT_EQ(param.GetItemPtr(2)->AsInteger(), 5);
  EXPECT_THROW(param.GetItemPtr(3), ERangeError);

  // The same code changes nothing; another one gives a fresh array of the same size.
  param.SetDataType(dtInt32);
  EXPECT_EQ(param.GetItemValue(2).AsInteger(), 5);
  param.SetDataType(dtInt64);
  EXPECT_EQ(param.GetArraySize(), 3);
  EXPECT_TRUE(param.GetItemValue(2).IsEmpty());

  // A new size, and a new declared size, replace the array.
  param.SetItemValue(1, Variant::FromInteger(7));
  // SetSize also reallocates the array, dropping item 1's 7.
  param.SetSize(10);
  EXPECT_TRUE(param.GetItemValue(1).IsEmpty());
  param.SetItemValue(1, Variant::FromInteger(7));
  param.SetArraySize(2);
  EXPECT_TRUE(param.GetItemValue(1).IsEmpty());
  // A negative size raises and leaves the previous size of 2 in place.
  EXPECT_THROW(param.SetArraySize(-1), ERangeError);
  EXPECT_EQ(param.GetArraySize(), 2);

  // Clear returns to a single Empty value.
  param.Clear();
  EXPECT_EQ(param.GetArraySize(), 1);
  EXPECT_TRUE(param.GetValue().IsEmpty());
}

// SetValue given a by-reference variant array adopts that array without copying it, taking its
// size from bounds 0..3, four items.
TEST(ParamDesc, SharedValueArray) {
  Variant array = CreateVariantArray({{0, 3}}, varVariant);
  VarArray* raw = array.Array();
  reinterpret_cast<Variant*>(raw->Data())[1] = Variant::FromAnsiString("b");
  TParamDesc param;
  VarArray* slot = raw;
  param.SetValue(Variant::ByRef(varArray | varVariant, &slot));
  EXPECT_EQ(param.GetArraySize(), 4);
  EXPECT_FALSE(param.GetNull());
  EXPECT_EQ(VarToAnsiText(param.GetItemValue(1)), "b");
  // Not copied: a change through the descriptor is seen in the array.
  param.SetItemValue(3, Variant::FromInteger(9));
  EXPECT_EQ(reinterpret_cast<Variant*>(raw->Data())[3].AsInteger(), 9);
  // The descriptor holds its own reference, so it keeps the array after the caller clears theirs.
  array.Clear();  // the descriptor keeps its own reference
  EXPECT_EQ(param.GetItemValue(3).AsInteger(), 9);

  Variant bytes = Variant::FromBytes(reinterpret_cast<const uint8_t*>("ab"), 2);
  // A byte array is not a variant array and is rejected with EVariantError.
  EXPECT_THROW(param.SetValueArray(bytes.Array()), EVariantError);
}

// For dtWideMemo, AllocBlobs makes a unicode blob, which is both BlobObject and item 0's object.
// FreeBlobs releases it and empties the value.
TEST(ParamDesc, BlobItems) {
  TParamDesc param;
  param.SetDataType(dtWideMemo);
  param.AllocBlobs();
  ASSERT_NE(param.BlobObject.Get(), nullptr);
  EXPECT_TRUE(param.BlobObject->GetIsUnicode());
  EXPECT_EQ(param.GetObject(), param.BlobObject.Get());
  EXPECT_EQ(param.GetItemObject(0), param.BlobObject.Get());
  param.FreeBlobs();
  EXPECT_EQ(param.BlobObject.Get(), nullptr);
  EXPECT_EQ(param.GetObject(), nullptr);
  EXPECT_TRUE(param.GetValue().IsEmpty());  // not left pointing at the freed blob

  param.SetDataType(dtBlob);
  param.SetArraySize(3);
  Ref<TBlob> own = MakeShared<TBlob>();
  param.SetItemObject(1, own.Get());
  // SetItemObject takes a reference: the test's own plus the descriptor's make 2.
  EXPECT_EQ(own->RefCount(), 2);
  param.AllocBlobs();
  // AllocBlobs only fills items without an object; the test's blob at item 1 stays. The new blobs
  // are not unicode under dtBlob.
  EXPECT_EQ(param.GetItemObject(1), own.Get());  // kept
  auto* made = dynamic_cast<TBlob*>(param.GetItemObject(0));
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->GetIsUnicode());
  // An empty blob counts as null until data is written. SetItemNull(true) then clears its contents
  // but keeps the object.
  EXPECT_TRUE(param.GetItemNull(0));  // an empty blob
  made->SetAsString("data");
  EXPECT_FALSE(param.GetItemNull(0));
  param.SetItemNull(0, true);  // clears the blob
  EXPECT_EQ(param.GetItemObject(0), made);
  EXPECT_TRUE(param.GetItemNull(0));

  // Replacing and releasing item objects keeps the counts right.
  param.SetItemObject(1, nullptr);
  EXPECT_EQ(own->RefCount(), 1);
  EXPECT_TRUE(param.GetItemValue(1).IsNull());
  param.SetItemObject(2, own.Get());
  param.SetItemValue(2, Variant::FromInteger(1));
  EXPECT_EQ(own->RefCount(), 1);
  param.SetItemObject(2, own.Get());
  // Changing the data type releases every item's blob, so item 2 is left without an object.
  param.SetDataType(dtMemo);  // a new code releases every blob
  EXPECT_EQ(own->RefCount(), 1);
  EXPECT_EQ(param.GetItemObject(2), nullptr);
}

// Assign copies name, data and sub types, param type, size and both option flags. It copies the
// null flag (false here) but leaves the value Empty.
TEST(ParamDesc, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc source;
  source.Name = "n";
  source.SetDataType(dtString);
  source.SetSubDataType(2);
  source.SetParamType(3);
  source.SetSize(20);
  source.SetValue(Variant::FromAnsiString("v"));
  source.OptionFlag1 = false;
  source.SetOptionFlag3(true);
  TParamDesc target;
  target.Assign(source);
  EXPECT_EQ(target.Name, "n");
  EXPECT_EQ(target.GetDataType(), dtString);
  EXPECT_EQ(target.GetSubDataType(), 2);
  EXPECT_EQ(target.GetParamType(), 3);
  EXPECT_EQ(target.GetSize(), 20);
  EXPECT_FALSE(target.GetNull());
  EXPECT_FALSE(target.OptionFlag1);
  EXPECT_TRUE(target.GetOptionFlag3());
  EXPECT_TRUE(target.GetValue().IsEmpty());
}

// Lookup skips the nullptr entry at index 0 and ignores case. A miss gives -1 or nullptr. GetItem
// past the end raises EListError.
TEST(ParamDesc, FindParamIndex) {
  TParamDescs params;
  params.Add(nullptr);
  auto named = std::make_unique<TParamDesc>();
  named->Name = "Name";
  params.Add(std::move(named));
  EXPECT_EQ(params.FindParamIndex("name"), 1);
  EXPECT_EQ(params.FindParamIndex("NAME"), 1);
  EXPECT_EQ(params.FindParamIndex("other"), -1);
  EXPECT_EQ(params.FindParam("nAmE"), params.GetItem(1));
  EXPECT_EQ(params.FindParam("other"), nullptr);
  EXPECT_THROW(params.GetItem(2), EListError);
}

// A hook that reverses the bytes and records what it was given; size 0 when told to refuse.
struct ReversingHook {
  std::vector<std::pair<DataType, std::string>> calls;
  bool refuse = false;

  TParamEncryptMethod Method() {
    // The hook gets the plain bytes, their length and a data type, and writes its result as a byte
    // array. Setting length to 0 refuses, and the descriptor then keeps the plain value.
    return [this](Variant& result, const void* data, DataType kind, uint32_t& length) {
      std::string bytes(static_cast<const char*>(data), length);
      calls.emplace_back(kind, bytes);
      if (refuse) {
        length = 0;
        return;
      }
      std::string reversed(bytes.rbegin(), bytes.rend());
      result = Variant::FromBytes(reinterpret_cast<const uint8_t*>(reversed.data()), reversed.size());
    };
  }
};

// Takes an array variant and returns its raw bytes, DataSize long.
std::string BytesOf(const Variant& v) {
  const VarArray* a = v.Array();
  return std::string(reinterpret_cast<const char*>(a->Data()), a->DataSize());
}

// A string value is stored as the hook's bytes, here "abc" reversed. A null value never reaches
// the hook, so only one call is recorded.
TEST(ParamDesc, EncryptedValues) {
  ReversingHook hook;
  TParamDesc param;
  param.SetEncryptMethod(hook.Method());
  param.SetDataType(dtString);
  param.SetValue(Variant::FromAnsiString("abc"));
  EXPECT_EQ(BytesOf(param.GetValue()), "cba");
  param.SetValue(Variant::Null());
  EXPECT_TRUE(param.GetValue().IsNull());  // nothing to encrypt
  EXPECT_EQ(hook.calls.size(), 1u);

  // For dtWideString an ANSI "ab" reaches the hook as two bytes per character, low byte first.
  param.SetDataType(dtWideString);
  param.SetItemValue(0, Variant::FromAnsiString("ab"));
  EXPECT_EQ(hook.calls.back(), std::make_pair(DataType{dtWideString}, std::string("a\0b\0", 4)));

  // A dtVarBytes value is passed to the hook as dtBytes.
  param.SetDataType(dtVarBytes);
  param.SetValue(Variant::FromBytes(reinterpret_cast<const uint8_t*>("\x01\x02"), 2));
  EXPECT_EQ(hook.calls.back(), std::make_pair(DataType{dtBytes}, std::string("\x01\x02", 2)));

  hook.refuse = true;
  param.SetDataType(dtString);
  param.SetValue(Variant::FromAnsiString("kept"));
  EXPECT_EQ(VarToAnsiText(param.GetValue()), "kept");

  // Types other than strings, bytes and blobs raise "Data type can't be encrypted", whether
  // through SetValue or a direct EncryptValue call. EncryptValue without an encrypt method fails
  // an assertion.
  param.SetDataType(dtInt32);
  EXPECT_EQ(MessageOf([&] { param.SetValue(Variant::FromInteger(1)); }), "Data type can't be encrypted: 9");
  EXPECT_EQ(MessageOf([&] { param.EncryptValue(dtBool, Variant::FromBoolean(true)); }),
            "Data type can't be encrypted: 26");

  TParamDesc plain;
  EXPECT_THROW(plain.EncryptValue(dtString, Variant::FromAnsiString("x")), EAssertionFailed);
}

// With a hook, SetObject encrypts into a separate EncryptedBlob that becomes the parameter's
// object, leaving the caller's blob as it was. The hook is told dtMemo.
TEST(ParamDesc, EncryptedBlobs) {
  ReversingHook hook;
  TParamDesc param;
  param.SetEncryptMethod(hook.Method());
  param.SetDataType(dtMemo);
  Ref<TBlob> blob = MakeShared<TBlob>();
  blob->SetAsString("memo");
  param.SetObject(blob.Get());
  auto* encrypted = dynamic_cast<TBlob*>(param.GetObject());
  ASSERT_NE(encrypted, nullptr);
  EXPECT_NE(encrypted, blob.Get());
  EXPECT_EQ(encrypted, param.EncryptedBlob.Get());
  EXPECT_EQ(encrypted->GetAsString(), "omem");
  EXPECT_EQ(blob->GetAsString(), "memo");  // the caller's blob is untouched
  EXPECT_EQ(hook.calls.back().first, dtMemo);

  // When the hook refuses, the object is an unencrypted copy of the caller's blob.
  hook.refuse = true;
  param.SetObject(blob.Get());
  EXPECT_EQ(dynamic_cast<TBlob*>(param.GetObject())->GetAsString(), "memo");  // a plain copy

  // A blob set on a dtString parameter is refused with the same error.
  param.SetDataType(dtString);
  EXPECT_EQ(MessageOf([&] { param.SetObject(blob.Get()); }), "Data type can't be encrypted: 1");
}

// Assign copies every field, and Param is copied as the same pointer, not a new descriptor.
TEST(ParamDesc, ParamInfoAssign) {
  TDAParamInfo source;
  source.ParamName = "p";
  source.ParamKind = 3;
  source.StartPosition = 5;
  source.EndPosition = 6;
  source.FieldFlag = true;
  TParamDesc desc;
  source.Param = &desc;
  TDAParamInfo target;
  target.Assign(source);
  EXPECT_EQ(target.ParamName, "p");
  EXPECT_EQ(target.ParamKind, 3);
  EXPECT_EQ(target.StartPosition, 5);
  EXPECT_EQ(target.EndPosition, 6);
  EXPECT_TRUE(target.FieldFlag);
  EXPECT_EQ(target.Param, &desc);
}

// With the recording engine's test connection, the maximum string size is 0.
TEST(ParamDesc, MaxStringSizeComesFromTheConnection) {
  auto connection = testing::MakeConnection();
  TParamDesc param;
  EXPECT_EQ(param.GetMaxStringSize(*connection), 0);
}

}  // namespace
}  // namespace zbx
