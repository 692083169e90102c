// The element store of a vector: Count elements of ElementSize bytes each. Used by the foundation and the SQL
// engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cr_shared_object.h"
#include "foundation/data_type.h"
#include "foundation/format_settings.h"
#include "foundation/variant.h"

namespace zbx {

class TCRVector;

// Half-precision (IEEE 754 binary16) conversions.
uint16_t SingleToHalf(float value);
float HalfToSingle(uint16_t half);

// The element store of a vector: Count elements of ElementSize bytes each.
class TCRVectorValue {
public:
  explicit TCRVectorValue(TCRVector* owner, int32_t elementSize = 1) : Owner(owner), ElementSize(elementSize) {}
  virtual ~TCRVectorValue() = default;
  TCRVectorValue(const TCRVectorValue&) = delete;
  TCRVectorValue& operator=(const TCRVectorValue&) = delete;

  // Resizes to n elements; new elements are zero.
  virtual void SetCount(int32_t n);
  virtual std::string GetItemAsString(int32_t index);
  virtual void SetItemAsString(int32_t index, std::string_view text);
  virtual Variant GetItemAsVariant(int32_t index);
  virtual void SetItemAsVariant(int32_t index, const Variant& value);
  // Takes the elements from packed bytes; a count that is no multiple of the element
  // size raises "Invalid bytes number".
  virtual void SetBytes(const void* p, int64_t byteCount);
  virtual void SwapItems(int32_t i, int32_t j);
  virtual int CompareItem(const TCRVectorValue& other, int32_t index) const;

  int32_t GetCount() const { return Count; }
  // Address of an element; an index at or beyond Count lengthens the store first. Nil
  // when the store is empty.
  uint8_t* GetItemPtr(int32_t index);
  // -1, 0 or 1: more elements is greater, then the first differing element decides.
  int Compare(const TCRVectorValue& other) const;
  // Copies the element data into `dest`.
  virtual void AssignTo(TCRVectorValue& dest) const;
  // Packed element data.
  const std::vector<uint8_t>& GetData() const { return Data; }
  // Inserts one zero element before `index` (index <= Count) / removes one element.
  void InsertItem(int32_t index);
  void DeleteItem(int32_t index);

  TCRVector* Owner;

protected:
  const uint8_t* ItemPtr(int32_t index) const { return Data.data() + size_t(index) * size_t(ElementSize); }

  std::vector<uint8_t> Data;
  int32_t Count = 0;
  int32_t ElementSize;
};

// The element types of the vector codes: the stored form of one element and how it reads and
// writes as text and as a variant and how two of them order.
struct HalfElement;      // IEEE binary16, kept as its 16-bit pattern
struct SingleElement;    // binary32
struct DoubleElement;    // binary64
struct ShortIntElement;  // signed 8-bit
struct ByteElement;      // unsigned 8-bit

// The element classes that differ only in their element type.
template <class Element>
class TCRTypedVectorValue : public TCRVectorValue {
public:
  explicit TCRTypedVectorValue(TCRVector* owner);
  std::string GetItemAsString(int32_t index) override;
  void SetItemAsString(int32_t index, std::string_view text) override;
  Variant GetItemAsVariant(int32_t index) override;
  void SetItemAsVariant(int32_t index, const Variant& value) override;
  void SwapItems(int32_t i, int32_t j) override;
  int CompareItem(const TCRVectorValue& other, int32_t index) const override;
};

extern template class TCRTypedVectorValue<HalfElement>;
extern template class TCRTypedVectorValue<SingleElement>;
extern template class TCRTypedVectorValue<DoubleElement>;
extern template class TCRTypedVectorValue<ShortIntElement>;
extern template class TCRTypedVectorValue<ByteElement>;

using TCRHalfVectorValue = TCRTypedVectorValue<HalfElement>;
using TCRSingleVectorValue = TCRTypedVectorValue<SingleElement>;
using TCRDoubleVectorValue = TCRTypedVectorValue<DoubleElement>;
using TCRShortIntVectorValue = TCRTypedVectorValue<ShortIntElement>;
using TCRByteVectorValue = TCRTypedVectorValue<ByteElement>;

// Bits, least significant first; Count counts bits and must be a multiple of 8.
class TCRBitVectorValue : public TCRVectorValue {
public:
  explicit TCRBitVectorValue(TCRVector* owner) : TCRVectorValue(owner, 1) {}
  void SetCount(int32_t n) override;
  std::string GetItemAsString(int32_t index) override;
  void SetItemAsString(int32_t index, std::string_view text) override;
  Variant GetItemAsVariant(int32_t index) override;
  void SetItemAsVariant(int32_t index, const Variant& value) override;
  void SetBytes(const void* p, int64_t byteCount) override;
  void SwapItems(int32_t i, int32_t j) override;
  int CompareItem(const TCRVectorValue& other, int32_t index) const override;
  void AssignTo(TCRVectorValue& dest) const override;

