// The 16-byte tagged value. Used across the library.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zbx {

class TSharedObject;

// Variant type codes. Numeric values are behaviour: they are stored, compared and combined.
using VarType = uint16_t;
constexpr VarType varEmpty = 0x0000;
constexpr VarType varNull = 0x0001;
constexpr VarType varSmallint = 0x0002;
constexpr VarType varInteger = 0x0003;
constexpr VarType varSingle = 0x0004;
constexpr VarType varDouble = 0x0005;
constexpr VarType varCurrency = 0x0006;
constexpr VarType varDate = 0x0007;
constexpr VarType varOleStr = 0x0008;
constexpr VarType varDispatch = 0x0009;
constexpr VarType varError = 0x000A;
constexpr VarType varBoolean = 0x000B;
constexpr VarType varVariant = 0x000C;
constexpr VarType varUnknown = 0x000D;
constexpr VarType varShortInt = 0x0010;
constexpr VarType varByte = 0x0011;
constexpr VarType varWord = 0x0012;
constexpr VarType varLongWord = 0x0013;
constexpr VarType varInt64 = 0x0014;
constexpr VarType varUInt64 = 0x0015;
constexpr VarType varString = 0x0100;   // reference-counted 8-bit string
constexpr VarType varUString = 0x0102;  // reference-counted UTF-16 string
constexpr VarType varFirstCustom = 0x010F;
constexpr VarType varLastCustom = 0x0FFF;
constexpr VarType varTypeMask = 0x0FFF;
constexpr VarType varArray = 0x2000;
constexpr VarType varByRef = 0x4000;
// A shared object carried by pointer; the variant holds no reference of its own.
constexpr VarType varSharedObject = varByRef | varUnknown;  // 0x400D

// The integer types whose values fit in 64 signed bits (all but varUInt64).
constexpr bool IsInt64VarType(VarType t) {
  return t == varSmallint || t == varInteger || (t >= varShortInt && t <= varInt64);
}
// Integer, float and Currency types (not Date, not Boolean).
constexpr bool IsNumericVarType(VarType t) {
  return IsInt64VarType(t) || t == varUInt64 || t == varSingle || t == varDouble || t == varCurrency;
}
constexpr bool IsStringVarType(VarType t) { return t == varString || t == varUString || t == varOleStr; }

// HRESULT-style codes carried by EVariantError.
constexpr int32_t kVarInvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t kVarBadVarType = static_cast<int32_t>(0x80020008);
constexpr int32_t kVarTypeMismatch = static_cast<int32_t>(0x80020005);
constexpr int32_t kVarOverflow = static_cast<int32_t>(0x8002000A);
constexpr int32_t kVarArrayLocked = static_cast<int32_t>(0x8002000D);
constexpr int32_t kVarBadIndex = static_cast<int32_t>(0x8002000B);

// Currency: a count of ten-thousandths.
struct Currency {
  int64_t units = 0;
  friend bool operator==(Currency a, Currency b) { return a.units == b.units; }
};

// Reference-counted immutable string holders for varString / varOleStr / varUString.
// A holder starts with one reference; the last Release frees it.
template <typename Str>
struct VarStringHolder {
  explicit VarStringHolder(Str s) : text(std::move(s)) {}
  std::atomic<int32_t> refCount{1};
  const Str text;
  void AddRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};
using VarAnsiString = VarStringHolder<std::string>;
using VarWideString = VarStringHolder<std::u16string>;

// One dimension of a variant array.
struct VarArrayBound {
  int32_t ElementCount;
  int32_t LowBound;
};

// The descriptor of a variant array: element type and size, bounds per dimension and the
// data block (elements laid out with the first dimension varying fastest). Reference-counted:
// copies of a variant share the array.
class VarArray {
public:
  VarType ElementType() const noexcept { return elementType_; }
  uint32_t ElementSize() const noexcept { return elementSize_; }
  int32_t DimCount() const noexcept { return static_cast<int32_t>(bounds_.size()); }
  const VarArrayBound& Bound(int32_t dim) const { return bounds_.at(static_cast<size_t>(dim)); }
  // Total number of elements over all dimensions.
  size_t ElementCount() const noexcept { return count_; }
  size_t DataSize() const noexcept { return count_ * elementSize_; }
  uint8_t* Data() noexcept { return data_; }
  const uint8_t* Data() const noexcept { return data_; }
  int32_t RefCount() const noexcept { return refCount_.load(); }

