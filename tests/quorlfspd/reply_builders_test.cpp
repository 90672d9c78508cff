// The reply builders of the service-processor daemon, fed hardware-server
// replies built here byte by byte: the bytes they write (golden texts read
// through the reply dump), the follow-up requests they queue, the notices'
// decision table, and that every builder stays inside each prefix of a valid
// reply (the sanitizer build checks the reads).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ExploreReplyDump.h"
#include "FspdFixture.h"
#include "HwsReplies.h"
#include "NmMsgEnums.h"
#include "Settings.h"
#include "hs_constants.h"

namespace quorl {
namespace test {
namespace {

// The same message cut to its first `n` payload bytes, framed again.
HwsMsg prefix(const HwsMsg& m, size_t n) {
  // The first 30 bytes of the packet are kept as the header, so type, vport and correlator stay
  // those of the full reply and only the length changes.
  std::string header = m.getPacket().substr(0, 30);
  uint16_t len = static_cast<uint16_t>(n);
  // The length field sits at byte 6 of the header and is copied in the host's byte order, unlike
  // the big-endian fields inside the payload. Without this step the header would still announce
  // the full payload while fewer bytes follow.
  std::memcpy(&header[6], &len, 2);
  return HwsMsg(header, m.getPayload().substr(0, n));
}

// Golden texts are compared twice in several tests: through this dump, so that a mismatch can be
// read despite the raw binary numbers, and then byte for byte.
std::string dump(const std::string& payload) {
  ExploreReplyDumpOptions o;
  o.blank_runs = true;
  o.quoted_boxname = true;
  return dumpExploreReply(payload, o);
}

// Calls one builder at a time without the hardware-server thread. The fixture supplies what a
// running chain would have: a queued explore for CEC_A, a list that collects follow-up requests,
// and the chain state in which the builders remember what was already written or asked. Tests
// reset `chain` and `sends` themselves where cases must not influence each other.
class ReplyBuilders : public FspdFixture {
 protected:
  void SetUp() override {
    serveTwoCecs();
    req = explore(SEQ, CEC_A);
    queue(req);
    // Stops the test here if the explore did not reach the incoming queue, since the builders are
    // meant to work for a request that is queued.
    ASSERT_TRUE(inBySeq(SEQ).getSequence() == SEQ);
    // The builders' senders leave the request to the caller, as on the
    // hardware-server thread.
    Quorlfspd::replySends() = &sends;
    // The daemon gets a pointer to the fixture's own state, so a test can preset fields before a
    // call and later calls see what earlier ones recorded.
    daemon->setChainState(&chain);
  }
  void TearDown() override {
    // The sender hook is reached without a daemon object and so outlives this fixture. Left set,
    // it would point at a destroyed vector when the next test runs.
    Quorlfspd::replySends() = nullptr;
    daemon->setChainState(nullptr);
  }
  // The third correlator word says what a reply is about, as the reply itself does not: the HCA
  // handle for VPD, the DRC index for topology. LPAR names use the other overloads, with a 64-bit
  // GUID or a 16-bit LPAR id.
  std::string corr(uint32_t third = 0) const { return HwsMsg::createCorrelator(SEQ, CEC_A, third); }
  // Gives the operations in the order they were queued, so a comparison checks order and number as
  // well as kind.
  std::vector<uint16_t> sentOps() const {
    std::vector<uint16_t> ops;
    for (const HwsMsg& m : sends) ops.push_back(fipsOp(m));
    return ops;
  }

