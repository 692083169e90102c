// The code of dbf_table_classes.h: the dialect registry and the dBase III and Clipper dialects. Used within the DBF
// engine.
#include "dbf/dbf_table_classes.h"

#include "dbf/dbf_codecs.h"
#include "dbf/dbf_table_layout.h"

namespace zbx {
namespace {

template <class T>
std::unique_ptr<TDBFDBase> Make(const std::string& folder, const std::string& name, TDBFFormat tableFormat) {
  return std::make_unique<T>(folder, name, tableFormat);
}

// The memo mark of the dBase IV family: bits 7 and 3 of the version byte.
void SetVersionMemoBits(std::span<uint8_t> header, bool on) {
  // Turning on sets both bits; turning off clears just those two and keeps the other version bits.
  // The cast trims the int that ~ produces back to a byte.
  if (on)
    header[kHeaderVersion] |= kVersionMemo | kVersionDBaseIVMemo;
  else
    header[kHeaderVersion] &= static_cast<uint8_t>(~(kVersionMemo | kVersionDBaseIVMemo));
}

}  // namespace

// Each use defines the dialect's Class(): a function-local static constexpr descriptor pairing the
// class name (the macro argument as a string) with its Make factory, so every call returns the
// same object that ClassType() hands back.
#define ZBX_DBF_TABLE_CLASS_INFO(Name)                              \
  const TDBFDBaseClass& Name::Class() {                            \
    static constexpr TDBFDBaseClass kClass(#Name, Make<Name>);     \
    return kClass;                                                  \
  }

ZBX_DBF_TABLE_CLASS_INFO(TDBFClipper)
ZBX_DBF_TABLE_CLASS_INFO(TDBFDBaseIV)
ZBX_DBF_TABLE_CLASS_INFO(TDBFDBaseV)
ZBX_DBF_TABLE_CLASS_INFO(TDBFDBaseVII)

#undef ZBX_DBF_TABLE_CLASS_INFO

TDBFClipper::TDBFClipper(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBase(folder, name, tableFormat) {
  // SetFormat fixes the Clipper dialect whatever tableFormat says; tableFormat itself only goes to
  // the base constructor.
  SetFormat(dfClipper);
}

TDBFDBaseIV::TDBFDBaseIV(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBase(folder, name, tableFormat) {
  SetFormat(dfdBaseIV);
}

void TDBFDBaseIV::SetMemoFlag(bool on) { SetVersionMemoBits(Header(), on); }

TDBFDBaseV::TDBFDBaseV(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBaseIV(folder, name, tableFormat) {
  // The dBase IV constructor runs first and sets dfdBaseIV; this later call leaves dfdBaseV as the
  // format.
  SetFormat(dfdBaseV);
}

TDBFDBaseVII::TDBFDBaseVII(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFDBaseIV(folder, name, tableFormat) {
  SetFormat(dfdBaseVII);
  // The 68-byte header and 48-byte descriptors apply only when dBase VII itself was asked for;
  // otherwise the inherited layout stays, and the getters below fall back to dBase IV.
  if (tableFormat == dfdBaseVII) SetLayout(68, 48);
}

char TDBFDBaseVII::GetFieldTypeLetter(int32_t field) const {
  // A 48-byte descriptor means the dBase VII layout and its own type offset; any other size is
  // read as dBase IV.
  return GetDescriptorSize() == 48 ? static_cast<char>(FieldDescriptor(field)[kField7Type])
                                   : TDBFDBaseIV::GetFieldTypeLetter(field);
}

int32_t TDBFDBaseVII::GetFieldSize(int32_t field) const {
  return GetDescriptorSize() == 48 ? FieldDescriptor(field)[kField7Length] : TDBFDBaseIV::GetFieldSize(field);
}

int32_t TDBFDBaseVII::GetFieldDecimals(int32_t field) const {
  return GetDescriptorSize() == 48 ? FieldDescriptor(field)[kField7Decimals] : TDBFDBaseIV::GetFieldDecimals(field);
}

std::string TDBFDBaseVII::GetFieldName(int32_t field) const {
  // dBase VII descriptors hold a 32-byte name, decoded in the table's encoding.
  return GetDescriptorSize() == 48 ? DecodeName32(FieldDescriptor(field), GetEncoding())
                                   : TDBFDBaseIV::GetFieldName(field);
}

const TDBFDBaseClass& DBFClassForFormat(TDBFFormat format) {
  switch (format) {
    case dfdBaseIII: return TDBFDBase::Class();
    // dfdBaseIV shares the dBase V class, so such a table is made as TDBFDBaseV, whose constructor
    // then sets dfdBaseV.
    case dfdBaseIV:
    case dfdBaseV: return TDBFDBaseV::Class();
    case dfdBaseVII: return TDBFDBaseVII::Class();
    case dfFoxPro2: return TDBFFoxPro::Class();
    case dfVisualFoxPro: return TDBFVisualFoxPro::Class();
    case dfHiPerSix: return TDBFHiPerSix::Class();
    case dfCodebase: return TDBFCodebase::Class();
    case dfClipper: return TDBFClipper::Class();
    // dfAuto only picks a dialect from an existing file, so a table being created here has nothing
    // to go on and must be given DBFFormat.
    case dfAuto:
      throw Exception("A new table needs the connection parameter DBFFormat, its dialect: dBaseIII, dBaseIV, dBaseV, "
                      "dBaseVII, FoxPro2, VisualFoxPro, HiPerSix, Codebase or Clipper");
    default: throw Exception("Unknown DBFFormat " + DBFFormatName(format));
  }
}

}  // namespace zbx
