// A long value (binary, 8-bit or UTF-16 text) with an optional rollback copy that makes a change revocable in
// cached mode. Used across the library.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/shared_object.h"

namespace zbx {

// One piece of a blob value: a 34-byte header and the data area in one allocation.
// Engines that fetch long values fill pieces directly; the data starts at piece + 34.
#pragma pack(push, 1)
struct TBlobPiece {
  uintptr_t Owner;  // the owning TCRBlobData's address; 0 while unowned
  uint32_t Size;    // capacity of the data area
  uint32_t Used;    // bytes of the data area in use
  TBlobPiece* Prev;
  TBlobPiece* Next;
  uint8_t Reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(TBlobPiece) == 34);

constexpr int32_t kBlobPieceHeaderSize = sizeof(TBlobPiece);

// Address of a piece's data area; nil for a nil piece.
inline uint8_t* GetBlobPieceData(TBlobPiece* piece) {
  return piece ? reinterpret_cast<uint8_t*>(piece) + kBlobPieceHeaderSize : nullptr;
}

// One blob value: the concatenation of the used bytes of a chain of pieces.
class TCRBlobData : public TSharedObject {
public:
  static constexpr uint32_t DefaultPieceSize = 65502;        // 64 KiB less the header
  static constexpr uint32_t DefaultWritePieceSize = 1114078;  // capacity bound of written pieces

  TCRBlobData() = default;
  ~TCRBlobData() override;

  const char* ClassName() const override { return "TCRBlobData"; }

  virtual uint64_t GetSize() const;
  // Truncates when smaller; when larger appends one zero-filled piece for the difference.
  virtual void SetSize(uint64_t size);
  // Frees every piece; the value becomes null.
  virtual void Clear();
  virtual void Truncate(uint64_t size);
  // Copies up to `count` bytes from `position` (count 0: to the end); answers the bytes copied.
  virtual uint64_t Read(uint64_t position, uint64_t count, void* dest) const;
  // Writes `count` bytes at min(position, size); never leaves a gap.
  virtual void Write(uint64_t position, uint64_t count, const void* source);

  // Piece management for engines that fill pieces directly.
  void AllocPiece(TBlobPiece*& piece, int64_t size);
  void AppendPiece(TBlobPiece* piece);
  void DeletePiece(TBlobPiece* piece);
  void ReallocPiece(TBlobPiece*& piece, int64_t size);
  TBlobPiece* FirstPiece() const { return first_; }
  uint32_t GetPieceCount() const;

  // Packs the value into pieces of `size` bytes (0 or above the size: one piece).
  void Defrag(uint64_t size = 0);
  // Moves this value's pieces to `target` and keeps a compact copy here.
  void CopyTo(TCRBlobData& target);

  // Lengths of the value read as UTF-16 converted to 8-bit text, and of the value read
  // as 8-bit text converted to UTF-16 (in bytes).
  uint64_t GetSizeAnsi() const;
  uint64_t GetSizeUni() const;

  uint32_t PieceSize = DefaultPieceSize;
  uint32_t WritePieceSize = DefaultWritePieceSize;
  bool IsNull = true;

private:
  void FreePieces();
  std::vector<uint8_t> ReadAll() const;

  TBlobPiece* first_ = nullptr;
};

// A long value (binary, 8-bit or UTF-16 text) with an optional rollback copy that makes
// a change revocable in cached mode. The data object may be shared with clones.
class TBlob : public TSharedObject {
public:
  explicit TBlob(bool isUnicode = false);
  ~TBlob() override;

  const char* ClassName() const override { return "TBlob"; }

  virtual TBlob* CreateNew() const;
  virtual TCRBlobData* CreateBlobData() const;

  TCRBlobData* GetData() const { return data_; }
  TCRBlobData* GetRollback() const { return rollback_; }
  TBlobPiece* FirstPiece() const;

  bool GetIsUnicode() const { return isUnicode_; }
  // Changing the flag of a non-empty blob converts its text.
  virtual void SetIsUnicode(bool value);
  bool GetCached() const { return cached_; }
  void EnableCache() { cached_ = true; }
  // Keeps the current value as the rollback; requires cached mode.
  virtual void EnableRollback();
  virtual void Commit();
  virtual void Cancel();

  virtual uint64_t GetSize() const;
  virtual void SetSize(uint64_t size);
  virtual uint64_t GetSizeAnsi() const;
  virtual uint64_t GetSizeUni() const;
  virtual uint64_t Read(uint64_t position, uint64_t count, void* dest) const;
  virtual void Write(uint64_t position, uint64_t count, const void* source);
  virtual void Clear();
  virtual void Truncate(uint64_t size);
  virtual void Defrag(uint64_t size = 0);
  virtual void LoadFromStream(std::istream& stream);
  virtual void SaveToStream(std::ostream& stream) const;

  bool IsNull() const;
  bool IsEmpty() const;

  std::string GetAsString() const;
  void SetAsString(std::string_view value);
  std::u16string GetAsWideString() const;
  void SetAsWideString(std::u16string_view value);
  std::vector<uint8_t> GetBytes() const;
  void SetBytes(const std::vector<uint8_t>& value);

  // A new blob sharing the rollback value (fromRollback), the current value (copyData),
  // or empty.
  TBlob* Clone(bool fromRollback = false, bool copyData = true);
  // Makes `data` the current value (one reference added).
  void SetData(TCRBlobData* data);
  // For a blob changed since its rollback was kept: a new blob (with this one's cache mode) takes the
  // change, with a copy of the rollback as its own rollback, and this one takes the rollback back, so
  // that the holders of this blob see the value before the change and the holder of the new one the
  // change, still revocable.
  TBlob* SplitChange();
  void ShowRollback(bool show);
  bool RollbackShown() const { return savedData_ != nullptr; }

  uint8_t GetMarker() const { return marker_; }

protected:
  void CheckValid() const;
  // Called before the value is read or tested; for descendants that load on demand.
  virtual void CheckValue() const {}

private:
  void PrepareChange();

  TCRBlobData* data_ = nullptr;
  bool isUnicode_ = false;
  bool cached_ = false;
  TCRBlobData* rollback_ = nullptr;
  TCRBlobData* savedData_ = nullptr;
  uint8_t marker_ = 0;
};

// The blob that record sets create for blob fields; holds its value uncompressed.
class TCompressedBlob : public TBlob {
public:
  using TBlob::TBlob;
  const char* ClassName() const override { return "TCompressedBlob"; }
  TBlob* CreateNew() const override;
};

}  // namespace zbx