  static constexpr int SEQ = 0x0200002A;
  NmMsg req;
  std::vector<HwsMsg> sends;
  // Carries state between builder calls of one chain: the CEC state, whether an event type or an
  // explore state was written, and which form LPAR answers take. A second call with the same state
  // can therefore give a different text than the first.
  Quorlfspd::ChainState chain;
};

TEST_F(ReplyBuilders, CecStateClassesAndTheirFollowUps) {
  struct Case {
    int8_t power, run;
    int32_t state;
  };
  // Power is looked at before the run state: power 0 with run 0x0F is OFF although the same run
  // value under power 1 is FUNCTIONAL. Under power 1 the run value picks the class, and a value
  // without a class, such as 2, gives UNKNOWN, as does power 3.
  const Case cases[] = {
      {0, 0x0F, BOX_POWER_OFF},         {2, 3, BOX_POWER_TRANSITION},    {1, 0, BOX_POWER_STANDBY},
      {1, 7, BOX_POWER_IPL_TRANSITION}, {1, 0x0F, BOX_POWER_FUNCTIONAL}, {1, 9, BOX_POWER_DUMP},
      {1, 10, BOX_POWER_TERMINATION},   {1, 2, BOX_POWER_UNKNOWN},       {3, 0, BOX_POWER_UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.power) + "/" + std::to_string(c.run));
    chain = Quorlfspd::ChainState();
    sends.clear();
    // Starts as true so that the functional case passes only if the builder itself clears it.
    bool done = true;
    // The power byte is at offset 2 and the run byte at offset 4 of the reply data, each followed
    // by a zero byte.
    std::string data = be16(0) + std::string(1, static_cast<char>(c.power)) + std::string(1, '\0') +
                       std::string(1, static_cast<char>(c.run)) + std::string(1, '\0');
    HwsMsg r = answer(HwsMsg::FIPS_OP_GET_CEC_STATE, data, corr());
    std::string t = daemon->getCecState(r, req, done, 0);
    std::string want = " BOXSTATE " + raw32(c.state);
    if (c.state == BOX_POWER_FUNCTIONAL) {
      // The HCA list is asked for; the explore goes on.
      EXPECT_FALSE(done);
      EXPECT_EQ(sentOps(), std::vector<uint16_t>{HwsMsg::FIPS_OP_GET_CEC_HCA_INFO});
    } else {
      // A CEC that is not functional has no HCAs to ask about, so its state ends the explore at
      // once as COMPLETE with no follow-up request.
      want += " EXPSTATE " + raw32(COMPLETE);
      EXPECT_TRUE(done);
      EXPECT_TRUE(sends.empty());
    }
    EXPECT_EQ(dump(t), dump(want));
    EXPECT_EQ(t, want);
  }
  // A state that cannot be read: PARTIAL, once.
  chain = Quorlfspd::ChainState();
  bool done = true;
  // Two data bytes end before the power byte at offset 2. The first call writes PARTIAL and the
  // chain remembers it, so the second call with the same reply adds nothing: a chain reports one
  // explore state.
  HwsMsg shortr = answer(HwsMsg::FIPS_OP_GET_CEC_STATE, be16(0), corr());
  EXPECT_EQ(daemon->getCecState(shortr, req, done, 0), " EXPSTATE " + raw32(PARTIAL));
  EXPECT_EQ(daemon->getCecState(shortr, req, done, 0), "");
}

TEST_F(ReplyBuilders, CecStateEventIdsByTheRowRules) {
  root.writeFile(settings::CEC_EVENTS_FILE,
                 "<?xml?>\n<!-- header -->\n"
                 "8000 x x \"summary only\" 0xA0\n"
                 "5 1 x \"summary and power\" 0xA1\n"
                 "5 1 f \"all three\" 0xA2\n");
  // The table is loaded from the file just written, so this call has to come after writeFile and
  // before the first event reply is built.
  ASSERT_EQ(daemon->getELAEventData(), 0);
  NmMsg ev = devAsync(0x0200003B, CEC_A, eventPayload(CEC_STATE_CHANGE));
  struct Case {
    int16_t status;
    int8_t power, run;
    uint32_t id;
  };
  // Row 0 on the summary alone (0x8000 as the 16-bit field), row 1 on
  // summary and power, later rows on all three; nothing else matches.
  for (const Case& c : {Case{static_cast<int16_t>(0x8000), 0, 0, 0xA0}, Case{5, 1, 2, 0xA1},
                        Case{6, 1, 0x0F, 0}, Case{5, 2, 0x0F, 0}}) {
    SCOPED_TRACE(c.id);
    chain = Quorlfspd::ChainState();
    // Marks the event type as already written, which is why the text must not contain EVENTTYPE
    // below.
    chain.eventtype = true;
    bool done = true;
    std::string data = be16(0) + std::string(1, static_cast<char>(c.power)) + std::string(1, '\0') +
                       std::string(1, static_cast<char>(c.run)) + std::string(1, '\0');
    // The status goes in the reply's own status field and is also handed to the builder. It is the
    // summary value that the rows compare: 5 with power 1 gives 0xA1 whatever the run state, while
    // 6, or 5 with power 2, finds no row and gives id 0.
    HwsMsg r = answer(HwsMsg::FIPS_OP_GET_CEC_STATE, data, corr(), VPORT_A, c.status);
    std::string t = daemon->getCecState(r, ev, done, c.status);
    // The id has to be the last thing written: " EVENTID " is 9 characters and the raw number 4
    // bytes, so the final 13 bytes are compared.
    EXPECT_EQ(t.substr(t.size() - 13), " EVENTID " + raw32(static_cast<int32_t>(c.id)));
    EXPECT_EQ(t.find("EVENTTYPE"), std::string::npos);
    // An event asks for nothing further here, even in the case with power 1 and run 0x0F, where an
    // explore would go on to request the HCA list.
    EXPECT_TRUE(sends.empty());
  }
}

TEST_F(ReplyBuilders, CecNamesAreQuotedAndCleaned) {
  struct Case {
    std::string raw, want;
  };
  // Inside the quotes a double quote becomes a single one and a tab becomes a blank, so the name
  // cannot close its own quoting. An empty name drops the BOXNAME keyword altogether and leaves
  // the box type.
  const Case cases[] = {
      {"Server 1", " BOXNAME \"Server 1\" BOXTYPE CEC "},
      {"a\"b\tc", " BOXNAME \"a'b c\" BOXTYPE CEC "},
      {"", " BOXTYPE CEC "},
      // A name that reads like a keyword is only a name.
      {"EXPSTATE1", " BOXNAME \"EXPSTATE1\" BOXTYPE CEC "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The name is preceded by its 16-bit length.
    HwsMsg r = answer(HwsMsg::FIPS_OP_GET_CEC_NAME,
                      be16(static_cast<uint16_t>(c.raw.size())) + c.raw, corr());
    EXPECT_EQ(daemon->getCecName(r, req), c.want);
  }
  // The chain is not reset between the cases, so this also covers the name EXPSTATE1: text inside
  // a name must not be taken for an explore state that was written.
  EXPECT_FALSE(chain.expstate);
}

TEST_F(ReplyBuilders, FspHcaListStatesAndFollowUps) {
  // The HCA list normally follows a state reply that found the CEC functional. The test calls the
  // list builder directly and so has to set that result itself.
  chain.cec_state = BOX_POWER_FUNCTIONAL;
  struct Case {
    const char* name;
    std::vector<uint32_t> statuses;
    bool hypervisor_asked;
  };
  // The hypervisor is asked as soon as one HCA in the list is functional, wherever it stands. The
  // pairs in both orders would catch a builder that lets the last record decide, or only the
  // first.
  const Case cases[] = {
      {"functional then absent", {0xC0000000, 0}, true},
      {"absent then guarded", {0, 0x80000000}, false},
      {"guarded then functional", {0x80000000, 0xC0000000}, true},
      {"functional then guarded", {0xC0000000, 0x80000000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sends.clear();
    std::string data = be16(0) + be16(static_cast<uint16_t>(c.statuses.size()));
    std::string want = " NUMNODES " + raw16(static_cast<uint16_t>(c.statuses.size()));
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      const std::string loc = "U1-P1-C" + std::to_string(i + 1);
      data += fspRecord(0x100 + i, c.statuses[i], 0x5A0F, loc);
      // Status 0xC0000000 is written as state 4, 0x80000000 as 1 and 0 as 0.
      const int32_t state = c.statuses[i] == 0xC0000000 ? 4 : c.statuses[i] == 0x80000000 ? 1 : 0;
      want += " [NODE]  STATE " + raw32(state) + " TYPE " + raw32(PHCA) + " LOCCODE " + loc +
              " [/NODE]  [FRU] FRUCCIN " + raw16(0x5A0F) + " FRULOCCODE " + loc + " [/FRU] ";
    }
    // The box location comes once, after the last HCA, and is taken from the CEC's record rather
    // than from this reply.
    want += " BOXLOCCODE 9119-FHA*02" + std::to_string(CEC_A);
    bool done = true;
    HwsMsg r = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO, data, corr());
    EXPECT_EQ(dump(daemon->getFspHcaInfo(r, req, done)), dump(want));
    // VPD is requested for each listed HCA, the absent one with status 0 included. The hypervisor
    // request, if there is one, is queued after them.
    std::vector<uint16_t> ops(c.statuses.size(), HwsMsg::FIPS_OP_GET_CEC_HCA_VPD);
    if (c.hypervisor_asked) ops.push_back(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO);
    EXPECT_EQ(sentOps(), ops);
    EXPECT_FALSE(done);
  }
  // A record below its fixed size (0 too) ends the walk and the explore.
  for (uint16_t size : {0, 8, 15}) {
    SCOPED_TRACE(size);
    chain = Quorlfspd::ChainState();
    chain.cec_state = BOX_POWER_FUNCTIONAL;
    sends.clear();
    std::string bad = fspRecord(0x200, 0xC0000000, 1, "U1-P1-C9");
    // The first two bytes of a record are its size, by which the walk moves to the next one. A
    // size of 0 would keep it on the same record for ever.
    bad.replace(0, 2, be16(size));
    bool done = true;
    HwsMsg r =
        answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
               be16(0) + be16(3) + fspRecord(0x100, 0xC0000000, 1, "U1-P1-C1") + bad, corr());
    std::string t = daemon->getFspHcaInfo(r, req, done);
    // placeholder
    EXPECT_EQ(std::count(t.begin(), t.end(), '['), 4) << dump(t);  // one node, one FRU
    EXPECT_NE(t.find(" EXPSTATE " + raw32(PARTIAL)), std::string::npos) << dump(t);
    // Only the good first record leads to a VPD request. Although that HCA is functional, the
    // hypervisor is not asked, because the broken list has ended the explore.
    EXPECT_EQ(sentOps(), std::vector<uint16_t>{HwsMsg::FIPS_OP_GET_CEC_HCA_VPD});
  }
  // No HCA at all.
  chain = Quorlfspd::ChainState();
  chain.cec_state = BOX_POWER_FUNCTIONAL;
  sends.clear();
  bool done = true;
  HwsMsg none = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO, be16(0) + be16(0), corr());
  // A functional CEC without HCAs is reported as IGNORE, not as COMPLETE or PARTIAL, and nothing
  // more is requested.
  EXPECT_EQ(daemon->getFspHcaInfo(none, req, done), " EXPSTATE " + raw32(IGNORE));
  EXPECT_TRUE(done);
  EXPECT_TRUE(sends.empty());
}

TEST_F(ReplyBuilders, VpdRecordsAndThePortDecision) {
  {
    // The VPD reply holds no location code and no CCIN. The builder gets from handle to location
    // code to CCIN through these maps, so they are filled first. The guard ends with the block,
    // before the builder runs.
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    HwsDevice& d = daemon->hws_devs.at(CEC_A);
    d.addFspHca("U1-P1-C1", 0x100);
    d.addHcaCcin("U1-P1-C1", 0x5A0F);
    d.addFspHca("U1-P1-C2", 0x101);
    d.addHcaCcin("U1-P1-C2", 0x5A17);
  }
  // The SM value of the first port record ends in the port's location. T1 in first place means
  // normal order, T2 means that the ports are swapped.
  const std::string port1 = kw("MF", "IBM0") + kw("SM", "U-P1-T1");
  const std::string port2 = kw("MF", "IBM0") + kw("SM", "U-P1-T2");
  struct Case {
    const char* name;
    uint32_t handle;
    std::string vpd, want;
    bool swapped;
  };
  const std::string loc1 = " FRULOCCODE U1-P1-C1 [/FRU] ";
  // The expected texts keep exact blanks: with no part number from FN, two blanks follow [FRU]. An
  // all-NUL serial counts as missing, trailing NULs are cut, and a newline inside a value becomes
  // an underscore. In "a record past the end" the PN record announces 0x20, or 32 bytes, with 5
  // left, so it is dropped while the FN before it stays. CCIN 0x5A17 means swapped even with T1
  // first.
  const Case cases[] = {
      {"all three", 0x100,
       kw("FN", "45W0001") + kw("PN", "45P0001") + kw("SN", "YL1000000001") + port1,
       " [FRU] FRUNUM 45W0001 FRUPN 45P0001 FRUSN YL1000000001" + loc1, false},
      {"an all-NUL serial", 0x100, kw("FN", "45W0001") + kw("SN", std::string(12, '\0')) + port1,
       " [FRU] FRUNUM 45W0001" + loc1, false},
      {"no FN", 0x100, kw("PN", "45P0001") + kw("SN", "YL10") + port1,
       " [FRU]  FRUPN 45P0001 FRUSN YL10" + loc1, false},
      {"padded and controls", 0x100, kw("FN", std::string("45W\n001\0\0", 9)) + port1,
       " [FRU] FRUNUM 45W_001" + loc1, false},
      {"first port T2", 0x100, kw("SN", "YL1") + port2, " [FRU]  FRUSN YL1" + loc1, true},
      {"CCIN 0x5A17", 0x101, kw("SN", "YL2") + port1,
       " [FRU]  FRUSN YL2 FRULOCCODE U1-P1-C2 [/FRU] ", true},
      {"a record past the end", 0x100, kw("FN", "45W0001") + "PN\x20" + "short",
       " [FRU] FRUNUM 45W0001" + loc1, false},
      // Data that does not open with a keyword record: walked from the first
      // FRU keyword, so "SN" inside the part number is still not the serial.
      {"a resource tag first", 0x100,
       std::string("\x82\x05\0HCA01", 8) + kw("FN", "45W0001") + kw("PN", "45SN001") +
           kw("SN", "YL1000000001") + port1,
       " [FRU] FRUNUM 45W0001 FRUPN 45SN001 FRUSN YL1000000001" + loc1, false},
      {"padding first", 0x100, std::string(2, '\0') + kw("SN", "YL2") + port2,
       " [FRU]  FRUSN YL2" + loc1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      // The flag lives in the CEC's record and outlasts a case. Without the reset, "first port T2"
      // would leave it set and the cases after it would start as swapped.
      daemon->hws_devs.at(CEC_A).setSwappedPorts(false);
    }
    // The handle in the correlator chooses the HCA: 0x100 is U1-P1-C1 and 0x101 is U1-P1-C2. The
    // data begins with a 32-bit length.
    HwsMsg r = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_VPD,
                      be32(static_cast<uint32_t>(c.vpd.size())) + c.vpd, corr(c.handle));
    EXPECT_EQ(daemon->getVPDstring(r, req), c.want);
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    EXPECT_EQ(daemon->hws_devs.at(CEC_A).arePortsSwapped(), c.swapped);
  }
  HwsMsg empty = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_VPD, be32(0), corr(0x100));
  // With no VPD data there is not even an empty FRU block.
  EXPECT_EQ(daemon->getVPDstring(empty, req), "");
}

