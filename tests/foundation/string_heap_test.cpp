#include "foundation/string_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/errors.h"

namespace zbx {
namespace {

void ExpectAssertion(const std::function<void()>& action, const char* text) {
  try {
    action();
    ADD_FAILURE() << "no assertion failure, expected " << text;
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

TEST(StringHeap, SizeClassesAndLargeBuffers) {
  TStringHeap heap;
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());

  struct Case {
    int32_t request;
    int32_t size;
  };
  for (Case c : {Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{100, 104}, Case{2000, 2000}}) {
    void* b = heap.NewBuf(c.request);
    EXPECT_EQ(TStringHeap::BufSize(b), c.size) << c.request;
    EXPECT_EQ(TStringHeap::RefCount(b), 101);
    EXPECT_FALSE(heap.SysGetMem()) << c.request;
    heap.DisposeBuf(b);
  }
  EXPECT_FALSE(heap.Empty());

  void* large = heap.NewBuf(2001);
  EXPECT_EQ(TStringHeap::BufSize(large), 2001);  // exact, not rounded
  EXPECT_EQ(TStringHeap::RefCount(large), 101);
  EXPECT_TRUE(heap.SysGetMem());
  std::memset(large, 0xAB, 2001);
  heap.DisposeBuf(large);
}

TEST(StringHeap, FreedBufferIsReusedPerClass) {
  TStringHeap heap;
  void* a = heap.NewBuf(20);  // class 3
  void* b = heap.NewBuf(24);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::RefCount(a), 100);
  void* other = heap.NewBuf(30);  // class 4: not the freed one
  EXPECT_NE(other, a);
  void* again = heap.NewBuf(17);  // class 3 again: same address, one reference
  EXPECT_EQ(again, a);
  EXPECT_EQ(TStringHeap::RefCount(again), 101);
  // Last freed, first reused.
  heap.DisposeBuf(again);
  heap.DisposeBuf(b);
  EXPECT_EQ(heap.NewBuf(24), b);
  EXPECT_EQ(heap.NewBuf(24), a);
}

TEST(StringHeap, ReferencesCountFrom101) {
  TStringHeap heap;
  void* b = heap.NewBuf(10);
  heap.AddRef(b);
  heap.AddRef(b);
  EXPECT_EQ(TStringHeap::RefCount(b), 103);
  heap.DisposeBuf(b);
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::RefCount(b), 101);
  EXPECT_NE(heap.NewBuf(10), b);  // still live: not handed out again
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::RefCount(b), 100);
  ExpectAssertion([&] { heap.DisposeBuf(b); }, "DisposeBuf failed");
  ExpectAssertion([&] { heap.AddRef(b); }, "AddRefStr failed");
  heap.DisposeBuf(nullptr);
  heap.AddRef(nullptr);

  void* large = heap.NewBuf(5000);
  heap.AddRef(large);
  heap.DisposeBuf(large);
  EXPECT_EQ(TStringHeap::RefCount(large), 101);
  heap.DisposeBuf(large);  // freed now; a further dispose is a foreign pointer
  ExpectAssertion([&] { heap.DisposeBuf(large); }, "DisposeBuf failed");
}

TEST(StringHeap, ForeignPointersAreRejectedWithoutTouchingThem) {
  TStringHeap heap;
  ExpectAssertion([&] { heap.DisposeBuf(reinterpret_cast<void*>(uintptr_t(0x10))); }, "DisposeBuf failed");
  heap.NewBuf(8);
  std::vector<uint8_t> outside(64, 0);
  ExpectAssertion([&] { heap.DisposeBuf(outside.data() + 8); }, "DisposeBuf failed");
  ExpectAssertion([&] { heap.AddRef(outside.data() + 8); }, "AddRefStr failed");
  char onStack[16] = {};
  ExpectAssertion([&] { heap.DisposeBuf(onStack + 8); }, "DisposeBuf failed");
}

