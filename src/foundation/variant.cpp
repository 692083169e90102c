// The code of variant.h: the 16-byte tagged value. Used across the library.
#include "foundation/variant.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/errors.h"

namespace zbx {

// ---- errors -------------------------------------------------------------------------------

void RaiseVariantError(int32_t code) {
  // Maps each error code to its exception class and message. Unlisted codes throw a generic
  // EVariantError, so this never returns.
  switch (code) {
    case kVarInvalidArg: throw EVariantError(code, "Invalid argument");
    case kVarBadVarType: throw EVariantError(code, "Invalid variant type");
    case kVarTypeMismatch: throw EVariantTypeCastError(code, "Invalid variant type cast");
    case kVarOverflow: throw EVariantOverflowError(code, "Variant overflow: value out of range for the target type");
    case kVarArrayLocked: throw EVariantError(code, "Variant or safe array is locked");
    case kVarBadIndex: throw EVariantError(code, "Variant or safe array index out of bounds");
    default: throw EVariantError(code, "Invalid variant operation");
  }
}

void RaiseVariantTypeCastError() { RaiseVariantError(kVarTypeMismatch); }
void RaiseVariantOverflowError() { RaiseVariantError(kVarOverflow); }

// ---- arrays -------------------------------------------------------------------------------

namespace {

// Gives the bytes per element of each storable type. A 0 marks a type an array cannot hold, which
// Create rejects. Variant elements take a whole Variant each.
uint32_t ArrayElementSize(VarType t) {
  switch (t) {
    case varShortInt:
    case varByte: return 1;
    case varSmallint:
    case varWord:
    // Boolean takes two bytes, matching the 16-bit -1/0 form that FromBoolean stores.
    case varBoolean: return 2;
    case varInteger:
    case varLongWord:
    case varSingle: return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64: return 8;
    case varVariant: return sizeof(Variant);
    default: return 0;
  }
}

}  // namespace

// Validates the element type and bounds and takes the product of all dimensions as the element
// count. It then allocates zeroed storage and constructs Variant elements in place.
VarArray* VarArray::Create(VarType elementType, const std::vector<VarArrayBound>& bounds) {
  uint32_t size = ArrayElementSize(elementType);
  if (size == 0) RaiseVariantError(kVarBadVarType);
  if (bounds.empty()) RaiseVariantError(kVarInvalidArg);
  uint64_t count = 1;
  for (const VarArrayBound& b : bounds) {
    if (b.ElementCount < 0) RaiseVariantError(kVarInvalidArg);
    uint64_t dim = static_cast<uint64_t>(b.ElementCount);
    // Keeps count * size within 2^40 bytes before multiplying, so the product cannot overflow.
    // With size 8 and two dimensions of 2^20, the second step compares 2^20 with 2^37 / 2^20 =
    // 2^17 and throws. A zero dimension skips the test and makes the count 0.
    if (dim != 0 && count > ((uint64_t{1} << 40) / size) / dim) throw EOutOfMemory("Out of memory");
    count *= dim;
  }
  auto* a = new VarArray();
  a->elementType_ = elementType;
  a->elementSize_ = size;
  a->count_ = static_cast<size_t>(count);
  a->bounds_ = bounds;
  // An array with no elements allocates no storage.
  if (count > 0) {
    a->data_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), size));
    // The half-built descriptor is deleted before throwing, so it does not leak.
    if (!a->data_) {
      delete a;
      throw EOutOfMemory("Out of memory");
    }
    if (elementType == varVariant) {
      // calloc gives zeroed bytes, not constructed objects, so each Variant is constructed with
      // placement new.
      for (size_t i = 0; i < a->count_; ++i) new (a->data_ + i * size) Variant();
    }
  }
  return a;
}