// Every value the reader takes as one word reaches it as one word, from the
// service processor's list through VPD, the hypervisor's list and the
// topology; the CEC name is quoted without blanks at its ends.
TEST_F(ReplyBuilders, OneWordValuesKeepNoInnerBlank) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    // The blank and the tab must each come out as an underscore, giving 9119_FHA_02 as the box
    // location.
    daemon->hws_devs.at(CEC_A).setMtms("9119 FHA\t02");
  }
  chain.cec_state = BOX_POWER_FUNCTIONAL;
  bool done = true;
  HwsMsg list =
      answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
             be16(0) + be16(1) + fspRecord(0x100, 0xC0000000, 0x5A0F, "U1\x02P1-C1"), corr());
  // The order of the builder calls matters. This one records handle 0x100 with its location code,
  // which the VPD builder then looks up, and the hypervisor list below does the same with DRC
  // index 0x21 for the topology.
  const std::string fsp = daemon->getFspHcaInfo(list, req, done);
  // The serial contains a block end mark. Its outer blanks are trimmed and the inner one becomes
  // an underscore, so the reader gets the single word YL1_[/FRU] and the block is not closed
  // early.
  const std::string vpd_data = kw("FN", "45W 001") + kw("PN", "45P\x01 01") +
                               kw("SN", " YL1 [/FRU] ") + kw("MF", "X") + kw("SM", "T1");
  HwsMsg vpd = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_VPD,
                      be32(static_cast<uint32_t>(vpd_data.size())) + vpd_data, corr(0x100));
  const std::string fru = daemon->getVPDstring(vpd, req);
  HwsMsg hyp =
      answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
             be16(1) + be16(1) + be16(0) + be16(0) + valmorRecord(1, 2, 2, 1, 0x21, "U1\x01P1-C2"),
             corr());
  const std::string node = daemon->getValmorHcaInfo(hyp, req, done);
  HwsMsg topo =
      answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY,
             be16(1) + be16(0) + be16(0) + be16(0) + lhca(1, 0x10, {lhcaPort(0x11, 1, 1, 2, 5, 4)}),
             corr(0x21));
  const std::string ports = daemon->getHcaTopology(topo, req, done);
  struct Case {
    const char* name;
    const std::string& text;
    std::vector<std::string> words;
  };
  // Each expected piece includes the keyword or mark that follows the value, so it matches only if
  // the value ends exactly there and was not split.
  const Case cases[] = {
      {"service processor's list",
       fsp,
       {" LOCCODE U1_P1-C1 [/NODE] ", " FRULOCCODE U1_P1-C1 [/FRU] ", " BOXLOCCODE 9119_FHA_02"}},
      {"VPD",
       fru,
       {" FRUNUM 45W_001 FRUPN ", " FRUPN 45P__01 FRUSN ", " FRUSN YL1_[/FRU] FRULOCCODE ",
        " FRULOCCODE U1_P1-C1 [/FRU] "}},
      {"hypervisor's list", node, {" LOCCODE U1_P1-C2 [/NODE] "}},
      {"topology", ports, {" LOCCODE U1_P1-C2 TYPE ", " LOCCODE U1_P1-C2-T1 INDEX "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& w : c.words) EXPECT_NE(c.text.find(w), std::string::npos) << w;
    EXPECT_EQ(c.text.find("U1 P1"), std::string::npos) << dump(c.text);
  }
  {
    // The location codes are known by the form that was written, so the
    // topology daemon's requests find them.
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    // Had the raw code with its control byte been stored, a request naming the code as it was
    // written out would find no handle.
    EXPECT_EQ(daemon->hws_devs.at(CEC_A).mapFspHcaHandle("U1_P1-C1"), 0x100);
    EXPECT_EQ(daemon->hws_devs.at(CEC_A).mapValmorDrcIndex("U1_P1-C2"), 0x21);
  }
  // Control bytes at the ends count as blanks and are trimmed, while the blank within the name
  // stays because the quotes hold it together.
  for (const std::string& raw : {std::string(" \tServer 1 "), std::string("\x01Server 1\n")}) {
    HwsMsg r =
        answer(HwsMsg::FIPS_OP_GET_CEC_NAME, be16(static_cast<uint16_t>(raw.size())) + raw, corr());
    EXPECT_EQ(daemon->getCecName(r, req), " BOXNAME \"Server 1\" BOXTYPE CEC ");
  }
}

