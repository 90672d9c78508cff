// The CEC record: its request lock on a fake clock (taken at once, taken
// with a hold, refused to another sequence, released only by its holder)
// and the HCA and visited maps the explore chain keeps in it.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HwsDevice.h"

namespace quorl {
namespace test {
namespace {

TEST(HwsDeviceLock, LockTable) {
  FakeClock clock;
  struct Step {
    double at;  // seconds since the start
    const char* op;
    int seq;
    long delay;
    bool result;
    int holder_after;
  };
  // One run through the lock's states: a held explore lock, its release, a
  // device event's 30-second hold, another sequence meanwhile.
  const Step steps[] = {
      {0, "try", 7, 0, true, 7},        {0, "try", 7, 0, true, 7},
      {0, "try", 8, 0, false, 7},       {0, "release", 8, 0, false, 7},
      {0, "release", 7, 0, false, -1},  {1, "try", 9, 30, false, 9},
      {30, "try", 9, 30, false, 9},     {30.5, "try", 8, 30, false, 9},
      {31, "try", 9, 30, true, 9},      {31, "try", 9, 0, true, 9},
      {40, "release", 9, 0, false, -1}, {40, "try", 8, 30, false, 8},
  };
  HwsDevice d(10000);
  double now = 0;
  for (const Step& s : steps) {
    clock.advance(static_cast<int64_t>((s.at - now) * 1000));
    now = s.at;
    SCOPED_TRACE(std::string(s.op) + " seq " + std::to_string(s.seq) + " at " +
                 std::to_string(s.at));
    if (std::string(s.op) == "try") {
      EXPECT_EQ(d.tryLock(s.seq, s.delay), s.result);
    } else {
      d.releaseLock(s.seq);
    }
    EXPECT_EQ(d.getLockedSeq(), s.holder_after);
    EXPECT_EQ(d.isLocked(), s.holder_after != -1);
  }
}

TEST(HwsDeviceLock, WallClockStepNeitherHoldsNorFrees) {
  FakeClock clock;
  HwsDevice d(10000);
  EXPECT_FALSE(d.tryLock(5, 30));
  clock.setWallUtc(2031, 1, 1, 0, 0, 0);  // a big step of the wall clock only
  EXPECT_FALSE(d.tryLock(5, 30));
  clock.advance(30000);
  EXPECT_TRUE(d.tryLock(5, 30));
}

TEST(HwsDeviceRecord, NewRecordAndMaps) {
  HwsDevice d(10001);
  EXPECT_EQ(d.getVport(), -1);
  EXPECT_FALSE(d.isLocked());
  EXPECT_EQ(d.getMtms(), "");
  EXPECT_EQ(d.getNodeGuid(), "00:00:00:00:00:00:00:00");
  EXPECT_FALSE(d.isFrame24());
  EXPECT_FALSE(d.arePortsSwapped());
  EXPECT_EQ(d.getResetTime(), 0);
  EXPECT_EQ(d.getNumHCAs(), 0u);

  EXPECT_EQ(d.mapFspHcaHandle("U1-P1-C1"), -1);
  EXPECT_EQ(d.mapValmorDrcIndex("U1-P1-C1"), -1);
  EXPECT_EQ(d.mapFspHcaLocCode(5), "");
  EXPECT_EQ(d.mapHcaCcin("U1-P1-C1"), 0);
  EXPECT_FALSE(d.isCCIN5a17("U1-P1-C1"));

  d.addFspHca("U1-P1-C1", 5);
  d.addFspHca("U1-P1-C1", 6);
  d.addFspHca("U1-P1-C0", 6);
  EXPECT_EQ(d.mapFspHcaHandle("U1-P1-C1"), 6);
  EXPECT_EQ(d.mapFspHcaLocCode(6), "U1-P1-C0");  // first in location-code order
  d.addValmorHca("U1-P1-C1", 0x21000001);
  EXPECT_EQ(d.mapValmorLocCode(0x21000001), "U1-P1-C1");
  d.addHcaCcin("U1-P1-C1", 0x5A17);
  d.addHcaCcin("U1-P1-C1", 0x1234);
  EXPECT_TRUE(d.isCCIN5a17("U1-P1-C1"));
  EXPECT_EQ(d.getNumCCINs(), 1u);

  d.setNumHCAs(1);
  d.addVisitedLSW("L1", "g1");
  d.addVisitedLSW("L2", "g2");
  d.addVisitedLSW("L3", "g3");
  EXPECT_EQ(d.mapVisitedLSWLocCode("L1", "g1"), "");
  EXPECT_EQ(d.mapVisitedLSWLocCode("L1", "gX"), "L1");
  EXPECT_EQ(d.mapVisitedLSWLocCode("L2", "gX"), "L2");
  EXPECT_EQ(d.mapVisitedLSWLocCode("L3", "gX"), "");  // refused: the map was full

  d.addVisitedLHCA("A", "g1");
  d.addVisitedLHCA("A", "g1");
  d.addVisitedLHCA("A", "g2");
  d.addVisitedLHCA("B", "g3");
  EXPECT_EQ(d.mapVisitedLHCALocCode("A", "g2"), "A");
  EXPECT_EQ(d.mapVisitedLHCALocCode("A", "g3"), "B");  // the walk runs on past "A"
  EXPECT_EQ(d.mapVisitedLHCALocCode("C", "g3"), "");

  HwsDevice copy = d;
  copy.clearVisitedHCAs();
  EXPECT_EQ(copy.getNumCCINs(), 0u);
  EXPECT_EQ(copy.mapVisitedLHCALocCode("A", "g2"), "");
  EXPECT_EQ(copy.mapVisitedLSWLocCode("L1", "gX"), "");
  EXPECT_EQ(copy.mapFspHcaHandle("U1-P1-C1"), 6);
  EXPECT_EQ(copy.mapValmorDrcIndex("U1-P1-C1"), 0x21000001);
  EXPECT_EQ(copy.getNumHCAs(), 1u);
  EXPECT_EQ(d.getNumCCINs(), 1u);  // the original keeps its maps
}

}  // namespace
}  // namespace test
}  // namespace quorl
