// Switch administration through the topology daemon, with real queues on
// the small topology: each request is forwarded to the right device with
// the right bytes and parked for its time, refused at once where it names
// nothing; each reply changes the box, the ports or the partition lists only
// on success, rewrites TopoDB and sends its refresh notices before the
// answer, and never answers a failure (or a short reply) as success.
#include <gtest/gtest.h>

#include "DaemonFixture.h"
#include "QuorldRc.h"
#include "QuorltopodTimes.h"

namespace topo_fixture {
namespace {

std::string i32s(int32_t v) {
  quorl::ByteWriter w;
  w.i32(v);
  return std::string(reinterpret_cast<const char*>(w.data().data()), w.size());
}
std::string z(const std::string& s) {
  return s + std::string(1, '\0');
}
int32_t lastI32(const NmMsg& m) {
  int32_t v = 0;
  const std::string p = m.getPayload();
  if (p.size() >= 4) quorl::ByteReader(p.data(), p.size()).i32At(p.size() - 4, v);
  return v;
}

class Admin : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
    build(q);
    TopoDevice& sw = q.topo_devices.at("U1.1");
    sw.assigned_prefix = "FE:80:00:00:00:00:00:01";
    sw.smm_node_guid = kPswGuid;
    // The CEC's logical HCAs live on the subnet the switch masters.
    for (auto& n : q.topo_devices.at("U2.2").box_nodes)
      for (auto& p : n.second.ports) p.second.subnet_prefix = kPrefix;
  }
  void handle(NmMsg m) {
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    ASSERT_TRUE(q.inNmPass());
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  static NmMsg app(NmMsg m, int seq) {
    m.setSequence(seq);
    m.setDestinationState(SENT);
    return m;
  }
  // Hands the request in; the forwarded copy, which is then "written" (moved
  // to the sent queue as the outgoing thread does).
  NmMsg forward(const NmMsg& req) {
    handle(req);
    std::vector<NmMsg> out = takeOut();
    EXPECT_EQ(1u, out.size());
    if (out.empty()) return NmMsg("TEST", nullptr);
    q.sent_nm_queue.addQueue(out[0], q.nmTrace(), "TEST");
    return out[0];
  }
  static NmMsg replyTo(const NmMsg& copy, eNmMsgDestinationState state, const std::string& added) {
    NmMsg r = copy;
    r.msgDevReply(copy.getPayload() + added);
    r.setDestinationState(state);
    return r;
  }
  int pendingCount() { return q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"); }
  std::string topoDb() { return root.readFile("/opt/qwt/data/quorl/TopoDB"); }
  // Sub-commands of what went out, oldest first.
  static std::vector<int> kinds(const std::vector<NmMsg>& v) {
    std::vector<int> k;
    for (const NmMsg& m : v) k.push_back(m.getSubCommand());
    return k;
  }
};

NmMsg identify(const std::string& loc, bool on) {
  NmMsg m("TEST", nullptr);
  m.msgIdentify(3, loc, on);
  return m;
}

TEST_F(Admin, ForwardsEachRequestToTheExactDeviceAndParksIt180s) {
  struct Case {
    NmMsg req;
    std::string added;  // what the copy carries behind the request
  };
  NmMsg prio("TEST", nullptr), name("TEST", nullptr), sync("TEST", nullptr), read("TEST", nullptr),
      prefix("TEST", nullptr);
  prio.msgChangeSmPriority(3, "U1.1", 5);
  name.msgNameSwitch(3, "U1.1", "sw 2");
  sync.msgSynchronizeTime(3, "U1.1");
  read.msgReadSwTime(3, "U1.1");
  prefix.msgSetPrefixLMC(3, "U1.1", "FE:80:00:00:00:00:00:02", 2);
  std::vector<Case> cases = {
      {identify("U1.1", true), ""},          {prio, ""}, {name, ""}, {sync, ""}, {read, ""},
      {prefix, z("FE:80:00:00:00:00:00:01")}};
  int seq = 0x0C000100;
  for (Case& c : cases) {
    NmMsg req = app(c.req, ++seq);
    NmMsg copy = forward(req);
    EXPECT_EQ(APPL_QUERY, copy.getCommand());
    EXPECT_EQ(req.getSubCommand(), copy.getSubCommand());
    EXPECT_EQ(seq, copy.getSequence());
    EXPECT_EQ(10001, copy.getDestination());
    EXPECT_EQ(7, copy.getSourceId());
    EXPECT_EQ(req.getPayload() + c.added, copy.getPayload()) << req.getSubCommand();
    NmMsg parked("TEST", nullptr);
    ASSERT_TRUE(q.pending_nm_queue.findQueueBySeq(parked, seq, q.nmTrace(), "TEST"));
    EXPECT_EQ(req.getPayload(), parked.getPayload());
    advance(179);
    EXPECT_FALSE(parked.isMsgTimeout());
    advance(2);
    EXPECT_TRUE(parked.isMsgTimeout());
  }
  // A prefix for a switch whose record has none yet: "-".
  q.topo_devices.at("U1.1").assigned_prefix.clear();
  EXPECT_EQ(prefix.getPayload() + z("-"), forward(app(prefix, ++seq)).getPayload());
}

TEST_F(Admin, UnknownOrPartialLocationCodesAreRefusedAtOnce) {
  // Card and port codes name no device here; neither does an empty code.
  NmMsg prefix("TEST", nullptr);
  prefix.msgSetPrefixLMC(3, "U5.5", "FE:80::2", 1);  // a device without a box
  std::vector<NmMsg> reqs = {identify("U1.1-P1-C1", true), identify("U9.9", true),
                             identify("", true), prefix};
  int seq = 0x0C000200;
  for (NmMsg r : reqs) {
    handle(app(r, ++seq));
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(NM_REPLY, out[0].getCommand());
    EXPECT_EQ(REPLY, out[0].getDestinationState());
    EXPECT_EQ(seq, out[0].getSequence());
    EXPECT_EQ(i32s(-1), out[0].getPayload());
    EXPECT_EQ(0, pendingCount());
  }
}

TEST_F(Admin, SuccessfulRepliesUpdateTheBoxRefreshThenAnswer) {
  struct Case {
    NmMsg req;
    std::string added;
    bool refresh;
    std::string db_text;
  };
  NmMsg prio("TEST", nullptr), name("TEST", nullptr), sync("TEST", nullptr), read("TEST", nullptr),
      prefix("TEST", nullptr);
  prio.msgChangeSmPriority(3, "U1.1", 70000);
  name.msgNameSwitch(3, "U1.1", "core sw 2");
  sync.msgSynchronizeTime(3, "U1.1");
  read.msgReadSwTime(3, "U1.1");
  prefix.msgSetPrefixLMC(3, "U1.1", "FE:80:00:00:00:00:00:02", 2);
  std::vector<Case> cases = {
      {identify("U1.1", false), i32s(0), true, "IdentifyLed: 2"},
      {identify("U1.1", true), i32s(0), true, "IdentifyLed: 1"},
      {prio, i32s(0), true, "SwSmPriority: 4464"},
      {name, i32s(0), true, "Name: \"core sw 2\""},
      {sync, i32s(0) + z("12/27/26:04:10:00"), false, "LocalTime: 12/27/26:04:10:00"},
      {read, i32s(0) + z("Sun Dec 27 04:10:00 2026") + z("x"), false,
       "LocalTime: Sun Dec 27 04:10:00 2026"},
      {prefix, i32s(0), true, "AssignedLMC: 2 AssignedPrefix: FE:80:00:00:00:00:00:02"},
  };
  int seq = 0x0C000300;
  for (Case& c : cases) {
    NmMsg copy = forward(app(c.req, ++seq));
    NmMsg reply = replyTo(copy, REPLIED, c.added);
    handle(reply);
    std::vector<NmMsg> out = takeOut();
    std::vector<int> want;
    if (c.refresh) want = {REFRESH_TOPO, REFRESH_MNG};
    want.push_back(c.req.getSubCommand());
    EXPECT_EQ(want, kinds(out)) << c.req.getSubCommand();
    EXPECT_EQ(DEV_REPLY, out.back().getCommand());
    EXPECT_EQ(seq, out.back().getSequence());
    EXPECT_EQ(reply.getPayload(), out.back().getPayload());
    EXPECT_NE(std::string::npos, topoDb().find(c.db_text)) << c.db_text;
    EXPECT_EQ(0, pendingCount());
    EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  EXPECT_EQ(4464, q.topo_devices.at("U1.1").box_sm_priority);
  // The prefix reached the subnet the switch masters and every box's view.
  EXPECT_EQ("FE:80:00:00:00:00:00:02", q.sm_subnets.at("U1.1").subnet_prefix);
  EXPECT_EQ(2, q.sm_subnets.at("U1.1").lmc);
  EXPECT_EQ("FE:80:00:00:00:00:00:02", q.topo_devices.at("U1.1").smm_prefix);
}

// The name the switch took is stored as one double-quoted value: a quote or
// a line break inside it cannot end the value early and put text of its own
// into the Chassis line as fields.
TEST_F(Admin, SwitchNameStaysOneQuotedValueInTheChassisLine) {
  const struct {
    std::string requested, stored;
  } cases[] = {
      {"sw1", "\"sw1\""},
      {"\"sw1\"", "\"sw1\""},
      {"", "\"\""},
      {"\"", "\"\""},
      {"\"open", "\"open\""},
      {"ev\"il LocationCode: U9.9 Ip: 1.2.3.4 x", "\"ev'il LocationCode: U9.9 Ip: 1.2.3.4 x\""},
      {"\"in\"side\"", "\"in'side\""},
      {"two\nlines\r", "\"two lines \""},
  };
  int seq = 0x0C000380;
  for (const auto& c : cases) {
    NmMsg name("TEST", nullptr);
    name.msgNameSwitch(3, "U1.1", c.requested);
    NmMsg copy = forward(app(name, ++seq));
    handle(replyTo(copy, REPLIED, i32s(0)));
    takeOut();
    EXPECT_EQ(c.stored, q.topo_devices.at("U1.1").box_name) << c.requested;
    // The Chassis line as a reader that honours the quotes takes it apart.
    const std::string db = topoDb();
    const size_t at = db.find("Type: SW Name: \"");
    ASSERT_NE(std::string::npos, at) << c.requested;
    const size_t close = db.find('"', at + 16);
    ASSERT_NE(std::string::npos, close) << c.requested;
    EXPECT_EQ(" LocationCode: U1.1 ", db.substr(close + 1, 20)) << c.requested;
  }
}

TEST_F(Admin, FailedStateOrShortRepliesChangeNothingAndAnswerTheFailure) {
  NmMsg prio("TEST", nullptr), name("TEST", nullptr), prefix("TEST", nullptr);
  prio.msgChangeSmPriority(3, "U1.1", 9);
  name.msgNameSwitch(3, "U1.1", "nm");
  prefix.msgSetPrefixLMC(3, "U1.1", "FE:80::9", 3);
  const TopoDevice before = q.topo_devices.at("U1.1");
  int seq = 0x0C000400;
  for (NmMsg req : {identify("U1.1", false), prio, name, prefix}) {
    // The switch refused: the answer is the reply as it came.
    NmMsg copy = forward(app(req, ++seq));
    NmMsg refused = replyTo(copy, REPLIED, i32s(CMD_FAILED));
    handle(refused);
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(refused.getPayload(), out[0].getPayload());
    EXPECT_EQ(CMD_FAILED, lastI32(out[0]));

    // Not tried (the switch was busy): its state stands behind the payload,
    // also for the priority and prefix.
    copy = forward(app(req, ++seq));
    handle(replyTo(copy, DEV_TIMED_REPLIED, ""));
    out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(copy.getPayload() + i32s(DEV_TIMED_REPLIED), out[0].getPayload());

    // Cut short before its result, at every length: a failed device result
    // behind the request.
    copy = forward(app(req, ++seq));
    const std::string full = copy.getPayload() + i32s(0);
    for (size_t len = 0; len < full.size(); ++len) {
      NmMsg cut = copy;
      cut.msgDevReply(full.substr(0, len));
      cut.setDestinationState(REPLIED);
      q.pending_nm_queue.clearQueue(q.nmTrace(), "TEST");
      NmMsg parked = app(req, seq);
      parked.setForwardedTo(copy.getDestination());  // as the arm parks it
      parked.msgSent(180);
      q.pending_nm_queue.addQueue(parked, q.nmTrace(), "TEST");
      handle(cut);
      out = takeOut();
      ASSERT_EQ(1u, out.size()) << len;
      EXPECT_EQ(req.getPayload() + i32s(CMD_FAILED), out[0].getPayload()) << len;
    }
  }
  const TopoDevice& after = q.topo_devices.at("U1.1");
  EXPECT_EQ(before.box_identify_led, after.box_identify_led);
  EXPECT_EQ(before.box_sm_priority, after.box_sm_priority);
  EXPECT_EQ(before.box_name, after.box_name);
  EXPECT_EQ(before.assigned_prefix, after.assigned_prefix);
  EXPECT_EQ("", topoDb());
}

// The switch daemon answers with the whole request it got, then its
// result. Bytes behind a request's own fields would be read in the result's
// place (and, for a prefix, in the place of the switch's old prefix that the
// daemon adds): a change the switch refused would be recorded as done. Such
// a request is refused before it goes. Whatever does go is answered here
// with the switch's refusal, and nothing of it may reach the box, TopoDB or
// a notice.
TEST_F(Admin, ARequestWithBytesBehindItsFieldsIsRefusedBeforeItGoes) {
  NmMsg prio("TEST", nullptr), name("TEST", nullptr), sync("TEST", nullptr), read("TEST", nullptr),
      prefix("TEST", nullptr);
  prio.msgChangeSmPriority(3, "U1.1", 9);
  name.msgNameSwitch(3, "U1.1", "evil");
  sync.msgSynchronizeTime(3, "U1.1");
  read.msgReadSwTime(3, "U1.1");
  prefix.msgSetPrefixLMC(3, "U1.1", "FE:80::9", 3);
  const struct {
    const char* what;
    NmMsg req;
    std::string behind;
  } rows[] = {
      {"identify", identify("U1.1", false), i32s(0)},
      {"priority", prio, i32s(0)},
      {"name", name, i32s(0)},
      {"name, one byte", name, std::string(1, '\0')},
      {"time synchronisation", sync, i32s(0) + z("01/01/99:00:00:00")},
      {"time reading", read, i32s(0) + z("Fri Jan  1 00:00:00 1999")},
      {"prefix", prefix, z("evil") + i32s(0)},
  };
  const TopoDevice before = q.topo_devices.at("U1.1");
  int seq = 0x0C000480;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    NmMsg req = app(r.req, ++seq);
    req.setPayload(r.req.getPayload() + r.behind);
    handle(req);
    std::vector<NmMsg> answers;
    for (NmMsg m : takeOut()) {
      if (m.getCommand() != APPL_QUERY) {
        answers.push_back(m);
        continue;
      }
      // Gone to the switch: the old prefix the switch daemon takes from it,
      // and the switch's refusal behind the whole echo.
      if (m.getSubCommand() == IO_SET_PREFIX_LMC) {
        std::string loc, old_prefix, new_prefix;
        int lmc = 0;
        m.getPrefixLMC(loc, old_prefix, new_prefix, lmc);
        EXPECT_EQ(before.assigned_prefix, old_prefix);
      }
      q.sent_nm_queue.addQueue(m, q.nmTrace(), "TEST");
      handle(replyTo(m, REPLIED, i32s(CMD_FAILED)));
      for (const NmMsg& a : takeOut()) answers.push_back(a);
    }
    // One answer, the refusal; no notice.
    EXPECT_EQ((std::vector<int>{r.req.getSubCommand()}), kinds(answers));
    EXPECT_EQ(NM_REPLY, answers.back().getCommand());
    EXPECT_EQ(REPLY, answers.back().getDestinationState());
    EXPECT_EQ(seq, answers.back().getSequence());
    EXPECT_EQ(i32s(-1), answers.back().getPayload());
    EXPECT_EQ(0, pendingCount());
    EXPECT_TRUE(topoDb().empty()) << "TopoDB rewritten";
    root.writeFile("/opt/qwt/data/quorl/TopoDB", "");
  }
  const TopoDevice& after = q.topo_devices.at("U1.1");
  EXPECT_EQ(before.box_identify_led, after.box_identify_led);
  EXPECT_EQ(before.box_sm_priority, after.box_sm_priority);
  EXPECT_EQ(before.box_name, after.box_name);
  EXPECT_EQ(before.box_local_time, after.box_local_time);
  EXPECT_EQ(before.assigned_prefix, after.assigned_prefix);
  EXPECT_EQ(before.assigned_lmc, after.assigned_lmc);
  EXPECT_NE(std::string::npos,
            traceText().find("IO_CMDS: request of 14 bytes has 4 bytes behind its fields. refuse "
                             "it. rc=-1"));
}

TEST_F(Admin, LateRepliesAndRepliesFromOtherDevices) {
  NmMsg copy = forward(app(identify("U1.1", true), 0x0C000500));
  // From a device the request did not go to: dropped, the request waits.
  NmMsg stranger = replyTo(copy, REPLIED, i32s(0));
  stranger.setDestination(10004);
  q.topo_devices.at("U1.1").box_identify_led = LED_NON_FLASHING;
  handle(stranger);
  EXPECT_TRUE(takeOut().empty());
  EXPECT_EQ(1, pendingCount());
  EXPECT_EQ(LED_NON_FLASHING, q.topo_devices.at("U1.1").box_identify_led);
  // After the time-out answer took the request: the box still follows, no
  // second answer.
  q.pending_nm_queue.clearQueue(q.nmTrace(), "TEST");
  handle(replyTo(copy, REPLIED, i32s(0)));
  EXPECT_EQ((std::vector<int>{REFRESH_TOPO, REFRESH_MNG}), kinds(takeOut()));
  EXPECT_EQ(LED_FLASHING, q.topo_devices.at("U1.1").box_identify_led);
  // A width reply with nothing parked is just removed.
  NmMsg width("TEST", nullptr);
  width.msgSetPortWidth(3, "U1.1", "g", 2);
  handle(replyTo(app(width, 0x0C000501), REPLIED, i32s(0)));
  EXPECT_TRUE(takeOut().empty());
}

// ---- port enable and disable ----

NmMsg admin(const std::string& loc, bool on) {
  NmMsg m("TEST", nullptr);
  m.msgAdministrate(3, loc, on);
  return m;
}

TEST_F(Admin, PortBoardAndSwitchGoToTheSwitchThatHoldsThem) {
  // Requests for U5.5's ports go to U5.5 itself, once U1.1 masters its
  // subnet; the master's own ports to the master.
  TopoDevice sw5 = q.topo_devices.at("U1.1");
  sw5.box_loc_code = "U5.5";
  sw5.dev_id = 10004;
  sw5.box_nodes.clear();
  NodeTopo n1 = node(PSW, "0002c90200005501", "U5.5-P1-C1");
  NodeTopo n2 = node(PSW, "0002c90200005502", "U5.5-P1-C2");
  for (int i = 1; i <= 12; ++i) {
    n1.ports[i] = port(i, n1.node_guid, "U5.5-P1-C1-T" + std::to_string(i));
    n2.ports[i] = port(i, n2.node_guid, "U5.5-P1-C2-T" + std::to_string(i));
  }
  addNode(sw5, n1);
  addNode(sw5, n2);
  q.topo_devices.emplace("U5.5", sw5);
  struct Case {
    std::string loc;
    int n;
    long timeout;
    int dev_id;
  } cases[] = {{"U5.5-P1-C1-T3", 1, 180, 10004},
               {"U5.5-P1-C2", 12, 840, 10004},
               {"U5.5", 24, 1560, 10004},
               {"U1.1-P1-C1-T1", 1, 180, 10001}};
  int seq = 0x0C000600;
  for (const Case& c : cases) {
    long t = 0;
    int n = 0;
    std::string codes;
    q.getPortLocCodes(c.loc, n, codes, t);
    EXPECT_EQ(c.n, n) << c.loc;
    EXPECT_EQ(c.timeout, t) << c.loc;
    NmMsg req = app(admin(c.loc, false), ++seq);
    NmMsg copy = forward(req);
    EXPECT_EQ(c.dev_id, copy.getDestination()) << c.loc;
    EXPECT_EQ(req.getPayload() + i32s(0) + i32s(c.n) + codes, copy.getPayload());
    NmMsg parked("TEST", nullptr);
    ASSERT_TRUE(q.pending_nm_queue.findQueueBySeq(parked, seq, q.nmTrace(), "TEST"));
    q.pending_nm_queue.clearQueue(q.nmTrace(), "TEST");
    advance(static_cast<int>(c.timeout) - 1);
    EXPECT_FALSE(parked.isMsgTimeout()) << c.loc;
    advance(2);
    EXPECT_TRUE(parked.isMsgTimeout()) << c.loc;
  }
  // No master known, a switch without a device, no ports: -15.
  q.topo_devices.at("U5.5").box_nodes.clear();
  std::vector<std::string> refused = {"U9.9", "U2.2-P1-C9-T1", "U5.5"};
  for (const std::string& loc : refused) {
    handle(app(admin(loc, true), ++seq));
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size()) << loc;
    EXPECT_EQ(NM_REPLY, out[0].getCommand());
    EXPECT_EQ(i32s(MASTER_SM_NOT_FOUND), out[0].getPayload()) << loc;
  }
  q.dev_list.erase(10001);
  handle(app(admin("U1.1-P1-C1-T1", true), ++seq));
  EXPECT_EQ(i32s(MASTER_SM_NOT_FOUND), takeOut().at(0).getPayload());
  EXPECT_EQ(0, pendingCount());
}

TEST_F(Admin, PortResultsChangeOnlyThePortsSet) {
  // The board holds the physical switch's three ports alone.
  q.topo_devices.at("U1.1").box_nodes.erase("U1.1-P1-C1_" + kLswGuid);
  PortTopo* p1 = nullptr;
  PortTopo* p2 = nullptr;
  NodeTopo* n = nullptr;
  ASSERT_TRUE(q.findPortByLocCode("U1.1-P1-C1-T1", p1, n));
  ASSERT_TRUE(q.findPortByLocCode("U1.1-P1-C1-T2", p2, n));
  p1->port_admin_status = ADMIN_UP;
  p2->port_admin_status = ADMIN_UP;
  NmMsg copy = forward(app(admin("U1.1-P1-C1", false), 0x0C000700));
  // Results "0", "-22", and nothing for the third port.
  NmMsg reply = replyTo(copy, REPLIED, z("0") + z("-22"));
  handle(reply);
  std::vector<NmMsg> out = takeOut();
  EXPECT_EQ((std::vector<int>{REFRESH_TOPO, IO_ADMIN}), kinds(out));
  EXPECT_EQ(reply.getPayload(), out.back().getPayload());
  EXPECT_EQ(ADMIN_DOWN, p1->port_admin_status);
  EXPECT_EQ(ADMIN_UP, p2->port_admin_status);
  EXPECT_NE(std::string::npos, topoDb().find("PortAdmin: 2"));

  // No port set: nothing rewritten, the reply still answers.
  root.writeFile("/opt/qwt/data/quorl/TopoDB", "");
  copy = forward(app(admin("U1.1-P1-C1-T2", true), 0x0C000701));
  handle(replyTo(copy, REPLIED, z("-13")));
  EXPECT_EQ((std::vector<int>{IO_ADMIN}), kinds(takeOut()));
  EXPECT_EQ("", topoDb());

  // Not tried: the state stands in the overall result's place.
  copy = forward(app(admin("U1.1-P1-C1-T2", true), 0x0C000702));
  handle(replyTo(copy, DEV_TIMED_REPLIED, ""));
  out = takeOut();
  ASSERT_EQ(1u, out.size());
  std::string want = copy.getPayload();
  quorl::ByteWriter(&want).patchU32(std::string("U1.1-P1-C1-T2").size() + 2, DEV_TIMED_REPLIED);
  EXPECT_EQ(want, out[0].getPayload());
  EXPECT_EQ(ADMIN_UP, p2->port_admin_status);

  // A count beyond what the payload holds, cut at every length: no crash,
  // nothing read past the end.
  NmMsg big = copy;
  std::string pl = z("U1.1-P1-C1-T2") + std::string(1, '\1') + i32s(0) + i32s(1000000) +
                   z("U1.1-P1-C1-T2") + z("0");
  for (size_t len = 0; len <= pl.size(); ++len) {
    big.msgDevReply(pl.substr(0, len));
    big.setDestinationState(REPLIED);
    handle(big);
  }
  EXPECT_EQ(ADMIN_UP, p2->port_admin_status);  // set once, to enable
}

// ---- partitions ----

NmMsg partition(const std::string& req, const std::string& prefix, const std::string& key,
                const std::string& guid = "") {
  NmMsg m("TEST", nullptr);
  m.msgSwitchPartition(3, req, prefix, key, guid);
  return m;
}

TEST_F(Admin, PartitionKeysRecordWhatTheSwitchApplies) {
  struct Row {
    std::string text;
    std::string assigned;
    std::string created;
  } rows[] = {{"0x8001", "80:01", "00:01"},    {"80:01", "80:01", "00:01"},
              {"8001", "80:01", "00:01"},      {"7fff", "7f:ff", "7f:ff"},
              {"0x28010", "80:10", "00:10"},   {"1", "00:01", "00:01"},
              {"123456789", "67:89", "67:89"}, {"zz", "00:00", "00:00"}};
  for (const Row& r : rows) {
    const uint32_t v = Quorltopod::partitionKeyValueLowBits(r.text);
    EXPECT_EQ(r.assigned, Quorltopod::partitionKeyText(v & 0xFFFF)) << r.text;
    EXPECT_EQ(r.created, Quorltopod::partitionKeyText(v & 0x7FFF)) << r.text;
  }
}

TEST_F(Admin, PartitionsGoThroughTheMasterAndTheListsFollow) {
  q.sm_subnets.at("U1.1").partitions = "00:01,7f:ff";
  int seq = 0x0C000800;
  auto run = [&](const NmMsg& req, const std::string& added_to_copy) {
    NmMsg r = app(req, ++seq);
    NmMsg copy = forward(r);
    EXPECT_EQ(10001, copy.getDestination());
    EXPECT_EQ(r.getPayload() + added_to_copy, copy.getPayload());
    handle(replyTo(copy, REPLIED, i32s(0)));
    std::vector<NmMsg> out = takeOut();
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ(DEV_REPLY, out.back().getCommand());
    EXPECT_EQ(r.getPayload() + i32s(0), out.back().getPayload());
    return kinds(out);
  };
  // create moves an existing key to the end.
  EXPECT_EQ((std::vector<int>{REFRESH_MNG, IO_SW_PARTITION}),
            run(partition("create", kPrefix, "0x8001"), ""));
  EXPECT_EQ("7f:ff,00:01", q.sm_subnets.at("U1.1").partitions);
  EXPECT_NE(std::string::npos, topoDb().find("Pkeys: 7f:ff,00:01"));
  EXPECT_EQ((std::vector<int>{REFRESH_MNG, IO_SW_PARTITION}),
            run(partition("create", kPrefix, "0x28010"), ""));
  EXPECT_EQ("7f:ff,00:01,00:10", q.sm_subnets.at("U1.1").partitions);

  // assign a logical HCA port: its list and the master's view.
  const std::string node_guid = "0002c9030000cc11";
  EXPECT_EQ((std::vector<int>{REFRESH_TOPO, IO_SW_PARTITION}),
            run(partition("assign", kPrefix, "0x28010", "pg-lhca-1"), z(node_guid) + i32s(1)));
  const PortTopo& lp =
      q.topo_devices.at("U2.2").box_nodes.at("U2.2-P1-C3_" + node_guid).ports.at(1);
  EXPECT_EQ("80:10", lp.partitions);
  EXPECT_NE(std::string::npos, topoDb().find("Partitions: 80:10"));
  run(partition("assign", kPrefix, "8001", "pg-lhca-1"), z(node_guid) + i32s(1));
  EXPECT_EQ("80:10,80:01", lp.partitions);
  run(partition("drop", kPrefix, "80:10", "pg-lhca-1"), z(node_guid) + i32s(1));
  EXPECT_EQ("80:01", lp.partitions);

  // remove, also of a key the list does not hold.
  EXPECT_EQ((std::vector<int>{REFRESH_MNG, IO_SW_PARTITION}),
            run(partition("remove", kPrefix, "0x10"), ""));
  EXPECT_EQ("7f:ff,00:01", q.sm_subnets.at("U1.1").partitions);
  run(partition("remove", kPrefix, "1234"), "");
  EXPECT_EQ("7f:ff,00:01", q.sm_subnets.at("U1.1").partitions);
  // A create that carries a port GUID: the result is read at the end.
  run(partition("create", kPrefix, "0x22", "pg-x"), "");
  EXPECT_EQ("7f:ff,00:01,00:22", q.sm_subnets.at("U1.1").partitions);
}

TEST_F(Admin, AnAssignedKeyIsCopiedIntoTheMastersView) {
  // The master's view holds the logical HCA port of the request.
  const std::string node_guid = "0002c9030000cc11";
  PortTopo& lp = q.topo_devices.at("U2.2").box_nodes.at("U2.2-P1-C3_" + node_guid).ports.at(1);
  lp.subnet_prefix = kPrefix;
  lp.partitions = "7f:ff";
  SmDevice& view = q.sm_subnets.at("U1.1").sm_nodes[node_guid];
  view.node_guid = node_guid;
  view.type = HCA;
  view.ports[1] = port(1, node_guid, "");
  view.ports[1].partitions = "7f:ff";
  int seq = 0x0C000880;
  for (const char* request : {"assign", "drop"}) {
    SCOPED_TRACE(request);
    NmMsg r = app(partition(request, kPrefix, "0x8010", "pg-lhca-1"), ++seq);
    handle(replyTo(forward(r), REPLIED, i32s(0)));
    takeOut();
    const std::string want = std::string(request) == "assign" ? "7f:ff,80:10" : "7f:ff";
    EXPECT_EQ(want, lp.partitions);
    EXPECT_EQ(want, q.sm_subnets.at("U1.1").sm_nodes.at(node_guid).ports.at(1).partitions);
  }
}

TEST_F(Admin, PartitionRefusalsAndFailedReplies) {
  int seq = 0x0C000900;
  struct Refusal {
    NmMsg req;
    int32_t rc;
  } refusals[] = {{partition("create", "FE:80::77", "1"), MASTER_SM_NOT_FOUND},
                  {partition("assign", kPrefix, "1", "no-such-guid"), PORT_INDEX_NOT_FOUND},
                  {partition("assign", kPrefix, "1"), PORT_INDEX_NOT_FOUND}};
  for (Refusal& r : refusals) {
    NmMsg req = app(r.req, ++seq);
    handle(req);
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(NM_REPLY, out[0].getCommand());
    EXPECT_EQ(req.getPayload() + i32s(r.rc), out[0].getPayload());
    EXPECT_EQ(0, pendingCount());
  }
  const std::string before = q.sm_subnets.at("U1.1").partitions;
  NmMsg req = app(partition("create", kPrefix, "0x33"), ++seq);
  NmMsg copy = forward(req);
  handle(replyTo(copy, DEV_TIMED_REPLIED, ""));
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(req.getPayload() + i32s(DEV_TIMED_REPLIED), out[0].getPayload());
  // Refused by the switch, or cut short: no change, the failure answered.
  for (const std::string& added : {i32s(CMD_FAILED), std::string("\0\0", 2)}) {
    req = app(partition("create", kPrefix, "0x33"), ++seq);
    copy = forward(req);
    handle(replyTo(copy, REPLIED, added));
    out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(req.getPayload() + i32s(CMD_FAILED), out[0].getPayload());
  }
  EXPECT_EQ(before, q.sm_subnets.at("U1.1").partitions);
}

// What an arm adds to a request (the switch's old prefix, a port's node and
// index) can carry its forwarded copy past the frame limit: such a copy
// could never go out. And the switch daemon answers a copy whose echo and
// result would pass the limit with the result alone, which the reply's
// reader cannot take the request's fields from: the switch would carry it
// out and the console be told it failed. Either request is refused at once
// as its arm refuses, instead of waiting out its time-out or going. A copy
// that leaves exactly its answer's room goes.
TEST_F(Admin, RequestWhoseCopyWouldPassTheFrameLimitIsRefusedAtOnce) {
  const size_t frame = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES);
  const std::string old_prefix = z("FE:80:00:00:00:00:00:01");
  const std::string port_fields = z("0002c9030000cc11") + i32s(1);
  // A prefix request of `size` bytes.
  auto prefixOf = [&](size_t size) {
    NmMsg m("TEST", nullptr);
    m.msgSetPrefixLMC(3, "U1.1", "FE:80", 2);
    m.setPayload(z("U1.1") + z(std::string(size - 10, 'f')) + i32s(2));
    return m;
  };
  // A partition request of `size` bytes (its fields, then filler).
  auto partitionOf = [&](size_t size, const std::string& request, const std::string& guid) {
    NmMsg m = partition(request, kPrefix, "0x8001", guid);
    m.setPayload(m.getPayload() + std::string(size - m.getPayload().size(), 'f'));
    return m;
  };
  auto assignOf = [&](size_t size) { return partitionOf(size, "assign", "pg-lhca-1"); };
  auto createOf = [&](size_t size) { return partitionOf(size, "create", ""); };
  // A switch whose location code is `length` bytes long: a time request
  // or an identify holds nothing but its fields, so only such a code makes
  // it large.
  int next_dev = 10100;
  auto switchWithCodeOf = [&](size_t length) {
    const std::string loc = "U" + std::string(length - 1, 'f');
    const int id = next_dev++;
    q.dev_list.emplace(id, device(id, DEV_IB_SW, loc, "10.0.1." + std::to_string(id - 10099)));
    return loc;
  };
  // A time reading or synchronisation of `size` bytes.
  auto timeOf = [&](size_t size, bool read) {
    NmMsg m("TEST", nullptr);
    const std::string loc = switchWithCodeOf(size - 1);
    if (read) {
      m.msgReadSwTime(3, loc);
    } else {
      m.msgSynchronizeTime(3, loc);
    }
    return m;
  };
  // An identify of `size` bytes.
  auto identifyOf = [&](size_t size) { return identify(switchWithCodeOf(size - 2), true); };
  struct Case {
    const char* what;
    NmMsg req;
    std::string added;  // to the copy
    int32_t refusal;
    bool echoed;
  };
  const Case cases[] = {
      {"prefix", prefixOf(frame - 10), old_prefix, -1, false},
      {"prefix filling the frame", prefixOf(frame), old_prefix, -1, false},
      {"port assignment", assignOf(frame - 10), port_fields, PORT_INDEX_NOT_FOUND, true},
      {"port assignment filling the frame", assignOf(frame), port_fields, PORT_INDEX_NOT_FOUND,
       true},
      // Copies within the limit, without room for the result behind them.
      {"prefix without room", prefixOf(frame - old_prefix.size() - 3), old_prefix, -1, false},
      {"port assignment without room", assignOf(frame - port_fields.size() - 3), port_fields,
       PORT_INDEX_NOT_FOUND, true},
      {"subnet key without room", createOf(frame - 3), "", CMD_FAILED, true},
      // The result and the times: the console's, and for a reading the
      // switch's, which one SNMP response (64 KiB) bounds.
      {"time synchronisation with 8 bytes to spare", timeOf(frame - 8, false), "", -1, false},
      {"time reading with 1 KiB to spare", timeOf(frame - 1024, true), "", -1, false},
      {"identify with 2 bytes to spare", identifyOf(frame - 2), "", -1, false},
  };
  int seq = 0x0C000A00;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NmMsg req = app(c.req, ++seq);
    handle(req);
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(NM_REPLY, out[0].getCommand());
    EXPECT_EQ(REPLY, out[0].getDestinationState());
    EXPECT_EQ(seq, out[0].getSequence());
    const std::string want = Quorltopod::echoAndCode(c.echoed ? req.getPayload() : "", c.refusal);
    EXPECT_TRUE(want == out[0].getPayload())
        << want.size() << " bytes wanted, " << out[0].getPayloadBytes() << " bytes answered";
    EXPECT_EQ(0, pendingCount());
  }
  EXPECT_NE(std::string::npos,
            traceText().find("IO_SW_PARTITION: forwarded copy of 16777227 bytes is above the "
                             "frame limit of 16777216 bytes. refuse it. rc=-17"));
  EXPECT_NE(std::string::npos,
            traceText().find("IO_SW_PARTITION: forwarded copy of 16777213 bytes leaves no room "
                             "for the 4 bytes its answer adds within the frame limit of 16777216 "
                             "bytes. refuse it. rc=-13"));
  // Each was refused for its size, none for bytes behind its fields.
  EXPECT_EQ(std::string::npos, traceText().find("behind its fields"));
  // With exactly the room for the answer's result, the copy is forwarded
  // and the request parked.
  const struct {
    NmMsg req;
    size_t copy;
  } fitting[] = {{prefixOf(frame - old_prefix.size() - 4), frame - 4},
                 {assignOf(frame - port_fields.size() - 4), frame - 4},
                 {createOf(frame - 4), frame - 4},
                 {timeOf(frame - 24, false), frame - 24},
                 {timeOf(frame - 70000, true), frame - 70000},
                 {identifyOf(frame - 4), frame - 4}};
  for (const auto& f : fitting) {
    NmMsg copy = forward(app(f.req, ++seq));
    EXPECT_EQ(f.copy, copy.getPayload().size());
    EXPECT_EQ(1, pendingCount());
    q.pending_nm_queue.clearQueue(q.nmTrace(), "TEST");
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
}

}  // namespace
}  // namespace topo_fixture
