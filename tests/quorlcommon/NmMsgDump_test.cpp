// NmMsg names, header summary, packet dump line and time stamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>

#include "NmMsg.h"
#include "NmTestClient.h"
#include "SocketPair.h"

namespace {

using quorl::test::makeMsg;
using quorl::test::SocketPair;
using quorl::test::writeAll;

// Sends the message through a real socket so that readMsg fills every field. Source 3, destination
// 10001 and state 3 are fixed and reappear in the expected texts.
NmMsg fromWire(int32_t cmd, int32_t scmd, int32_t seq, const std::string& payload = "") {
  SocketPair sp;
  writeAll(sp.a(), makeMsg(cmd, scmd, seq, 3, 10001, 3, payload).encode());
  NmMsg m;
  EXPECT_TRUE(m.readMsg(sp.b()));
  return m;
}

// Catches only what goes through std::cout. The old buffer must be put back before out is
// destroyed, or later output would use a dead buffer.
std::string captureStdout(const std::function<void()>& f) {
  std::ostringstream out;
  std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
  f();
  std::cout.rdbuf(saved);
  return out.str();
}

TEST(NmMsgDump, HeaderSummaryNamesValidValuesAndFlagsOthers) {
  struct Case {
    int32_t cmd, scmd;
    const char* text;
  };
  // 11 and 46 are the highest values with a name; one above and -1 are the nearest invalid ones on
  // either side.
  for (const Case& c :
       {Case{2, 2, "cmd=2 NEW_PLUGIN scmd=2 REGISTER seq=0x0600000A src=3 dest=10001"},
        Case{11, 46, "cmd=11 NM_CMD_MAX scmd=46 NM_SUB_CMD_MAX seq=0x0600000A src=3 dest=10001"},
        Case{12, 47,
             "cmd=12 INVALID_COMMAND scmd=47 INVALID_SUB_COMMAND seq=0x0600000A src=3 dest=10001"},
        Case{-1, -1,
             "cmd=-1 INVALID_COMMAND scmd=-1 INVALID_SUB_COMMAND seq=0x0600000A src=3 "
             "dest=10001"}}) {
    NmMsg m = fromWire(c.cmd, c.scmd, 0x0600000a);
    EXPECT_EQ(m.getHeaderFieldsStr(), c.text);
  }
  NmMsg reg;
  reg.msgRegister(QUORL_TOPO);
  EXPECT_EQ(reg.getCommandStr(), "NEW_PLUGIN");
  EXPECT_EQ(reg.getSubCommandStr(), "REGISTER");
}

TEST(NmMsgDump, PacketLineShowsThePayloadBytesInHex) {
  // The explicit length 3 keeps the leading zero byte, which would otherwise end the string.
  NmMsg m = fromWire(7, 29, 0x0100000b, std::string("\x00\x41\xff", 3));
  std::string line = captureStdout([&] { m.dumpPacket("Smd"); });
  // Sequence and destination print in hex (10001 = 0x2711), the other header fields in decimal.
  EXPECT_EQ(line,
            "NmMsg::dumpPacket(Smd): cmd=7, subcmd=29, seq=100000b, srcid=3, dest=2711, "
            "dest-state=3, expect-sub-cmds=0, payload-bytes=3, payload=0x 00 41 ff \n");
  NmMsg empty;
  line = captureStdout([&] { empty.dumpPacket("Smd"); });
  EXPECT_NE(line.find("payload-bytes=0\n"), std::string::npos) << line;
}

TEST(NmMsgDump, TimeStampPrintsLocalTimeWithoutLeadingZeros) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 2006 - 1900;
  // Months count from 0, so 1 prints as 2.
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // timegm reads the fields as UTC, matching TZ; the microseconds are not printed.
  struct timeval tv = {timegm(&t), 123456};
  EXPECT_EQ(captureStdout([&] { NmMsg::timeStamp(tv); }), "2/3/2006 9:5:7");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
