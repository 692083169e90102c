/*
 * Tests TCRBlobData and TBlob. TCRBlobData keeps a value as a linked list of TBlobPiece records,
 * each with a capacity (Size) and a count of bytes held (Used). Reads and writes find offsets by
 * walking these pieces. TBlob builds on this data with a cached mode, in which the first change
 * after a commit keeps a rollback copy that Commit drops and Cancel restores. It also switches
 * between ANSI and Unicode by converting the stored bytes, lets clones share ref-counted data, and
 * loads and saves streams.
 */
#include "foundation/blob.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "foundation/errors.h"

namespace zbx {
namespace {

// Each byte holds start plus its index, so any byte that is read back shows which offset it came
// from.
std::vector<uint8_t> Sequence(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

std::vector<uint32_t> PieceUsed(const TCRBlobData& d) {
  std::vector<uint32_t> used;
  // The pieces are walked from FirstPiece along Next until null.
  for (TBlobPiece* p = d.FirstPiece(); p; p = p->Next) used.push_back(p->Used);
  return used;
}

std::vector<uint32_t> PieceSizes(const TCRBlobData& d) {
  std::vector<uint32_t> sizes;
  for (TBlobPiece* p = d.FirstPiece(); p; p = p->Next) sizes.push_back(p->Size);
  return sizes;
}

TEST(BlobData, WritesAppendPiecesAndReadAcrossBorders) {
  Ref<TCRBlobData> d = MakeShared<TCRBlobData>();
  EXPECT_TRUE(d->IsNull);
  auto a = Sequence(100);
  d->Write(0, 100, a.data());
  EXPECT_FALSE(d->IsNull);
  // The first write makes one piece with exactly the written size.
  EXPECT_EQ(PieceSizes(*d), (std::vector<uint32_t>{100}));
  auto b = Sequence(50, 100);
  d->Write(100, 50, b.data());
  // A write at the end adds a new 50-byte piece instead of growing the first one.
  EXPECT_EQ(PieceSizes(*d), (std::vector<uint32_t>{100, 50}));
  EXPECT_EQ(d->GetSize(), 150u);

  // A write past the end lands at the end.
  uint8_t c[2] = {200, 201};
  d->Write(1000, 2, c);
  EXPECT_EQ(d->GetSize(), 152u);

  std::vector<uint8_t> all(152);
  EXPECT_EQ(d->Read(0, 0, all.data()), 152u);  // count 0 reads to the end
  auto expected = Sequence(150);
  expected.push_back(200);
  expected.push_back(201);
  EXPECT_EQ(all, expected);

  uint8_t mid[10] = {};
  EXPECT_EQ(d->Read(95, 10, mid), 10u);  // straddles the first border
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mid[i], 95 + i);
  // Only 152 - 148 = 4 bytes exist from offset 148.
  EXPECT_EQ(d->Read(148, 100, mid), 4u);  // cut at the end
  EXPECT_EQ(mid[3], 201);
  // A read that starts at or past the end returns 0 bytes.
  EXPECT_EQ(d->Read(152, 1, mid), 0u);
  EXPECT_EQ(d->Read(5000, 1, mid), 0u);

  // Overwriting inside the value keeps the size.
  uint8_t x[20];
  std::fill(std::begin(x), std::end(x), 0xEE);
  // Offsets 90 to 109 span the border at 100, so both pieces are overwritten in place.
  d->Write(90, 20, x);
  EXPECT_EQ(d->GetSize(), 152u);
  EXPECT_EQ(d->Read(89, 22, all.data()), 22u);
  EXPECT_EQ(all[0], 89);
  EXPECT_EQ(all[1], 0xEE);
  EXPECT_EQ(all[20], 0xEE);
  // Offsets 89 to 110 give one original byte, then twenty 0xEE bytes, then byte 110 unchanged.
  EXPECT_EQ(all[21], 110);
}

TEST(BlobData, TruncateSetSizeClear) {
  Ref<TCRBlobData> d = MakeShared<TCRBlobData>();
  auto a = Sequence(100);
  d->Write(0, 100, a.data());
  d->Write(100, 100, a.data());
  d->Truncate(50);
  // The later piece keeps its allocation but holds no bytes.
  EXPECT_EQ(PieceUsed(*d), (std::vector<uint32_t>{50, 0}));  // later pieces keep their capacity
  EXPECT_EQ(PieceSizes(*d), (std::vector<uint32_t>{100, 100}));
  d->SetSize(80);
  EXPECT_EQ(d->GetSize(), 80u);
  std::vector<uint8_t> v(80);
  d->Read(0, 0, v.data());
  EXPECT_EQ(v[49], 49);
  // SetSize grows the value with zero bytes after the 50 that were kept.
  EXPECT_EQ(v[50], 0);  // the grown part is zero
  d->SetSize(10);
  EXPECT_EQ(d->GetSize(), 10u);
  d->Clear();
  EXPECT_TRUE(d->IsNull);
  EXPECT_EQ(d->FirstPiece(), nullptr);
}

// A write finds its place by the bytes the pieces hold, not by their capacity: a piece with spare
// room in the middle of the value does not shift the bytes after it.
TEST(BlobData, WritesFollowTheBytesHeld) {
  Ref<TCRBlobData> d = MakeShared<TCRBlobData>();
  const auto a = Sequence(10), b = Sequence(10, 100);
  d->Write(0, 10, a.data());
  // Bytes 5 to 9 are overwritten and five more are appended, which gives a 15-byte value.
  d->Write(5, 10, b.data());
  d->SetSize(20);
  d->Write(17, 1, "x");
  std::vector<uint8_t> expected = {0, 1, 2, 3, 4};
  for (uint8_t i = 100; i < 110; ++i) expected.push_back(i);
  expected.insert(expected.end(), {0, 0, 'x', 0, 0});
  std::vector<uint8_t> all(20);
  ASSERT_EQ(d->GetSize(), 20u);
  EXPECT_EQ(d->Read(0, 0, all.data()), 20u);
  EXPECT_EQ(all, expected);

  // Appending after a truncation fills the spare room of the last piece.
  d->Truncate(12);
  d->Write(12, 3, "abc");
  d->Write(100, 2, "de");
  all.assign(17, 0);
  EXPECT_EQ(d->Read(0, 0, all.data()), 17u);
  // Offsets 10 and 11 still hold 105 and 106 ('i', 'j') from the second write. "abc" follows at
  // 12, and the write at 100 lands at the end as "de".
  EXPECT_EQ(std::string(all.begin() + 10, all.end()), "ijabcde");
}

TEST(BlobData, DefragKeepsTheValue) {
  Ref<TCRBlobData> d = MakeShared<TCRBlobData>();
  auto data = Sequence(250);
  // 25 writes of 10 bytes each, plus the 5-byte write, make 26 pieces; the empty piece makes 27.
  for (size_t i = 0; i < 250; i += 10) d->Write(i, 10, data.data() + i);
  d->Write(250, 5, data.data());
  // An empty piece is dropped.
  TBlobPiece* empty;
  d->AllocPiece(empty, 16);
  d->AppendPiece(empty);
  ASSERT_EQ(d->GetPieceCount(), 27u);

  // Pieces are regrouped into pieces holding at most 100 bytes each: 255 bytes become 100, 100 and
  // 55.
  d->Defrag(100);
  EXPECT_EQ(PieceUsed(*d), (std::vector<uint32_t>{100, 100, 55}));
  std::vector<uint8_t> v(255);
  ASSERT_EQ(d->Read(0, 0, v.data()), 255u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), v.begin()));
  EXPECT_EQ(v[254], 4);

