// The service-processor daemon's reply builders and notice reader, on one
// daemon object without threads or sockets serving two CECs, as the builder
// tests drive them; and its "ElaCecEvents" reader.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "FuzzTargets.h"
#include "HwsMsg.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "Quorlfspd.h"
#include "Settings.h"
#include "hs_constants.h"

namespace quorl {
namespace fuzz {

namespace {

constexpr int CEC_A = 10010;
constexpr int CEC_B = 10011;
constexpr uint32_t VPORT_A = 0x1000;
// Used both in the request made in Fspd and in the correlators of fspdReply(), so that an answer
// carries the sequence of a request the daemon holds.
constexpr int SEQ = 0x0200002A;

std::string be16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
// The high half goes first and the second cast keeps only the low half: 0x00010203 becomes 00 01
// 02 03.
std::string be32(uint32_t v) {
  return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

// A message exactly as quorld sends it, read with the daemon's own reader.
NmMsg wireMsg(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest, int32_t state,
              const std::string& payload = "") {
  ByteWriter w;
  for (int32_t v : {cmd, scmd, seq, src, dest, state, static_cast<int32_t>(payload.size())}) {
    w.i32(v);
  }
  w.str(payload);
  // Written and read on one thread, so the message must fit the socket buffer; a short write
  // aborts. The writing end stays open until readMsg() is done, which therefore finds a whole
  // message and no end of stream.
  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
  std::string bytes(w.data().begin(), w.data().end());
  if (::write(fd[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  NmMsg m;
  m.readMsg(fd[1]);
  ::close(fd[0]);
  ::close(fd[1]);
  return m;
}

HwsMsg packet(uint8_t major, uint8_t minor, uint32_t vport, const std::string& corr,
              const std::string& payload) {
  HsHeader h;
  h.bop = HS_BOP;
  h.major = major;
  h.minor = minor;
  // The field has 16 bits, so callers must keep the payload within 65535 bytes.
  h.length = static_cast<uint16_t>(payload.size());
  h.vport = vport;
  // At most 16 bytes are copied, and a shorter correlator is not read past its end.
  std::memcpy(h.corr, corr.data(), corr.size() < 16 ? corr.size() : 16);
  return HwsMsg(h.encode(), payload);
}

// A pass-through answer: the 24-byte big-endian frame, then `data`.
HwsMsg answer(uint16_t op, const std::string& data, const std::string& corr, int16_t status = 0) {
  std::string p = be32(0xDECAFF00) + be32(24) + be32(0) + be16(5) + std::string(1, '\x08') +
                  std::string(1, '\0') + be32(0) + be16(op) + be16(static_cast<uint16_t>(status));
  return packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr, p + data);
}

// The daemon is given pointers to sends and chain, so both must live as long as it does and be
// emptied or assigned in place. fspd() keeps the one object until the process ends.
struct Fspd {
  Quorlfspd daemon;
  NmMsg req;
  NmMsg ev;
  std::vector<HwsMsg> sends;
  Quorlfspd::ChainState chain;

  Fspd() {
    std::map<int, NmDevice> devs;
    for (int id : {CEC_A, CEC_B}) {
      NmDevice d("FUZZ", nullptr, id, 2, DEV_CEC_FSP, id == CEC_A ? VPORT_A : VPORT_A + 1);
      d.setMtms("9119-FHA*02" + std::to_string(id));
      d.setFspMajorVersion(id == CEC_A ? 3 : 4);
      devs.emplace(id, d);
    }
    // Has to come before the at() calls below, which throw for a device not yet in the map.
    daemon.processUpdateDevMap(devs);
    {
      std::lock_guard<std::mutex> g(daemon.hws_devs_mutex);
      // The handles 0x21 and 0x100 come back in fspdReply(), in the correlators of the topology
      // and VPD answers, so that those name an adapter the daemon knows.
      daemon.hws_devs.at(CEC_A).addValmorHca("U1-P1-C1", 0x21);
      daemon.hws_devs.at(CEC_A).addFspHca("U1-P1-C1", 0x100);
    }
    req = wireMsg(APPL_QUERY, EXPLORE, SEQ, 3, CEC_A, SEND);
    daemon.nm_in_queue.addQueue(req, daemon.nmTrace(), "FUZZ");
    // The event type goes in as four raw bytes in host order, zeros included, which is why it is
    // copied into a string of fixed size.
    std::string type(4, '\0');
    int32_t t = PORT_STATE_CHANGE;
    std::memcpy(&type[0], &t, 4);
    ev = wireMsg(DEV_ASYNC, ASYNC, 0x0200003E, CEC_A, 0, REPLY, " EVENTTYPE " + type);
    Quorlfspd::replySends() = &sends;
    daemon.setChainState(&chain);
  }
};

// The root is set up before the daemon is constructed, so that paths it resolves lie under it.
Fspd& fspd() {
  static Fspd* f = nullptr;
  if (f == nullptr) {
    ensureRoot();
    f = new Fspd();
  }
  return *f;
}

}  // namespace

// First byte: which reader (and the answer's status byte); second: the
// correlator's third value; the rest the FIPS data after the frame (for the
// notices, after the notice's own frame).
void fspdReply(const uint8_t* data, size_t size) {
  Fspd& f = fspd();
  Input in(data, size);
  const uint8_t pick = in.byte();
  const uint8_t third = in.byte();
  // 0xFF00 bytes plus the 24-byte frame make 65304, which still fits the 16-bit length in
  // packet().
  const std::string body = in.rest().substr(0, 0xFF00);
  const std::string corr = HwsMsg::createCorrelator(SEQ, CEC_A, static_cast<uint32_t>(third));
  // The top bit chooses a failing answer: 0x83 gives status 3 and, as 131 % 9 is 5, the topology
  // reader; 0x05 gives the same reader with status 0.
  const int16_t status = (pick & 0x80) ? static_cast<int16_t>(pick & 0x0F) : 0;
  bool done = true;
  f.sends.clear();
  f.chain = Quorlfspd::ChainState();
  // Each answer is read twice, once as the reply to a query and once as the follow-up of an event.
  for (NmMsg* r : {&f.req, &f.ev}) {
    // The handlers get a copy, so a change they make to the message does not reach the next input.
    NmMsg copy = *r;
    switch (pick % 9) {
      case 0: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_CEC_NAME, body, corr, status);
        f.daemon.getCecName(m, copy);
        break;
      }
      case 1: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_CEC_STATE, body, corr, status);
        f.daemon.getCecState(m, copy, done, status);
        break;
      }
      case 2: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO, body, corr, status);
        f.daemon.getFspHcaInfo(m, copy, done);
        break;
      }
      case 3: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_VPD, body,
                          HwsMsg::createCorrelator(SEQ, CEC_A, 0x100u), status);
        f.daemon.getVPDstring(m, copy);
        break;
      }
      case 4: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO, body, corr, status);
        f.daemon.getValmorHcaInfo(m, copy, done);
        break;
      }
      case 5: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, body,
                          HwsMsg::createCorrelator(SEQ, CEC_A, 0x21u), status);
        f.daemon.getHcaTopology(m, copy, done);
        break;
      }
      case 6: {
        HwsMsg m = answer(HwsMsg::FIPS_OP_GET_LPAR_NAME, body, corr, status);
        f.daemon.getLparName(m, copy);
        break;
      }
      case 7:
      case 8: {
        // The notice readers do not use r, so the second round would only repeat the first.
        if (r != &f.req) break;
        uint16_t op =
            pick % 9 == 7 ? HwsMsg::FIPS_OP_HCA_CHANGE_ASYNC : HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC;
        HwsMsg notice = packet(HS_ASYNC, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'),
                               answer(op, body, corr).getPayload());
        f.daemon.parseAsync(notice, CEC_A);
        // The same bytes once more without any frame, so that this parser also sees them from
        // their first byte.
        f.daemon.parseAsyncDrcIndex(body);
        break;
      }
    }
    // The second round must start from the same empty state as the first.
    f.chain = Quorlfspd::ChainState();
  }
  // What the notices queued must not pile up from input to input.
  f.daemon.nm_out_queue.clearQueue(f.daemon.nmTrace(), "FUZZ");
  f.daemon.hws_out_queue.clearQueue(f.daemon.nmTrace(), "FUZZ");
  f.sends.clear();
}

// The file is written first, which also sets up the root, and only then is the shared daemon asked
// to read it.
void cecEventsFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::CEC_EVENTS_FILE, data, size);
  fspd().daemon.getELAEventData();
}

}  // namespace fuzz
}  // namespace quorl
