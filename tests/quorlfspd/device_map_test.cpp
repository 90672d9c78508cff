// The device-map update: each list from quorld applies whole (new, down,
// several leaving at once, one replaced at the same count, a new vport,
// the frame size from the service processor's major version), and updates
// from two threads at once keep the map whole.
#include <gtest/gtest.h>

#include <thread>

#include "FspdFixture.h"

namespace quorl {
namespace test {
namespace {

class DeviceMap : public FspdFixture {
 protected:
  struct Rec {
    int vport;
    bool is24;
  };
  std::map<int, Rec> records() {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    std::map<int, Rec> out;
    for (const auto& e : daemon->hws_devs) {
      out[e.first] = Rec{e.second.getVport(), e.second.isFrame24()};
    }
    return out;
  }
};

TEST_F(DeviceMap, EachListAppliesWhole) {
  struct Dev {
    int id, vport;
    uint16_t major;
    bool up;
  };
  struct Step {
    const char* what;
    std::vector<Dev> list;
    std::vector<int> ids_after;
  };
  const std::vector<Step> steps = {
      {"empty list", {}, {}},
      {"new ones, one down",
       {{1, 0x10, 3, true}, {2, 0x20, 4, true}, {3, 0x30, 0, true}, {4, 0x40, 4, false}},
       {1, 2, 3}},
      {"one goes down",
       {{1, 0x10, 3, true}, {2, 0x20, 4, false}, {3, 0x30, 0, true}, {4, 0x40, 4, false}},
       {1, 3}},
      {"two leave at once", {{4, 0x40, 4, false}}, {}},
      {"back up", {{1, 0x11, 4, true}, {3, 0x30, 3, true}}, {1, 3}},
      {"one replaced at the same count", {{1, 0x11, 4, true}, {5, 0x50, 3, true}}, {1, 5}},
      {"a new vport", {{1, 0x12, 3, true}, {5, 0x50, 3, true}}, {1, 5}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::map<int, NmDevice> devs;
    for (const Dev& d : s.list) devs.emplace(d.id, cec(d.id, d.vport, d.major, d.up));
    daemon->processUpdateDevMap(devs);
    std::map<int, Rec> recs = records();
    std::vector<int> ids;
    for (const auto& r : recs) ids.push_back(r.first);
    EXPECT_EQ(ids, s.ids_after);
    for (const Dev& d : s.list) {
      if (!d.up) continue;
      ASSERT_EQ(recs.count(d.id), 1u);
      EXPECT_EQ(recs[d.id].vport, d.vport);
      EXPECT_EQ(recs[d.id].is24, d.major == 4) << d.id;
    }
  }
}

TEST_F(DeviceMap, ARecordThatStaysKeepsItsLockAndMaps) {
  std::map<int, NmDevice> devs;
  devs.emplace(CEC_A, cec(CEC_A, VPORT_A));
  daemon->processUpdateDevMap(devs);
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).tryLock(42, 0);
    daemon->hws_devs.at(CEC_A).addFspHca("U1-P1-C1", 3);
  }
  daemon->processUpdateDevMap(devs);
  EXPECT_EQ(lockHolder(CEC_A), 42);
  devs.clear();
  devs.emplace(CEC_A, cec(CEC_A, VPORT_A, 3, false));
  daemon->processUpdateDevMap(devs);
  devs.clear();
  devs.emplace(CEC_A, cec(CEC_A, VPORT_A));
  daemon->processUpdateDevMap(devs);
  EXPECT_EQ(lockHolder(CEC_A), -1);  // a device back up starts afresh
  std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
  EXPECT_EQ(daemon->hws_devs.at(CEC_A).mapFspHcaHandle("U1-P1-C1"), -1);
}

// A CEC that goes down and comes back while a request works on it: the
// record made for its return is locked by that request, unless the request
// ended meanwhile (timed out, dropped) or was gone already.
TEST_F(DeviceMap, ALockHeldWhileTheCecIsAwayStaysWithItsRequest) {
  enum Holder { GONE, EXPLORE_SENT, EVENT };
  struct Case {
    const char* what;
    Holder holder;         // what holds the lock when the CEC goes
    bool ends_while_away;  // a pass ends it before the CEC comes back
    int holder_after;
  };
  const Case cases[] = {
      {"explore still at work", EXPLORE_SENT, false, 50},
      {"explore timed out while away", EXPLORE_SENT, true, -1},
      {"event of the gone CEC dropped while away", EVENT, true, -1},
      {"holder gone before", GONE, false, -1},
  };
  std::map<int, NmDevice> up;
  up.emplace(CEC_A, cec(CEC_A, VPORT_A));
  std::map<int, NmDevice> down;
  down.emplace(CEC_A, cec(CEC_A, VPORT_A, 3, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon->processUpdateDevMap(up);
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      ASSERT_TRUE(daemon->hws_devs.at(CEC_A).tryLock(50, 0));
    }
    if (c.holder == EXPLORE_SENT) {
      NmMsg req = explore(50, CEC_A);
      req.msgSent(10);
      queue(req);
    } else if (c.holder == EVENT) {
      queue(devAsync(50, CEC_A, eventPayload(CEC_STATE_CHANGE)));
    }
    daemon->processUpdateDevMap(down);
    EXPECT_EQ(lockHolder(CEC_A), -2);
    if (c.ends_while_away) {
      clock.advance(11000);
      passes(1);
      EXPECT_TRUE(inQueue().empty());
      ASSERT_EQ(outQueue().size(), c.holder == EXPLORE_SENT ? 1u : 0u);
    }
    if (c.ends_while_away && c.holder == EXPLORE_SENT) {
      EXPECT_EQ(outQueue()[0].getDestinationState(), DEV_TIMED_OUT);
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      EXPECT_TRUE(daemon->carried_locks.empty());  // forgotten with its request
    }
    daemon->processUpdateDevMap(up);
    EXPECT_EQ(lockHolder(CEC_A), c.holder_after);
    // Only the holder's own end frees the lock it took over.
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      EXPECT_EQ(daemon->hws_devs.at(CEC_A).tryLock(51, 0), c.holder_after == -1);
      daemon->hws_devs.at(CEC_A).releaseLock(51);
    }
    if (c.holder_after != -1) {
      clock.advance(11000);
      passes(1);
      EXPECT_EQ(lockHolder(CEC_A), -1);
    }
    EXPECT_TRUE(inQueue().empty());
    EXPECT_TRUE(daemon->carried_locks.empty());
    clearOut();
    daemon->processUpdateDevMap(down);
  }
}

// The main thread (a registration) and the request thread (a device-map
// notice, explores taking CEC locks) change the map at the same time.
class DeviceMapThreads : public DeviceMap {};

TEST_F(DeviceMapThreads, UpdateAndLockAtOnce) {
  std::map<int, NmDevice> all_up;
  std::map<int, NmDevice> half_down;
  for (int id = 10000; id < 10040; ++id) {
    all_up.emplace(id, cec(id, 0x1000 + id, id % 2 ? 4 : 3));
    half_down.emplace(id, cec(id, 0x1000 + id, 3, id % 2 == 0));
  }
  std::thread updater([&] {
    for (int i = 0; i < 200; ++i) daemon->processUpdateDevMap(i % 2 ? half_down : all_up);
  });
  std::thread locker([&] {
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      auto it = daemon->hws_devs.find(10000 + i % 40);
      if (it == daemon->hws_devs.end()) continue;
      if (it->second.tryLock(i, 0)) it->second.releaseLock(i);
    }
  });
  for (int i = 0; i < 200; ++i) daemon->processUpdateDevMap(all_up);
  updater.join();
  locker.join();
  daemon->processUpdateDevMap(all_up);
  std::map<int, Rec> recs = records();
  ASSERT_EQ(recs.size(), 40u);
  for (const auto& r : recs) {
    EXPECT_EQ(r.second.vport, 0x1000 + r.first);
    EXPECT_EQ(r.second.is24, r.first % 2 == 1);
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