  d->Defrag();  // one piece
  EXPECT_EQ(PieceUsed(*d), (std::vector<uint32_t>{255}));
  std::vector<uint8_t> w(255);
  d->Read(0, 0, w.data());
  EXPECT_EQ(v, w);
}

TEST(BlobData, PieceOwnershipAndSizeChecks) {
  Ref<TCRBlobData> a = MakeShared<TCRBlobData>();
  Ref<TCRBlobData> b = MakeShared<TCRBlobData>();
  TBlobPiece* p;
  EXPECT_THROW(a->AllocPiece(p, 0), EAssertionFailed);
  a->AllocPiece(p, 8);
  // A piece's data starts 34 bytes after the start of the piece record.
  EXPECT_EQ(GetBlobPieceData(p), reinterpret_cast<uint8_t*>(p) + 34);
  EXPECT_EQ(GetBlobPieceData(nullptr), nullptr);
  a->AppendPiece(p);
  // Deleting a piece through a blob data object that does not hold it fails an assertion.
  EXPECT_THROW(b->DeletePiece(p), EAssertionFailed);
  // Reallocation updates p, and the resized piece stays first in the list.
  a->ReallocPiece(p, 64);
  EXPECT_EQ(a->FirstPiece(), p);
  EXPECT_EQ(p->Size, 64u);
  a->ReallocPiece(p, 0);
  // Reallocating to size 0 removes the only piece, so the list is empty.
  EXPECT_EQ(a->FirstPiece(), nullptr);
}