TEST_F(ReplyBuilders, HypervisorListMapsAndEventIds) {
  root.writeFile(settings::CEC_EVENTS_FILE,
                 "<?xml?>\n<!-- header -->\n0 1 f \"f\" 1\n<!-- HCA\n"
                 "9 \"none\" x \"none\" 0x90\n1 \"up\" 2 \"switch\" 0xB2\n1 \"up\" 0 \"none\" "
                 "0xB0\n");
  // Loads the HCA rows, which follow the second comment line of the file. The event part at the
  // end of the test depends on them.
  ASSERT_EQ(daemon->getELAEventData(), 0);
  // The header holds the total number of HCAs, the number in this packet and a continuation token,
  // here 0 for no further packet. The records cover the conversions: interface 2 becomes FIBER
  // while 1 and 3 become CABLE, and connection states 0 and 7 both become 6 while 2 and 5 stay as
  // they are.
  const std::string data =
      be16(3) + be16(3) + be16(0) + be16(0) + valmorRecord(2, 2, 0, 1, 0x21, "U1-P1-C1") +
      valmorRecord(1, 7, 2, 1, 0x22, "U1-P1-C2", 12) + valmorRecord(3, 5, 2, 1, 0x23, "U1-P1-C3");
  bool done = true;
  HwsMsg r = answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO, data, corr());
  std::string t = daemon->getValmorHcaInfo(r, req, done);
  auto node = [](int n1, int p1, int p2, const std::string& loc, const std::string& extra,
                 int iface) {
    return " [NODE]  TYPE " + raw32(PHCA) + (iface ? " IFTYPE " + raw32(iface) : "") +
           " P1CONNSTATE " + raw32(p1) + " P2CONNSTATE " + raw32(p2) + extra + " LOCCODE " + loc +
           " [/NODE] ";
    (void)n1;
  };
  // The total is written once, inside the first node, and the later nodes do not repeat it.
  std::string want = " [NODE]  NUMLHCAS " + raw16(3) + " TYPE " + raw32(PHCA) + " IFTYPE " +
                     raw32(FIBER) + " P1CONNSTATE " + raw32(2) + " P2CONNSTATE " + raw32(6) +
                     " LOCCODE U1-P1-C1 [/NODE] " + node(0, 6, 2, "U1-P1-C2", "", CABLE) +
                     node(0, 5, 2, "U1-P1-C3", "", CABLE);
  EXPECT_EQ(dump(t), dump(want));
  EXPECT_EQ(t, want);
  // Each HCA leads to one topology request.
  EXPECT_EQ(sentOps(), std::vector<uint16_t>(3, HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY));
  EXPECT_FALSE(done);
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    // The builder also stores the DRC index by location code. Topology replies name the HCA by
    // that index alone and need the map to find its location.
    EXPECT_EQ(daemon->hws_devs.at(CEC_A).mapValmorDrcIndex("U1-P1-C3"), 0x23);
  }
  // A device event for the third HCA: its node alone has the event ids.
  Quorlfspd::ChainState ev_chain;
  // The event gets a chain state of its own, so nothing that the explore above recorded carries
  // over into the second build of the same reply.
  ev_chain.eventtype = true;
  daemon->setChainState(&ev_chain);
  sends.clear();
  NmMsg ev = devAsync(0x0200003C, CEC_A,
                      eventPayload(PORT_STATE_CHANGE, " ASYNC_DRC_INDEX " + raw32(0x23)));
  t = daemon->getValmorHcaInfo(r, ev, done);
  EXPECT_EQ(t.find("IFTYPE"), std::string::npos);
  // First and last occurrence at the same place means that no second node has event ids. The next
  // checks place it after U1-P1-C2 and confirm the values: port 1 in state 5 gives id 0, and port
  // 2 in state 2 gives 0xB2.
  ASSERT_EQ(t.find("P1EVENTID"), t.rfind("P1EVENTID"));
  EXPECT_GT(t.find("P1EVENTID"), t.find("U1-P1-C2"));
  EXPECT_NE(t.find(" P1EVENTID " + raw32(0) + " P2EVENTID " + raw32(0xB2)), std::string::npos)
      << dump(t);
  // Even with only one HCA named by the event, the topology of all three is requested again.
  EXPECT_EQ(sentOps().size(), 3u);
}

