// The switch daemon's entry points: the trap decoder on raw datagrams, the
// request OID texts, the explore's table readers and replies, and its three
// configuration files.
#include "FuzzSmd.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "Quorlsmd.h"
#include "Session.h"
#include "SessionResult.h"
#include "Settings.h"
#include "SnmpCommunity.h"
#include "SnmpText.h"
#include "SnmpVarFixture.h"
#include "TsTrap.h"

namespace quorl {
namespace fuzz {

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

Quorlsmd& daemon() {
  static Quorlsmd* d = nullptr;
  if (d == nullptr) {
    ensureRoot();
    snmp::pinPrintOptions();
    d = new Quorlsmd();
  }
  return *d;
}

// The tag and length of an ASN.1 header at `at`; false when it does not fit.
bool asnHeader(const uint8_t* data, size_t size, size_t& at, uint8_t& tag, size_t& len) {
  if (at + 2 > size) return false;
  tag = data[at++];
  uint8_t first = data[at++];
  if ((first & 0x80) == 0) {
    len = first;
    return true;
  }
  size_t n = first & 0x7F;
  if (n == 0 || n > 4 || at + n > size) return false;
  len = 0;
  for (size_t i = 0; i < n; ++i) len = len << 8 | data[at++];
  return true;
}

}  // namespace

const std::vector<std::vector<oid>>& exploreRoots() {
  static const std::vector<std::vector<oid>> roots = {
      {1, 3, 6, 1, 2, 1, 1},                    // system group
      {1, 3, 6, 1, 2, 1, 2, 2, 1},              // ifTable
      {1, 3, 6, 1, 3, 117, 1, 2, 1, 1},         // node table
      {1, 3, 6, 1, 3, 117, 1, 4, 1, 1},         // port table
      {1, 3, 6, 1, 3, 117, 1, 15, 1, 1},        // partition table
      {1, 3, 6, 1, 3, 117, 1, 1, 1, 1},         // subnet-manager table
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1},     // neighbour table
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1},     // interface to port
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4, 1},     // node GUID to slot
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1},  // card table
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1},  // fans
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1},  // power supplies
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1},  // sensors
      {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1},  // trap receivers
      {1, 3, 6, 1, 4, 1, 6203, 1, 2},           // chassis
      {1, 3, 6, 1, 4, 1, 6203, 1, 1},           // time, boot configuration
      {1, 3, 6, 1, 4, 1, 6203, 1},              // the vendor tree
  };
  return roots;
}

std::string readExplore(Quorlsmd& d, Session& session, const std::function<VarList()>& list,
                        const std::function<std::vector<oid>()>& name) {
  SessionResult& r = *session.getResultPtr();
  r.parseNodeInfo(list());
  r.parseInterfaceInfo(list());
  r.parseIfIndexToDevMapInfo(list());
  r.parseLinkInfo(list());
  r.parsePartitionInfo(list());
  r.parseCardInfo(list());
  r.parsePowerSupplyInfo(list());
  r.parseFanInfo(list());
  r.parseSensorInfo(list());
  r.parseSmConfigInfo(list());
  r.parseNodeGuidToSlotMap(list());
  r.parseTrapRecverInfo(list());
  r.parseBackPlaneInfo(list());
  r.parseTimeInfo(list());
  r.parseSysInfo(list());
  r.parseBootConfigInfo(list());
  r.parsePortConnTypeInfo(list());
  r.parsePortInfo(list(), list(), list(), list(), list(), list(), list(), list());
  r.parseNodePortInfo(list(), name(), list(), name(), list(), name(), list(), name(), list(),
                      name(), list(), name());
  r.parseNodeLinkInfo(list(), name(), list(), name(), list(), name(), list(), name());
  std::string reply = d.buildExploreReply(session);
  reply += d.buildExploreMasterReply(session);
  reply += d.buildExploreMasterNodePortReply(session, "FE:80:00:00:00:00:00:00",
                                             "00:08:F1:05:00:00:01:01");
  return reply;
}