TEST(Blob, CachedWriteCancelAndCommit) {
  Ref<TBlob> blob = MakeShared<TCompressedBlob>();
  blob->EnableCache();
  blob->SetAsString("old value");
  blob->Commit();  // the value from the start is the baseline
  EXPECT_EQ(blob->GetRollback(), nullptr);

  blob->SetAsString("new value");
  // The first change after a commit creates the rollback holding "old value".
  TCRBlobData* rollback = blob->GetRollback();
  ASSERT_NE(rollback, nullptr);
  blob->Write(0, 3, "NEW");  // a second change keeps the first rollback
  EXPECT_EQ(blob->GetRollback(), rollback);
  EXPECT_EQ(blob->GetAsString(), "NEW value");
  // Cancel puts the rollback value back and drops the rollback.
  blob->Cancel();
  EXPECT_EQ(blob->GetAsString(), "old value");
  EXPECT_EQ(blob->GetRollback(), nullptr);

  blob->Truncate(3);
  // Truncate counts as a change, so it creates a new rollback.
  EXPECT_NE(blob->GetRollback(), nullptr);
  blob->Commit();
  EXPECT_EQ(blob->GetAsString(), "old");
  EXPECT_EQ(blob->GetRollback(), nullptr);

  blob->Clear();
  EXPECT_TRUE(blob->IsNull());
  // Clear is also undone by Cancel, which brings back the committed "old".
  blob->Cancel();
  EXPECT_EQ(blob->GetAsString(), "old");
}

TEST(Blob, RollbackNeedsCachedMode) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  try {
    // EnableRollback raises here because EnableCache was never called.
    blob->EnableRollback();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Blob must be in cached mode");
  }
  blob->SetAsString("x");  // not cached: no rollback
  EXPECT_EQ(blob->GetRollback(), nullptr);
}

TEST(Blob, NullAndEmpty) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(blob->IsEmpty());
  blob->SetAsString("");
  EXPECT_TRUE(blob->IsEmpty());
  blob->SetAsString("ab");
  EXPECT_FALSE(blob->IsNull());
  EXPECT_FALSE(blob->IsEmpty());
  blob->Clear();
  EXPECT_TRUE(blob->IsNull());
}

TEST(Blob, UnicodeSwitchConverts) {
  Ref<TBlob> blob = MakeShared<TBlob>(false);
  blob->SetAsString("ab");
  EXPECT_EQ(blob->GetSize(), 2u);
  blob->SetIsUnicode(true);
  // Switching to Unicode converts the stored bytes to two bytes per character, low byte first.
  EXPECT_EQ(blob->GetSize(), 4u);
  EXPECT_EQ(blob->GetBytes(), (std::vector<uint8_t>{'a', 0, 'b', 0}));
  EXPECT_EQ(blob->GetAsWideString(), u"ab");

  blob->SetAsWideString(u"\u20ac!");
  EXPECT_EQ(blob->GetAsString(), "\xE2\x82\xAC!");
  // In Unicode mode GetSizeAnsi gives the size the value would have as ANSI text: the three-byte
  // character plus '!' is 4 bytes. GetSizeUni is refused in that mode, and the reverse holds after
  // the switch back.
  EXPECT_EQ(blob->GetSizeAnsi(), 4u);
  EXPECT_THROW(blob->GetSizeUni(), EAssertionFailed);
  blob->SetIsUnicode(false);
  EXPECT_EQ(blob->GetBytes(), (std::vector<uint8_t>{0xE2, 0x82, 0xAC, '!'}));
  EXPECT_EQ(blob->GetSizeUni(), 4u);
  EXPECT_THROW(blob->GetSizeAnsi(), EAssertionFailed);
  EXPECT_EQ(blob->GetAsWideString(), u"\u20ac!");

  Ref<TBlob> empty = MakeShared<TBlob>(false);
  empty->SetIsUnicode(true);
  // A blob with no data only changes its flag and stays null.
  EXPECT_TRUE(empty->GetIsUnicode());
  EXPECT_TRUE(empty->IsNull());
}