  void AddRef() noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

  // New array with one reference. Raises EVariantError (bad variable type) for an element
  // type that arrays cannot hold and (invalid argument) for a negative element count.
  static VarArray* Create(VarType elementType, const std::vector<VarArrayBound>& bounds);

private:
  VarArray() = default;
  ~VarArray();
  std::atomic<int32_t> refCount_{1};
  VarType elementType_ = varEmpty;
  uint32_t elementSize_ = 0;
  size_t count_ = 0;
  std::vector<VarArrayBound> bounds_;
  uint8_t* data_ = nullptr;
};

// The 16-byte tagged value. Copying counts references of strings, arrays and custom data;
// a by-reference variant (varByRef | t) points at storage it does not own.
class Variant {
public:
  Variant() noexcept { payload_.u64 = 0; }
  ~Variant() { Clear(); }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;

  // Typed constructors.
  static Variant Null();
  static Variant FromSmallint(int16_t v);
  static Variant FromInteger(int32_t v);
  static Variant FromSingle(float v);
  static Variant FromDouble(double v);
  static Variant FromCurrency(Currency v);
  static Variant FromDate(double dayCount);
  static Variant FromBoolean(bool v);
  static Variant FromShortInt(int8_t v);
  static Variant FromByte(uint8_t v);
  static Variant FromWord(uint16_t v);
  static Variant FromLongWord(uint32_t v);
  static Variant FromInt64(int64_t v);
  static Variant FromUInt64(uint64_t v);
  static Variant FromAnsiString(std::string_view v);     // varString (0x100)
  static Variant TakeAnsiString(std::string&& v);         // varString holding `v` without a copy
  static Variant FromUnicodeString(std::u16string_view v);  // varUString (0x102)
  static Variant FromOleStr(std::u16string_view v);      // varOleStr (8)
  static Variant FromBytes(const uint8_t* data, size_t count);  // varArray|varByte, low bound 0
  // A by-reference variant: `type` is the type of the value at `target` (not ORed with varByRef).
  static Variant ByRef(VarType type, void* target);
  // varSharedObject: the object pointer, no reference added.
  static Variant FromSharedObject(TSharedObject* obj);
  // Takes over one reference of `array`.
  static Variant FromArray(VarArray* array);

  VarType Type() const noexcept { return vt_; }
  bool IsEmpty() const noexcept { return vt_ == varEmpty; }
  bool IsNull() const noexcept { return vt_ == varNull; }
  bool IsArray() const noexcept { return (vt_ & varArray) != 0; }
  bool IsByRef() const noexcept { return (vt_ & varByRef) != 0; }
  // Releases what the variant holds and makes it empty.
  void Clear() noexcept {
    // Owned: strings, arrays and custom data, unless held by reference.
    if ((vt_ & varByRef) == 0 && ((vt_ & varArray) != 0 || vt_ == varOleStr || vt_ >= varString)) Release();
    vt_ = varEmpty;
    payload_.u64 = 0;
  }

  // Raw payload access; the caller knows the type.
  int16_t AsSmallint() const noexcept { return payload_.i16; }
  int32_t AsInteger() const noexcept { return payload_.i32; }
  float AsSingle() const noexcept { return payload_.f32; }
  double AsDouble() const noexcept { return payload_.f64; }
  Currency AsCurrency() const noexcept { return Currency{payload_.i64}; }
  int16_t AsBooleanWord() const noexcept { return payload_.i16; }
  int8_t AsShortInt() const noexcept { return payload_.i8; }
  uint8_t AsByte() const noexcept { return payload_.u8; }
  uint16_t AsWord() const noexcept { return payload_.u16; }
  uint32_t AsLongWord() const noexcept { return payload_.u32; }
  int64_t AsInt64() const noexcept { return payload_.i64; }
  uint64_t AsUInt64() const noexcept { return payload_.u64; }
  void* AsPointer() const noexcept { return payload_.ptr; }
  // The text of a varString variant / of a varOleStr or varUString variant.
  const std::string& AnsiText() const;
  const std::u16string& WideText() const;
  VarArray* Array() const noexcept { return static_cast<VarArray*>(payload_.ptr); }
  TSharedObject* SharedObject() const noexcept { return static_cast<TSharedObject*>(payload_.ptr); }