TEST_F(ReplyBuilders, LaterHypervisorPacketsAreFetchedByToken) {
  bool done = true;
  // The reply announces two HCAs in total but carries one, and the token 0x40 says that more
  // follow.
  HwsMsg first =
      answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
             be16(2) + be16(1) + be16(0x40) + be16(0) + valmorRecord(1, 2, 2, 1, 0x21, "U1-P1-C1"),
             corr());
  std::string t1 = daemon->getValmorHcaInfo(first, req, done);
  EXPECT_EQ(sentOps(), (std::vector<uint16_t>{HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY,
                                              HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO}));
  EXPECT_EQ(be16At(sends[1].getPayload(), 24), 0x40);  // the token as the offset
  // The token is 0 this time, so the chain ends here and no third packet is requested.
  HwsMsg second = answer(
      HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
      be16(2) + be16(1) + be16(0) + be16(0) + valmorRecord(1, 2, 2, 1, 0x22, "U1-P1-C2"), corr());
  std::string t2 = daemon->getValmorHcaInfo(second, req, done);
  EXPECT_NE(t1.find("NUMLHCAS"), std::string::npos);
  // The chain state remembers that the total was written with the first packet. The state is kept
  // between the two calls for this reason.
  EXPECT_EQ(t2.find("NUMLHCAS"), std::string::npos);
  EXPECT_NE(t2.find("U1-P1-C2"), std::string::npos);
  // Two requests came from the first packet, its topology and the next packet, and the second
  // packet adds just the topology of its own HCA.
  EXPECT_EQ(sends.size(), 3u);
}

// A hypervisor that gives the same continuation token again would loop the
// chain until its time-out: the second time ends it as PARTIAL, unasked.
TEST_F(ReplyBuilders, RepeatedContinuationTokenEndsTheChainAsPartial) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    // Gives the topology builder a location code for DRC index 0x21, which its reply carries in
    // the correlator.
    daemon->hws_devs.at(CEC_A).addValmorHca("U1-P1-C1", 0x21);
  }
  NmMsg ev = devAsync(0x0200003F, CEC_A, eventPayload(PORT_STATE_CHANGE));
  struct Case {
    const char* name;
    HwsMsg reply;
    // Wraps the two builders in one signature, so the same steps run for the list and the
    // topology, each for an explore and an event.
    std::function<std::string(HwsMsg&, NmMsg&, bool&)> build;
  };
  Case cases[] = {
      {"hypervisor's list",
       answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO, be16(2) + be16(0) + be16(0x40) + be16(0),
              corr()),
       [&](HwsMsg& m, NmMsg& r, bool& d) { return daemon->getValmorHcaInfo(m, r, d); }},
      {"topology",
       answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, be16(0) + be16(0) + be16(0x120) + be16(0),
              corr(0x21)),
       [&](HwsMsg& m, NmMsg& r, bool& d) { return daemon->getHcaTopology(m, r, d); }},
  };
  for (Case& c : cases) {
    for (NmMsg* r : {&req, &ev}) {
      SCOPED_TRACE(std::string(c.name) + (r == &ev ? ", event" : ", explore"));
      // The tokens already seen are part of the chain state. A fresh state makes the first call of
      // each combination meet its token as new.
      chain = Quorlfspd::ChainState();
      chain.eventtype = r == &ev;
      sends.clear();
      bool done = true;
      // A new token is no reason to end: one request goes out and no explore state is written.
      EXPECT_EQ(c.build(c.reply, *r, done).find("EXPSTATE"), std::string::npos);
      EXPECT_EQ(sends.size(), 1u);
      EXPECT_FALSE(done);
      done = true;
      // The identical reply now brings the token a second time, and the text is the PARTIAL state
      // alone.
      EXPECT_EQ(c.build(c.reply, *r, done), " EXPSTATE " + raw32(PARTIAL));
      EXPECT_EQ(sends.size(), 1u);  // not asked again
      EXPECT_TRUE(done);
    }
  }
}

