// The system's HwsMsg against the hardware-server simulator (which has an
// encoder and decoder of its own): registration, mode, every list, device
// data, switch removal, the service-processor and hypervisor pass-throughs
// with their multi-packet replies, injected events in order, and the faults
// as the client sees them. The client connects as the daemons and set_quorl
// do: non-blocking, so that the blocking transfers keep their time limits.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "FakeResolver.h"
#include "HwsMsg.h"
#include "HwsSimulator.h"
#include "NmTrace.h"
#include "Settings.h"
#include "TestRoot.h"
#include "gtest/gtest.h"
#include "hs_constants.h"

namespace quorl {
namespace test {
namespace {

// Each test fills a request with one of the msg calls, passes it through ask() and checks the
// decoded reply, while control() steers the simulator on the side with text commands. Replies and
// events arrive on the same connection in one stream, so a test has to read every queued event
// before its next ask(), or it would take an event for the reply. The expected values follow the
// simulated plant: handle 0x1000 + n belongs to serial number 020000(n+1), so 0x1002 answers as
// 0200003.
const char* const kAppl = "HwsSimTest";

// Copies four bytes in host byte order, through memcpy because the payload may not be aligned.
// There is no bounds check: off + 4 must not exceed s.size(), which is why list tests assert the
// payload size first.
uint32_t u32At(const std::string& s, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + off, 4);
  return v;
}

class HwsSimulatorClient : public ::testing::Test {
 protected:
  // hws_ is built from root_, so root_ has to stay declared before it: members are constructed in
  // declaration order and destroyed in reverse.
  HwsSimulatorClient() : hws_(root_), trace_("/var/qwt/quorl/HwsSimulator.Test") {}

