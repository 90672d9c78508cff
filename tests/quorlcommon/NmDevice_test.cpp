// NmDevice: device entry codec, explore decision on a fake clock, expiry,
// display line and the dotted-address conversions.
#include "NmDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeClock.h"

namespace {

using quorl::test::FakeClock;

// A fake clock set to a plausible date (wall time 0 would make "since the
// epoch" a zero wait).
struct Clock2026 : FakeClock {
  Clock2026() { setWallUtc(2026, 1, 1, 0, 0, 0); }
  // advance() takes whole milliseconds, so 1.5 seconds becomes 1500 and anything finer is cut off.
  void pass(double seconds) { advance(static_cast<int64_t>(seconds * 1000)); }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// This constructor yields a device that already has its client and its connection, so isUp() holds
// without further calls.
NmDevice upSwitch() {
  return NmDevice("TEST", nullptr, 10000, 3, DEV_IB_SW, 0x0A010203);
}

// Pins the wire layout: integers go low byte first (id 10000 = 0x2710 starts 10 27), and each text
// ends with a zero byte. Seven 32-bit fields make 28 bytes and three one-letter texts add 6, hence
// 34.
TEST(NmDeviceEntry, GoldenBytes) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  d.setMtms("M");
  d.setLocationCode("L");
  d.setIpAddr("I");
  d.setFspMajorVersion(7);
  const std::string expected =
      bytes({0x10, 0x27, 0, 0,   3, 0, 0, 0, 5, 0, 0, 0, 0x03, 0x02, 0x01, 0x0A, 'M',
             0,    'L',  0, 'I', 0, 1, 0, 0, 0, 0, 0, 0, 0,    7,    0,    0,    0});
  EXPECT_EQ(d.getDevice(), expected);
  EXPECT_EQ(d.entrySize(), 34);
}

// The smallest entry: 28 bytes of integers plus one terminator for each of the three empty texts.
// The -1 values must come back negative.
TEST(NmDeviceEntry, EmptyTextsAre31BytesAndRoundTrip) {
  Clock2026 fc;
  NmDevice d("TEST", nullptr, 10001, -1, DEV_CEC_FSP, -1);
  d.connectionDown();
  // The largest 16-bit value; a signed 16-bit step on the way would turn it into -1.
  d.setFspMajorVersion(65535);
  std::string e = d.getDevice();
  ASSERT_EQ(e.size(), 31u);
  EXPECT_EQ(d.entrySize(), 31);
  // The version travels widened to 32 bits.
  EXPECT_EQ(e.substr(27), bytes({0xFF, 0xFF, 0, 0}));

  NmDevice r("READER", nullptr);
  ASSERT_EQ(r.setDevice(e.data(), e.size()), 31);
  EXPECT_EQ(r.getDeviceId(), 10001);
  EXPECT_EQ(r.getClientId(), -1);
  EXPECT_EQ(r.getDeviceType(), DEV_CEC_FSP);
  EXPECT_EQ(r.getVportIpAddr(), -1);
  EXPECT_FALSE(r.isConnectionUp());
  EXPECT_EQ(r.getOffSince(), d.getOffSince());
  EXPECT_EQ(r.getFspMajorVersion(), 65535);
}

TEST(NmDeviceEntry, RoundTripKeepsReaderBookkeeping) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  d.setMtms("7874-240*AB12345");
  d.setLocationCode("U7874.240.AB12345");
  d.setIpAddr("10.1.2.3");
  d.exploring();
  // setDevice must stop at the end of its own entry and return that length, whatever bytes follow.
  std::string e = d.getDevice() + "trailing";

  NmDevice r("READER", nullptr);
  ASSERT_EQ(r.setDevice(e.data(), e.size()), d.entrySize());
  EXPECT_EQ(r.getMtms(), d.getMtms());
  EXPECT_EQ(r.getLocationCode(), d.getLocationCode());
  EXPECT_EQ(r.getIpAddr(), d.getIpAddr());
  EXPECT_EQ(r.getVportIpAddr(), 0x0A010203);
  EXPECT_TRUE(r.isUp());
  // The explore state and pending count are not part of the entry: d is EXPLORING, yet the reader
  // keeps its own values.
  EXPECT_EQ(r.getExploreState(), NmDevice::NOT_EXPLORED);
  EXPECT_EQ(r.getPendingExplores(), 0);
}

