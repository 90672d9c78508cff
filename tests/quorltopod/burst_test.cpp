// Bursts on the incoming thread: device events and explore replies that wait
// in the in-queue together are all applied before one TopoDB rewrite and one
// REFRESH_TOPO; a lone one rewrites at once; whatever else arrives finds
// TopoDB rewritten for everything before it; a long burst is written at least
// once per limit, also while its members change nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EventPayload.h"
#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

using namespace event_payload;

// A fake clock that moves on by `step_ms` whenever it is read.
class SteppingClock : public quorl::test::FakeClock {
 public:
  explicit SteppingClock(int64_t step) : step_ms(step) {}
  int64_t monotonicMillis() override {
    advance(step_ms);
    return FakeClock::monotonicMillis();
  }
  int64_t step_ms;
};

class Bursts : public ExploreFixture {
 protected:
  void SetUp() override {
    ExploreFixture::SetUp();
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
    q.topo_devices.emplace("U2.2", cecBox());
    q.dev_list.emplace(10002, device(10002, DEV_CEC_FSP, "U2.2", "10.0.0.2"));
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    q.setDbFiles(&files);
  }
  void TearDown() override {
    q.setDbFiles(nullptr);
    ExploreFixture::TearDown();
  }
  // A new name for the CEC: one rewrite and one refresh when alone.
  void queueRename(const std::string& name) {
    NmMsg m("TEST", nullptr);
    m.msgDevAsync(10002, i("EVENTTYPE", CEC_NAME_CHANGE) + t("BOXNAME", "cec-" + name));
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
  }
  // A merged explore reply of the master switch, as it arrives.
  void queueExploreReply(int seq) {
    NmMsg req("TEST", nullptr);
    req.msgExplore(7, kMaster);
    req.setSequence(seq);
    q.sent_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    q.dev_list.at(kMaster).exploring();
    NmMsg r = req;
    r.msgDevReply(masterReply());
    r.setDestinationState(REPLIED);
    q.in_nm_queue.addQueue(r, q.nmTrace(), "TEST");
  }
  void pass() {
    ASSERT_TRUE(q.inNmPass());
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  int writes() { return files.takeRenames(); }
  // The kinds of what went out, in order: "R" a REFRESH_TOPO, "A" an answer.
  std::string outKinds() {
    std::string s;
    for (const NmMsg& m : takeOut()) s += m.getCommand() == NM_ASYNC ? "R" : "A";
    return s;
  }
  std::string topoDb() { return root.readFile("/opt/qwt/data/quorl/TopoDB"); }

  CountingFiles files;
};

TEST_F(Bursts, ABurstIsAppliedWholeThenWrittenOnceWithOneRefresh) {
  for (const char* name : {"first", "second", "third"}) queueRename(name);
  queueExploreReply(0x06000021);
  queueRename("last");
  pass();
  EXPECT_EQ(1, writes());
  EXPECT_EQ("R", outKinds());
  // TopoDB shows every change of the burst.
  const std::string db = topoDb();
  EXPECT_NE(std::string::npos, db.find("cec-last")) << db;
  EXPECT_NE(std::string::npos, db.find("UQSX7008.S1")) << db;
  EXPECT_EQ(q.renderTopoDB().substr(Quorltopod::DB_FIRST_LINE_LEN),
            db.substr(Quorltopod::DB_FIRST_LINE_LEN));

  // Lone events, one pass each, rewrite at once.
  for (const char* name : {"alone", "again"}) {
    queueRename(name);
    pass();
    EXPECT_EQ(1, writes()) << name;
    EXPECT_EQ("R", outKinds()) << name;
    EXPECT_NE(std::string::npos, topoDb().find("cec-" + std::string(name))) << name;
  }
}

TEST_F(Bursts, OtherMessagesFindTopoDbRewrittenForEverythingBeforeThem) {
  // An unsupported request: answered at once, after the owed rewrite.
  queueRename("before");
  queueRename("the request");
  // A request for a box no device has: refused at once.
  NmMsg app = request(0x05000031, "U404");
  q.in_nm_queue.addQueue(app, q.nmTrace(), "TEST");
  queueRename("after");
  pass();
  EXPECT_EQ(2, writes());
  EXPECT_EQ("RAR", outKinds());
  EXPECT_NE(std::string::npos, topoDb().find("cec-after"));

  // A burst whose last event changes nothing is written all the same, before
  // the next request is answered.
  queueRename("kept");
  NmMsg nothing("TEST", nullptr);
  nothing.msgDevAsync(10002, i("EVENTTYPE", CEC_NAME_CHANGE));
  q.in_nm_queue.addQueue(nothing, q.nmTrace(), "TEST");
  app.setSequence(0x05000032);
  q.in_nm_queue.addQueue(app, q.nmTrace(), "TEST");
  pass();
  EXPECT_EQ(1, writes());
  EXPECT_EQ("RA", outKinds());
  EXPECT_NE(std::string::npos, topoDb().find("cec-kept"));
}

TEST_F(Bursts, ALongBurstIsWrittenOnTheWay) {
  // Every look at the clock is past the limit: no change waits longer, so
  // each is written before the next message.
  SteppingClock slow(1500);
  for (const char* name : {"one", "two", "three", "four"}) queueRename(name);
  pass();
  EXPECT_EQ(4, writes());
  EXPECT_EQ("RRRR", outKinds());
  EXPECT_NE(std::string::npos, topoDb().find("cec-four"));
}

// TopoDB as each rewrite left it.
class KeepingFiles : public CountingFiles {
 public:
  int rename(const char* from, const char* to) override {
    std::ifstream in(from);
    std::stringstream text;
    text << in.rdbuf();
    written.push_back(text.str());
    return CountingFiles::rename(from, to);
  }
  std::vector<std::string> written;
};

TEST_F(Bursts, MembersThatChangeNothingDoNotHoldTheRewritePastTheLimit) {
  KeepingFiles kept;
  q.setDbFiles(&kept);
  // Each look at the clock is 0.4 s on: the third event that changes
  // nothing comes 1.2 s after the first rename.
  SteppingClock slow(400);
  queueRename("first");
  for (int n = 0; n < 3; ++n) {
    NmMsg nothing("TEST", nullptr);
    nothing.msgDevAsync(10002, i("EVENTTYPE", CEC_NAME_CHANGE));
    q.in_nm_queue.addQueue(nothing, q.nmTrace(), "TEST");
  }
  queueRename("last");
  pass();
  ASSERT_EQ(2u, kept.written.size());
  EXPECT_NE(std::string::npos, kept.written[0].find("cec-first")) << kept.written[0];
  EXPECT_EQ(std::string::npos, kept.written[0].find("cec-last")) << kept.written[0];
  EXPECT_NE(std::string::npos, kept.written[1].find("cec-last")) << kept.written[1];
  EXPECT_EQ("RR", outKinds());
}

}  // namespace
}  // namespace topo_fixture