  int32_t GetByteCount() const { return Count / 8; }

private:
  bool GetBit(int32_t index);
  void SetBit(int32_t index, bool value);
};

// The element class of a vector code: makes the element store for a vector.
using TCRVectorValueClass = std::unique_ptr<TCRVectorValue> (*)(TCRVector* owner);

// A vector value: a one-dimensional array of floats, 8-bit integers or bits, dense or
// sparse, with a text form "[e1,e2,...]" and a byte form (the packed elements).
//
// Create vectors with TCRVector::Create<T>(code, dimension): the class's virtual answers
// (brackets, decimals, maximum dimension, element class) are asked after construction,
// so descendants' overrides take effect. A descendant overrides IsClassOf so that Assign
// and Compare recognise its own class.
class TCRVector : public TCRSharedObject {
public:
  template <class T = TCRVector>
  static Ref<T> Create(DataType code, int32_t dimension) {
    Ref<T> vector = MakeShared<T>();
    vector->Init(code, dimension);
    return vector;
  }

  TCRVector() = default;
  ~TCRVector() override;

  const char* ClassName() const override { return "TCRVector"; }

  bool GetIsNull() const override;
  void SetIsNull(bool value) override;
  std::string GetAsString() const override;
  void SetAsString(std::string_view text) override;
  void Assign(const TCRSharedObject& source) override;

  virtual int32_t GetFloatDecimals(DataType code) const { return 0; }
  virtual int32_t GetMaxDimension(DataType code) const { return 65535; }
  virtual int32_t GetDefaultTag() const { return 1; }
  virtual char GetOpenBracket() const { return '['; }
  virtual char GetCloseBracket() const { return ']'; }
  virtual char GetSeparator() const { return ','; }
  virtual char GetDecimalSeparator() const { return '.'; }
  virtual bool IsSparseCode(DataType code) const { return code >= 49 && code <= 54; }
  virtual std::string GetElementTypeName(DataType code) const;
  // The element class of a code; "Unsupported vector type" when it has none.
  virtual TCRVectorValueClass GetValueClass(DataType code) const;
  // Sets the element at a vector position from its text.
  virtual void SetItemAsString(int32_t position, std::string_view text);
  // 1-based positions after the open bracket (first) and before the close bracket (last)
  // and the number of elements between them; zeros where a bracket is missing.
  virtual void ParseBounds(std::string_view text, int32_t& first, int32_t& last, int32_t& count,
                           int32_t& count2) const;
  virtual void SetBytes(const void* p, int64_t byteCount);
  virtual void GetBytes(const uint8_t*& p, int32_t& byteCount) const;
  virtual int Compare(const TCRVector& other) const;
  // Whether `object` is of this object's class or a descendant of it.
  virtual bool IsClassOf(const TCRVector& object) const { return true; }

  void SetDimension(int64_t dimension);
  int32_t GetDimension() const { return Dimension; }
  int32_t GetCount() const { return Values->GetCount(); }
  void ResetValue();

  TCRVectorValue& GetValues() const { return *Values; }
  const std::vector<int32_t>& GetIndexes() const { return Indexes; }

  DataType TypeCode = dtUnknown;
  bool Sparse = false;
  int32_t FloatDecimals = 0;
  int32_t Tag = 0;
  char OpenBracket = '[';
  char CloseBracket = ']';
  char Separator = ',';
  bool BulkUpdate = false;
  TFormatSettings FormatSettings;

protected:
  void Init(DataType code, int32_t dimension);

  int32_t Dimension = 0;
  std::unique_ptr<TCRVectorValue> Values;
  std::vector<int32_t> Indexes;

private:
  void SortSparse();
};

}  // namespace zbx
