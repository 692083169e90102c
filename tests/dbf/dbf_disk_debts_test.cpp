// What a table still owes its file (dbf_disk_debts.h): each debt is paid only over a file that still
// holds what it held when the debt was made, and dropped where another program wrote it since.
#include <gtest/gtest.h>

#include <vector>

#include "dbf/dbf_disk_debts.h"
#include "dbf/dbf_table_layout.h"
#include "foundation/byte_order.h"

namespace zbx {
namespace {

using Bytes = std::vector<uint8_t>;

// A dBase III fixed header counting `count` records, with the unfinished mark where `marked`.
Bytes Header(uint32_t count, bool marked = false) {
  Bytes header(32, 0);
  header[0] = 0x03;
  StoreLE<uint32_t>(header.data(), kHeaderRecordCount, count);
  StoreLE<uint16_t>(header.data(), kHeaderLength, 97);
  StoreLE<uint16_t>(header.data(), kHeaderRecordLength, 16);
  SetUnfinishedMark(header, marked);
  return header;
}

// The first `n` bytes of `part` over `whole`: a write of `part` torn after n bytes.
Bytes Torn(const Bytes& whole, const Bytes& part, size_t n) {
  Bytes bytes = whole;
  std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin());
  return bytes;
}

TEST(DBFDiskDebts, TheMarkAndTheEarlierCount) {
  EXPECT_FALSE(IsMarkedUnfinished(Header(12)));
  EXPECT_TRUE(IsMarkedUnfinished(Header(12, true)));
  EXPECT_TRUE(IsMarkedUnfinished(Header(kEarlierCountMark)));
  EXPECT_TRUE(HasEarlierCountMark(Header(kEarlierCountMark)));
  // Past it: the file's length tells an appended-after mark from a damaged count.
  EXPECT_FALSE(IsMarkedUnfinished(Header(kEarlierCountMark + 1)));
  EXPECT_FALSE(HasEarlierCountMark(Header(12, true)));
  // Taken away, the mark leaves a byte another program keeps there.
  Bytes header = Header(12);
  header[kHeaderUnfinished] = 0x07;
  SetUnfinishedMark(header, false);
  EXPECT_EQ(header[kHeaderUnfinished], 0x07);
  SetUnfinishedMark(header, true);
  SetUnfinishedMark(header, false);
  EXPECT_EQ(header[kHeaderUnfinished], 0);
}

// A header write failed after the file held `held` (the mark of a change, count 14); the files were
// let go owing `owed` (count 14, the change undone); the next open finds what another program left.
TEST(DBFDiskDebts, AnOwedHeaderIsWrittenOnlyOverOneAsLeft) {
  const Bytes held = Header(14, true), tried = Header(15), owed = Header(14);
  constexpr int64_t kSize = 97 + 14 * 16 + 1;
  struct Case {
    const char* Name;
    Bytes OnDisk;
    int64_t Size;
    bool Ours;
  };
  const Case cases[] = {
      {"as held", held, kSize, true},
      {"the tried image whole", tried, kSize, true},
      {"torn after the count's first byte", Torn(held, tried, 5), kSize, true},
      {"torn the other way", Torn(tried, held, 5), kSize, true},
      {"another program's count", Header(16), kSize + 32, false},
      {"another program's count over the torn one", Torn(Header(16, true), tried, 4), kSize + 32, false},
      {"the tried count, records appended past it", tried, kSize + 16, false},
      {"a date another program wrote", [&] {
         Bytes b = held;
         b[kHeaderLastUpdate + 2] = 9;
         return b;
       }(), kSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.HeaderRead(held);
    EXPECT_FALSE(debts.OwesHeader());
    debts.HeaderFailed(tried);
    EXPECT_TRUE(debts.OwesHeader());
    EXPECT_FALSE(debts.MarkOnDisk());
    // Within the open nothing is let go: no check, the image is written as the table holds it.
    EXPECT_TRUE(debts.OwedOver(c.OnDisk, c.Size).empty());
    EXPECT_TRUE(debts.OwesHeader());
    platform::FileStream::State left;
    left.Size = kSize;
    debts.LetGo(owed, left);
    EXPECT_TRUE(debts.WasLetGo());
    const Bytes got = debts.OwedOver(c.OnDisk, c.Size);
    EXPECT_EQ(got.empty(), !c.Ours);
    if (c.Ours) {
      EXPECT_EQ(got, owed);
      EXPECT_TRUE(debts.OwesHeader());  // until a write stores it
      EXPECT_FALSE(debts.WasLetGo());
      debts.HeaderWritten(owed);
    }
    EXPECT_FALSE(debts.OwesHeader());
  }
}

TEST(DBFDiskDebts, NothingOwedNothingKept) {
  TDBFDiskDebts debts;
  debts.HeaderRead(Header(3));
  debts.HeaderWritten(Header(3, true));
  EXPECT_TRUE(debts.MarkOnDisk());
  debts.LetGo(Header(3), platform::FileStream::State());
  EXPECT_FALSE(debts.WasLetGo());
  EXPECT_TRUE(debts.OwedOver(Header(9), 0).empty());
  debts.Opened(platform::FileStream::State());
  EXPECT_FALSE(debts.MarkOnDisk());
}

// A record torn by a failed write whose put-back failed: its bytes as read back, or where they could
// not be read, parts of the images written to it. Where the write stored every byte that differs (the
// record holds the image it was writing, whole), another program that wrote that image since leaves
// the same bytes: the record counts as torn only where the file is as it was let go.
TEST(DBFDiskDebts, ATornRecordIsRepairedOnlyWhileItHoldsWhatTheFailureLeft) {
  const Bytes old(16, 'o'), fresh(16, 'n');
  const Bytes torn = Torn(old, fresh, 8);
  struct Case {
    const char* Name;
    Bytes ReadBack;  // the bytes read back after the failure (empty: unread)
    Bytes OnDisk;
    bool FileChanged;  // another program may have written the file since it was let go
    bool StillTorn;
  };
  const Case cases[] = {
      {"as torn", torn, torn, true, true},
      {"written whole since with the failed image", torn, fresh, true, false},
      {"written whole since with the old image", torn, old, true, false},
      {"torn otherwise since", torn, Torn(old, fresh, 4), false, false},
      {"unread, parts of the images", Bytes(), Torn(old, fresh, 4), true, true},
      {"unread, a byte of neither", Bytes(), Torn(old, Bytes(16, 'x'), 1), false, false},
      {"the failed image stored whole, the file as let go", fresh, fresh, false, true},
      {"the failed image stored whole, the file written since", fresh, fresh, true, false},
      {"unread, the failed image whole, the file written since", Bytes(), fresh, true, false},
  };
  platform::FileStream::State left;
  left.Size = 500;
  left.ModifiedNs = left.ChangedNs = 1'000'000'000;
  platform::FileStream::State written = left;
  written.ChangedNs += 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.NoteTorn(4, old, fresh, c.ReadBack);
    ASSERT_EQ(debts.Torn().size(), 1u);
    EXPECT_EQ(debts.Torn()[0].Wanted, old);
    debts.LetGo({}, left);
    debts.Opened(c.FileChanged ? written : left);
    EXPECT_EQ(debts.StillTorn(debts.Torn()[0], c.OnDisk), c.StillTorn);
    debts.NoteWhole(4);
    EXPECT_TRUE(debts.Torn().empty());
  }
  // Torn again by another image: the parts of both count, the bytes read last decide.
  TDBFDiskDebts debts;
  const Bytes other(16, 'p');
  debts.NoteTorn(2, old, fresh, Bytes());
  debts.NoteTorn(2, old, other, Bytes());
  ASSERT_EQ(debts.Torn().size(), 1u);
  EXPECT_TRUE(debts.StillTorn(debts.Torn()[0], Torn(Torn(old, other, 8), fresh, 3)));
  debts.NoteTorn(2, old, other, Torn(old, other, 8));
  EXPECT_FALSE(debts.StillTorn(debts.Torn()[0], Torn(Torn(old, other, 8), fresh, 3)));
  // Stored whole, then a file opened again with nothing kept of its state: any program may have
  // written it.
  debts.NoteTorn(2, old, other, other);
  EXPECT_TRUE(debts.StillTorn(debts.Torn()[0], other));
  debts.Opened(left);
  EXPECT_FALSE(debts.StillTorn(debts.Torn()[0], other));
}

TEST(DBFDiskDebts, ACutIsPaidOnlyOverTheFileAsLeft) {
  struct Case {
    const char* Name;
    uint32_t Count;
    int64_t Size;
    bool Ours;
  };
  const Case cases[] = {
      {"as left", 12, 500, true},
      {"another program appended at the count", 13, 500, false},
      {"another program appended after the leftovers", 12, 516, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.TailLeft(12, 500);
    EXPECT_TRUE(debts.OwesTail());
    EXPECT_EQ(debts.TakeTail(c.Count, c.Size), c.Ours);
    EXPECT_FALSE(debts.OwesTail());
  }
}

}  // namespace
}  // namespace zbx
