// Reassembly of what the hardware server sends, per connection: messages
// pushed by the simulator in pieces, together, short, long and on both
// connections at once.
#include <fstream>
#include <string>

#include "DravikSim.h"

using dravik_testing::bytesOf;
using dravik_testing::DravikSim;
using dravik_testing::hexOf;
using dravik_testing::packetHex;
using Kind = DravikTest::PackageResult::Kind;

namespace {

// Blocks until the socket has something to read, for five seconds at most. The result of poll is
// dropped, so a timeout raises no failure here and has to show in the checks that follow.
void waitReadable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  ::poll(&p, 1, 5000);
}

TEST_F(DravikSim, ReassemblyKeepsStateAcrossReadsAndCountsWhatWaits) {
  const int fd = client().getFd();
  const std::string first = packetHex(0x10, 0x12, "05000000 06000000", 0);
  // A header split over two reads: nothing complete after the first part.
  push(command_conn, first.substr(0, 20));
  waitReadable(fd);
  // Twenty hex characters hold at most ten bytes, fewer than the 30 of a header, so one call after
  // the wait must find nothing complete and keep the piece for the next read.
  DravikTest::PackageResult r = client().packageMessages();
  EXPECT_EQ(r.kind, Kind::MESSAGES);
  EXPECT_EQ(r.count, 0);
  push(command_conn, first.substr(20));
  r = pumpUntil(fd, 1);
  EXPECT_EQ(r.kind, Kind::MESSAGES);
  EXPECT_EQ(r.count, 1);
  // Two whole messages in one write, one of them without payload; the one
  // left unconsumed is counted again.
  push(command_conn, packetHex(0x20, 0x41, "") + packetHex(0x10, 0x15, "09000000", 3));
  // The count covers everything queued, not just this read: one message left from above plus the
  // two new ones gives 3.
  r = pumpUntil(fd, 3);
  EXPECT_EQ(r.count, 3);
  HsMessage m = client().getResponse();
  EXPECT_EQ(m.hsGetMinorOpcode(), 0x12);
  EXPECT_EQ(m.getPayloadLength(), 8u);
  EXPECT_EQ(m.getHeaderLength(), 30u);
  m = client().getResponse();
  EXPECT_EQ(m.hsGetMinorOpcode(), 0x41);
  EXPECT_EQ(m.getPayloadLength(), 0u);
  m = client().getResponse();
  EXPECT_EQ(m.hsGetVport(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payloadBytes()), 4), bytesOf("09000000"));
  EXPECT_EQ(client().pendingResponses(), 0u);
}

TEST_F(DravikSim, CloseInMidPayloadIsReportedAsClosed) {
  const std::string whole = packetHex(0x10, 0x12, std::string(200, '1'));
  // Eighty characters carry at most 40 bytes: the 30 of the header and ten of the 100 payload
  // bytes.
  push(command_conn, whole.substr(0, 80));
  waitReadable(client().getFd());
  EXPECT_EQ(client().packageMessages().count, 0);
  ASSERT_EQ(hws.control("drop").rfind("OK", 0), 0u);
  DravikTest::PackageResult r = pumpUntil(client().getFd(), 1);
  // The unfinished message is not handed out when the connection ends.
  EXPECT_EQ(r.kind, Kind::CLOSED);
  EXPECT_EQ(client().pendingResponses(), 0u);
}

TEST_F(DravikSim, OverlongPayloadIsCutAtTheBufferAndTheSurplusDropped) {
  std::string payload(9000, '\0');
  // A period of 251 does not divide the buffer size, so payload bytes taken from a wrong offset
  // would not match.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  std::string data = bytesOf(packetHex(0x50, 0x61, "")).substr(0, 6);
  // The length field is written by hand, low byte first: 9000 is 0x2328, sent as 28 23. With the
  // six bytes before it and the 22 zeros after it the header comes to 30 bytes.
  data += static_cast<char>(9000 & 0xFF);
  data += static_cast<char>(9000 >> 8);
  data += std::string(22, '\0');
  data += payload;
  data += bytesOf(packetHex(0x10, 0x15, "0a000000", 4));
  const std::string file = root.dir() + "/long.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the simulator is told to push it.
  std::ofstream(file, std::ios::binary) << data;
  ASSERT_EQ(hws.control("push " + std::to_string(command_conn) + " file=" + file).rfind("OK", 0),
            0u);
  DravikTest::PackageResult r = pumpUntil(client().getFd(), 2);
  ASSERT_EQ(r.count, 2);
  HsMessage m = client().getResponse();
  EXPECT_EQ(m.getPayloadLength(), 8192u);
  // The header keeps the announced length while the payload length gives what was stored; the 808
  // bytes between them are dropped.
  EXPECT_EQ(m.hsGetLength(), 9000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payloadBytes()), 8192),
            payload.substr(0, 8192));
  EXPECT_NE(out.str().find("Payload truncated: the header announced 9000 bytes, the first 8192 "
                           "were kept.\n"),
            std::string::npos);
  // The message behind the surplus is framed as it came.
  m = client().getResponse();
  EXPECT_EQ(m.hsGetMinorOpcode(), 0x15);
  EXPECT_EQ(m.hsGetVport(), 4u);
}

TEST_F(DravikSim, BothConnectionsDeliveringAtOnceKeepTheirOwnMessages) {
  ASSERT_GE(client().openSocketForVportList(), 0);
  const int vport_conn = lastConnection();
  ASSERT_GT(vport_conn, 0);
  const std::string a = packetHex(0x10, 0x12, "01000000 02000000", 0);
  const std::string b = packetHex(0xA0, 0x72, "", 9);
  // Both cuts fall inside the headers, so each connection holds an unfinished message while the
  // other is read. The remainders then go out in the opposite order, which would mix the two if
  // they shared any reassembly state.
  push(command_conn, a.substr(0, 40));
  push(vport_conn, b.substr(0, 30));
  waitReadable(client().getFd());
  waitReadable(client().getVportFd());
  client().packageMessages();
  client().packageMessagesForVportList();
  push(vport_conn, b.substr(30));
  push(command_conn, a.substr(40));
  EXPECT_EQ(pumpUntil(client().getVportFd(), 1).count, 1);
  EXPECT_EQ(pumpUntil(client().getFd(), 1).count, 1);
  EXPECT_EQ(
      hexOf(std::string(reinterpret_cast<const char*>(client().getResponse().payloadBytes()), 8)),
      "0100000002000000");
  client().parseResponseForVportList();
  ASSERT_EQ(client().bosquinVports().size(), 1u);
  // The message has no payload, so the 9 can come from its header alone.
  EXPECT_EQ(client().bosquinVports().front(), 9u);
}

}  // namespace
