// The code of cdx_keys.h: the production CDX index of the FoxPro family (and of HiPer-Six tables that announce
// one). Used by dbf_foxpro.cpp and dbf_hipersix.cpp.
#include "dbf/cdx_keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbf/cdx_file.h"
#include "dbf/dbf_codecs.h"
#include "dbf/dbf_expression.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_variant.h"
#include "foundation/date_time_encoding.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

// Days from the Julian day 0 to 1899-12-30.
constexpr double kJulianOf18991230 = 2415019.0;

// The day count of a date key value: a date-time number, or text whose digits (without '-')
// start with year, month and day.
double KeyDate(TDBFDBase& table, const Variant& v, int32_t field) {
  if (!VarIsText(v)) return VarToDateTime(v);
  std::string text = VarToAnsiText(v);
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  if (text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, [](char c) { return c >= '0' && c <= '9'; })) {
    auto number = [&](size_t from, size_t count) { return static_cast<uint16_t>(std::stoi(text.substr(from, count))); };
    double date;
    if (TryEncodeDateDays(number(0, 4), number(4, 2), number(6, 2), date)) return date;
  }
  return table.ParseDateTime(VarToAnsiText(v), field);
}

template <size_t N>
void Put(TIndexKey& key, size_t at, const std::array<uint8_t, N>& bytes) {
  std::memcpy(key.data() + at, bytes.data(), std::min(N, key.size() - at));
}

}  // namespace

double DateTimeToJulian(double dateTime) {
  double day = std::trunc(dateTime);
  return day + kJulianOf18991230 + std::fabs(dateTime - day);
}

std::unique_ptr<TDBFIndexFile> OpenProductionCDX(TDBFDBase& table) {
  if ((table.GetHeader()[kHeaderTableFlags] & kTableFlagProductionIndex) == 0) return nullptr;
  std::unique_ptr<TDBFIndexFile> index = CDXFileClass().Create(table, table.DerivedFileName(".CDX"), false, {});
  index->Open();
  std::vector<std::string> expressions;
  index->GetTagExpressions(expressions);
  for (int32_t field = 0; field < table.FieldCount(); ++field)
    if (std::find(expressions.begin(), expressions.end(), platform::UpperCaseUtf8(table.GetFieldName(field))) !=
        expressions.end())
      table.SetFieldIndexed(field, true);
  return index;
}

namespace {

// The key of a tag for the record in which `field` receives `value`, once its FOR condition holds
// (see BuildCDXKey).
void BuildKeyBytes(TDBFDBase& table, TDBFIndexFile& index, TIndexKey& key, const TVirtualValue& value,
                   int32_t field, int32_t tag) {
  const int32_t length = index.GetKeyLength(tag);
  const bool nullable = index.IsNullableKey(tag);
  const size_t start = nullable ? 1 : 0;
  const size_t room = static_cast<size_t>(length) - start;
  key.assign(static_cast<size_t>(length), 0);
  const Variant& result = table.EvaluateTagExpression(tag, value, field);
  const TDBFExpression* expression = index.GetTagExpression(tag);
  const bool ofField = expression && expression->Kind == ekField;
  char keyType = index.GetKeyType(tag);
  if (expression && !ofField && expression->ResultType != 0) {
    // The kind of an expression's result: the tag's kind, or the first key's where its
    // expression did not tell. A key of another kind is none the tag can hold.
    if (keyType == 0) index.SetKeyType(tag, keyType = expression->ResultType);
    if (expression->ResultType != keyType) table.RaiseInvalidData(-1);
  }
  const bool isNull = VarIsNull(result);
  if (nullable && !isNull) key[0] = 0x80;
  auto text = [&](bool encoded) {
    std::string s = VarToAnsiText(result);
    std::span<uint8_t> out(key.data() + start, room);
    // A double-byte table's key expressions compute in its code page already.
    if (encoded && table.DoubleByteCodePage() == 0)
      table.TextEncoding().EncodeFromUtf8(s, out);
    else
      std::memcpy(out.data(), s.data(), std::min(s.size(), room));
  };
  switch (keyType) {
    case '+':
    case 'I':
      if (isNull) break;
      // Tags of 8-byte keys hold integers as doubles.
      if (room >= 8)
        Put(key, start, EncodeDoubleKey(VarToDouble(result)));
      else
        Put(key, start, EncodeInt32KeyPlain(VarToInt32(result)));
      break;
    case 'B':
    case 'F':
    case 'N':
      if (!isNull) Put(key, start, EncodeDoubleKey(VarToDouble(result)));
      break;
    case 'C':
      std::fill(key.begin(), key.end(), ' ');
      if (!isNull) {
        if (nullable) key[0] = 0x80;
        text(true);
      }
      break;
    case 'V':
      if (!isNull) text(true);
      break;
    case 'D':
      // A blank date is keyed as 0.0, as other programs key it.
      if (!isNull)
        Put(key, start, EncodeDoubleKey(std::trunc(KeyDate(table, result, field)) + kJulianOf18991230));
      else if (!nullable)
        Put(key, start, EncodeDoubleKey(0.0));
      break;
    case 'L':
      if (nullable) key[0] = 0x80;
      if (isNull) {
        key[start] = ' ';
      } else {
        // A field's tag keys its own letters; a logical result of an expression keys T or F.
        const bool yesNo = ofField && field >= 0 && table.FieldInfo(field).LogicalStyle == lsYesNo;
        const bool b = VarToBoolean(result);
        key[start] = static_cast<uint8_t>(b ? (yesNo ? 'Y' : 'T') : (yesNo ? 'N' : 'F'));
      }
      break;
    case 'Q':
      if (isNull) break;
      if (VarIsText(result)) {
        text(false);
      } else if (value.ValueType == vvBlob) {
        std::vector<uint8_t> bytes;
        AppendVariantBytes(result, bytes);
        // An empty blob keys as zero bytes (and has no buffer to copy from).
        if (!bytes.empty()) std::memcpy(key.data() + start, bytes.data(), std::min(bytes.size(), room));
      } else {
        RaiseUnknownValueType(value.ValueType);
      }
      break;
    case 'T':
      if (!isNull) {
        double dt = VarIsText(result) ? table.ParseDateTime(VarToAnsiText(result), field) : VarToDateTime(result);
        Put(key, start, EncodeDoubleKey(DateTimeToJulian(dt)));
      }
      break;
    case 'Y':
      if (!isNull) Put(key, start, EncodeInt64Key(VarAsType(result, varCurrency).AsCurrency().units));
      break;
    case 0: break;  // a result of unknown type: NULL
    default: throw Exception("Unknown fType " + LetterText(keyType));
  }
}

}  // namespace