TEST(StringHeap, PageFillsUpAndTailIsAbsorbed) {
  TStringHeap heap;
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < 1169; ++i) buffers.push_back(static_cast<uint8_t*>(heap.NewBuf(8)));
  // 1169 * 14 = 16366 bytes used: the 10 left go to the last buffer, and a new page opens.
  for (int i = 0; i < 1168; ++i) {
    ASSERT_EQ(TStringHeap::BufSize(buffers[i]), 8);
    ASSERT_EQ(buffers[i + 1] - buffers[i], 14);
  }
  EXPECT_EQ(TStringHeap::BufSize(buffers.back()), 16);
  EXPECT_EQ(heap.Free(), TStringHeap::PageCapacity);
  auto* next = static_cast<uint8_t*>(heap.NewBuf(8));
  EXPECT_TRUE(next < buffers[0] || next > buffers.back() + 16);
  // The enlarged buffer is recycled in the class of its size field.
  heap.DisposeBuf(buffers.back());
  EXPECT_EQ(heap.NewBuf(16), buffers.back());
}

TEST(StringHeap, PageTailBecomesFreeBufferWhenRequestDoesNotFit) {
  TStringHeap heap;
  // 8 * 2006 = 16048 bytes; 328 left. A 2000-byte request does not fit.
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < 8; ++i) buffers.push_back(static_cast<uint8_t*>(heap.NewBuf(2000)));
  EXPECT_EQ(heap.Free(), 16376 - 8 * 2006);
  uint8_t* tail = buffers.back() + 2000 + 6;
  heap.NewBuf(2000);  // opens a new page
  // The tail (328 - 6 = 322 bytes) is a free buffer of class 40 (320 bytes).
  EXPECT_EQ(TStringHeap::BufSize(tail), 320);
  EXPECT_EQ(TStringHeap::RefCount(tail), 100);
  EXPECT_EQ(heap.NewBuf(315), tail);
}

TEST(StringHeap, ClearFreesPagesButNotLargeBuffers) {
  TStringHeap heap;
  void* small = heap.NewBuf(10);
  void* large = heap.NewBuf(3000);
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  EXPECT_EQ(heap.Free(), TStringHeap::PageCapacity);
  // The large buffer is still there and can be released; the small one is gone.
  std::memset(large, 1, 3000);
  EXPECT_EQ(TStringHeap::RefCount(large), 101);
  heap.DisposeBuf(large);
  ExpectAssertion([&] { heap.DisposeBuf(small); }, "DisposeBuf failed");
  heap.Clear();  // empty: nothing
  // Class lists start over after Clear.
  void* fresh = heap.NewBuf(10);
  EXPECT_EQ(TStringHeap::RefCount(fresh), 101);
  // A large buffer left at destruction is freed with the heap (the sanitizer build checks).
  heap.NewBuf(4000);
}

TEST(StringHeap, AnsiAndWideStrings) {
  TStringHeap heap;
  EXPECT_EQ(heap.NewAnsiString(nullptr, 3), nullptr);
  EXPECT_EQ(heap.NewWideString(nullptr, -1), nullptr);

  char* s = heap.NewAnsiString("hello world", 5);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(TStringHeap::BufSize(s), 8);
  char* measured = heap.NewAnsiString("abc\0def", -1);
  EXPECT_STREQ(measured, "abc");
  char* empty = heap.NewAnsiString("", 0);
  EXPECT_EQ(empty[0], 0);

  char16_t* w = heap.NewWideString(u"wide text", 4);
  EXPECT_EQ(std::u16string(w), u"wide");
  EXPECT_EQ(TStringHeap::BufSize(w), 16);  // 4 * 2 + 2 rounded up
  char16_t* wm = heap.NewWideString(u"\u00e9t\u00e9", -1);
  EXPECT_EQ(std::u16string(wm), u"\u00e9t\u00e9");
  char* longText = heap.NewAnsiString(std::string(3000, 'x').c_str(), -1);
  EXPECT_EQ(std::strlen(longText), 3000u);
  heap.DisposeBuf(longText);
}

}  // namespace
}  // namespace zbx