TEST_F(ReplyBuilders, TopologySectionsIndexesAndClamps) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addValmorHca("U1-P1-C1", 0x21);
    // The record's map of visited switches is limited by its HCA count, so the count is set before
    // the topology builder enters switches there.
    daemon->hws_devs.at(CEC_A).setNumHCAs(1);
  }
  // An LPAR id of 0xFFFF marks an unused slot. At 2 + 78 = 80 bytes it takes the room of a logical
  // HCA without ports and is counted in the header, but it produces no node and no name request.
  const std::string empty_slot = be16(0xFFFF) + std::string(78, '\0');
  // The header gives two logical HCAs, the empty slot included, and one switch. The first port has
  // states beyond the range: physical state 9 is written as 7 and port state 0x0B as 6. Of the
  // switch ports, the one with GUID 0 and neighbour 255 is written without neighbour fields, the
  // one with GUID 0 and neighbour 7 is left out, and the third has both fields.
  const std::string data =
      be16(2) + be16(1) + be16(0) + be16(0) + empty_slot +
      lhca(5, 0x0002C90300001A2Bull,
           {lhcaPort(0x11, 0x01, 1, 255, 9, 0x0B), lhcaPort(0x12, 0x02, 2, 3, 5, 4)}) +
      lsw(0x01, {lswPort(0, 1, 5, 4, 255), lswPort(0, 2, 5, 4, 7), lswPort(0x11, 3, 5, 4, 1)});
  bool done = true;
  HwsMsg r = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, data, corr(0x21));
  const std::string t = daemon->getHcaTopology(r, req, done);
  const std::string g = "00:02:C9:03:00:00:1A:2B";
  const std::string pfx = "FE:80:00:00:00:00:00:00";
  auto guid = [](int v) {
    return Quorlfspd::convertLongLongGUIDToString(static_cast<unsigned>(v));
  };
  // The nodes of a logical HCA come before its ports, and between them stands one physical-HCA
  // node per port with the GUID of the switch that port is connected to. The COMPLETE state closes
  // the text, after the switches.
  const std::string want =
      " [NODE] LPARID " + raw16(5) + " LOCCODE U1-P1-C1 TYPE " + raw32(LHCA) + " NODEGUID " + g +
      " [/NODE] " + " [NODE] LOCCODE U1-P1-C1 TYPE " + raw32(PHCA) + " P1NODEGUID " + guid(1) +
      " [/NODE] " + " [NODE] LOCCODE U1-P1-C1 TYPE " + raw32(PHCA) + " P2NODEGUID " + guid(2) +
      " [/NODE] " + " [PORT] NODEGUID " + g + " PORTGUID " + guid(0x11) + " PORTPREFIX " + pfx +
      " NBRPORTGUID " + guid(1) + " LOCCODE U1-P1-C1-T1 INDEX " + raw16(1) + " ID " + raw16(1) +
      " NBRID " + raw16(255) + " PHYSSTATE " + raw32(7) + " PORTSTATE " + raw32(6) + " [/PORT] " +
      " [PORT] NODEGUID " + g + " PORTGUID " + guid(0x12) + " PORTPREFIX " + pfx + " NBRPORTGUID " +
      guid(2) + " LOCCODE U1-P1-C1-T2 INDEX " + raw16(2) + " ID " + raw16(2) + " NBRID " +
      raw16(3) + " PHYSSTATE " + raw32(5) + " PORTSTATE " + raw32(4) + " [/PORT] " +
      " [NODE] NODEPREFIX " + pfx + " LOCCODE U1-P1-C1 TYPE " + raw32(LSW) + " NODEGUID " +
      guid(1) + " [/NODE] " + " [PORT] NODEGUID " + guid(1) + " LOCCODE U1-P1-C1-T1 INDEX " +
      raw16(1) + " ID " + raw16(1) + " PHYSSTATE " + raw32(5) + " PORTSTATE " + raw32(4) +
      " [/PORT] " + " [PORT] NODEGUID " + guid(1) + " NBRPORTGUID " + guid(0x11) +
      " LOCCODE U1-P1-C1-T1 INDEX " + raw16(1) + " ID " + raw16(3) + " PHYSSTATE " + raw32(5) +
      " PORTSTATE " + raw32(4) + " NBRID " + raw16(1) + " [/PORT] " + " EXPSTATE " +
      raw32(COMPLETE);
  EXPECT_EQ(dump(t), dump(want));
  EXPECT_EQ(t, want);
  // One LPAR-name request, for the real logical HCA, with its GUID.
  ASSERT_EQ(sentOps(), std::vector<uint16_t>{HwsMsg::FIPS_OP_GET_LPAR_NAME});
  // The node GUID travels in the correlator, since the answer with the name has to be matched to
  // this logical HCA.
  EXPECT_EQ(static_cast<uint64_t>(sends[0].getCorrelatorNodeGuid()), 0x0002C90300001A2Bull);
  // The topology is COMPLETE, but the request still waits for the LPAR name, so it is not finished
  // yet.
  EXPECT_FALSE(done);

  // A further packet: asked for by the token, no explore state yet.
  chain = Quorlfspd::ChainState();
  sends.clear();
  done = true;
  HwsMsg more = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, be16(0) + be16(0) + be16(0x120) + be16(0),
                       corr(0x21));
  EXPECT_EQ(daemon->getHcaTopology(more, req, done), "");
  ASSERT_EQ(sentOps(), std::vector<uint16_t>{HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY});
  // The request repeats the DRC index at byte 24 and puts the token behind it at byte 28. In the
  // hypervisor list request, which has no index, the token itself is at byte 24.
  EXPECT_EQ(be32At(sends[0].getPayload(), 24), 0x21u);
  EXPECT_EQ(be16At(sends[0].getPayload(), 28), 0x120);
  EXPECT_FALSE(done);
  // A count past the payload: what fits is kept, and the explore is PARTIAL.
  sends.clear();
  // The header claims three logical HCAs and the payload ends after one. That one is still
  // processed, which accounts for the single LPAR-name request counted below.
  HwsMsg cut = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY,
                      be16(3) + be16(0) + be16(0) + be16(0) + lhca(6, 0x40, {}), corr(0x21));
  std::string tc = daemon->getHcaTopology(cut, req, done);
  EXPECT_NE(tc.find(" EXPSTATE " + raw32(PARTIAL)), std::string::npos) << dump(tc);
  EXPECT_EQ(sends.size(), 1u);
}

TEST_F(ReplyBuilders, ReversedPortsSwapTheIndexes) {
  // The lock is held for the whole test because `d` refers into the device map. The two helpers
  // called here work on the record they are given.
  std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
  HwsDevice& d = daemon->hws_devs.at(CEC_A);
  d.setNumHCAs(2);
  struct Case {
    bool swapped;
    std::vector<std::pair<std::string, unsigned short>> ports;  // guid, port number
    std::vector<unsigned short> lhca_index, lsw_index;
  };
  // Unswapped, the first GUID at a location gets its port number as index, and the second GUID
  // gets 1 for both of its ports. A switch is indexed by its order at the location instead: A is 1
  // and B is 2, whatever the port. With swapped ports 1 and 2 change places in both results.
  const Case cases[] = {
      {false, {{"A", 1}, {"A", 2}, {"B", 2}, {"B", 1}}, {1, 2, 1, 1}, {1, 1, 2, 2}},
      {true, {{"A", 1}, {"A", 2}}, {2, 1}, {2, 2}},
  };
  for (const Case& c : cases) {
    // The indexes depend on which GUIDs were met before at the same location. Without clearing, A
    // and B from the first case would still count in the second.
    d.clearVisitedHCAs();
    d.setSwappedPorts(c.swapped);
    for (size_t i = 0; i < c.ports.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(daemon->buildLhcaPortLocCodes(d, "L", c.ports[i].first, c.ports[i].second),
                c.lhca_index[i]);
      EXPECT_EQ(daemon->buildLswPortLocCodes(d, "L", c.ports[i].first, c.ports[i].second),
                c.lsw_index[i]);
    }
  }
}

