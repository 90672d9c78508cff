// ByteCodec: byte orders and the bounds rule.
#include "ByteCodec.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(ByteCodec, WritesEachOrder) {
  ByteWriter w;
  w.u32(0x01020304, ByteOrder::Big);
  w.u32(0x01020304, ByteOrder::Little);
  w.u16(0xABCD, ByteOrder::Big);
  w.cstr("hi");
  w.fixedStr("abcdef", 4);
  w.fixedStr("x", 3);
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 4, 3, 2, 1, 0xAB, 0xCD, 'h', 'i', 0,
                                         'a', 'b', 'c', 'd', 'x', 0, 0};
  EXPECT_EQ(w.data(), expected);
}

TEST(ByteCodec, ReaderRoundTripsAndRefusesShortFields) {
  ByteWriter w;
  w.u64(0x1122334455667788ULL, ByteOrder::Big);
  w.i32(-5);
  w.cstr("name");
  std::vector<uint8_t> bytes = w.take();

  ByteReader r(bytes);
  uint64_t a = 0;
  int32_t b = 0;
  std::string s;
  ASSERT_TRUE(r.u64(a, ByteOrder::Big));
  ASSERT_TRUE(r.i32(b));
  ASSERT_TRUE(r.cstr(s));
  EXPECT_EQ(a, 0x1122334455667788ULL);
  EXPECT_EQ(b, -5);
  EXPECT_EQ(s, "name");
  EXPECT_TRUE(r.ok());

  uint32_t untouched = 77;
  EXPECT_FALSE(r.u32(untouched));
  EXPECT_EQ(untouched, 77u);
  EXPECT_FALSE(r.ok());
}

TEST(ByteCodec, EveryPrefixFailsCleanly) {
  ByteWriter w;
  w.u32(7);
  w.cstr("abc");
  w.u16(9);
  const std::vector<uint8_t> full = w.take();
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> prefix(full.begin(), full.begin() + n);
    ByteReader r(prefix.data(), prefix.size());
    uint32_t a;
    std::string s;
    uint16_t c;
    bool all = r.u32(a) && r.cstr(s) && r.u16(c);
    EXPECT_FALSE(all) << "prefix " << n;
    EXPECT_LE(r.pos(), n);
  }
}

TEST(ByteCodec, AbsoluteReadsAreBounded) {
  const uint8_t data[6] = {1, 0, 0, 0, 2, 0};
  ByteReader r(data, sizeof data);
  uint32_t v = 0;
  EXPECT_TRUE(r.u32At(0, v));
  EXPECT_FALSE(r.u32At(3, v));
  EXPECT_FALSE(r.u32At(SIZE_MAX - 1, v));
  uint16_t h = 0;
  EXPECT_TRUE(r.u16At(4, h));
  EXPECT_EQ(h, 2);
}

// A string sink gets the same bytes as a vector, after what it held, and a
// patch lands at the sink's own offset.
TEST(ByteCodec, StringSinkWritesTheSameBytes) {
  auto write = [](ByteWriter& w) {
    w.u32(0x01020304, ByteOrder::Big);
    w.i16(-2, ByteOrder::Little);
    w.u64(0x0102030405060708ULL, ByteOrder::Big);
    w.cstr("ab");
    w.fixedStr("xyz", 5);
    w.u8(0xFE);
    EXPECT_TRUE(w.patchU16(w.size() - 3, 0x4142, ByteOrder::Big));
    EXPECT_FALSE(w.patchU32(w.size() - 3, 0));
  };
  ByteWriter v;
  write(v);
  std::string out = "head";
  ByteWriter s(&out);
  write(s);
  EXPECT_EQ(s.size(), out.size());
  ASSERT_EQ(out.size(), 4 + v.size());
  EXPECT_EQ(out.substr(0, 4), "head");
  EXPECT_EQ(out.substr(4), std::string(v.data().begin(), v.data().end()));
}

// Absolute reads in every width and order stay inside the buffer, never
// mark the reader failed, and leave the output alone when they miss.
TEST(ByteCodec, AbsoluteReadsOfEveryWidth) {
  const uint8_t data[9] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8};
  ByteReader r(data, sizeof data);
  uint8_t b = 0;
  uint16_t h = 0;
  uint64_t q = 0;
  int16_t sh = 0;
  int32_t si = 0;
  int64_t sq = 0;
  EXPECT_TRUE(r.u8At(8, b));
  EXPECT_EQ(b, 8);
  EXPECT_TRUE(r.u16At(0, h, ByteOrder::Big));
  EXPECT_EQ(h, 0x8001);
  EXPECT_TRUE(r.u64At(1, q, ByteOrder::Big));
  EXPECT_EQ(q, 0x0102030405060708ULL);
  EXPECT_TRUE(r.i16At(0, sh, ByteOrder::Big));
  EXPECT_EQ(sh, static_cast<int16_t>(0x8001));
  EXPECT_TRUE(r.i32At(5, si, ByteOrder::Little));
  EXPECT_EQ(si, 0x08070605);
  std::string t;
  EXPECT_TRUE(r.strAt(7, 2, t));
  EXPECT_EQ(t, std::string("\x07\x08", 2));

  b = 9;
  q = 9;
  sq = 9;
  t = "kept";
  EXPECT_FALSE(r.u8At(9, b));
  EXPECT_FALSE(r.u64At(2, q));
  EXPECT_FALSE(r.i64At(SIZE_MAX - 3, sq));
  EXPECT_FALSE(r.strAt(8, 2, t));
  EXPECT_FALSE(r.strAt(SIZE_MAX, 1, t));
  EXPECT_EQ(b, 9);
  EXPECT_EQ(q, 9u);
  EXPECT_EQ(sq, 9);
  EXPECT_EQ(t, "kept");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.pos(), 0u);
}

// An empty vector may have no storage at all: its data() is null. Every read
// from such a buffer fails or yields nothing without touching the pointer.
TEST(ByteCodec, EmptyBufferWithoutStorageReadsNothing) {
  const std::vector<uint8_t> none;
  for (ByteReader r : {ByteReader(none), ByteReader(nullptr, 0), ByteReader(nullptr, 8)}) {
    std::string s = "kept";
    EXPECT_FALSE(r.cstr(s));
    EXPECT_EQ(s, "kept");
    r.cstrOrRest(s);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(r.fixedStr(s, 0));
    EXPECT_FALSE(r.fixedStr(s, 1));
    uint8_t b = 7;
    EXPECT_TRUE(r.bytes(&b, 0));
    EXPECT_FALSE(r.u8(b));
    EXPECT_TRUE(r.skip(0));
    EXPECT_TRUE(r.seek(0));
    EXPECT_EQ(r.remaining(), 0u);
  }
}

}  // namespace
}  // namespace quorl
