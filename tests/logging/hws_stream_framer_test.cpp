// Framing of the hardware-server stream: messages by their header's length,
// however the bytes arrive, and a broken begin marker as a lost stream.
#include <gtest/gtest.h>

#include "HwsStreamFramer.h"
#include "LoggingFixture.h"

namespace {

TEST(HwsStreamFramer, MessagesComeOutWholeWhateverTheReadSizes) {
  std::vector<uint8_t> a = logtest::relayMessage(std::vector<uint8_t>(2409, 1));
  std::vector<uint8_t> b = logtest::relayMessage(std::vector<uint8_t>(3, 2));
  std::vector<uint8_t> c = logtest::relayMessage({}, 0, 0x4D);
  c.resize(30);  // a header-only message: length patched to 0 below
  // Bytes 6 and 7 hold the length, so they must agree with the message having been cut to its
  // header.
  c[6] = 0;
  c[7] = 0;
  std::vector<uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), c.begin(), c.end());
  // Steps of one byte split header and body at each possible place, while large steps can deliver
  // several messages in one append.
  for (size_t step : {1u, 7u, 30u, 2447u, 5000u}) {
    HwsStreamFramer f;
    std::vector<std::string> got;
    std::string packet;
    for (size_t at = 0; at < stream.size(); at += step) {
      f.append(stream.data() + at, std::min(step, stream.size() - at));
      // One append may complete more than one message, so next is called until it stops giving
      // them. The last result must then be NEED_MORE, since the stream has no broken marker.
      HwsStreamFramer::Result r;
      while ((r = f.next(packet)) == HwsStreamFramer::MESSAGE) got.push_back(packet);
      ASSERT_EQ(r, HwsStreamFramer::NEED_MORE) << step;
    }
    ASSERT_EQ(got.size(), 3u) << step;
    EXPECT_EQ(got[0], std::string(a.begin(), a.end()));
    EXPECT_EQ(got[1], std::string(b.begin(), b.end()));
    EXPECT_EQ(got[2], std::string(c.begin(), c.end()));
    // Nothing of a delivered message may stay behind in the buffer.
    EXPECT_EQ(f.buffered(), 0u);
  }
}

TEST(HwsStreamFramer, ABrokenMarkerIsSeenAsSoonAsItsFourBytesAre) {
  HwsStreamFramer f;
  std::string packet;
  const uint8_t good[] = {0xAB, 0xAB};
  f.append(good, 2);
  EXPECT_EQ(f.next(packet), HwsStreamFramer::NEED_MORE);
  // The third byte still fits the marker and the fourth does not. The break is reported at once,
  // without waiting for the rest of a header.
  const uint8_t bad[] = {0xAB, 0xAA};
  f.append(bad, 2);
  EXPECT_EQ(f.next(packet), HwsStreamFramer::BROKEN_MARKER);
  // After a whole message, too.
  HwsStreamFramer g;
  std::vector<uint8_t> m = logtest::relayMessage({});
  // Four zero bytes stand where the next marker should begin. They arrive in the same append, yet
  // the whole message before them is still delivered first.
  m.push_back(0);
  m.push_back(0);
  m.push_back(0);
  m.push_back(0);
  g.append(m.data(), m.size());
  EXPECT_EQ(g.next(packet), HwsStreamFramer::MESSAGE);
  EXPECT_EQ(g.next(packet), HwsStreamFramer::BROKEN_MARKER);
}

}  // namespace