TEST(Blob, SizesConvertTheWholeValueAcrossPieces) {
  Ref<TBlob> blob = MakeShared<TBlob>(false);
  // A three-byte UTF-8 character split over two pieces.
  blob->Write(0, 2, "\xE2\x82");
  blob->GetData()->WritePieceSize = 1;
  // One-byte pieces force the third byte of the character into its own piece.
  blob->GetData()->PieceSize = 1;
  blob->Write(2, 1, "\xAC");
  ASSERT_EQ(blob->GetData()->GetPieceCount(), 2u);
  // 2 bytes means one Unicode unit, which is only possible if the split character is decoded as a
  // whole.
  EXPECT_EQ(blob->GetSizeUni(), 2u);
  EXPECT_EQ(blob->GetAsWideString(), u"\u20ac");
}

TEST(Blob, ClonesShareData) {
  Ref<TBlob> blob = MakeShared<TBlob>(true);
  blob->EnableCache();
  blob->SetAsWideString(u"first");
  blob->Commit();
  blob->SetAsWideString(u"second");
  TCRBlobData* current = blob->GetData();

  // The clone shares the current data, which raises its reference count to 2.
  Ref<TBlob> copy = Ref<TBlob>::Adopt(blob->Clone(false, true));
  EXPECT_EQ(copy->GetData(), current);
  EXPECT_EQ(current->RefCount(), 2);
  EXPECT_TRUE(copy->GetIsUnicode());

  // Clone(true) copies the rollback value "first", while the source keeps showing "second".
  Ref<TBlob> old = Ref<TBlob>::Adopt(blob->Clone(true));
  EXPECT_EQ(old->GetAsWideString(), u"first");
  EXPECT_EQ(blob->GetAsWideString(), u"second");  // the view is restored
  EXPECT_FALSE(blob->RollbackShown());

  // A clone taken without data starts out null.
  Ref<TBlob> empty = Ref<TBlob>::Adopt(blob->Clone(false, false));
  EXPECT_TRUE(empty->IsNull());

  // While the rollback is shown, reads return the rollback value, and SetData fails an assertion.
  blob->ShowRollback(true);
  EXPECT_TRUE(blob->RollbackShown());
  EXPECT_EQ(blob->GetAsWideString(), u"first");
  Ref<TBlob> whileShown = Ref<TBlob>::Adopt(blob->Clone(true));
  EXPECT_EQ(whileShown->GetAsWideString(), u"first");
  EXPECT_TRUE(blob->RollbackShown());
  EXPECT_THROW(blob->SetData(current), EAssertionFailed);
  blob->ShowRollback(false);
  EXPECT_THROW(blob->SetData(nullptr), EAssertionFailed);
  // Cancel makes the rollback current and releases "second", which only the clone still holds, so
  // the count falls back to 1.
  blob->Cancel();
  EXPECT_EQ(blob->GetAsWideString(), u"first");
  EXPECT_EQ(copy->GetAsWideString(), u"second");  // the clone keeps its data
  EXPECT_EQ(current->RefCount(), 1);
  // Without a rollback the current value stands in for it.
  ASSERT_EQ(blob->GetRollback(), nullptr);
  Ref<TBlob> noRollback = Ref<TBlob>::Adopt(blob->Clone(true));
  EXPECT_EQ(noRollback->GetData(), blob->GetData());
}

TEST(Blob, Streams) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  // A piece size of 7 makes the load read the stream in chunks of 7 bytes.
  blob->GetData()->PieceSize = 7;  // chunks of 7 bytes
  std::string text(100, 'q');
  text[50] = 'z';
  std::istringstream in(text);
  in.seekg(30);
  blob->LoadFromStream(in);  // reads from the stream's start
  EXPECT_EQ(blob->GetAsString(), text);
  std::ostringstream out;
  blob->SaveToStream(out);
  EXPECT_EQ(out.str(), text);
  std::istringstream none("");
  blob->LoadFromStream(none);
  // Loading an empty stream leaves a value of size 0.
  EXPECT_EQ(blob->GetSize(), 0u);
}

}  // namespace
}  // namespace zbx