void BuildCDXKey(TDBFDBase& table, TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) {
  TDBFIndexFile* index = table.GetIndexFile();
  const int32_t length = index->GetKeyLength(tag);
  if (length < 1) AssertionFailedText("DBFFoxPro", "Key length below 1");
  auto* cdx = dynamic_cast<TCDXFile*>(index);
  if (TDBFExpression* condition = cdx ? cdx->GetForCondition(tag) : nullptr) {
    // Only records for which the tag's condition holds have an entry. A refusal names the tag, its
    // file and the record, as a key's does.
    const TCDXIndexInfo& info = cdx->GetTagInfo(tag);
    const auto named = [&](const std::string& what) {
      return "FOR condition of index " + info.Name + " (" + info.ForExpression + ") in " + index->GetFileName() + " " +
             what + " for record " + std::to_string(table.GetRecNo() + 1);
    };
    Variant holds;
    try {
      holds = table.EvaluateExpression(condition, value, field);
    } catch (const std::exception& e) {
      throw Exception(named("cannot be evaluated") + ": " + e.what());
    }
    if (!VarIsNull(holds) && holds.Type() != varBoolean) throw Exception(named("is not a logical value"));
    if (VarIsNull(holds) || !VarToBoolean(holds)) {
      key.clear();
      return;
    }
  }
  try {
    BuildKeyBytes(table, *index, key, value, field, tag);
  } catch (Exception& e) {
    index->NameTagInKeyError(tag, e);
    throw;
  }
}

bool CDXKeysAreStoredBytes(TDBFDBase& table, int32_t tag, int32_t field) {
  TDBFIndexFile* index = table.GetIndexFile();
  const TDBFExpression* expression = index != nullptr ? index->GetTagExpression(tag) : nullptr;
  if (expression == nullptr || expression->Kind != ekField || table.FindField(expression->Text) != field ||
      table.FieldInfo(field).Letter != 'C' || index->GetKeyType(tag) != 'C' || index->GetForCondition(tag) != nullptr)
    return false;
  const int32_t start = index->IsNullableKey(tag) ? 1 : 0;
  return index->GetKeyLength(tag) - start == table.FieldInfo(field).Length && table.DoubleByteCodePage() == 0 &&
         dynamic_cast<const UTF8Encoding*>(&table.TextEncoding()) != nullptr;
}

}  // namespace zbx
