// One field value as the table reads it, without a Variant. Used by dbf_data.h and dbf_table.h.
#pragma once
#include <cstdint>
#include <string_view>

#include "foundation/blob.h"
#include "foundation/shared_object.h"
#include "foundation/variant.h"

namespace zbx {

// What a field value read from a record holds.
enum class TDBFValueKind : uint8_t {
  Unassigned,  // no value (the stored bytes gave none)
  Null,
  Integer,   // Integer
  Float,     // Float
  Currency,  // Integer, in ten-thousandths
  Date,      // Float: days since 1899-12-30
  DateTime,  // Float: days since 1899-12-30 with the time as a fraction
  Boolean,   // Integer: 0 or 1
  Text,      // Text: UTF-8
  Bytes,     // Text: raw bytes
  Blob,      // Blob: a memo value
  // A whole number beyond 64 bits (an N field of 19 digits or more): Text its decimal digits
  // with their sign, as stored; Float the nearest double, as which SQLite compares it.
  LargeInteger,
};

// One field value as the table reads it, without a Variant: numbers, dates and Booleans in
// place, text as a view into the table's reused buffers (valid until the table reads the next
// record or the same field again), memo values as a blob of their own.
struct TDBFFieldValue {
  TDBFValueKind Kind = TDBFValueKind::Unassigned;
  int64_t Integer = 0;
  double Float = 0;
  std::string_view Text;
  Ref<TBlob> Blob;
  // Text, or a memo's text in Blob: the stored bytes held a sequence that is no text of the
  // table's code page, read as U+FFFD.
  bool Replaced = false;

  void Clear() {
    Kind = TDBFValueKind::Unassigned;
    Text = {};
    Blob = Ref<TBlob>();
    Replaced = false;
  }
  bool HasValue() const { return Kind != TDBFValueKind::Unassigned && Kind != TDBFValueKind::Null; }
  void SetNull() {
    Clear();
    Kind = TDBFValueKind::Null;
  }
  void SetInteger(int64_t v) {
    Kind = TDBFValueKind::Integer;
    Integer = v;
  }
  void SetFloat(TDBFValueKind kind, double v) {
    Kind = kind;
    Float = v;
  }
  void SetBoolean(bool v) {
    Kind = TDBFValueKind::Boolean;
    Integer = v ? 1 : 0;
  }
  void SetText(TDBFValueKind kind, std::string_view text) {
    Kind = kind;
    Text = text;
  }

  // The value as a Variant: Unassigned is empty, Null is Null, integers are 64-bit, a larger
  // whole number a decimal (bcd_variant.h), dates are date Variants, text is 8-bit text, bytes a
  // byte array and a blob a shared-object Variant that carries one reference of its own
  // (released with TSharedObject::Free).
  Variant ToVariant() const;
};

// The kind of value exchange a Variant falls into: integers 1; single, double, currency,
// date and decimal 2; 8-bit and wide text 3; a shared object (a blob) 6; anything else 0.
uint8_t VariantKind(const Variant& v);

}  // namespace zbx