  void SetUp() override {
    ASSERT_TRUE(hws_.start()) << hws_.error();
    // clientConnect is given neither address nor port, so the port is exported and the resolver
    // filled before the connect below.
    hws_.exportPort();
    resolver_.add("127.0.0.1", "testhost");
    ASSERT_EQ(HwsMsg::clientConnect(fd_, kAppl, false, 1), 0);
  }
  void TearDown() override {
    // fd_ is still -1 when an assertion in SetUp stopped before the connect, and TearDown runs
    // even then.
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends `request` and reads one message back.
  HwsMsg ask(HwsMsg request, int fd = -1) {
    if (fd < 0) fd = fd_;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed send therefore still goes on to the receive.
    EXPECT_EQ(request.sendMsg(fd), 0);
    return receive(fd);
  }
  HwsMsg receive(int fd = -1) {
    HwsMsg reply;
    // On a failure the test continues with whatever the reply then holds, so later mismatches may
    // only be consequences of this one.
    EXPECT_EQ(reply.receiveMsg(fd < 0 ? fd_ : fd, 10), 0);
    return reply;
  }
  void registerAs(bool monitor, int fd) {
    HwsMsg reg;
    reg.msgRegister(fd, monitor);
    HwsMsg r = ask(reg, fd);
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(r.getMajor(), HS_REGISTER);
    ASSERT_EQ(r.getMinor(), REG_MASK_RESPONSE);
  }

  TestRoot root_;
  FakeResolver resolver_;
  HwsSimulator hws_;
  NmTrace trace_;
  // Negative means not connected; ask() and receive() also use a negative argument to select this
  // default connection.
  int fd_ = -1;
};

TEST_F(HwsSimulatorClient, RegistersQueriesTheModeAndEveryList) {
  HwsMsg reg;
  reg.msgRegister(fd_, true);
  HwsMsg r = ask(reg);
  EXPECT_EQ(r.getMinor(), REG_MASK_RESPONSE);
  EXPECT_TRUE(r == reg);  // same major, vport and correlator
  EXPECT_TRUE(r.isHwsRegisterMaskOperation());
  EXPECT_EQ(r.getCorrelatorSeq(), 111111);

  HwsMsg mode;
  mode.msgHwsModeQuery();
  r = ask(mode);
  EXPECT_EQ(r.getMinor(), QUERY_HWS_MODE_RESPONSE);
  EXPECT_TRUE(r.isMatch(mode));
  EXPECT_EQ(u32At(r.getPayload(), 0), CLUSTER_MODE);

  HwsMsg q;
  q.msgQueryCecs();
  r = ask(q);
  ASSERT_EQ(r.getMinor(), QUERY_FSPS_RESPONSE);
  // Eight handles of four bytes each, 0x1000 to 0x1007; the last one starts at offset 7 * 4 = 28.
  ASSERT_EQ(r.getPayload().size(), 8u * 4);
  EXPECT_EQ(u32At(r.getPayload(), 0), 0x1000u);
  EXPECT_EQ(u32At(r.getPayload(), 28), 0x1007u);
  q.clear();
  q.msgQueryBpcs();
  r = ask(q);
  EXPECT_EQ(r.getMinor(), QUERY_KV_BPAS_RESPONSE);
  EXPECT_EQ(r.getPayload().size(), 4u);
  q.clear();
  q.msgQueryIbSws();
  r = ask(q);
  ASSERT_EQ(r.getMinor(), QUERY_IB_SWITCHES_RESPONSE);
  ASSERT_EQ(r.getPayload().size(), 4u * 4);
  EXPECT_EQ(u32At(r.getPayload(), 0), 0x7F00000Bu);  // 127.0.0.11
  EXPECT_EQ(u32At(r.getPayload(), 12), 0x7F00000Eu);
  q.clear();
  q.msgQueryTrells();
  r = ask(q);
  ASSERT_EQ(r.getMinor(), QUERY_GLOBAL_IPS_RESPONSE);
  // Two records of 100 bytes; the text checked next sits at offset 29 of the first.
  ASSERT_EQ(r.getPayload().size(), 2u * 100);
  EXPECT_EQ(r.getPayload().substr(29, 5), "TRELL");

  // Service-processor and BPA data.
  q.clear();
  // The handle and the device id both come back in the reply, which ties the answer to its
  // request. Handle 0x1002 is the third in the list, hence the address ending in .3 and the serial
  // number ending in 3.
  q.msgQueryCecsData(0x1002, 10002);
  r = ask(q);
  ASSERT_EQ(r.getMinor(), QUERY_FSP_DATA_RESPONSE);
  EXPECT_EQ(r.getCorrelatorDevId(), 10002);
  EXPECT_EQ(r.getVport(), 0x1002u);
  EXPECT_EQ(r.getFspDataIpAddr(), "10.1.0.3");
  EXPECT_EQ(r.getFspDataMtms(), "9125-F2A*0200003");
  EXPECT_EQ(r.getFspDataFspMajorVersion(trace_), 4);  // an even CEC: 24-inch frame
  EXPECT_EQ(r.getFspDataFspRole(trace_), 1);
  EXPECT_TRUE(r.getFspDataIsConnectionUp(trace_));
  q.clear();
  q.msgQueryBpcsData(0x8000, 10100);
  r = ask(q);
  EXPECT_EQ(r.getMinor(), QUERY_KV_BPA_DATA_RESPONSE);
  EXPECT_EQ(r.getFspDataMtms(), "9458-100*9900001");
  q.clear();
  // 0x4242 is outside the listed 0x1000 to 0x1007, so the query is answered with a failure instead
  // of being left without a reply.
  q.msgQueryCecsData(0x4242, 10003);
  EXPECT_EQ(ask(q).getMinor(), QUERY_FSP_DATA_FAILURE);

  // Switch removal: answered, then gone from the list.
  q.clear();
  q.msgRemoveIbSwitch(0x7F00000C);
  r = ask(q);
  EXPECT_EQ(r.getMajor(), HS_IB_MAJOR);
  EXPECT_EQ(r.getMinor(), IB_REMOVE_SWITCH_REQUEST + 1);
  q.clear();
  q.msgQueryIbSws();
  EXPECT_EQ(ask(q).getPayload().size(), 3u * 4);

  HwsMsg dereg;
  dereg.msgDeregister(fd_, true);
  EXPECT_EQ(ask(dereg).getMinor(), REG_MASK_DEL_REQUEST + 1);
  EXPECT_TRUE(hws_.waitForRequest("REG_MASK_DEL_REQUEST", 5000));
  EXPECT_NE(hws_.requestLog()[0].find("mask=0x000c0000"), std::string::npos);
}

TEST_F(HwsSimulatorClient, ServiceProcessorPassThroughs) {
  HwsMsg q;
  q.msgGetCecName(5, 0x1000, 10000);
  HwsMsg r = ask(q);
  EXPECT_EQ(r.getMinor(), FSP_PASSTHROUGH_RESPONSE);
  // Equality holds although request and response have different minor numbers, so it can pair a
  // reply with its request.
  EXPECT_TRUE(r == q);
  EXPECT_TRUE(r.isCecNameOperation());
  EXPECT_EQ(r.getFspStatus(trace_, kAppl), 0);
  EXPECT_EQ(r.getCecName(trace_, kAppl), "cec00001");

  q.msgGetCecFrameCage(5, 0x1001, 10001);
  r = ask(q);
  EXPECT_TRUE(r.isCecFrameCageOperation());
  EXPECT_EQ(r.getCecFrame(trace_, kAppl), 1);
  EXPECT_EQ(r.getCecCage(trace_, kAppl), 9);

  q.msgGetCecState(5, 0x1000, 10000);
  r = ask(q);
  EXPECT_EQ(r.getCecPowerState(trace_, kAppl), 1);
  EXPECT_EQ(r.getCecRunState(trace_, kAppl), 0x0F);

  q.msgGetCecHcaInfo(5, 0x1000, 10000);
  r = ask(q);
  ASSERT_TRUE(r.isCecHcaInfoOperation());
  ASSERT_EQ(r.getNumCecHCAs(trace_, kAppl), 2);
  // Getters take absolute payload offsets. The first record starts at 4, and each step adds the
  // size read from the record itself, so nothing here assumes a fixed record length. The handles
  // expected are 0x100 and 0x101.
  uint32_t o = 4;
  for (uint32_t h = 0; h < 2; ++h) {
    EXPECT_EQ(r.getHcaHandle(o + 4), 0x100 + h);
    EXPECT_EQ(r.getHcaStatus(o + 8), 0xC0000000u);
    EXPECT_EQ(r.getHcaCCIN(o + 12), 0x5A0F);
    EXPECT_EQ(r.getHcaLocCode(o + 14, trace_, kAppl),
              "U9125.F2A.0200001-P1-C" + std::to_string(h + 1));
    o += r.getHcaRecordSize(o);
  }

  q.msgGetCecVpd(5, 0x1000, 10000, 0x101);
  r = ask(q);
  EXPECT_TRUE(r.isCecVpdOperation());
  EXPECT_EQ(r.getCorrelatorDRCindex(), 0x101);
  std::string vpd = r.getCecVPD(trace_, kAppl);
  // Asserted because npos + 3 would wrap round to 2 and the substr below would compare unrelated
  // bytes. The + 3 skips the two keyword letters and one more byte before the value.
  ASSERT_NE(vpd.find("FN"), std::string::npos);
  EXPECT_EQ(vpd.substr(vpd.find("FN") + 3, 7), "45W0002");
  EXPECT_EQ(vpd.substr(vpd.find("SN") + 3, 12), "YL1000000002");

  q.msgRegisterForFspAsyncs(5, 0x1000, 10000);
  EXPECT_TRUE(ask(q).isCecRegisterAsyncOperation());
  q.msgGetCecEventMask(5, 0x1000, 10000);
  r = ask(q);
  EXPECT_TRUE(r.isCecEventMaskOperation());
  EXPECT_EQ(r.getCecEventMask(trace_, kAppl), 0x30401000u);

  // The order matters: the counter must be non-zero before the reset, or the zero read afterwards
  // would prove nothing.
  q.msgReadStatistics(5, 0x1000, 10000, 0x21010000, 1);
  r = ask(q);
  EXPECT_TRUE(r.isReadStatisticsOperation());
  EXPECT_NE(r.getReadStatistics().SEC, 0u);
  q.msgResetStatistics(5, 0x1000, 10000, 0x21010000, 1);
  EXPECT_TRUE(ask(q).isResetStatisticsOperation());
  q.msgReadStatistics(5, 0x1000, 10000, 0x21010000, 1);
  EXPECT_EQ(ask(q).getReadStatistics().SEC, 0u);
  // The set passes 2 and then 1; the get repeats the 2 and must return the 1.
  q.msgSetDiagnosticsMode(5, 0x1000, 10000, 0x21010000, 2, 1);
  EXPECT_TRUE(ask(q).isSetDiagnosticsModeOperation());
  q.msgGetDiagnosticsMode(5, 0x1000, 10000, 0x21010000, 2);
  EXPECT_EQ(ask(q).getDiagnosticsMode(), 1);
}

TEST_F(HwsSimulatorClient, HypervisorListInTwoPacketsTopologyAndLparNames) {
  // One record per packet forces the two adapters into two replies, so the continuation token gets
  // used.
  ASSERT_EQ(hws_.control("set hca_records_per_packet 1"), "OK hca_records_per_packet=1");
  HwsMsg q;
  q.msgGetValmorHcaInfo(6, 0x1001, 10001, 0, 0x100);
  HwsMsg r = ask(q);
  ASSERT_TRUE(r.isValmorHcaInfoOperation());
  // The total counts the whole list and stays 2, while the packet holds only 1.
  EXPECT_EQ(r.getNumValmorHCAs(trace_, kAppl), 2);
  EXPECT_EQ(r.getNumValmorHCAsInPacket(), 1);
  // Kept in a variable because r is overwritten by the next reply. Sending it back fetches the
  // rest of the list; a returned token of 0 marks the last packet.
  uint16_t token = r.getValmorNextOffsetToken();
  EXPECT_NE(token, 0);
  EXPECT_EQ(r.getValmorHcaDrcIndex(8 + 8), 0x21010100u);
  EXPECT_EQ(r.getValmorHcaConnState(8 + 1), 2);
  EXPECT_EQ(r.getValmorHcaState(8 + 4), 1);
  EXPECT_EQ(r.getValmorHcaLocCode(8 + 16, trace_, kAppl), "U9125.F2A.0200002-P1-C1");
  q.msgGetValmorHcaInfo(6, 0x1001, 10001, token, 0x100);
  r = ask(q);
  EXPECT_EQ(r.getNumValmorHCAsInPacket(), 1);
  EXPECT_EQ(r.getValmorNextOffsetToken(), 0);
  EXPECT_EQ(r.getValmorHcaDrcIndex(8 + 8), 0x21010101u);
  EXPECT_EQ(r.getValmorHcaLocCode(8 + 16, trace_, kAppl), "U9125.F2A.0200002-P1-C2");

  q.msgGetHcaTopology(7, 0x1001, 10001, 0x21010100, 0);
  r = ask(q);
  ASSERT_TRUE(r.isValmorHcaTopologyOperation());
  EXPECT_EQ(r.getCorrelatorDRCindex(), 0x21010100);
  ASSERT_EQ(r.getNumLHCAsInPacket(), 2);
  ASSERT_EQ(r.getNumLSWsInPacket(), 2);
  EXPECT_EQ(r.getValmorNextOffsetToken(), 0);
  // Records start at offset 8. A logical adapter takes 16 bytes plus 32 per port, so with two
  // ports each the second is at 8 + 80 = 88 and the first logical switch at 168.
  uint32_t o = 8;
  EXPECT_EQ(r.getLparID(o), 1);
  EXPECT_EQ(r.getNumPorts(o + 2), 2);
  unsigned long long lhca = r.getGUID(o + 8);
  EXPECT_EQ(lhca, 0x0002550000010010ULL);
  EXPECT_EQ(r.getGUID(o + 16), lhca + 1);                    // port 1 GUID
  EXPECT_EQ(r.getGUID(o + 16 + 16), 0x0002550000010001ULL);  // its logical switch
  EXPECT_EQ(r.getPortNumber(o + 16 + 24), 1);
  EXPECT_EQ(r.getPortState(o + 16 + 29), 4);
  o += 16 + 2 * 32;
  EXPECT_EQ(r.getLparID(o), 2);
  o += 16 + 2 * 32;
  EXPECT_EQ(r.getGUID(o + 8), 0x0002550000010001ULL);  // first LSW
  EXPECT_EQ(r.getNumPorts(o + 16), 3);
  // The shift drops the low 16 bits, so only the leading part of the GUID is compared.
  EXPECT_EQ(r.getGUID(o + 24) >> 16, 0x0008F1050000ULL);  // external port: a switch chip
  EXPECT_EQ(r.getPortNumber(o + 24 + 8), 1);

  q.msgGetLparName(8, 0x1001, 10001, static_cast<uint16_t>(2), 0x0002550000010014ULL);
  r = ask(q);
  ASSERT_TRUE(r.isValmorLparNameOperation());
  EXPECT_EQ(r.getCorrelatorNodeGuid(), 0x0002550000010014LL);
  EXPECT_EQ(r.getLparName(trace_, kAppl), "lpar00002_2");
  EXPECT_TRUE(hws_.waitForRequest("op=0x0203 GET_LPAR_NAME", 5000));
}

// Two connections register differently, one as monitor and one not. Each injection reports sent=1
// although both are registered, so an event reaches just one of them.
TEST_F(HwsSimulatorClient, EventsArriveInTheOrderInjected) {
  registerAs(true, fd_);
  int adapter = -1;
  ASSERT_EQ(HwsMsg::clientConnect(adapter, kAppl, false, 1), 0);
  registerAs(false, adapter);

  // All four are injected before any is read, so the loop below really tests their order.
  for (const char* ev : {"event fsp-up 0x1003", "event bpa-down 0x8000",
                         "event switch-added 127.0.0.77", "event switch-removed 127.0.0.77"}) {
    ASSERT_EQ(hws_.control(ev), "OK sent=1") << ev;
  }
  const struct {
    uint8_t minor;
    uint32_t vport;
  } want[] = {{KV_FSP_UP_ASYNC, 0x1003},
              {KV_BPA_DOWN_ASYNC, 0x8000},
              {IB_SWITCH_ADDED_ASYNC, 0},
              {IB_SWITCH_REMOVED_ASYNC, 0}};
  for (const auto& w : want) {
    HwsMsg ev = receive();
    EXPECT_EQ(ev.getMajor(), HS_ASYNC);
    EXPECT_EQ(ev.getMinor(), w.minor);
    EXPECT_EQ(ev.getVport(), w.vport);
    if (w.minor == IB_SWITCH_ADDED_ASYNC) {
      // 0x4D is 77. Switch events carry vport 0 and name the switch by the address in the payload.
      EXPECT_EQ(u32At(ev.getPayload(), 0), 0x7F00004Du);
    }
  }
  // After the down event the data query reports the connection down.
  HwsMsg q;
  q.msgQueryBpcsData(0x8000, 10100);
  EXPECT_FALSE(ask(q).getFspDataIsConnectionUp(trace_));

  ASSERT_EQ(hws_.control("event cec-state 0x1001 0 0"), "OK sent=1");
  ASSERT_EQ(hws_.control("event lpar-change 0x1001 2"), "OK sent=1");
  ASSERT_EQ(hws_.control("event hca-change 0x1001 assign=0x21010100:2 topo=0x21010101"),
            "OK sent=1");
  // These three events are read from the second connection, the one registered without monitor.
  HwsMsg cec = receive(adapter);
  EXPECT_EQ(cec.getMinor(), KV_FSP_ASYNC);
  EXPECT_EQ(cec.getCorrelatorSeq(), 0);
  EXPECT_TRUE(cec.isCecChangeAsync());
  EXPECT_EQ(cec.getCecEventMask(trace_, kAppl), 0x20000000u);
  HwsMsg lpar = receive(adapter);
  EXPECT_TRUE(lpar.isValmorLparChangeAsync());
  EXPECT_EQ(lpar.getNumLPARs(), 1);
  EXPECT_EQ(lpar.getLparIdFromAsync(), 2);
  int32_t lpar_corr = lpar.getFspCorrelator(trace_, kAppl);
  EXPECT_NE(lpar_corr, 0);
  HwsMsg hca = receive(adapter);
  ASSERT_TRUE(hca.isValmorHcaChangeAsync());
  // With no SMA bytes the change count is at offset 2 and its single 8-byte record at 4, which
  // puts the topology count at 12 and its first index at 14. A second change would move the later
  // offsets.
  EXPECT_EQ(hca.getNumBytesOfSmaChanges(), 0);
  EXPECT_EQ(hca.getNumHcaChanges(2), 1);
  EXPECT_EQ(hca.getValmorHcaDrcIndex(4), 0x21010100u);
  EXPECT_EQ(hca.getValmorAsyncLparID(8), 2);
  EXPECT_EQ(hca.getNumTopologyChanges(12), 1);
  EXPECT_EQ(hca.getValmorHcaDrcIndex(14), 0x21010101u);

  // The acknowledgement is answered, with the event's correlator in the log.
  HwsMsg ack;
  // The correlator saved from the LPAR event is sent back on the connection that received it,
  // after all its events have been read.
  ack.msgAckPendingValmorEvents(9, 0x1001, 10001, lpar_corr);
  EXPECT_EQ(ask(ack, adapter).getMinor(), FSP_PASSTHROUGH_RESPONSE);
  EXPECT_TRUE(hws_.waitForRequest("corr=" + std::to_string(lpar_corr), 5000));
  ::close(adapter);
}

TEST_F(HwsSimulatorClient, FaultsAsTheClientSeesThem) {
  HwsMsg mode;
  mode.msgHwsModeQuery();

  ASSERT_EQ(hws_.control("fault silence").substr(0, 2), "OK");
  ASSERT_EQ(mode.sendMsg(fd_), 0);
  HwsMsg none;
  EXPECT_NE(none.receiveMsg(fd_, 1), 0);  // nothing within the time-out
  // The same request is answered now: the fault used up one request and is gone.
  EXPECT_EQ(ask(mode).getMinor(), QUERY_HWS_MODE_RESPONSE);

  ASSERT_EQ(hws_.control("fault error code=1004").substr(0, 2), "OK");
  HwsMsg r = ask(mode);
  EXPECT_TRUE(r.isHwsFailed());
  EXPECT_EQ(r.getHwsReturnCode(), 1004);
  EXPECT_EQ(r.getCorrelator(), mode.getCorrelator());

  // One byte at a time: the resumable read needs many calls for one packet.
  ASSERT_EQ(hws_.control("fault split").substr(0, 2), "OK");
  HwsMsg cecs;
  cecs.msgQueryCecs();
  ASSERT_EQ(cecs.sendMsg(fd_), 0);
  // The same object has to be passed to every readMsg call, since it holds the partly read packet
  // between calls.
  HwsMsg in;
  int calls = 0;
  bool done = false;
  while (!done && calls < 10000) {
    // The socket is non-blocking, so poll waits for the next byte, at most five seconds. The limit
    // of 10000 calls ends the loop if the packet never completes.
    pollfd p{fd_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ++calls;
    done = in.readMsg(fd_);
  }
  ASSERT_TRUE(done);
  EXPECT_GT(calls, 10);
  EXPECT_EQ(in.getMinor(), QUERY_FSPS_RESPONSE);
  EXPECT_EQ(in.getPayload().size(), 32u);

  // This fault comes last because it ends the connection the other steps use.
  ASSERT_EQ(hws_.control("fault close").substr(0, 2), "OK");
  ASSERT_EQ(mode.sendMsg(fd_), 0);
  pollfd p{fd_, POLLIN, 0};
  // A closed peer also makes the socket readable, so poll returns 1 here. readMsg then throws an
  // int, which tells the end of the stream from a packet that is merely incomplete.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  HwsMsg after;
  EXPECT_THROW(after.readMsg(fd_), int);  // end of stream
}

}  // namespace
}  // namespace test
}  // namespace quorl