TEST_F(ReplyBuilders, LparNamesInEveryForm) {
  // Only the first word of the name is used, so the LPAR value remains one word for the reader.
  const std::string name_data = be16(3) + "lpar_one second word";
  HwsMsg by_guid =
      answer(HwsMsg::FIPS_OP_GET_LPAR_NAME, name_data, HwsMsg::createCorrelator(SEQ, CEC_A, 1ull));
  HwsMsg by_id = answer(HwsMsg::FIPS_OP_GET_LPAR_NAME, name_data,
                        HwsMsg::createCorrelator(SEQ, CEC_A, static_cast<uint16_t>(3)));
  HwsMsg nameless = answer(HwsMsg::FIPS_OP_GET_LPAR_NAME, "", corr());
  NmMsg ev = devAsync(0x0200003D, CEC_A, "");
  const std::string guid_form = " [NODE] LHCALPAR lpar_one NODEGUID 00:00:00:00:00:00:00:01 TYPE " +
                                raw32(LHCA) + " [/NODE] ";
  const std::string id_form = " [NODE] LHCALPAR lpar_one LPARID " + raw16(3) + " [/NODE] ";
  struct Case {
    const char* name;
    HwsMsg* reply;
    NmMsg* request;
    bool eventtype, lpar_form, expstate;
    std::string want;
  };
  // A refresh or an explore identifies the LPAR by node GUID, an LPAR change by LPAR id. For a
  // change the event type is written by the first answer alone. A missing name costs an explore
  // its completeness, as PARTIAL and at most once, whereas an event simply gets no text.
  Case cases[] = {
      {"explore", &by_guid, &req, false, false, false, guid_form},
      {"refresh of an HCA event", &by_guid, &ev, true, false, false, guid_form},
      {"first answer of an LPAR change", &by_id, &ev, false, true, false,
       id_form + " EVENTTYPE " + raw32(LPAR_NAME_CHANGE)},
      {"later answer of an LPAR change", &by_id, &ev, true, true, false, id_form},
      {"explore without a name", &nameless, &req, false, false, false,
       " EXPSTATE " + raw32(PARTIAL)},
      {"explore without a name after the state", &nameless, &req, false, false, true, ""},
      {"event without a name", &nameless, &ev, true, true, false, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain = Quorlfspd::ChainState();
    chain.eventtype = c.eventtype;
    chain.lpar_form = c.lpar_form;
    chain.expstate = c.expstate;
    EXPECT_EQ(daemon->getLparName(*c.reply, *c.request), c.want);
  }
}

TEST_F(ReplyBuilders, NoticesByTheDecisionTable) {
  auto notice = [&](uint16_t op, const std::string& data, uint8_t major = HS_ASYNC,
                    uint8_t minor = KV_FSP_ASYNC) {
    // These fields add up to 24 bytes, so the data of each notice below begins at payload byte 24,
    // right after the operation.
    std::string p = be32(0xDECAFF00) + be32(24) + be32(0x77) + be16(5) + std::string(2, '\0') +
                    be32(0) + be16(op) + be16(0);
    return packet(major, minor, VPORT_A, std::string(16, '\0'), p + data);
  };
  struct Case {
    const char* name;
    HwsMsg n;
    int rc;
    std::string payload;
    int expected;
    bool acked;
  };
  const uint16_t CEC = HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC, LPAR = HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC,
                 HCA = HwsMsg::FIPS_OP_HCA_CHANGE_ASYNC;
  const std::string et11 = " EVENTTYPE " + raw32(HCA_STATE_CHANGE);
  // If both bits are set, the name change wins over the state change. A mask of 0 still queues a
  // message, with an empty payload. CEC notices expect one sub-reply, the others none. Where a
  // count runs past the data, nothing is queued and nothing acknowledged. In "S=7" the field H is
  // found at 24 + 2 + 6 = 32, so the odd length is not used as it stands. With T=2 the last of the
  // two indexes, 0x22, is the one reported.
  std::vector<Case> cases = {
      {"name and state bits", notice(CEC, be32(0) + be32(0x20001000)), 0,
       " EVENTTYPE " + raw32(CEC_NAME_CHANGE), 1, true},
      {"state bit", notice(CEC, be32(0) + be32(0x20000000)), 0,
       " EVENTTYPE " + raw32(CEC_STATE_CHANGE), 1, true},
      {"neither bit", notice(CEC, be32(0) + be32(0x10000000)), 0, " EVENTTYPE " + raw32(NONE), 1,
       true},
      {"mask 0", notice(CEC, be32(0) + be32(0)), 0, "", 1, true},
      {"three LPARs", notice(LPAR, be32(0) + be16(3) + be16(4) + be16(2) + be16(9)), 0,
       " EVENTTYPE " + raw32(LPAR_NAME_CHANGE) + " <LPAR> LPARID " + raw16(4) + " </LPAR> " +
           " <LPAR> LPARID " + raw16(2) + " </LPAR> " + " <LPAR> LPARID " + raw16(9) + " </LPAR> ",
       0, true},
      {"LPAR ids past the end", notice(LPAR, be32(0) + be16(3) + be16(4)), 1, "", 0, false},
      {"S=12 H=1 T=2",
       notice(HCA, be16(12) + std::string(12, '\1') + be16(1) + be32(0x21) + be16(3) + be16(0) +
                       be16(2) + be32(0x21) + be32(0x22)),
       0,
       et11 + et11 + " NUM_HCA_CHANGES " + raw16(1) + " EVENTTYPE " + raw32(PORT_STATE_CHANGE) +
           " NUM_TOPOLOGY_CHANGES " + raw16(2) + " ASYNC_DRC_INDEX " + raw32(0x22),
       0, true},
      {"S=7 reads H at byte 32",
       notice(HCA, be16(7) + std::string(6, '\1') + be16(0) + std::string("\5\0", 2) + be16(0)), 0,
       et11 + et11 + " HCA_ADAPTER_CHANGES " + std::string(1, '\5'), 0, true},
      {"all counts 0", notice(HCA, be16(0) + be16(0) + be16(0) + be16(0)), 0, "", 0, true},
      {"topology records past the end",
       notice(HCA, be16(0) + be16(0) + be16(0) + be16(4) + be32(1)), 1, "", 0, false},
      {"20-byte notice",
       packet(HS_ASYNC, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'), std::string(20, '\0')), 0, "",
       0, false},
      {"rejected", packet(HS_ERROR, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'), be32(1004)), 1,
       "", 0, false},
      {"foreign minor", notice(CEC, be32(0) + be32(0x1000), HS_ASYNC, 0x84), 1, "", 0, false},
      {"other operation", notice(9, be32(0)), 1, "", 0, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearHwsOut();
    // SetUp has put an explore into this queue. It has to go, as would the message of the
    // preceding case, for the count of one below to hold.
    daemon->nm_in_queue.clearQueue(daemon->nmTrace(), "T");
    EXPECT_EQ(daemon->parseAsync(c.n, CEC_A), c.rc);
    std::vector<NmMsg> in = inQueue();
    // A result of 0 means that exactly one message was queued, any other result that none was. The
    // 20-byte notice shows that this is separate from the acknowledgement: it is queued but not
    // acknowledged.
    ASSERT_EQ(in.size(), c.rc == 0 ? 1u : 0u);
    if (c.rc == 0) {
      EXPECT_EQ(in[0].getCommand(), DEV_ASYNC);
      EXPECT_EQ(in[0].getSourceId(), CEC_A);
      EXPECT_EQ(dump(in[0].getPayload()), dump(c.payload));
      EXPECT_EQ(in[0].getPayload(), c.payload);
      EXPECT_EQ(in[0].getExpectedSubReplies(), c.expected);
    }
    // The acknowledgement goes to the hardware server's outgoing queue, not to the list of
    // follow-up requests that the builders fill.
    EXPECT_EQ(hwsOut().size(), c.acked ? 1u : 0u);
  }
}

// Every builder and the notice reader, fed each prefix of a valid reply:
// none reads outside the payload (the sanitizer build sees every read).
TEST_F(ReplyBuilders, EveryPrefixOfAValidReplyStaysInside) {
  {
    // With these entries the VPD and topology builders find a location code for the handle and
    // index in their replies, so they go on to read the data behind it.
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addValmorHca("U1-P1-C1", 0x21);
    daemon->hws_devs.at(CEC_A).addFspHca("U1-P1-C1", 0x100);
  }
  NmMsg ev = devAsync(0x0200003E, CEC_A, eventPayload(PORT_STATE_CHANGE));
  std::vector<std::pair<HwsMsg, std::function<void(HwsMsg&)>>> replies;
  bool done = true;
  // Runs each builder for the explore and for the event, whose paths differ. The function is
  // captured by value because the parameter is gone when the returned lambda is called; the two
  // requests live in the fixture and the test body.
  auto onBoth = [&](std::function<void(HwsMsg&, NmMsg&)> f) {
    return [&, f](HwsMsg& m) {
      f(m, req);
      f(m, ev);
    };
  };
  const std::string vpd = kw("FN", "45W0001") + kw("SN", "YL1") + kw("MF", "X") + kw("SM", "T2");
  replies.push_back({answer(HwsMsg::FIPS_OP_GET_CEC_NAME, be16(4) + "name", corr()),
                     onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getCecName(m, r); })});
  replies.push_back({answer(HwsMsg::FIPS_OP_GET_CEC_STATE, be16(0) + "\1\0\x0f\0", corr()),
                     onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getCecState(m, r, done, 0); })});
  replies.push_back({answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
                            be16(0) + be16(2) + fspRecord(0x100, 0xC0000000, 1, "U1-P1-C1") +
                                fspRecord(0x101, 0x80000000, 2, "U1-P1-C2"),
                            corr()),
                     onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getFspHcaInfo(m, r, done); })});
  replies.push_back({answer(HwsMsg::FIPS_OP_GET_CEC_HCA_VPD, be32(vpd.size()) + vpd, corr(0x100)),
                     onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getVPDstring(m, r); })});
  replies.push_back(
      {answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
              be16(2) + be16(2) + be16(0) + be16(0) + valmorRecord(1, 2, 2, 1, 0x21, "U1-P1-C1") +
                  valmorRecord(1, 2, 2, 1, 0x22, "U1-P1-C2"),
              corr()),
       onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getValmorHcaInfo(m, r, done); })});
  replies.push_back(
      {answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY,
              be16(2) + be16(1) + be16(0) + be16(0) + be16(0xFFFF) + std::string(78, '\0') +
                  lhca(5, 0x10, {lhcaPort(0x11, 1, 1, 2, 5, 4), lhcaPort(0x12, 2, 2, 2, 5, 4)}) +
                  lsw(0x01, {lswPort(0, 1, 5, 4, 255), lswPort(0x11, 2, 5, 4, 1)}),
              corr(0x21)),
       onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getHcaTopology(m, r, done); })});
  replies.push_back({answer(HwsMsg::FIPS_OP_GET_LPAR_NAME, be16(3) + "lpar", corr()),
                     onBoth([&](HwsMsg& m, NmMsg& r) { daemon->getLparName(m, r); })});
  // A notice has the same fixed fields before its data as an answer, so the payload of an answer
  // is built first and then framed again as an asynchronous packet.
  replies.push_back({packet(HS_ASYNC, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'),
                            answer(HwsMsg::FIPS_OP_HCA_CHANGE_ASYNC,
                                   be16(6) + std::string(6, '\1') + be16(1) + be32(1) + be16(1) +
                                       be16(1) + be16(1) + be32(0x21),
                                   corr())
                                .getPayload()),
                     [&](HwsMsg& m) { daemon->parseAsync(m, CEC_A); }});
  replies.push_back({packet(HS_ASYNC, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'),
                            answer(HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC,
                                   be32(0) + be16(2) + be16(1) + be16(2), corr())
                                .getPayload()),
                     [&](HwsMsg& m) { daemon->parseAsync(m, CEC_A); }});
  for (auto& r : replies) {
    const size_t full = r.first.getPayload().size();
    // Runs from the empty payload up to and including the full one, so each field is cut at each
    // of its bytes.
    for (size_t n = 0; n <= full; ++n) {
      HwsMsg cut = prefix(r.first, n);
      // Copied into a buffer of exactly its size, so a read past it is seen.
      r.second(cut);
      // A state or token remembered from one prefix could make a builder return early on the next
      // and leave reads untested, so each prefix starts with a new chain.
      chain = Quorlfspd::ChainState();
    }
  }
  // No result is compared here. The test passes if no call crashes or is reported by the
  // sanitizer.
  SUCCEED();
}

}  // namespace
}  // namespace test
}  // namespace quorl