// A short entry must be refused as a whole. Fields that were readable before the cut may not be
// stored, so id and MTMS keep their initial values.
TEST(NmDeviceEntry, EveryPrefixIsRefusedAndLeavesTheRecord) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  d.setMtms("MT");
  d.setLocationCode("LOC");
  d.setIpAddr("1.2.3.4");
  const std::string e = d.getDevice();
  for (size_t n = 0; n < e.size(); ++n) {
    // A heap copy of exactly n bytes, so the sanitizer sees any overread.
    std::vector<char> cut(e.begin(), e.begin() + n);
    NmDevice r("READER", nullptr);
    // 0 can stand for refusal because even an entry with empty texts takes 31 bytes.
    EXPECT_EQ(r.setDevice(cut.data(), cut.size()), 0) << n;
    EXPECT_EQ(r.getDeviceId(), -1) << n;
    EXPECT_EQ(r.getMtms(), "") << n;
  }
}

TEST(NmDeviceEntry, ReceivedDownTimeMeasuresExpiry) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  d.connectionDown();
  // The entry is sent 100 seconds after the connection went down, and the reader must count from
  // that moment, not from receipt. The limit is strict: 100 > 99 has expired, 100 > 100 has not.
  fc.pass(100);
  std::string e = d.getDevice();
  NmDevice r("READER", nullptr);
  ASSERT_GT(r.setDevice(e.data(), e.size()), 0);
  EXPECT_TRUE(r.isExpired(99));
  EXPECT_FALSE(r.isExpired(100));
  // A later step of the wall clock does not age it.
  fc.setWallUtc(2030, 1, 1, 0, 0, 0);
  EXPECT_FALSE(r.isExpired(100));
}

// CONN_DOWN keeps the client and NO_CLIENT keeps the connection, so each takes away just one of
// the two things isUp() needs.
enum Up { UP, CONN_DOWN, NO_CLIENT };

// One row of the decision table: up to elapsed set the device up, due, flavor and still_pending
// are the expected results.
struct ExploreCase {
  const char* name;
  Up up;
  NmDevice::eExploreProcess state;
  long timer;      // setExploreTimer delay, -1 for none
  int async_type;  // 0 none, else eAsyncExploreType
  double elapsed;  // seconds after the timer and the request
  bool due;
  eAsyncExploreType flavor;
  bool still_pending;  // the delayed request survives the check
};

// The two waits treat their limit differently: a delayed request is due at 60 seconds exactly (59
// is too early), the explore timer only after its delay (120 no, 121 yes). An unexplored device is
// due at once; a request younger than 60 seconds then stays pending and the flavor is full. A
// device that was never down has no start time to wait from, so it is due too. While the device is
// not up, nothing is due and the request is kept.
const ExploreCase kExploreCases[] = {
    {"not explored", UP, NmDevice::NOT_EXPLORED, -1, 0, 0, true, ASYNC_EXP_FULL, false},
    {"not explored, master due", UP, NmDevice::NOT_EXPLORED, -1, ASYNC_EXP_MASTER, 60, true,
     ASYNC_EXP_MASTER, false},
    {"not explored, master at 59 s", UP, NmDevice::NOT_EXPLORED, -1, ASYNC_EXP_MASTER, 59, true,
     ASYNC_EXP_FULL, true},
    {"empty, exactly the wait", UP, NmDevice::EXPLORED_EMPTY, 120, 0, 120, false, ASYNC_EXP_FULL,
     false},
    {"empty, one second late", UP, NmDevice::EXPLORED_EMPTY, 120, 0, 121, true, ASYNC_EXP_FULL,
     false},
    {"empty, short timer", UP, NmDevice::EXPLORED_EMPTY, 5, 0, 6, true, ASYNC_EXP_FULL, false},
    {"empty, never down", UP, NmDevice::EXPLORED_EMPTY, -1, 0, 0, true, ASYNC_EXP_FULL, false},
    {"explored, master due", UP, NmDevice::EXPLORED, -1, ASYNC_EXP_MASTER, 60, true,
     ASYNC_EXP_MASTER, false},
    {"explored, master at 59 s", UP, NmDevice::EXPLORED, -1, ASYNC_EXP_MASTER, 59, false,
     ASYNC_EXP_FULL, true},
    {"exploring, full due", UP, NmDevice::EXPLORING, -1, ASYNC_EXP_FULL, 61, true, ASYNC_EXP_FULL,
     false},
    {"exploring", UP, NmDevice::EXPLORING, -1, 0, 1000, false, ASYNC_EXP_FULL, false},
    {"explored", UP, NmDevice::EXPLORED, -1, 0, 1000, false, ASYNC_EXP_FULL, false},
    {"ignored", UP, NmDevice::EXPLORED_IGNORE, -1, 0, 1000, false, ASYNC_EXP_FULL, false},
    {"connection down", CONN_DOWN, NmDevice::NOT_EXPLORED, -1, ASYNC_EXP_MASTER, 100, false,
     ASYNC_EXP_FULL, true},
    {"no client", NO_CLIENT, NmDevice::NOT_EXPLORED, -1, ASYNC_EXP_FULL, 100, false, ASYNC_EXP_FULL,
     true},
};