// Runs each Variant element's destructor before the storage is freed. Other element types are
// plain bytes.
VarArray::~VarArray() {
  if (data_ && elementType_ == varVariant) {
    auto* items = reinterpret_cast<Variant*>(data_);
    for (size_t i = 0; i < count_; ++i) items[i].~Variant();
  }
  std::free(data_);
}

// Only the thread that takes the count from 1 to 0 deletes. acq_rel ordering makes the other
// threads' writes visible before the delete.
void VarArray::Release() noexcept {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- custom type registry -----------------------------------------------------------------

namespace {

// Holds one slot per custom code at index code - varFirstCustom; the mutex guards writers.
struct Registry {
  std::mutex lock;
  CustomVariantType* types[varLastCustom - varFirstCustom + 1] = {};
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

// The default refuses to compare: a custom type that does not override it raises a type-mismatch
// error.
int CustomVariantType::Compare(const Variant&, const Variant&) const { RaiseVariantError(kVarTypeMismatch); }

// Takes the first free slot under the lock and gives the type the matching code. Slots freed by
// unregistering are reused, so a code may later name another type. When every slot is taken it
// throws.
VarType RegisterCustomVariantType(CustomVariantType* type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  for (size_t i = 0; i < std::size(r.types); ++i) {
    if (!r.types[i]) {
      r.types[i] = type;
      type->code_ = static_cast<VarType>(varFirstCustom + i);
      return type->code_;
    }
  }
  throw EVariantError(kVarBadVarType, "Too many custom variant types have been registered");
}

void UnregisterCustomVariantType(CustomVariantType* type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // Clears the slot only if it still holds this very type, so a second unregister leaves another
  // type's slot alone. The type's code becomes varEmpty either way.
  if (type->code_ >= varFirstCustom && type->code_ <= varLastCustom &&
      r.types[type->code_ - varFirstCustom] == type) {
    r.types[type->code_ - varFirstCustom] = nullptr;
  }
  type->code_ = varEmpty;
}

const CustomVariantType* FindCustomVariantType(VarType code) {
  if (code < varFirstCustom || code > varLastCustom) return nullptr;
  // Registration happens at start-up only; readers need no lock.
  return TheRegistry().types[code - varFirstCustom];
}

// ---- Variant ------------------------------------------------------------------------------

Variant::Variant(const Variant& other) {
  // Zeroes the payload first, so a custom type's Copy, which receives this variant, starts from no
  // data.
  payload_.u64 = 0;
  CopyFrom(other);
}

// Takes tag and payload bitwise and empties the source. One variant is left referring to the
// holder, and no reference count changes.
Variant::Variant(Variant&& other) noexcept {
  vt_ = other.vt_;
  payload_ = other.payload_;
  other.vt_ = varEmpty;
  other.payload_.u64 = 0;
}

Variant& Variant::operator=(const Variant& other) {
  // Copies first, then moves in. If the copy throws, this variant keeps its old value; the move
  // assignment releases that old value.
  if (this != &other) {
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // Clears the current value before taking the other's, then empties the source.
    Clear();
    vt_ = other.vt_;
    payload_ = other.payload_;
    other.vt_ = varEmpty;
    other.payload_.u64 = 0;
  }
  return *this;
}

// Shares the other's payload. References are copied as bare pointers, arrays and strings by
// raising their holder's count, and numbers bitwise. Custom types go through their registered
// Copy.
void Variant::CopyFrom(const Variant& other) {
  // Called on an empty variant.
  VarType t = other.vt_;
  // A reference points at storage it does not own, so no count is raised.
  if (t & varByRef) {
    vt_ = t;
    payload_ = other.payload_;
    return;
  }
  if (t & varArray) {
    if (other.Array()) other.Array()->AddRef();
    vt_ = t;
    payload_ = other.payload_;
    return;
  }
  switch (t) {
    case varString:
      static_cast<VarAnsiString*>(other.payload_.ptr)->AddRef();
      break;
    case varOleStr:
    case varUString:
      static_cast<VarWideString*>(other.payload_.ptr)->AddRef();
      break;
    default:
      // The custom type's Copy fills this variant, and the tag is not set here, hence the early
      // return. An unregistered code raises a bad-type error.
      if (t >= varFirstCustom && t <= varLastCustom) {
        const CustomVariantType* ct = FindCustomVariantType(t);
        if (!ct) RaiseVariantError(kVarBadVarType);
        ct->Copy(*this, other);
        return;
      }
      break;
  }
  vt_ = t;
  payload_ = other.payload_;
}

// Drops the reference CopyFrom or a factory took: arrays and strings lower their holder's count,
// and custom types clear through their registered type. The tag and payload are left as they are.
void Variant::Release() noexcept {
  VarType t = vt_;
  if (t & varArray) {
    if (Array()) Array()->Release();
  } else if (t == varString) {
    static_cast<VarAnsiString*>(payload_.ptr)->Release();
  } else if (t == varOleStr || t == varUString) {
    static_cast<VarWideString*>(payload_.ptr)->Release();
  } else if (t >= varFirstCustom && t <= varLastCustom) {
    if (const CustomVariantType* ct = FindCustomVariantType(t)) ct->Clear(*this);
  }
}

// Releases the current value, then stores the tag and data pointer as given without taking a
// reference.
void Variant::SetCustom(VarType type, void* data) noexcept {
  Clear();
  vt_ = type;
  payload_.ptr = data;
}

const std::string& Variant::AnsiText() const {
  // No conversion is done: any tag but varString raises a type-cast error.
  if (vt_ != varString) RaiseVariantTypeCastError();
  return static_cast<VarAnsiString*>(payload_.ptr)->text;
}

const std::u16string& Variant::WideText() const {
  // varOleStr and varUString share one holder type, so either answers its text.
  if (vt_ != varOleStr && vt_ != varUString) RaiseVariantTypeCastError();
  return static_cast<VarWideString*>(payload_.ptr)->text;
}

Variant Variant::Null() {
  Variant v;
  v.vt_ = varNull;
  return v;
}

// Each factory sets the tag and writes the value into the matching payload field; FromByte(200)
// gives tag varByte with u8 200.
#define ZBX_VARIANT_FROM(Name, Type, code, field) \
  Variant Variant::Name(Type value) {             \
    Variant v;                                    \
    v.vt_ = code;                                 \
    v.payload_.field = value;                     \
    return v;                                     \
  }
ZBX_VARIANT_FROM(FromSmallint, int16_t, varSmallint, i16)
ZBX_VARIANT_FROM(FromInteger, int32_t, varInteger, i32)
ZBX_VARIANT_FROM(FromSingle, float, varSingle, f32)
ZBX_VARIANT_FROM(FromDouble, double, varDouble, f64)
ZBX_VARIANT_FROM(FromDate, double, varDate, f64)
ZBX_VARIANT_FROM(FromShortInt, int8_t, varShortInt, i8)
ZBX_VARIANT_FROM(FromByte, uint8_t, varByte, u8)
ZBX_VARIANT_FROM(FromWord, uint16_t, varWord, u16)
ZBX_VARIANT_FROM(FromLongWord, uint32_t, varLongWord, u32)
ZBX_VARIANT_FROM(FromInt64, int64_t, varInt64, i64)
ZBX_VARIANT_FROM(FromUInt64, uint64_t, varUInt64, u64)
#undef ZBX_VARIANT_FROM

Variant Variant::FromCurrency(Currency value) {
  Variant v;
  v.vt_ = varCurrency;
  // Stores the currency's raw scaled units.
  v.payload_.i64 = value.units;
  return v;
}

Variant Variant::FromBoolean(bool value) {
  Variant v;
  v.vt_ = varBoolean;
  // True is stored as -1, all 16 bits set; Resolved reads any nonzero value back as true.
  v.payload_.i16 = value ? -1 : 0;
  return v;
}

// Copies the view into an owned string, which TakeAnsiString moves into a new holder.
Variant Variant::FromAnsiString(std::string_view value) { return TakeAnsiString(std::string(value)); }

Variant Variant::TakeAnsiString(std::string&& value) {
  Variant v;
  // The holder is allocated before the tag is set, so if allocation throws the variant is still
  // empty.
  v.payload_.ptr = new VarAnsiString(std::move(value));
  v.vt_ = varString;
  return v;
}

Variant Variant::FromUnicodeString(std::u16string_view value) {
  Variant v;
  v.payload_.ptr = new VarWideString(std::u16string(value));
  v.vt_ = varUString;
  return v;
}

Variant Variant::FromOleStr(std::u16string_view value) {
  // Uses the same holder as varUString; only the tag differs.
  Variant v = FromUnicodeString(value);
  v.vt_ = varOleStr;
  return v;
}

Variant Variant::FromBytes(const uint8_t* data, size_t count) {
  // The array bound is int32, so more than INT32_MAX bytes is an invalid argument.
  if (count > INT32_MAX) RaiseVariantError(kVarInvalidArg);
  // One dimension of `count` elements starting at index 0.
  VarArray* a = VarArray::Create(varByte, {VarArrayBound{static_cast<int32_t>(count), 0}});
  if (count) std::memcpy(a->Data(), data, count);
  return FromArray(a);
}

Variant Variant::FromArray(VarArray* array) {
  Variant v;
  // The tag is varArray combined with the element type. The variant takes over the caller's
  // reference without adding one.
  v.vt_ = static_cast<VarType>(varArray | array->ElementType());
  v.payload_.ptr = array;
  return v;
}

Variant Variant::ByRef(VarType type, void* target) {
  Variant v;
  // The variant only points at `target`; the caller must keep the target alive while the variant
  // is in use.
  v.vt_ = static_cast<VarType>(type | varByRef);
  v.payload_.ptr = target;
  return v;
}

// Stores the pointer and takes no reference here.
Variant Variant::FromSharedObject(TSharedObject* obj) {
  Variant v;
  v.vt_ = varSharedObject;
  v.payload_.ptr = obj;
  return v;
}

// Follows variant references to the value behind them and answers an owning copy. A referenced
// number is read and wrapped, and a referenced array or string gets its holder's count raised.
Variant Variant::Resolved() const {
  const Variant* cur = this;
  // Variant references may chain; a cycle is a caller fault, bounded here.
  for (int depth = 0; depth < 64; ++depth) {
    VarType t = cur->vt_;
    // A value that is no reference, and varSharedObject, is answered as a copy of itself.
    if (!(t & varByRef) || t == varSharedObject) return *cur;
    if (!cur->payload_.ptr) RaiseVariantError(kVarInvalidArg);
    VarType base = static_cast<VarType>(t & ~varByRef);
    // A reference to a variant moves one step along the chain; any other reference ends it.
    if (base == varVariant) {
      cur = static_cast<const Variant*>(cur->payload_.ptr);
      continue;
    }
    const void* p = cur->payload_.ptr;
    Variant v;
    if (base & varArray) {
      // p points at the slot holding the array pointer; a null slot gives an array tag with no
      // descriptor.
      VarArray* a = *static_cast<VarArray* const*>(p);
      if (a) a->AddRef();
      v.vt_ = base;
      v.payload_.ptr = a;
      return v;
    }
    switch (base) {
      case varSmallint: return FromSmallint(*static_cast<const int16_t*>(p));
      case varInteger: return FromInteger(*static_cast<const int32_t*>(p));
      case varSingle: return FromSingle(*static_cast<const float*>(p));
      case varDouble: return FromDouble(*static_cast<const double*>(p));
      case varCurrency: return FromCurrency(Currency{*static_cast<const int64_t*>(p)});
      case varDate: return FromDate(*static_cast<const double*>(p));
      case varBoolean: return FromBoolean(*static_cast<const int16_t*>(p) != 0);
      case varShortInt: return FromShortInt(*static_cast<const int8_t*>(p));
      case varByte: return FromByte(*static_cast<const uint8_t*>(p));
      case varWord: return FromWord(*static_cast<const uint16_t*>(p));
      case varLongWord: return FromLongWord(*static_cast<const uint32_t*>(p));
      case varInt64: return FromInt64(*static_cast<const int64_t*>(p));
      case varUInt64: return FromUInt64(*static_cast<const uint64_t*>(p));
      case varString: {
        auto* h = *static_cast<VarAnsiString* const*>(p);
        // A null string slot yields an empty string instead of a null holder.
        if (!h) return FromAnsiString("");
        h->AddRef();
        v.vt_ = varString;
        v.payload_.ptr = h;
        return v;
      }
      case varOleStr:
      case varUString: {
        auto* h = *static_cast<VarWideString* const*>(p);
        if (!h) return base == varOleStr ? FromOleStr(u"") : FromUnicodeString(u"");
        h->AddRef();
        v.vt_ = base;
        v.payload_.ptr = h;
        return v;
      }
      default:
        if (base >= varFirstCustom && base <= varLastCustom) {
          // By-reference custom values point at a variant of that type.
          return *static_cast<const Variant*>(p);
        }
        RaiseVariantError(kVarBadVarType);
    }
  }
  // More than 64 hops, as a reference cycle gives, is an invalid argument.
  RaiseVariantError(kVarInvalidArg);
}

// ---- array helpers ------------------------------------------------------------------------

Variant CreateVariantArray(const std::vector<std::pair<int32_t, int32_t>>& bounds, VarType elementType) {
  // Turns each inclusive (low, high) pair into a count and a low bound. (1, 10) gives 10 elements
  // from 1, (5, 4) an empty dimension, and (5, 3) gives -1 and is refused.
  std::vector<VarArrayBound> b;
  b.reserve(bounds.size());
  for (auto [low, high] : bounds) {
    // Computed in 64 bits so high - low cannot overflow. (INT32_MIN, INT32_MAX) gives 2^32 and
    // fails the INT32_MAX test.
    int64_t count = int64_t{high} - int64_t{low} + 1;
    if (count < 0 || count > INT32_MAX) RaiseVariantError(kVarInvalidArg);
    b.push_back(VarArrayBound{static_cast<int32_t>(count), low});
  }
  return Variant::FromArray(VarArray::Create(elementType, b));
}

// Looks through a chain of variant references, at most 64 and none null, then reports the final
// tag. For an array it also reports the descriptor; a by-reference array reads its slot, so the
// descriptor may be null. False means the value is no array.
bool GetVarArrayInfo(const Variant& v, VarType& varType, VarArray*& descriptor) {
  const Variant* cur = &v;
  for (int depth = 0; cur->Type() == (varByRef | varVariant); ++depth) {
    if (depth >= 64 || !cur->AsPointer()) RaiseVariantError(kVarInvalidArg);
    cur = static_cast<const Variant*>(cur->AsPointer());
  }
  varType = cur->Type();
  descriptor = nullptr;
  if (!(varType & varArray)) return false;
  if (varType & varByRef) {
    auto* slot = static_cast<VarArray* const*>(cur->AsPointer());
    descriptor = slot ? *slot : nullptr;
  } else {
    descriptor = cur->Array();
  }
  return true;
}

// Raises an invalid-argument error for a non-array or a missing descriptor, so the answer is never
// null.
VarArray* GetVarArrayDescriptor(const Variant& v) {
  VarType t;
  VarArray* d;
  if (!GetVarArrayInfo(v, t, d) || !d) RaiseVariantError(kVarInvalidArg);
  return d;
}

}  // namespace zbx