  // For custom types: set the type and attach a data pointer that the type's Clear frees.
  void SetCustom(VarType type, void* data) noexcept;

  // The variant with every by-reference and variant-reference step followed: a copy of the
  // value itself (strings and arrays gain a reference).
  Variant Resolved() const;

private:
  void Release() noexcept;
  union Payload {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f32;
    double f64;
    void* ptr;
  };
  void CopyFrom(const Variant& other);

  VarType vt_ = varEmpty;
  [[maybe_unused]] uint16_t reserved1_ = 0;
  [[maybe_unused]] uint16_t reserved2_ = 0;
  [[maybe_unused]] uint16_t reserved3_ = 0;
  Payload payload_;
};

static_assert(sizeof(Variant) == 16, "a variant is 16 bytes");

// A registered custom variant type. Each registration receives its own code.
class CustomVariantType {
public:
  virtual ~CustomVariantType() = default;
  VarType Code() const noexcept { return code_; }
  // Frees the variant's data; the registry then makes the variant empty.
  virtual void Clear(Variant& v) const = 0;
  // `dest` is empty; make it an independent copy of `source` (whose type is this type).
  virtual void Copy(Variant& dest, const Variant& source) const = 0;
  // -1, 0 or 1. The default raises the invalid-operation variant error.
  virtual int Compare(const Variant& a, const Variant& b) const;
  // Casts to a binary64 value / to 8-bit text; false when the type offers no such cast.
  virtual bool TryCastToDouble(const Variant& v, double& out) const { return false; }
  virtual bool TryCastToText(const Variant& v, std::string& out) const { return false; }
  // The data object a variant of this type exposes.
  virtual void* DataObject(const Variant& v) const { return v.AsPointer(); }

private:
  friend VarType RegisterCustomVariantType(CustomVariantType* type);
  friend void UnregisterCustomVariantType(CustomVariantType* type);
  VarType code_ = varEmpty;
};

// A custom type whose variants each own one heap copy of a T.
template <class T>
class ValueVariantType : public CustomVariantType {
public:
  void Clear(Variant& v) const override { delete static_cast<T*>(v.AsPointer()); }
  void Copy(Variant& dest, const Variant& source) const override { dest.SetCustom(Code(), new T(Value(source))); }
  // The value of a variant of this type.
  static const T& Value(const Variant& v) { return *static_cast<const T*>(v.AsPointer()); }
  Variant Create(const T& value) const {
    Variant v;
    v.SetCustom(Code(), new T(value));
    return v;
  }
};

// Registers `type` (not owned) and returns the code it received; raises EVariantError when
// every custom code is taken.
VarType RegisterCustomVariantType(CustomVariantType* type);
void UnregisterCustomVariantType(CustomVariantType* type);
// The registered type of a code, or nullptr.
const CustomVariantType* FindCustomVariantType(VarType code);

// A variant array of element type `elementType` with the given (low, high) bounds per dimension.
Variant CreateVariantArray(const std::vector<std::pair<int32_t, int32_t>>& bounds, VarType elementType);

// Follows variant references (varByRef|varVariant) to the variant they point at; `varType`
// receives its type word. When it has the array flag, `descriptor` is its array (through one
// more indirection when it is also by reference); otherwise nullptr. Answers the array flag.
bool GetVarArrayInfo(const Variant& v, VarType& varType, VarArray*& descriptor);
// The array of a variant that holds one; otherwise the invalid-argument variant error.
VarArray* GetVarArrayDescriptor(const Variant& v);

// Raises EVariantError / its subclasses with the standard texts.
[[noreturn]] void RaiseVariantError(int32_t code);
[[noreturn]] void RaiseVariantTypeCastError();
[[noreturn]] void RaiseVariantOverflowError();

}  // namespace zbx
