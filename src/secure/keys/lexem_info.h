#pragma once
// The nodes of a compiled ASN.1 description (TScLexemInfo and its classes). The description
// compiler builds the tree, the DER reader records where each value lies in the data, and the
// value accessors decode a value from the data or store an encoded one for the encoder.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_types.h"

namespace zbx::secure {

using TScASN1Stream = std::shared_ptr<const std::vector<uint8_t>>;

struct TScLexemData {
  std::vector<uint8_t> Data;  // content set by a setter, or a whole element (HasData)
  int64_t Offset = 0;         // first identifier octet (absolute in the stream)
  int64_t Size = 0;           // content length
  int32_t HeaderSize = 0;     // identifier and length octets in front of the content
  TScASN1DataType DataType = dtAny;
  bool IsIndefinite = false;
};

constexpr uint8_t lfHasData = 0x01;
constexpr uint8_t lfIsNull = 0x02;
constexpr uint8_t lfImplicit = 0x04;
constexpr uint8_t lfOptional = 0x08;

enum class TScLexemClass { Plain, Oid, Complex, Array, Root };

class TScComplexLexemInfo;

class TScLexemInfo {
public:
  TScLexemInfo() = default;
  TScLexemInfo(const TScLexemInfo&) = delete;
  TScLexemInfo& operator=(const TScLexemInfo&) = delete;
  virtual ~TScLexemInfo() = default;

  virtual TScLexemClass LexemClass() const { return TScLexemClass::Plain; }
  static std::unique_ptr<TScLexemInfo> CreateOfClass(TScLexemClass cls);

  // Element by index (arrays only); others raise seInvalidInputArgs.
  virtual TScLexemInfo* GetItem(int32_t index);
  virtual int32_t GetCount() const { return 0; }
  // Arrays of ARRAY, SEQ or SET only; others raise seCannotConvert.
  virtual void SetCount(int32_t value);
  virtual void AssignTo(TScLexemInfo& dest) const;
  // A copy of class `cls` (the node's own when none), deep for complex nodes; its Parent is this
  // node. Elements of arrays are not copied.
  std::unique_ptr<TScLexemInfo> Clone(std::optional<TScLexemClass> cls = std::nullopt) const;
  // Depth-first search by name; not found raises seLexemNotFound.
  virtual TScLexemInfo* GetLexemByName(std::string_view name);
  // GetLexemByName, a CHOICE with a chosen alternative giving the alternative.
  TScLexemInfo* GetLexem(std::string_view name);
  virtual TScLexemInfo* GetChosen() { return this; }
  virtual void SetChoice(std::string_view name);

  void SetDataType(TScASN1DataType value);
  TScASN1DataType GetDataType() const { return LexemData.DataType; }
  bool GetIsNull() const { return (Flags & lfIsNull) != 0; }
  bool IsOptional() const { return (Flags & lfOptional) != 0; }
  bool IsImplicit() const { return (Flags & lfImplicit) != 0; }
  bool HasData() const { return (Flags & lfHasData) != 0; }
  void ClearNull() { Flags &= static_cast<uint8_t>(~lfIsNull); }
  void ClearNullUpwards();

  // The data stream of the tree's root; a tree whose top node is no root raises seInvalidInputArgs.
  const TScASN1Stream& GetStream() const;

  // Value accessors (the work is done by TScASN1Reader and TScASN1Writer).
  std::vector<uint8_t> GetEncoded() const;
  void SetEncoded(std::span<const uint8_t> bytes);
  std::vector<uint8_t> GetAsBytes() const;
  void SetAsBytes(std::span<const uint8_t> bytes);
  std::string GetAsString() const;
  bool GetAsBoolean() const;
  int64_t GetAsInteger() const;
  void SetAsInteger(int64_t value);
  std::vector<uint8_t> GetAsIntegerBytes() const;
  void SetAsIntegerBytes(std::span<const uint8_t> bytes);
  std::string GetAsOID() const;
  void SetAsOID(std::string_view text);
  // Local time by the zone rules in force at that instant; UTC beside it.
  double GetAsDateTime() const;
  double GetAsDateTimeUTC() const;

  // The content octets: from the stream of a parsed tree, else the Data a setter stored.
  std::span<const uint8_t> Content() const;

  TScLexemData LexemData;
  TScLexemInfo* Parent = nullptr;
  std::string Name;
  uint8_t Flags = lfIsNull;
  uint32_t AllowedTypes = 0;
  uint8_t Tag = kAnyTag;

protected:
  virtual void CloneChildrenInto(TScLexemInfo& dest) const {}
  void CheckType(std::initializer_list<TScASN1DataType> types) const;
  void StoreValue(std::vector<uint8_t> data);
};

class TScOidLexemInfo : public TScLexemInfo {
public:
  TScLexemClass LexemClass() const override { return TScLexemClass::Oid; }
  void AssignTo(TScLexemInfo& dest) const override;

  std::string FixedValue;
};

class TScComplexLexemInfo : public TScLexemInfo {
public:
  TScLexemClass LexemClass() const override { return TScLexemClass::Complex; }
  void AssignTo(TScLexemInfo& dest) const override;
  TScLexemInfo* GetLexemByName(std::string_view name) override;
  TScLexemInfo* GetChosen() override;
  void SetChoice(std::string_view name) override;

  // Appends a node of the class the type asks for (an array node when isArray).
  TScLexemInfo* AddItem(TScASN1DataType dataType, bool isArray);
  virtual TScLexemInfo* FindLexem(std::string_view name);

  std::vector<std::unique_ptr<TScLexemInfo>> Items;
  int32_t ChoiceIndex = -1;
  bool IsDynamic = false;

protected:
  void CloneChildrenInto(TScLexemInfo& dest) const override;
};

class TScArrayLexemInfo : public TScComplexLexemInfo {
public:
  TScLexemClass LexemClass() const override { return TScLexemClass::Array; }
  TScLexemInfo* GetItem(int32_t index) override;
  int32_t GetCount() const override;
  void SetCount(int32_t value) override;
  TScLexemInfo* FindLexem(std::string_view name) override;

  // Created on first need; null when there is no list.
  std::unique_ptr<std::vector<std::unique_ptr<TScComplexLexemInfo>>> Elements;
};

class TScRootLexemInfo : public TScArrayLexemInfo {
public:
  TScLexemClass LexemClass() const override { return TScLexemClass::Root; }

  TScASN1Stream Stream;
};

}  // namespace zbx::secure
