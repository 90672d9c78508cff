// The message classes and byte-order helpers of the test shell.
#include <gtest/gtest.h>

#include <cstring>

#include "dravik_test.h"
#include "hs_message.h"

namespace {

// Renders the fixed 30 header bytes as 60 lower-case hex digits, high nibble first, so 0xab gives
// "ab". It doesn't consult getHeaderLength().
std::string headerHex(const HsMessage& m) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 30; ++i) {
    s += d[m.headerBytes()[i] >> 4];
    s += d[m.headerBytes()[i] & 15];
  }
  return s;
}

TEST(DravikMessages, NewMessageIsEmpty) {
  HsMessage m;
  EXPECT_EQ(m.hsGetMajorOpcode(), 0);
  EXPECT_EQ(m.hsGetMinorOpcode(), 0);
  EXPECT_EQ(m.hsGetVport(), 0u);
  // The lengths are unsigned, so one zero sum checks all three at once.
  EXPECT_EQ(m.getHeaderLength() + m.getPayloadLength() + m.getTrailerLength(), 0u);
  EXPECT_EQ(m.getMessageType(), 0);
}

TEST(DravikMessages, BuildersFillTheWireHeader) {
  HsMessage m;
  m.hsQueryRemoteVportRequest(0x29, 0x0A000001);
  // Bytes 4 and 5 carry major 0x10 and minor 0x29; the 04 after them is the low byte of the
  // payload length.
  EXPECT_EQ(headerHex(m), "abababab10290400000000000000" + std::string(32, '0'));
  EXPECT_EQ(std::memcmp(m.payloadBytes(), "\x01\x00\x00\x0a", 4), 0);
  EXPECT_EQ(m.getMessageType(), 0x11);
  EXPECT_EQ(m.getHeaderLength(), 30u);

  HsMessage r;
  r.hsRegisterRequest(0x31, 0x01020304, 0x1111111122222222ull);
  EXPECT_EQ(r.getPayloadLength(), 12u);
  // The 4-byte value comes first, then the 8-byte one, each least significant byte first, so the
  // 0x22222222 half precedes 0x11111111.
  EXPECT_EQ(std::memcmp(r.payloadBytes(), "\x04\x03\x02\x01\x22\x22\x22\x22\x11\x11\x11\x11", 12),
            0);

  HsMessage b;
  b.hsBpaDataPassThroughRequest(0x01020304, 0xFF, 0x0102);
  // Only the first 14 bytes are compared: length 0x0102 travels as 02 01, vport 0x01020304 as 04
  // 03 02 01, then 0xFF in byte 12.
  EXPECT_EQ(headerHex(b).substr(0, 28),
            "abababab805402010403020"
            "1ff00");
  EXPECT_EQ(b.hsGetCageId(), 0xFF);
  EXPECT_EQ(b.getPayloadLength(), 0x102u);
}

TEST(DravikMessages, ClearPayloadKeepsTheBytes) {
  HsMessage m;
  m.hsQueryRemoteVportRequest(0x29, 0x0A000001);
  // Only the length drops to zero; the old bytes stay in the buffer, and a copy carries them too.
  m.clearPayload();
  EXPECT_EQ(m.getPayloadLength(), 0u);
  EXPECT_EQ(m.payloadBytes()[0], 0x01);
  HsMessage copy = m;
  EXPECT_EQ(copy.payloadBytes()[3], 0x0a);
}

TEST(DravikMessages, ByteOrderHelpersAndFamilySwitch) {
  uint8_t out[4] = {};
  uint32_t v = 0x01020304;
  // On a little-endian host v lies in memory as 04 03 02 01, and the helper writes it reversed.
  DravikTest::conv_ul(reinterpret_cast<const uint8_t*>(&v), out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x04", 4), 0);
  uint16_t s = 0x0102;
  DravikTest::conv_us(reinterpret_cast<const uint8_t*>(&s), out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02", 2), 0);
  uint32_t le = DravikTest::hostToLittle_UL(0x01020304);
  // Comparing memory rather than the value makes this check independent of the host's byte order.
  EXPECT_EQ(std::memcmp(&le, "\x04\x03\x02\x01", 4), 0);
  EXPECT_EQ(DravikTest::littleToHost_UL(le), 0x01020304u);
  DravikTest d("localhost", 1, 0);
  EXPECT_FALSE(d.isBosquinVport(0));
  EXPECT_FALSE(d.isBosquinVport(0xFFFFFFFF));
}

TEST(DravikMessages, CageBytesTravelAsBytesTwelveAndThirteen) {
  HsHeader h;
  hsSetCageBytes(h, 0x12, 0x34);
  std::string wire = hsEncodeWireHeader(h);
  EXPECT_EQ(static_cast<uint8_t>(wire[12]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(wire[13]), 0x34);
  HsHeader back;
  ASSERT_TRUE(hsDecodeWireHeader(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), back));
  // The cage id comes from byte 12 alone; 0x34 in byte 13 doesn't affect it.
  EXPECT_EQ(hsCageIdOf(back), 0x12);
  // One byte short of a full header is refused.
  EXPECT_FALSE(hsDecodeWireHeader(reinterpret_cast<const uint8_t*>(wire.data()), 29, back));
}

}  // namespace
