// The code of dbf_field_value.h: one field value as the table reads it, without a Variant. Used by dbf_data.h and
// dbf_table.h.
#include "dbf/dbf_field_value.h"

#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"

namespace zbx {

// Date and DateTime share one branch because both keep their day count in Float. Currency wraps
// Integer, which already counts ten-thousandths, so 12.5 arrives as 125000.
Variant TDBFFieldValue::ToVariant() const {
  switch (Kind) {
    case TDBFValueKind::Unassigned: return Variant();
    case TDBFValueKind::Null: return Variant::Null();
    case TDBFValueKind::Integer: return Variant::FromInt64(Integer);
    case TDBFValueKind::Float: return Variant::FromDouble(Float);
    case TDBFValueKind::Currency: return Variant::FromCurrency(Currency{Integer});
    case TDBFValueKind::Date:
    case TDBFValueKind::DateTime: return Variant::FromDate(Float);
    case TDBFValueKind::Boolean: return Variant::FromBoolean(Integer != 0);
    case TDBFValueKind::Text: return Variant::FromAnsiString(Text);
    case TDBFValueKind::LargeInteger: {
      Bcd digits{};
      // The digits in Text are parsed with '.' as the decimal point and no grouping character. If
      // they do not parse, the value falls back to Float, the nearest double.
      if (!TryParseDecimalText(Text, digits, u'.', u'\0')) return Variant::FromDouble(Float);
      return VarFMTBcdCreate(digits);
    }
    case TDBFValueKind::Bytes: return Variant::FromBytes(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
    case TDBFValueKind::Blob: {
      Variant v;
      if (Blob) {
        // The added reference belongs to the Variant, so the field's own Blob reference stays
        // valid after the Variant is released.
        Blob->AddRef();
        TSharedObject::ToVariant(Blob.Get(), v);
      }
      return v;
    }
  }
  // Reached only for a Kind outside the enumerators, which then gives an empty Variant.
  return Variant();
}

// Decimal Variants are recognised by VarIsFMTBcd rather than by their type code. No Variant yields
// 4 or 5.
uint8_t VariantKind(const Variant& v) {
  VarType t = v.Type();
  if (IsInt64VarType(t) || t == varUInt64) return 1;
  if (t == varSingle || t == varDouble || t == varCurrency || t == varDate || VarIsFMTBcd(v)) return 2;
  if (t == varOleStr || t == varString || t == varUString) return 3;
  if (t == varSharedObject) return 6;
  return 0;
}

}  // namespace zbx