// Reaches each state through the public transitions. The two similar names differ:
// needsReExploreNow gives NOT_EXPLORED, which is due at once, and needsReExplore gives
// EXPLORED_EMPTY, which waits for the timer.
void markState(NmDevice& d, NmDevice::eExploreProcess s) {
  switch (s) {
    case NmDevice::NOT_EXPLORED:
      d.needsReExploreNow();
      break;
    case NmDevice::EXPLORING:
      d.exploring();
      break;
    case NmDevice::EXPLORED_EMPTY:
      d.needsReExplore();
      break;
    case NmDevice::EXPLORED_IGNORE:
      d.exploredIgnore();
      break;
    case NmDevice::EXPLORED:
      d.explored();
      break;
  }
}

TEST(NmDeviceExplore, DecisionTable) {
  for (const ExploreCase& c : kExploreCases) {
    SCOPED_TRACE(c.name);
    Clock2026 fc;
    NmDevice d = upSwitch();
    if (c.up == CONN_DOWN) d.connectionDown();
    if (c.up == NO_CLIENT) d.clientDown();
    // Starts the wait at the current fake time, so c.elapsed counts from here.
    if (c.timer >= 0) d.setExploreTimer(c.timer);
    markState(d, c.state);
    if (c.async_type != 0) d.setAsyncExplore(static_cast<eAsyncExploreType>(c.async_type));
    fc.pass(c.elapsed);

    // Starts as MASTER so that an expected FULL proves the call wrote it, even when it returns
    // false.
    eAsyncExploreType flavor = ASYNC_EXP_MASTER;
    EXPECT_EQ(d.isNeedExplore(flavor), c.due);
    EXPECT_EQ(flavor, c.flavor);
    EXPECT_EQ(d.getExploreState(), c.state);  // the decision changes no state

    if (c.async_type != 0) {
      // Whether the request is still there shows once the device is up and
      // otherwise idle.
      d.clientUp(3);
      d.connectionUp();
      d.explored();
      // EXPLORED alone is never due, and after these 60 seconds a surviving request is old enough
      // in every row. A true result can therefore only come from the request.
      fc.pass(60);
      EXPECT_EQ(d.isNeedExplore(flavor), c.still_pending);
      if (c.still_pending) {
        EXPECT_EQ(flavor, static_cast<eAsyncExploreType>(c.async_type));
      }
    }
  }
}

