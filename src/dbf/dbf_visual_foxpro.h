// Visual FoxPro: FoxPro 2 with binary field encodings. Used by dbf_table_classes.h and dbf_table_rewrite.cpp.
#pragma once
#include <vector>

#include "dbf/dbf_foxpro.h"
#include "dbf/dbf_table_layout.h"

namespace zbx {

// Visual FoxPro: FoxPro 2 with binary field encodings (I, B, Y, T), the varying-length fields
// V and Q, 4-byte memo references, autoincrement counters in the descriptors (bytes 19-22 the
// next value, byte 23 the step) and the hidden "_NullFlags" field, whose bits tell which
// fields hold NULL and which V and Q fields are shorter than their length. Descriptor byte 18
// holds the field flags: 0x01 hidden, 0x02 may hold NULL, 0x04 binary, 0x08 autoincrement.
class TDBFVisualFoxPro : public TDBFFoxPro {
public:
  static const TDBFDBaseClass& Class();
  const TDBFDBaseClass& ClassType() const override { return Class(); }
  TDBFVisualFoxPro(const std::string& folder, const std::string& name, TDBFFormat tableFormat);

  // Once the descriptors are read, the null-flag bits of the fields: in field order a
  // varying-length bit for each Q and V field, then a null bit for each field that may hold
  // NULL. A "_NullFlags" field too short for them fails the open.
  void FieldsRead() override;

  uint8_t GetFieldFlags(int32_t field) const override { return FieldDescriptor(field)[kFieldFlags]; }
  bool IsTypeAllowed(char letter) const override;
  bool IsTypeIndexable(char letter) const override;
  bool IsMemoLetter(char letter) const override { return letter == 'G' || letter == 'M' || letter == 'W'; }
  bool IsFieldNullable(char letter, uint8_t flags) const override { return letter != '+' && (flags & 0x02) != 0; }
  bool IsNullableField(int32_t field) const override { return (GetFieldFlags(field) & 0x02) != 0; }
  bool MayReadNull(int32_t field) const override;
  bool IsNullFlagsField(int32_t field) const override;
  int32_t GetNullFlagBitCount() const override;
  int32_t GetNullFlagSize(int32_t bitCount) const override { return bitCount < 1 ? 0 : (bitCount + 7) / 8; }
  uint16_t GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const override;

  void AdjustColumnType(std::span<uint8_t> descriptor, TColumnInfo& column, char& letter) override;
  // P columns are refused: no open could read them.
  void GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& runningLength) override;

  // NULL by the field's null bit; a T field holding day 0 and 0 ms holds no value.
  bool IsFieldNull(int32_t field) override;
  void ReadFieldValue(int32_t field, TDBFFieldValue& value) override;
  double GetFieldFloat(int32_t field, bool ignoreErrors) override;
  void WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) override;
  int32_t WriteVariantValue(int32_t field, bool inlineValue, bool binary, bool varying,
                            const TVirtualValue& value) override;
  void WriteMemoReference(int32_t field, uint32_t block, uint32_t length) override;

  bool IsNullBitSet(int32_t field) const;
  void SetNullBit(int32_t field, bool on);
  bool IsVarLengthBitSet(int32_t field) const;
  void SetVarLengthBit(int32_t field, bool on);

private:
  // A FoxPro 2 file (its version byte not Visual FoxPro's) read as Visual FoxPro for its F fields,
  // without null flags: its text-coded fields read blank as NULL and store NULL blank, as FoxPro 2
  // reads and writes them, never 0.
  bool KeepsFoxProBlanks() const { return foxProBlanks_; }
  bool TestBit(int32_t bitNumberPlusOne) const;
  void ChangeBit(int32_t bitNumberPlusOne, bool on);
  // The count of used bytes of a V or Q field: its last byte when the varying bit is set.
  int32_t UsedLength(int32_t field);
  void ReadDateTime(int32_t field, TDBFFieldValue& value);
  void WriteDateTime(int32_t field, const TVirtualValue& value);

  // Per field: the varying-length and the null bit number + 1 (0: none).
  std::vector<int32_t> varBits_;
  std::vector<int32_t> nullBits_;
  bool foxProBlanks_ = false;  // KeepsFoxProBlanks, once the fields are read
};

}  // namespace zbx
