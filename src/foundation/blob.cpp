// The code of blob.h: a long value (binary, 8-bit or UTF-16 text) with an optional rollback copy that makes a
// change revocable in cached mode. Used across the library.
#include "foundation/blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "foundation/errors.h"
#include "foundation/encoding.h"

namespace zbx {
namespace {

constexpr const char* kModule = "Blob";
// Stored in marker_ for the whole life of a TBlob; the destructor clears it, so CheckValid throws
// for any call made once teardown has begun.
constexpr uint8_t kBlobMarker = 0xDD;
// Bound on a piece's data area: with the 34-byte header added, the allocation size still fits in
// 32 bits, and Size and Used are 32-bit fields.
constexpr uint64_t kMaxPieceSize = std::numeric_limits<uint32_t>::max() - kBlobPieceHeaderSize;

// 8-bit text is in the default code page.
std::u16string ToWide(std::string_view text) {
  return Encoding::GetDefault()->GetWideString(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
// Converts UTF-16 to bytes of the default code page; GetSizeAnsi uses the byte count as the 8-bit
// length.
std::string ToAnsi(std::u16string_view text) {
  TBytes bytes = Encoding::GetDefault()->GetBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// The UTF-16 text of a Unicode blob's bytes; an odd last byte makes a last unit of its own.
std::u16string WideFromBytes(const std::vector<uint8_t>& bytes) {
  // Rounds the unit count up: 5 bytes give 3 units, and the byte of the last unit that memcpy does
  // not fill stays zero from the fill.
  std::u16string text((bytes.size() + 1) / 2, u'\0');
  if (!bytes.empty()) std::memcpy(text.data(), bytes.data(), bytes.size());
  return text;
}

}  // namespace

// ---- TCRBlobData ----

TCRBlobData::~TCRBlobData() { FreePieces(); }

// Clears first_ before freeing, so the head never points at freed memory; IsNull is left as it is.
void TCRBlobData::FreePieces() {
  TBlobPiece* piece = first_;
  first_ = nullptr;
  while (piece) {
    TBlobPiece* next = piece->Next;
    std::free(piece);
    piece = next;
  }
}

// Sums Used, not Size, so spare room in a piece is not counted; each call walks the whole chain.
uint64_t TCRBlobData::GetSize() const {
  uint64_t size = 0;
  for (TBlobPiece* p = first_; p; p = p->Next) size += p->Used;
  return size;
}

// Empty pieces left by Truncate are counted too.
uint32_t TCRBlobData::GetPieceCount() const {
  uint32_t count = 0;
  for (TBlobPiece* p = first_; p; p = p->Next) ++count;
  return count;
}

// Growing appends one zero-filled piece of exactly the difference: growing from 10 to 100 bytes
// appends a 90-byte piece. IsNull is not changed.
void TCRBlobData::SetSize(uint64_t size) {
  uint64_t current = GetSize();
  if (size < current) {
    Truncate(size);
  } else if (size > current) {
    uint64_t grow = size - current;
    if (grow > kMaxPieceSize) throw EOutOfMemory("Out of memory");
    TBlobPiece* piece;
    AllocPiece(piece, int64_t(grow));
    std::memset(GetBlobPieceData(piece), 0, grow);
    piece->Used = uint32_t(grow);
    AppendPiece(piece);
  }
}

void TCRBlobData::Clear() {
  Truncate(0);
  IsNull = true;
}

// A cut to 0 frees every piece. Any other cut keeps all pieces and lowers Used instead: pieces of
// 100 and 100 cut to 150 keep 100 and 50, and pieces past the cut stay in the chain with Used 0
// until Defrag deletes them. A size at or above the current size changes nothing.
void TCRBlobData::Truncate(uint64_t size) {
  if (size == 0) {
    FreePieces();
    return;
  }
  uint64_t before = 0;
  for (TBlobPiece* p = first_; p; p = p->Next) {
    uint64_t used = p->Used;
    if (before + used > size) p->Used = size > before ? uint32_t(size - before) : 0;
    before += used;
  }
}

uint64_t TCRBlobData::Read(uint64_t position, uint64_t count, void* dest) const {
  if (!first_) return 0;
  uint64_t size = GetSize();
  // A position at or past the end copies nothing and leaves dest untouched.
  if (position >= size) return 0;
  if (count == 0 || count > size - position) count = size - position;
  auto* out = static_cast<uint8_t*>(dest);
  uint64_t offset = 0, copied = 0;
  // Read(150, 100) over pieces of 100 and 200 skips the first piece, then copies 100 bytes from
  // offset 50 of the second.
  for (TBlobPiece* p = first_; p && copied < count; p = p->Next) {
    uint64_t used = p->Used;
    if (offset + used > position) {
      uint64_t from = position > offset ? position - offset : 0;
      uint64_t amount = std::min<uint64_t>(used - from, count - copied);
      std::memcpy(out + copied, GetBlobPieceData(p) + from, amount);
      copied += amount;
      // Advancing position makes `from` 0 for every later piece, so the copy continues at the
      // start of the next piece.
      position += amount;
    }
    offset += used;
  }
  return copied;
}

void TCRBlobData::Write(uint64_t position, uint64_t count, const void* source) {
  // Set even when count is 0, so a zero-byte write turns a null value into an empty one.
  IsNull = false;
  if (count == 0) return;
  const auto* in = static_cast<const uint8_t*>(source);
  // Overwrite the bytes held from `position` on (a write past the end lands at the end). A
  // piece's bytes are its first Used bytes; spare room in a piece before the last holds none.
  uint64_t start = std::min(position, GetSize());
  uint64_t offset = 0;
  TBlobPiece* last = nullptr;
  for (TBlobPiece* piece = first_; piece; piece = piece->Next) {
    last = piece;
    const uint64_t used = piece->Used;
    // Pieces that end at or before start are skipped; once count reaches 0, the loop only finds
    // the last piece.
    if (count > 0 && start < offset + used) {
      const uint64_t pos = start - offset;
      const uint64_t amount = std::min(used - pos, count);
      std::memcpy(GetBlobPieceData(piece) + pos, in, amount);
      in += amount;
      count -= amount;
      start += amount;
    }
    offset += used;
  }
  // Append the rest: into the spare room of the last piece, then into new pieces.
  if (count > 0 && last && last->Used < last->Size) {
    const uint64_t amount = std::min<uint64_t>(last->Size - last->Used, count);
    std::memcpy(GetBlobPieceData(last) + last->Used, in, amount);
    last->Used += uint32_t(amount);
    in += amount;
    count -= amount;
  }
  while (count > 0) {
    // Capacity is the larger of PieceSize and WritePieceSize, bounded by the bytes left and by
    // kMaxPieceSize, so new pieces are filled exactly. With the defaults, 2,000,000 bytes become
    // pieces of 1,114,078 and 885,922.
    const uint64_t capacity = std::min<uint64_t>({std::max(PieceSize, WritePieceSize), count, kMaxPieceSize});
    TBlobPiece* piece;
    AllocPiece(piece, int64_t(capacity));
    std::memcpy(GetBlobPieceData(piece), in, capacity);
    piece->Used = uint32_t(capacity);
    AppendPiece(piece);
    in += capacity;
    count -= capacity;
  }
}

// Hands back an unlinked, unowned piece with Used 0; it only joins this value through AppendPiece.
void TCRBlobData::AllocPiece(TBlobPiece*& piece, int64_t size) {
  if (size < 1) AssertionFailedText(kModule, "Blob piece size must be positive");
  if (uint64_t(size) > kMaxPieceSize) throw EOutOfMemory("Out of memory");
  // Header and data area share one allocation, so GetBlobPieceData finds the data right after the
  // header, and std::free releases both.
  auto* p = static_cast<TBlobPiece*>(std::malloc(size_t(size) + kBlobPieceHeaderSize));
  if (!p) throw EOutOfMemory("Out of memory");
  p->Owner = 0;
  p->Size = uint32_t(size);
  p->Used = 0;
  p->Prev = nullptr;
  p->Next = nullptr;
  p->Reserved[0] = p->Reserved[1] = 0;
  piece = p;
}

// Stamps this object as owner, which DeletePiece and ReallocPiece test, then links the piece at
// the tail after walking the chain.
void TCRBlobData::AppendPiece(TBlobPiece* piece) {
  piece->Owner = reinterpret_cast<uintptr_t>(this);
  piece->Next = nullptr;
  if (!first_) {
    piece->Prev = nullptr;
    first_ = piece;
    return;
  }
  TBlobPiece* last = first_;
  while (last->Next) last = last->Next;
  last->Next = piece;
  piece->Prev = last;
}

void TCRBlobData::DeletePiece(TBlobPiece* piece) {
  if (!piece || piece->Owner != reinterpret_cast<uintptr_t>(this))
    AssertionFailedText(kModule, "Blob piece is not owned by this blob");
  if (piece->Prev)
    piece->Prev->Next = piece->Next;
  else
    first_ = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  std::free(piece);
}

// Size 0 deletes the piece and nulls the caller's pointer. realloc may move the block, so the
// neighbours' links and first_ are pointed at the new address, and Used is clipped to the new
// capacity.
void TCRBlobData::ReallocPiece(TBlobPiece*& piece, int64_t size) {
  if (size == 0) {
    DeletePiece(piece);
    piece = nullptr;
    return;
  }
  if (size < 0) AssertionFailedText(kModule, "Blob piece size must be positive");
  if (uint64_t(size) > kMaxPieceSize) throw EOutOfMemory("Out of memory");
  if (piece->Size == uint64_t(size)) return;
  auto* moved = static_cast<TBlobPiece*>(std::realloc(piece, size_t(size) + kBlobPieceHeaderSize));
  if (!moved) throw EOutOfMemory("Out of memory");
  moved->Size = uint32_t(size);
  if (moved->Used > moved->Size) moved->Used = moved->Size;
  if (moved->Prev)
    moved->Prev->Next = moved;
  else if (moved->Owner == reinterpret_cast<uintptr_t>(this))
    first_ = moved;
  if (moved->Next) moved->Next->Prev = moved;
  piece = moved;
}

void TCRBlobData::Defrag(uint64_t size) {
  if (!first_) return;
  uint64_t total = GetSize();
  // 0 or a size above the total means a single piece; the cap keeps the target within one
  // allocation.
  uint64_t target = (size == 0 || size > total) ? total : size;
  target = std::min(target, kMaxPieceSize);
  uint64_t before = 0;
  TBlobPiece* piece = first_;
  // Leading pieces of at least the target size, or holding all remaining bytes, are kept; empty
  // ones on the way are deleted. Pieces of 100, 0 and 150 with a target of 100 keep both full
  // pieces and drop the empty one.
  while (piece) {
    TBlobPiece* next = piece->Next;
    if (piece->Used == 0) {
      DeletePiece(piece);
    } else if (piece->Used >= target || piece->Used == total - before) {
      before += piece->Used;
    } else {
      break;
    }
    piece = next;
  }
  if (!piece) return;
  // Repack everything from this piece on into pieces of the target capacity.
  std::vector<uint8_t> rest(total - before);
  Read(before, rest.size(), rest.data());
  while (piece) {
    TBlobPiece* next = piece->Next;
    DeletePiece(piece);
    piece = next;
  }
  for (uint64_t done = 0; done < rest.size();) {
    uint64_t amount = std::min<uint64_t>(target, rest.size() - done);
    TBlobPiece* p;
    AllocPiece(p, int64_t(amount));
    std::memcpy(GetBlobPieceData(p), rest.data() + done, amount);
    p->Used = uint32_t(amount);
    AppendPiece(p);
    done += amount;
  }
}

// The target gets this value's own pieces, re-owned, and this object gets one compact piece
// holding a copy. The target's old pieces are freed first. When this value has no pieces, only
// IsNull is copied; when all its pieces are empty, this object ends with none.
void TCRBlobData::CopyTo(TCRBlobData& target) {
  if (&target == this) return;
  target.FreePieces();
  target.IsNull = IsNull;
  if (!first_) return;
  uint64_t size = GetSize();
  target.first_ = first_;
  first_ = nullptr;
  for (TBlobPiece* p = target.first_; p; p = p->Next) p->Owner = reinterpret_cast<uintptr_t>(&target);
  if (size == 0) return;
  TBlobPiece* copy;
  AllocPiece(copy, int64_t(size));
  // Read through target, because the pieces now belong to it.
  target.Read(0, size, GetBlobPieceData(copy));
  copy->Used = uint32_t(size);
  AppendPiece(copy);
}

std::vector<uint8_t> TCRBlobData::ReadAll() const {
  std::vector<uint8_t> bytes(GetSize());
  Read(0, bytes.size(), bytes.data());
  return bytes;
}

uint64_t TCRBlobData::GetSizeAnsi() const {
  // The whole value is converted at once: a UTF-16 unit or a surrogate pair may straddle
  // two pieces.
  return ToAnsi(WideFromBytes(ReadAll())).size();
}

// Doubles the UTF-16 unit count to give bytes: text that converts to 3 units answers 6.
uint64_t TCRBlobData::GetSizeUni() const {
  std::vector<uint8_t> bytes = ReadAll();
  return 2 * ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).size();
}

// ---- TBlob ----

TBlob::TBlob(bool isUnicode) : isUnicode_(isUnicode), marker_(kBlobMarker) { data_ = CreateBlobData(); }

// Returns at once when the marker is not set, so a repeated call does nothing.
TBlob::~TBlob() {
  if (marker_ != kBlobMarker) return;
  marker_ = 0;
  if (savedData_) {  // the rollback is shown: put the current value back first
    data_ = savedData_;
    savedData_ = nullptr;
  }
  // The current value and the rollback each lose one reference; clones may still hold the data.
  TSharedObject::Free(data_);
  TSharedObject::Free(rollback_);
}

// Keeps the Unicode flag but not the cache mode; SplitChange copies cached_ itself.
TBlob* TBlob::CreateNew() const { return new TBlob(isUnicode_); }

TCRBlobData* TBlob::CreateBlobData() const { return new TCRBlobData; }

void TBlob::CheckValid() const {
  if (marker_ != kBlobMarker) throw Exception("Invalid BLOB");
}

TBlobPiece* TBlob::FirstPiece() const {
  CheckValid();
  return data_->FirstPiece();
}

// Only the first change after a Commit or Cancel keeps a rollback, so the rollback holds the value
// from before that first change.
void TBlob::PrepareChange() {
  if (cached_ && !rollback_) EnableRollback();
}

// Through CopyTo, the rollback takes the current pieces and data_ keeps a compact copy. A rollback
// kept earlier is released, so a second call moves the rollback point to the current value.
void TBlob::EnableRollback() {
  CheckValid();
  if (!cached_) throw Exception("Blob must be in cached mode");
  TCRBlobData* rollback = CreateBlobData();
  data_->CopyTo(*rollback);
  TSharedObject::Free(rollback_);
  rollback_ = rollback;
}

void TBlob::Commit() {
  CheckValid();
  if (!rollback_) return;
  // Hiding first makes data_ the changed value again before the rollback is dropped.
  if (savedData_) ShowRollback(false);
  TSharedObject::Free(rollback_);
  rollback_ = nullptr;
}

void TBlob::Cancel() {
  CheckValid();
  if (!rollback_) return;
  // Hiding must come first: while shown, data_ is rollback_, and freeing it would free the value
  // then installed.
  if (savedData_) ShowRollback(false);
  TSharedObject::Free(data_);
  data_ = rollback_;
  rollback_ = nullptr;
}

uint64_t TBlob::GetSize() const {
  CheckValid();
  // Lets descendants that load on demand fill the value before it is measured.
  CheckValue();
  return data_->GetSize();
}

// Unlike Write, Clear and Truncate, this does not call PrepareChange; Defrag below does not call
// it either.
void TBlob::SetSize(uint64_t size) {
  CheckValid();
  data_->SetSize(size);
}

uint64_t TBlob::GetSizeAnsi() const {
  CheckValid();
  CheckValue();
  if (!isUnicode_) AssertionFailedText(kModule, "GetSizeAnsi needs a Unicode blob");
  return data_->GetSizeAnsi();
}

uint64_t TBlob::GetSizeUni() const {
  CheckValid();
  CheckValue();
  if (isUnicode_) AssertionFailedText(kModule, "GetSizeUni needs an 8-bit blob");
  return data_->GetSizeUni();
}

uint64_t TBlob::Read(uint64_t position, uint64_t count, void* dest) const {
  CheckValid();
  CheckValue();
  return data_->Read(position, count, dest);
}

void TBlob::Write(uint64_t position, uint64_t count, const void* source) {
  CheckValid();
  // Runs before the data changes, so that a new rollback captures the old bytes.
  PrepareChange();
  data_->Write(position, count, source);
}

void TBlob::Clear() {
  CheckValid();
  if (IsNull()) {  // nothing to keep: only leftover pieces go
    data_->Clear();
    return;
  }
  PrepareChange();
  data_->Clear();
}

void TBlob::Truncate(uint64_t size) {
  CheckValid();
  PrepareChange();
  data_->Truncate(size);
}

void TBlob::Defrag(uint64_t size) {
  CheckValid();
  data_->Defrag(size);
}

bool TBlob::IsNull() const {
  CheckValid();
  CheckValue();
  TBlobPiece* first = data_->FirstPiece();
  // IsNull is cleared by any Write, and only the first piece is tested for bytes.
  return data_->IsNull && (!first || first->Used == 0);
}

bool TBlob::IsEmpty() const {
  CheckValid();
  CheckValue();
  TBlobPiece* first = data_->FirstPiece();
  return !first || first->Used == 0;
}

void TBlob::SetIsUnicode(bool value) {
  CheckValid();
  if (value == isUnicode_) return;
  // An empty blob just flips the flag; otherwise the text goes through 8-bit form: 8-bit "ab" made
  // Unicode is read as "ab" and written back as 4 bytes.
  if (IsEmpty()) {
    isUnicode_ = value;
    return;
  }
  std::string text = GetAsString();
  isUnicode_ = value;
  SetAsString(text);
}

std::vector<uint8_t> TBlob::GetBytes() const {
  CheckValid();
  CheckValue();
  std::vector<uint8_t> bytes(data_->GetSize());
  data_->Read(0, bytes.size(), bytes.data());
  return bytes;
}

void TBlob::SetBytes(const std::vector<uint8_t>& value) {
  // Clear keeps the rollback once; the following Write sets IsNull false, so an empty vector
  // leaves an empty, non-null value.
  Clear();
  Write(0, value.size(), value.data());
}

std::string TBlob::GetAsString() const {
  if (isUnicode_) return ToAnsi(GetAsWideString());
  std::vector<uint8_t> bytes = GetBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBlob::SetAsString(std::string_view value) {
  CheckValid();
  if (isUnicode_) {
    SetAsWideString(ToWide(value));
    return;
  }
  Clear();
  Write(0, value.size(), value.data());
}

std::u16string TBlob::GetAsWideString() const {
  // An 8-bit value is converted from the default code page; a Unicode one is taken as raw UTF-16,
  // an odd last byte included.
  if (!isUnicode_) return ToWide(GetAsString());
  return WideFromBytes(GetBytes());
}

void TBlob::SetAsWideString(std::u16string_view value) {
  CheckValid();
  if (isUnicode_) {
    Clear();
    // The units are written as raw bytes, 2 per unit.
    Write(0, value.size() * 2, value.data());
    return;
  }
  std::string utf8 = ToAnsi(value);
  SetBytes(std::vector<uint8_t>(utf8.begin(), utf8.end()));
}

void TBlob::LoadFromStream(std::istream& stream) {
  Clear();
  // Resets the error flags so that seekg works on a stream already read to its end.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  std::vector<char> chunk(data_->PieceSize);
  uint64_t position = 0;
  while (stream) {
    stream.read(chunk.data(), std::streamsize(chunk.size()));
    std::streamsize got = stream.gcount();
    // A failed read that yields no bytes ends the loop; a short last chunk is still written before
    // the stream state stops it.
    if (got <= 0) break;
    Write(position, uint64_t(got), chunk.data());
    position += uint64_t(got);
  }
}

void TBlob::SaveToStream(std::ostream& stream) const {
  CheckValid();
  CheckValue();
  std::vector<char> chunk(data_->PieceSize);
  uint64_t position = 0;
  // Copies in chunks of PieceSize until Read answers 0 at the end.
  for (;;) {
    uint64_t got = data_->Read(position, chunk.size(), chunk.data());
    if (got == 0) break;
    stream.write(chunk.data(), std::streamsize(got));
    position += got;
  }
}

TBlob* TBlob::Clone(bool fromRollback, bool copyData) {
  CheckValid();
  TBlob* blob = CreateNew();
  try {
    if (fromRollback) {
      // A shown rollback is the current value; without a rollback the current value stands in.
      blob->SetData(rollback_ ? rollback_ : data_);
    } else if (copyData) {
      blob->SetData(data_);
    }
  } catch (...) {
    // The half-built blob is released before the exception goes on.
    blob->Release();
    throw;
  }
  return blob;
}

void TBlob::SetData(TCRBlobData* data) {
  CheckValid();
  if (data == data_) return;
  // A shown rollback must be hidden first, because data_ then stands for the rollback.
  if (RollbackShown() || !data) AssertionFailedText(kModule, "SetData needs data and a hidden rollback");
  data->AddRef();
  TSharedObject::Free(data_);
  data_ = data;
}

TBlob* TBlob::SplitChange() {
  CheckValid();
  if (!rollback_) AssertionFailedText(kModule, "SplitChange needs a rollback");
  // data_ must be the changed value, not a shown rollback, before the new blob shares it.
  ShowRollback(false);
  TBlob* blob = CreateNew();
  try {
    blob->cached_ = cached_;
    blob->SetData(data_);
    blob->rollback_ = CreateBlobData();
    // CopyTo gives the new blob's rollback this rollback's pieces and leaves this one with a
    // compact copy.
    rollback_->CopyTo(*blob->rollback_);
  } catch (...) {
    blob->Release();
    throw;
  }
  // Runs last: the new blob already holds a reference to the changed value that Cancel releases
  // here, and data_ becomes the rollback.
  Cancel();
  return blob;
}

void TBlob::ShowRollback(bool show) {
  CheckValid();
  if (show) {
    // Showing twice keeps the first saved value; showing without a rollback does nothing.
    if (rollback_ && !savedData_) {
      savedData_ = data_;
      data_ = rollback_;
    }
  } else if (savedData_) {
    data_ = savedData_;
    savedData_ = nullptr;
  }
}

// Clones and split blobs keep the compressed-blob type.
TBlob* TCompressedBlob::CreateNew() const { return new TCompressedBlob(GetIsUnicode()); }

}  // namespace zbx