// The first request fixes the due time and the wider type wins. For a: full at 0, master at 30,
// not due at 59, due at 60 as full. Had the repeat restarted the wait, it would be due at 90.
TEST(NmDeviceExplore, FullIsNeverNarrowedAndRepeatsDoNotPostpone) {
  Clock2026 fc;
  eAsyncExploreType flavor;

  NmDevice a = upSwitch();
  a.explored();
  a.setAsyncExplore(ASYNC_EXP_FULL);
  fc.pass(30);
  a.setAsyncExplore(ASYNC_EXP_MASTER);
  fc.pass(29);
  EXPECT_FALSE(a.isNeedExplore(flavor));
  fc.pass(1);
  EXPECT_TRUE(a.isNeedExplore(flavor));
  EXPECT_EQ(flavor, ASYNC_EXP_FULL);
  EXPECT_FALSE(a.isNeedExplore(flavor));  // consumed

  // The other order: master at 0 is widened to full at 30 and is still due at 60.
  NmDevice b = upSwitch();
  b.explored();
  b.setAsyncExplore(ASYNC_EXP_MASTER);
  fc.pass(30);
  b.setAsyncExplore(ASYNC_EXP_FULL);
  fc.pass(30);
  EXPECT_TRUE(b.isNeedExplore(flavor));
  EXPECT_EQ(flavor, ASYNC_EXP_FULL);
}

// The wait runs on elapsed time. By wall time, the jump to 2030 would end it at once and the jump
// back to 2020 would hold it for years.
TEST(NmDeviceExplore, WallClockStepNeitherFiresNorHoldsTheWait) {
  Clock2026 fc;
  eAsyncExploreType flavor;
  NmDevice d = upSwitch();
  d.setExploreTimer(120);
  d.needsReExplore();
  fc.setWallUtc(2030, 1, 1, 0, 0, 0);
  EXPECT_FALSE(d.isNeedExplore(flavor));
  fc.setWallUtc(2020, 1, 1, 0, 0, 0);
  fc.pass(121);
  EXPECT_TRUE(d.isNeedExplore(flavor));
}

TEST(NmDeviceExplore, ConnectionChangeRestoresTheDefaultWait) {
  Clock2026 fc;
  eAsyncExploreType flavor;
  NmDevice d = upSwitch();
  d.setExploreTimer(5);
  d.connectionDown();  // off_since now, wait back to 120
  d.connectionUp();    // off_since 0: due at the next check
  d.needsReExplore();
  EXPECT_TRUE(d.isNeedExplore(flavor));

  d.connectionDown();
  d.setExploreTimer(5);
  d.connectionUp();
  // A timer set after the connection came up does hold: 999 seconds is still inside 1000, whereas
  // the earlier 5 would have run out long ago.
  d.setExploreTimer(1000);
  d.needsReExplore();
  fc.pass(999);
  EXPECT_FALSE(d.isNeedExplore(flavor));
}

// decrementPending returns whether explores are still outstanding after the decrement, and at 0 it
// changes nothing.
TEST(NmDevice, PendingCountNeverBelowZero) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  EXPECT_FALSE(d.decrementPending());
  EXPECT_EQ(d.getPendingExplores(), 0);
  // exploring() brings the count to 1 here, so one decrement reaches 0 and returns false.
  d.exploring();
  EXPECT_TRUE(d.isExploring());
  EXPECT_FALSE(d.decrementPending());
  EXPECT_EQ(d.getPendingExplores(), 0);
  d.exploring();
  // Now 2 are pending; the decrement leaves 1 and returns true.
  d.incrementPending();
  EXPECT_TRUE(d.decrementPending());
  EXPECT_EQ(d.getPendingExplores(), 1);
  d.explored();  // leaves the count alone
  EXPECT_EQ(d.getPendingExplores(), 1);
  EXPECT_TRUE(d.isExplored());
}

// The age must exceed the limit: 0 seconds down is not past 0, 86400 is not past 86400, 86401 is.
// Coming up clears the start time, so nothing can expire.
TEST(NmDevice, ExpiryCountsOnlyWhileDown) {
  Clock2026 fc;
  NmDevice d = upSwitch();
  EXPECT_FALSE(d.isExpired(0));
  d.connectionDown();
  EXPECT_FALSE(d.isExpired(0));
  fc.pass(86400);
  EXPECT_FALSE(d.isExpired(86400));
  fc.pass(1);
  EXPECT_TRUE(d.isExpired(86400));
  d.connectionUp();
  EXPECT_FALSE(d.isExpired(0));
  EXPECT_EQ(d.getOffSince(), 0);
}

