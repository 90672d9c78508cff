// FspdFixture: one service-processor daemon object without threads or
// sockets, on a fake clock under a test root, with builders for the
// messages quorld sends it and readers of what it queues.
#ifndef QUORL_TEST_FSPD_FIXTURE_H
#define QUORL_TEST_FSPD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "FakeClock.h"
#include "FakeResolver.h"
#include "HwsMsg.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "Quorlfspd.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

// A message exactly as it would arrive from quorld: built from its wire
// bytes and read with the daemon's own reader.
inline NmMsg wireMsg(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest,
                     int32_t state, const std::string& payload = "") {
  ByteWriter w;
  for (int32_t v : {cmd, scmd, seq, src, dest, state, static_cast<int32_t>(payload.size())}) {
    w.i32(v);
  }
  w.str(payload);
  SocketPair sp;
  writeAll(sp.a(), std::string(w.data().begin(), w.data().end()));
  NmMsg m;
  bool done = m.readMsg(sp.b());
  EXPECT_TRUE(done);
  return m;
}

inline std::string raw32(int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  return std::string(b, 4);
}
inline std::string raw16(uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  return std::string(b, 2);
}

// Big-endian fields of a pass-through payload.
inline uint32_t be32At(const std::string& p, size_t at) {
  if (p.size() < at + 4) return 0xDEADBEEF;
  return (uint32_t(uint8_t(p[at])) << 24) | (uint32_t(uint8_t(p[at + 1])) << 16) |
         (uint32_t(uint8_t(p[at + 2])) << 8) | uint32_t(uint8_t(p[at + 3]));
}
inline uint16_t be16At(const std::string& p, size_t at) {
  if (p.size() < at + 2) return 0xBEEF;
  return static_cast<uint16_t>((uint8_t(p[at]) << 8) | uint8_t(p[at + 1]));
}
// The FIPS operation of a pass-through request.
inline uint16_t fipsOp(const HwsMsg& m) {
  return be16At(m.getPayload(), 20);
}

constexpr int CEC_A = 10010;
constexpr int CEC_B = 10011;
constexpr int VPORT_A = 0x1000;
constexpr int VPORT_B = 0x1001;
constexpr int TOPO_CLIENT = 3;

class FspdFixture : public ::testing::Test {
 protected:
  FspdFixture() : daemon(new Quorlfspd()) {}

  NmDevice cec(int id, int vport, uint16_t major = 3, bool up = true) {
    NmDevice d("TEST", nullptr, id, 2, DEV_CEC_FSP, vport);
    d.setMtms("9119-FHA*02" + std::to_string(id));
    d.setFspMajorVersion(major);
    if (!up) d.connectionDown();
    return d;
  }
  // Serves CEC A (19-inch) and CEC B (24-inch).
  void serveTwoCecs() {
    std::map<int, NmDevice> devs;
    devs.emplace(CEC_A, cec(CEC_A, VPORT_A, 3));
    devs.emplace(CEC_B, cec(CEC_B, VPORT_B, 4));
    daemon->processUpdateDevMap(devs);
  }
  // quorld's map with CEC A away from it (CEC B alone), and with CEC A back.
  std::map<int, NmDevice> mapWithoutCecA() {
    std::map<int, NmDevice> away;
    away.emplace(CEC_B, cec(CEC_B, VPORT_B, 4));
    return away;
  }
  std::map<int, NmDevice> mapWithCecABack() {
    std::map<int, NmDevice> back = mapWithoutCecA();
    back.emplace(CEC_A, cec(CEC_A, VPORT_A));
    return back;
  }

  void queue(NmMsg m) { ASSERT_EQ(daemon->nm_in_queue.addQueue(m, daemon->nmTrace(), "T"), 0); }
  NmMsg explore(int seq, int dev, int scmd = EXPLORE) {
    return wireMsg(APPL_QUERY, scmd, seq, TOPO_CLIENT, dev, SEND);
  }
  NmMsg devAsync(int seq, int dev, const std::string& payload) {
    return wireMsg(DEV_ASYNC, ASYNC, seq, dev, 0, REPLY, payload);
  }
  static std::string eventPayload(eNotificationType type, const std::string& more = "") {
    return " EVENTTYPE " + raw32(type) + more;
  }

  std::vector<NmMsg> inQueue() { return all(daemon->nm_in_queue); }
  std::vector<NmMsg> outQueue() { return all(daemon->nm_out_queue); }
  std::vector<HwsMsg> hwsOut() {
    std::vector<HwsMsg> out;
    HwsMsg m;
    for (int i = 0; daemon->hws_out_queue.getQueue(m, i, daemon->nmTrace(), "T") == 0; ++i) {
      out.push_back(m);
    }
    return out;
  }
  void clearHwsOut() { daemon->hws_out_queue.clearQueue(daemon->nmTrace(), "T"); }
  void clearOut() { daemon->nm_out_queue.clearQueue(daemon->nmTrace(), "T"); }
  NmMsg inBySeq(int seq, bool* found = nullptr) {
    NmMsg m;
    bool f = daemon->nm_in_queue.findQueueBySeq(m, seq, daemon->nmTrace(), "T");
    if (found != nullptr) *found = f;
    return m;
  }
  int lockHolder(int dev) {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    auto it = daemon->hws_devs.find(dev);
    return it == daemon->hws_devs.end() ? -2 : it->second.getLockedSeq();
  }
  // Passes of the request thread, `seconds` apart on the fake clock.
  void passes(int n, double seconds = 1.0) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(daemon->processNmPass());
      clock.advance(static_cast<int64_t>(seconds * 1000));
    }
  }
  std::string trace() const { return root.readFile(Quorlfspd::NM_FSPD_TRACE_FILE); }

  TestRoot root;
  FakeClock clock;
  FakeResolver resolver;
  std::unique_ptr<Quorlfspd> daemon;

 private:
  std::vector<NmMsg> all(NmQueue& q) {
    std::vector<NmMsg> out;
    NmMsg m;
    for (int i = 0; q.getQueue(m, i, daemon->nmTrace(), "T") == 0; ++i) out.push_back(m);
    return out;
  }
};

}  // namespace test
}  // namespace quorl

#endif