void smdTrap(const uint8_t* data, size_t size) {
  daemon();
  // The datagram first (its length in two bytes), then the sender's answers.
  Input in(data, size);
  size_t len = in.u16();
  std::string datagram = in.rest();
  Input answers(reinterpret_cast<const uint8_t*>(datagram.data()) + std::min(len, datagram.size()),
                datagram.size() - std::min(len, datagram.size()));
  datagram.resize(std::min(len, datagram.size()));
  // Only community messages reach the decoder: the listener speaks v1 and
  // v2c, and net-snmp's v3 path needs a configured engine.
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  size_t at = 0, l = 0;
  uint8_t tag = 0;
  if (!asnHeader(bytes, datagram.size(), at, tag, l) || tag != 0x30) return;
  if (!asnHeader(bytes, datagram.size(), at, tag, l) || tag != 0x02 || l != 1) return;
  if (at >= datagram.size() || bytes[at] > 1) return;

  netsnmp_session sess;
  snmp_sess_init(&sess);
  netsnmp_pdu* pdu = snmp_pdu_create(0);
  std::vector<u_char> buf(datagram.begin(), datagram.end());
  if (snmp_parse(nullptr, &sess, pdu, buf.data(), buf.size()) == 0 &&
      (pdu->command == SNMP_MSG_TRAP2 || pdu->command == SNMP_MSG_INFORM)) {
    std::vector<std::string> said;
    while (!answers.empty()) said.push_back(answers.piece());
    TsTrap trap([&](const std::string&, const std::vector<std::vector<oid>>& names, bool& opened) {
      opened = !said.empty();
      std::vector<std::string> out;
      for (size_t i = 0; i < names.size(); ++i) out.push_back(i < said.size() ? said[i] : "");
      return out;
    });
    trap.parseTrap(pdu, "127.0.0.11");
  }
  snmp_free_pdu(pdu);
}

void smdOidVals(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Exactly the arcs the text can fill, so that a write past them is seen.
  std::vector<oid> arcs((size + 2) / 3);
  check(Session::setOidVals(arcs.data(), text) == size);
}

void smdExplore(const uint8_t* data, size_t size) {
  Quorlsmd& d = daemon();
  Input in(data, size);
  const auto& roots = exploreRoots();
  auto name = [&] {
    std::vector<oid> n = roots[in.byte() % roots.size()];
    for (uint8_t i = 0, len = in.byte() % 20; i < len; ++i) {
      uint8_t b = in.byte();
      n.push_back(b == 0xFF ? 0xFFFFFFFFu : b == 0xFE ? in.u32() : b);
    }
    return n;
  };
  auto var = [&]() -> netsnmp_variable_list* {
    std::vector<oid> n = name();
    uint8_t kind = in.byte();
    std::string value = in.piece();
    long integer = 0;
    std::memcpy(&integer, value.data(), std::min(value.size(), sizeof integer));
    switch (kind % 10) {
      case 0:
        return quorl::test::intVar(n, integer);
      case 1:
        return quorl::test::intVar(n, integer, ASN_GAUGE);
      case 2:
        return quorl::test::intVar(n, integer, ASN_TIMETICKS);
      case 3: {
        struct counter64 c = {static_cast<u_long>(integer & 0xFFFFFFFF),
                              static_cast<u_long>((integer >> 16) & 0xFFFF)};
        return quorl::test::makeVar(n, ASN_COUNTER64, &c, sizeof c);
      }
      case 5:
        return quorl::test::makeVar(n, ASN_IPADDRESS, value.data(), value.size());
      case 6: {
        std::vector<oid> v;
        for (unsigned char c : value) v.push_back(c);
        return quorl::test::makeVar(n, ASN_OBJECT_ID, v.data(), v.size() * sizeof(oid));
      }
      case 7: {
        const u_char kinds[] = {SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW,
                                ASN_NULL};
        return quorl::test::exceptionVar(n, kinds[(kind / 10) % 4]);
      }
      case 8:
        return quorl::test::intVar(n, integer, ASN_COUNTER);
      default:
        return quorl::test::strVar(n, value);
    }
  };
  auto list = [&] {
    VarList out;
    for (uint8_t i = 0, n = in.byte() % 24; i < n; ++i) out.push_back(var());
    return out;
  };
  Session session(d.trace(), "FUZZ");
  readExplore(d, session, list, name);
}

void communityFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SNMP_COMMUNITY_FILE, data, size);
  std::string r, w, too_long;
  SnmpCommunity::read(r, w, &too_long);
  SnmpCommunity::current();
}

void swEventsFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SW_EVENTS_FILE, data, size);
  daemon().getElaSwEventData();
}

void swFrusTransFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SW_FRUS_TRANS_FILE, data, size);
  Quorlsmd& d = daemon();
  d.readFrusTransConfig();
  d.getOskelFruSerial("YL1234567890");
}

}  // namespace fuzz
}  // namespace quorl