TEST(NmDevice, UpNeedsClientAndConnection) {
  Clock2026 fc;
  NmDevice shortRec("TEST", nullptr);
  EXPECT_FALSE(shortRec.isUp());
  EXPECT_FALSE(shortRec.isClientUp());
  shortRec.clientUp(4);
  EXPECT_FALSE(shortRec.isUp());
  shortRec.connectionUp();
  EXPECT_TRUE(shortRec.isUp());
  shortRec.clientDown();
  EXPECT_FALSE(shortRec.isUp());
  EXPECT_TRUE(shortRec.isConnectionUp());
}

TEST(NmDevice, ShowLines) {
  Clock2026 fc;
  const std::string common = " NumNodes: 0 Frame: NA ElaFrame: NA Cage: NA State:  7";

  NmDevice sw("TEST", nullptr, 10000, 1, DEV_IB_SW, 0);
  EXPECT_EQ(sw.show(),
            "Type: SW Name: - LocationCode: - Ip: -" + common +
                " Model: - IdentifyLed: - LocalTime: - SwCurVersion: - SwPrevVersion: -"
                " SwNewVersion: - SwSmMode: - SwSmPriority: - AssignedLMC: - AssignedPrefix: -"
                " SmmPrefix: - Backplane: SerialNum: - PcaSerialNum: - PcaAssemblyNum: -"
                " FruNum: - MacAddress: - ChassisId: -\n");

  NmDevice cec("TEST", nullptr, 10001, 2, DEV_CEC_FSP, 7);
  cec.setMtms("9125-F2A*0262652");
  cec.setIpAddr("10.0.0.5");
  // Without a location code the MTMS takes its place on the line; the next device has both and
  // shows the location code.
  EXPECT_EQ(cec.show(),
            "Type: CEC Name: - LocationCode: 9125-F2A*0262652 Ip: 10.0.0.5" + common + "\n");

  NmDevice bpa("TEST", nullptr, 10002, 2, DEV_BPC_FSP, 8);
  bpa.setMtms("9458-100*99200G1");
  bpa.setLocationCode("U78A9.001.99200G1");
  EXPECT_EQ(bpa.show(), "Type: - Name: - LocationCode: U78A9.001.99200G1 Ip: -" + common + "\n");

  // A control character from outside cannot break the database line.
  bpa.setLocationCode("U78\nA9");
  // The newline becomes a space, so the record stays on one line.
  EXPECT_EQ(bpa.show(), "Type: - Name: - LocationCode: U78 A9 Ip: -" + common + "\n");
}

TEST(NmDevice, DottedAddressConversions) {
  const int n = NmDevice::convertIpAddr("10.1.2.3");
  // The first part goes into the lowest byte: 10 + 256 + 131072 + 50331648 = 50462986. Unsigned
  // arithmetic keeps a large last part from overflowing.
  EXPECT_EQ(static_cast<uint32_t>(n), 10u + (1u << 8) + (2u << 16) + (3u << 24));
  EXPECT_EQ(NmDevice::convertIpAddr(n), "10.1.2.3");
  EXPECT_EQ(NmDevice::convertIpAddr(0), "0.0.0.0");
  // All 32 bits set read as -1 in an int, so this pair also covers the sign bit in both
  // directions.
  EXPECT_EQ(NmDevice::convertIpAddr(std::string("255.255.255.255")), -1);
  EXPECT_EQ(NmDevice::convertIpAddr(-1), "255.255.255.255");
  // Parts that are not numbers count 0; a missing part counts 0.
  EXPECT_EQ(NmDevice::convertIpAddr(std::string("x.1")), 1 << 8);
  EXPECT_EQ(NmDevice::convertIpAddr(std::string("")), 0);
  // Above 255 carries into the next byte.
  EXPECT_EQ(NmDevice::convertIpAddr(std::string("256.0.0.0")), 256);
}

}  // namespace
